// EncryptionAlgorithm: the stream scrambler of the peer-to-peer stack's obfuscation.
//
// Scrambled data starts with a key header of L bytes (9 to 12): a little-endian u32
// whose top three bits name the variant (1, 2 or 3) and whose other bits are random,
// a random byte whose low two bits give L = (byte & 3) + 9, random filler, and two
// check bytes made from the last filler byte with the constants below. The data
// behind it is combined with a keystream generated from the header bytes; the three
// variants differ only in how a keystream byte and a data byte combine. This is a
// disguise, not a cipher: it gives no secrecy against anyone who knows the scheme.
//
// One object per stream direction; it keeps the key state and the keystream position
// across calls, so consecutive calls continue one stream. Plain object, one thread.
#pragma once

#include <cstdint>
#include <memory>

namespace ptl {

// The one-byte constants every engine of this system shares: M and K (and A) make the
// check bytes, C feeds the keystream. Changing one breaks every scrambled exchange
// with other engines.
constexpr uint8_t kObscureCheckM = 0x6B;
constexpr uint8_t kObscureCheckK = 0x3D;
constexpr uint8_t kObscureCheckA = 0x5A;
constexpr uint8_t kObscureStreamC = 0x27;

// Shortest and longest key header; the bytes needed to know a header's length.
constexpr int32_t kObscureHeaderMin = 9;
constexpr int32_t kObscureHeaderMax = 12;
constexpr int32_t kObscureHeaderProbe = 5;

class EncryptionAlgorithm {
 public:
  virtual ~EncryptionAlgorithm() = default;

  // With a source (length > 0): checks a received header. False when length < 5,
  // length < L, or a check byte is wrong; with at least L bytes present the L header
  // bytes become the key state and L goes to *header_len (also when a check byte is
  // wrong). Without a source (length 0): makes a new header of this variant from the
  // kernel's random source, keeps it, copies it to dst (room for 12) and gives L;
  // false only when no random bytes could be had. A true result restarts the
  // keystream.
  virtual bool create_key(const char* src, int32_t length, char* dst, int32_t* header_len) = 0;
  // Scramble / unscramble length bytes in place with the running keystream; true.
  virtual bool encrypt(char* data, int32_t length) = 0;
  virtual bool decrypt(char* data, int32_t length) = 0;

  // The variant this object combines by.
  uint32_t variant() const { return m_variant; }

  // The variant a stream's first four bytes name (first little-endian u32 >> 29 in 1 to
  // 3), or 0 when they name none (a plain start).
  static uint32_t VariantOf(const char* first4);
  // The header length that byte 4 of a header announces.
  static int32_t HeaderLengthOf(uint8_t byte4) { return (byte4 & 3) + kObscureHeaderMin; }
  // A scrambler of variant 1, 2 or 3; null for any other.
  static std::unique_ptr<EncryptionAlgorithm> Make(uint32_t variant);

 protected:
  explicit EncryptionAlgorithm(uint32_t variant) : m_variant(variant) {}
  bool MakeOrCheckKey(const char* src, int32_t length, char* dst, int32_t* header_len);
  // Runs the keystream over the bytes, combining each with combine(x, k).
  template <class Combine>
  void Run(char* data, int32_t length, Combine combine);

 private:
  uint32_t m_variant;
  uint8_t m_key[kObscureHeaderMax] = {};
  int32_t m_keyLen = 0;
  int32_t m_pos = 0;
};

// x XOR k, both directions.
class EncryptionAlgorithm1 : public EncryptionAlgorithm {
 public:
  EncryptionAlgorithm1() : EncryptionAlgorithm(1) {}
  bool create_key(const char* src, int32_t length, char* dst, int32_t* header_len) override;
  bool encrypt(char* data, int32_t length) override;
  bool decrypt(char* data, int32_t length) override;
};

// x + k scrambling, x - k unscrambling.
class EncryptionAlgorithm2 : public EncryptionAlgorithm {
 public:
  EncryptionAlgorithm2() : EncryptionAlgorithm(2) {}
  bool create_key(const char* src, int32_t length, char* dst, int32_t* header_len) override;
  bool encrypt(char* data, int32_t length) override;
  bool decrypt(char* data, int32_t length) override;
};

// k - x, both directions.
class EncryptionAlgorithm3 : public EncryptionAlgorithm {
 public:
  EncryptionAlgorithm3() : EncryptionAlgorithm(3) {}
  bool create_key(const char* src, int32_t length, char* dst, int32_t* header_len) override;
  bool encrypt(char* data, int32_t length) override;
  bool decrypt(char* data, int32_t length) override;
};

// The two check bytes of a header of length len whose last filler byte is last.
void ObscureCheckBytes(uint8_t last, int32_t len, uint8_t* check1, uint8_t* check2);

}  // namespace ptl
