// The uTP packet (BEP 29): the 20-byte header, its extension chain and the selective
// acknowledgement, as the uTP socket and endpoint read and write them. All integers on
// the wire are big-endian. Plain value code.
//
//   offset 0   type (high 4 bits: 0 DATA, 1 FIN, 2 STATE, 3 RESET, 4 SYN), version (low 4)
//          1   type of the first extension (0: none)
//          2   connection id (16 bits)
//          4   timestamp, microseconds (32)
//          8   timestamp difference, microseconds (32)
//         12   window size, bytes (32)
//         16   sequence number (16)
//         18   acknowledgement number (16)
//
// Each extension is (type of the next extension, 0 ending the chain; length; length
// bytes). Type 1 is the selective acknowledgement: a bit mask, a multiple of 4 bytes,
// whose bit k (least significant first) of byte j stands for sequence number
// ack + 2 + 8 j + k. Type 2 carries 8 bytes of extension bits.
#pragma once

#include <cstdint>

namespace BT {

enum uTPPacketType : uint8_t {
  UTP_DATA = 0,
  UTP_FIN = 1,
  UTP_STATE = 2,
  UTP_RESET = 3,
  UTP_SYN = 4,
};

constexpr uint32_t kuTPHeaderSize = 20;
constexpr uint8_t kuTPVersion = 1;
constexpr uint8_t kuTPExtSack = 1;
constexpr uint8_t kuTPExtBits = 2;

struct uTPHeader {
  uint32_t timestamp = 0;       // microseconds
  uint32_t timestampDiff = 0;   // microseconds
  uint32_t windowSize = 0;      // bytes
  uint16_t seq = 0;
  uint16_t ack = 0;
  uint16_t connectionId = 0;
  uint8_t type = 0;
  uint8_t version = 0;
  uint8_t extension = 0;        // type of the first extension

  bool operator==(const uTPHeader& o) const = default;
};

// 16-bit sequence arithmetic: a is before b when (b - a) mod 65,536 is the smaller
// of the two distances.
struct WrapAroundIndex {
  static bool Before(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(b - a) < static_cast<uint16_t>(a - b);
  }
  static bool AtOrBefore(uint16_t a, uint16_t b) { return a == b || Before(a, b); }
};

// "DATA", "FIN", "STATE", "RESET", "SYN"; "Unknown" for another value.
const char* uTPPacketName(uint8_t type);

void EncodeuTPHeader(const uTPHeader& header, uint8_t* out20);
void DecodeuTPHeader(uTPHeader* header, const uint8_t* in20);

// One field of a packet's header, written or read in place (at least 20 bytes).
void SetuTPPacketType(uint8_t value, uint8_t* packet);
void SetuTPVersion(uint8_t value, uint8_t* packet);
void SetuTPExtFlag(uint8_t value, uint8_t* packet);
void SetuTPConnectionID(uint16_t value, uint8_t* packet);
void SetuTPTimeStamp(uint32_t value, uint8_t* packet);
void SetuTPTimeStampDiff(uint32_t value, uint8_t* packet);
void SetuTPWinSize(uint32_t value, uint8_t* packet);
void SetuTPSEQ(uint16_t value, uint8_t* packet);
void SetuTPACK(uint16_t value, uint8_t* packet);
uint8_t GetuTPPacketType(const uint8_t* packet);
uint8_t GetuTPVersion(const uint8_t* packet);
uint8_t GetuTPExtFlag(const uint8_t* packet);
uint16_t GetuTPConnectionID(const uint8_t* packet);
uint32_t GetuTPTimeStamp(const uint8_t* packet);
uint32_t GetuTPTimeStampDiff(const uint8_t* packet);
uint32_t GetuTPWinSize(const uint8_t* packet);
uint16_t GetuTPSEQ(const uint8_t* packet);
uint16_t GetuTPACK(const uint8_t* packet);

// Walks the extension chain from byte 20: false when an extension reaches past the
// end, a selective acknowledgement's length is not a multiple of 4, or a type 2
// extension's length is not 8; else true with the payload's offset.
bool AnalysisExtension(const uint8_t* bytes, uint32_t length, uint32_t* payload);
// At least 20 bytes, a first byte of at most 79 (type at most 4, any version) and a
// chain AnalysisExtension accepts.
bool IsValideuTPPacket(const uint8_t* bytes, uint32_t length);
// Walks a chain already validated (firstType: the header's extension byte; ext: the
// bytes after the header). For each selective acknowledgement the sequence numbers
// are filled anew from the start of out; *filled is the count of the last one (0
// without one). Returns the bytes the chain takes.
uint32_t DecodeExtension(uint16_t ack, uint8_t firstType, const uint8_t* ext, uint32_t length, uint16_t* out,
                         uint32_t maximum, uint32_t* filled);
// The sequence numbers of the set bits, in bit order, at most maximum.
uint32_t GetuTPSACKSEQ(uint16_t ack, const uint8_t* mask, uint32_t maskLength, uint16_t* out, uint32_t maximum);

}  // namespace BT
