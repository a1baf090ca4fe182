// Fuzz target of the query module's readers: the reply parse (plain, and behind the
// datagram decrypter), ProtocolHelper under an operation script, and tavmHttpClient's
// head reader fed the input in random splits. Any input must end in a result, never
// in a read outside the input (each buffer is a heap copy of exactly its length).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/res_query/packet/ZvDatagramUtils.h"
#include "engine/res_query/query/ProtocolHelper.h"
#include "engine/res_query/query/query_packet.h"
#include "engine/res_query/query/tavmHttpClient.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

void ParseReply(const std::vector<char>& bytes) {
  query_packet::Reply reply;
  if (query_packet::Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &reply))
    fuzz_check(bytes.size() >= 12 + 6 + 4 + 2 + 1 + 4 + 8);
  int error = 0;
  const std::string plain = ZvDatagramUtils::decryptDatagramCopy(std::string(bytes.begin(), bytes.end()), &error);
  if (error == 0) {
    std::vector<char> copy(plain.begin(), plain.end());
    query_packet::Parse(copy.data(), static_cast<uint32_t>(copy.size()), &reply);
  }
}

void RunScript(const uint8_t* script, size_t n, std::vector<char>& buffer) {
  ProtocolHelper c(buffer.data(), static_cast<int32_t>(buffer.size()));
  char dest[65];
  for (size_t i = 0; i < n; ++i) {
    const int32_t arg = i + 1 < n ? script[i + 1] % 65 : 0;
    int32_t st = 0;
    switch (script[i] % 9) {
      case 0: c.getUint8(&st); break;
      case 1: c.getUint16(&st); break;
      case 2: c.getUint32(&st); break;
      case 3: c.getUint64(&st); break;
      case 4: fuzz_check(c.getString(&st).size() <= buffer.size()); break;
      case 5: c.getString(dest, arg); ++i; break;
      case 6: c.getBuf(arg, &st); ++i; break;
      case 7: c.pushString(std::string(static_cast<size_t>(arg), 'x')); ++i; break;
      default: c.push(dest, arg); ++i; break;
    }
    fuzz_check(c.getOff() >= 0 && c.getRemain() >= 0 && c.getOff() + c.getRemain() == static_cast<int32_t>(buffer.size()));
  }
}

// Feeds the text in pieces whose sizes the script gives, as the client receives it.
void ScanInPieces(const uint8_t* script, size_t n, const std::vector<char>& bytes) {
  std::string text;
  size_t from = 0;
  size_t off = 0;
  for (size_t i = 0; off < bytes.size(); ++i) {
    const size_t piece = 1 + (n ? script[i % n] : 127) % 128;
    const size_t take = std::min(piece, bytes.size() - off);
    text.append(bytes.data() + off, take);
    off += take;
    const auto scan = tavmHttpClient::ScanHead(text, from);
    if (scan.code == 1) {
      fuzz_check(scan.searchFrom <= text.size());
      from = scan.searchFrom;
      continue;
    }
    if (scan.code == 0)
      fuzz_check(scan.headLength <= text.size() && scan.contentLength <= tavmHttpClient::kMaxBody);
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const size_t split = 1 + data[0] % (size - 1);
  const std::vector<char> rest(data + split, data + size);
  ParseReply(rest);
  std::vector<char> buffer(rest);
  RunScript(data + 1, split - 1, buffer);
  ScanInPieces(data + 1, split - 1, rest);
  return 0;
}
