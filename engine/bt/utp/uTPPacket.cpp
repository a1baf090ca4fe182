#include "engine/bt/utp/uTPPacket.h"

namespace BT {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

const char* uTPPacketName(uint8_t type) {
  switch (type) {
    case UTP_DATA: return "DATA";
    case UTP_FIN: return "FIN";
    case UTP_STATE: return "STATE";
    case UTP_RESET: return "RESET";
    case UTP_SYN: return "SYN";
    default: return "Unknown";
  }
}

void EncodeuTPHeader(const uTPHeader& h, uint8_t* out) {
  out[0] = static_cast<uint8_t>((h.type << 4) | (h.version & 0x0f));
  out[1] = h.extension;
  Put16(out + 2, h.connectionId);
  Put32(out + 4, h.timestamp);
  Put32(out + 8, h.timestampDiff);
  Put32(out + 12, h.windowSize);
  Put16(out + 16, h.seq);
  Put16(out + 18, h.ack);
}

void DecodeuTPHeader(uTPHeader* h, const uint8_t* in) {
  h->type = static_cast<uint8_t>(in[0] >> 4);
  h->version = static_cast<uint8_t>(in[0] & 0x0f);
  h->extension = in[1];
  h->connectionId = Get16(in + 2);
  h->timestamp = Get32(in + 4);
  h->timestampDiff = Get32(in + 8);
  h->windowSize = Get32(in + 12);
  h->seq = Get16(in + 16);
  h->ack = Get16(in + 18);
}

void SetuTPPacketType(uint8_t v, uint8_t* p) { p[0] = static_cast<uint8_t>((v << 4) | (p[0] & 0x0f)); }
void SetuTPVersion(uint8_t v, uint8_t* p) { p[0] = static_cast<uint8_t>((p[0] & 0xf0) | (v & 0x0f)); }
void SetuTPExtFlag(uint8_t v, uint8_t* p) { p[1] = v; }
void SetuTPConnectionID(uint16_t v, uint8_t* p) { Put16(p + 2, v); }
void SetuTPTimeStamp(uint32_t v, uint8_t* p) { Put32(p + 4, v); }
void SetuTPTimeStampDiff(uint32_t v, uint8_t* p) { Put32(p + 8, v); }
void SetuTPWinSize(uint32_t v, uint8_t* p) { Put32(p + 12, v); }
void SetuTPSEQ(uint16_t v, uint8_t* p) { Put16(p + 16, v); }
void SetuTPACK(uint16_t v, uint8_t* p) { Put16(p + 18, v); }
uint8_t GetuTPPacketType(const uint8_t* p) { return static_cast<uint8_t>(p[0] >> 4); }
uint8_t GetuTPVersion(const uint8_t* p) { return static_cast<uint8_t>(p[0] & 0x0f); }
uint8_t GetuTPExtFlag(const uint8_t* p) { return p[1]; }
uint16_t GetuTPConnectionID(const uint8_t* p) { return Get16(p + 2); }
uint32_t GetuTPTimeStamp(const uint8_t* p) { return Get32(p + 4); }
uint32_t GetuTPTimeStampDiff(const uint8_t* p) { return Get32(p + 8); }
uint32_t GetuTPWinSize(const uint8_t* p) { return Get32(p + 12); }
uint16_t GetuTPSEQ(const uint8_t* p) { return Get16(p + 16); }
uint16_t GetuTPACK(const uint8_t* p) { return Get16(p + 18); }

bool AnalysisExtension(const uint8_t* bytes, uint32_t length, uint32_t* payload) {
  if (length < kuTPHeaderSize)
    return false;
  uint8_t type = bytes[1];
  uint32_t at = kuTPHeaderSize;
  while (type != 0) {
    if (length - at < 2)
      return false;
    const uint8_t next = bytes[at];
    const uint32_t extLength = bytes[at + 1];
    if (length - at - 2 < extLength)
      return false;
    if (type == kuTPExtSack && extLength % 4 != 0)
      return false;
    if (type == kuTPExtBits && extLength != 8)
      return false;
    at += 2 + extLength;
    type = next;
  }
  if (payload != nullptr)
    *payload = at;
  return true;
}

bool IsValideuTPPacket(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length < kuTPHeaderSize || bytes[0] > 79)
    return false;
  return AnalysisExtension(bytes, length, nullptr);
}

uint32_t DecodeExtension(uint16_t ack, uint8_t firstType, const uint8_t* ext, uint32_t length, uint16_t* out,
                         uint32_t maximum, uint32_t* filled) {
  *filled = 0;
  uint8_t type = firstType;
  uint32_t at = 0;
  while (type != 0 && length - at >= 2) {
    const uint8_t next = ext[at];
    const uint32_t extLength = ext[at + 1];
    if (length - at - 2 < extLength)
      break;
    if (type == kuTPExtSack)
      *filled = GetuTPSACKSEQ(ack, ext + at + 2, extLength, out, maximum);
    at += 2 + extLength;
    type = next;
  }
  return at;
}

uint32_t GetuTPSACKSEQ(uint16_t ack, const uint8_t* mask, uint32_t maskLength, uint16_t* out, uint32_t maximum) {
  uint32_t n = 0;
  for (uint32_t j = 0; j < maskLength; ++j) {
    if (mask[j] == 0)
      continue;
    for (uint32_t k = 0; k < 8; ++k) {
      if ((mask[j] & (1u << k)) == 0)
        continue;
      if (n == maximum)
        return n;
      out[n++] = static_cast<uint16_t>(ack + 2 + 8 * j + k);
    }
  }
  return n;
}

}  // namespace BT
