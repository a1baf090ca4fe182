/*
 * Builds the binary request for one query and reads the hub's reply, using ProtocolHelper as a
 * cursor over a byte buffer. Build adds up all sizes first, allocates once and then writes the
 * fields in wire order. Parse walks the reply in the same manner, each read depending on the ones
 * before it. Nothing is kept between calls.
 */
#include "engine/res_query/query/query_packet.h"


#include "engine/res_query/query/ProtocolHelper.h"

namespace query_packet {

namespace {

constexpr char kEngineVersion[] = "4.0907.9r";
constexpr uint32_t kProductFlag = 0x80000001u;
constexpr char kAppId[] = "6015";
constexpr char kPlatformTag[] = "mac_tavm";
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kControlRetry = 1;  // the control code that carries an argument

}  // namespace

std::string ReserveBlob() {
  const std::string parts[] = {kEngineVersion, kAppId, kEngineVersion, kPlatformTag};
  // Counts the bytes after the block's own length word: four strings with a 4-byte length each,
  // plus the flag. With texts of 9, 4, 9 and 8 bytes that is 50, so the blob has 54.
  const uint32_t inner = 4 + static_cast<uint32_t>(parts[0].size()) + 4 + 4 + static_cast<uint32_t>(parts[1].size()) +
                         4 + static_cast<uint32_t>(parts[2].size()) + 4 + static_cast<uint32_t>(parts[3].size());
  std::string blob(4 + inner, '\0');
  ProtocolHelper w(blob.data(), static_cast<int32_t>(blob.size()));
  w.push(inner);
  w.pushString(parts[0]);
  w.push(kProductFlag);
  w.pushString(parts[1]);
  w.pushString(parts[2]);
  w.pushString(parts[3]);
  return blob;
}

std::string Build(const Request& request) {
  const std::string reserve = ReserveBlob();
  // Every length is computed here from the texts themselves, never taken from the
  // caller, so the packet always describes its own bytes.
  constexpr uint64_t kLimit = 64u * 1024 * 1024;
  // The cap keeps the 32-bit sums below from wrapping: two texts of 64 MiB still stay far under
  // the int32_t range the helper takes.
  if (request.url.size() > kLimit || request.second.size() > kLimit)
    return std::string();
  const uint32_t url_block = static_cast<uint32_t>(request.url.size()) + kUrlBlockOverhead;
  // The terms follow the order of the pushes below, so a field added there must be added here too.
  // A 30-byte URL and an empty second text give a URL block of 54, a body of 145 and a packet of
  // 157.
  const uint32_t body = 4 + 2 + static_cast<uint32_t>(reserve.size()) + 2 + 1 + 4 + url_block + 4 +
                        static_cast<uint32_t>(request.second.size()) + 4 + 4 + 4 + 4 + 4;
  // The 12 extra bytes are the version, sequence and body length words, which the body length
  // leaves out.
  std::string packet(12 + body, '\0');
  ProtocolHelper w(packet.data(), static_cast<int32_t>(packet.size()));
  w.push(kProtocolVersion);
  w.push(request.sequence);
  w.push(body);
  w.push(uint32_t{0});
  w.push(uint16_t{0});
  w.push(reserve.data(), static_cast<int32_t>(reserve.size()));
  w.push(kCommand);
  w.push(uint8_t{0});
  w.push(url_block);
  w.pushString(request.url);
  w.push(kAllOnes);
  w.pushString(std::string());
  w.push(kAllOnes);
  w.pushString(std::string());
  w.push(kAllOnes);
  w.pushString(request.second);
  w.push(request.localAddress);
  w.push(request.sequence + 1);
  w.push(uint32_t{0});
  w.push(kAllOnes);
  // The last push must end exactly at the packet's size; a sum that disagrees with the fields
  // written yields an empty string.
  if (w.push(uint32_t{0}) != static_cast<int32_t>(packet.size()))
    return std::string();
  return packet;
}

bool Parse(const char* data, uint32_t length, Reply* reply) {
  if (data == nullptr || reply == nullptr || length > static_cast<uint32_t>(INT32_MAX))
    return false;
  ProtocolHelper r(reinterpret_cast<const uint8_t*>(data), static_cast<int32_t>(length));
  int32_t st = 1;
  // The first failure sticks in st, so the header fields can be read in a row and checked once
  // further down.
  auto ok = [&st](int32_t s) {
    if (s != 1)
      st = s;
    return st == 1;
  };
  int32_t s = 0;
  r.getUint32(&s);  // version
  ok(s);
  r.getUint32(&s);  // sequence
  ok(s);
  r.getUint32(&s);  // body length
  ok(s);
  r.getUint32(&s);
  ok(s);
  r.getUint16(&s);
  ok(s);
  // Compared as unsigned before the cast, so a huge length word cannot turn into a negative count.
  const uint32_t reserve = r.getUint32(&s);
  if (!ok(s) || reserve > static_cast<uint32_t>(r.getRemain()))
    return false;
  r.getBuf(static_cast<int32_t>(reserve), &s);
  const uint16_t command = r.getUint16(&s);
  if (!ok(s) || command != kReplyCommand)
    return false;
  Reply out;
  out.result = r.getUint8(&s);
  if (!ok(s))
    return false;
  if (out.result == 0) {
    const uint32_t code = r.getUint32(&s);
    if (!ok(s))
      return false;
    out.status = static_cast<int32_t>(code);
    // Only this code is followed by an extra word, which must be skipped or the string after it
    // would be read from the wrong place.
    if (code == kControlRetry && r.getRemain() >= 4)
      r.getUint32(&s);
  }
  r.getString(&s);  // the content id text: skipped, never copied into a fixed buffer
  if (!ok(s))
    return false;
  out.fileSize = r.getUint64(&s);
  if (!ok(s))
    return false;
  *reply = out;
  return true;
}

}  // namespace query_packet
