// Digests, AES-128 and base64, each checked against an independent implementation:
// Python's hashlib and base64 modules and `openssl enc`.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Hearthkit/utils/StringUtils.h"
#include "Hearthkit/utils/ZVCryptoUtil.h"
#include "Hearthkit/utils/base64.h"
#include "fsys_temp_dir.h"

namespace {

// Sample bytes go into files in a temporary directory, python3 or openssl works on them through
// the shell, and its answer is compared with that of the code under test. Ciphers and base64 are
// checked in both directions, with the tool's output as the input for decoding. Binary data is
// shown as hex, so it fits on command lines and a mismatch can be read. Fixed tables cover refusal
// codes, needed capacities and failing reads. Tests of the Crypto fixture are skipped when a tool
// is missing; the Base64 ones need no tool.
std::string HexOf(const HkData& d) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += {k[b >> 4], k[b & 15]};
  return s;
}

HkData Bytes(const std::string& s) { return HkData(s.begin(), s.end()); }

// Runs a command and gives its output without the trailing line ends, since print() adds one that
// would spoil a comparison with a digest. A failed command is recorded as a test failure, but the
// test goes on with whatever was printed.
std::string Shell(const std::string& cmd) {
  bool ok = false;
  std::string out = fsys_run(cmd, &ok);
  EXPECT_TRUE(ok) << cmd;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A deterministic byte pattern of n bytes (all 256 values appear).
std::string Pattern(size_t n) {
  // Unsigned 32-bit arithmetic wraps by definition, so the bytes are the same on each run and
  // platform; the first one is 0xDC. Bits 16 to 23 are taken because the lowest bits of such a
  // generator repeat after very few steps. A shorter pattern is a prefix of a longer one.
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class Crypto : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without the tools reports
    // skipped tests instead of failed ones.
    if (!fsys_have_tool("python3") || !fsys_have_tool("openssl")) GTEST_SKIP() << "needs python3 and openssl";
  }
  std::string Python(const char* algo, const std::string& path) {
    // The algorithm name and the path are pasted in unquoted, so neither may hold spaces or
    // characters special to the shell.
    return Shell("python3 -c 'import hashlib,sys; print(hashlib." + std::string(algo) +
               "(open(sys.argv[1],\"rb\").read()).hexdigest())' " + path);
  }
  FsysTempDir dir_;
};

TEST_F(Crypto, DigestsAgreeWithHashlib) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"non_ascii", "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"mib_plus_one", Pattern((1u << 20) + 1)},
  };
  for (const Case& c : cases) {
    // The case name doubles as the file name and ends up in a shell command, so it must stay a
    // plain word.
    std::string path = dir_.file(c.name);
    fsys_write_file(path, c.bytes);
    EXPECT_EQ(ZVCryptoUtil::md5OfFile(path), Python("md5", path)) << c.name;
    EXPECT_EQ(StringUtils::fileToMD5(path), Python("md5", path)) << c.name;
    // md5OfString stops at the first NUL while Python digests the whole file, so the two can agree
    // only on text without one. sha1OfString takes the full length and is compared in each case.
    if (c.bytes.find('\0') == std::string::npos) {
      EXPECT_EQ(ZVCryptoUtil::md5OfString(c.bytes), Python("md5", path)) << c.name;
    }
    EXPECT_EQ(ZVCryptoUtil::sha1OfString(c.bytes), Python("sha1", path)) << c.name;
  }
  // Literal digests of "abc" do not depend on the shell helper or on what Python printed.
  EXPECT_EQ(ZVCryptoUtil::md5OfString(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ZVCryptoUtil::sha1OfString(std::string("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(Crypto, ATextWithANulInsideDigestsToTheNulForMd5AndWholeForSha1) {
  // The length 5 is needed: built from the literal alone, the string would end at the NUL and hold
  // just "ab".
  std::string text("ab\0cd", 5);
  fsys_write_file(dir_.file("prefix"), "ab");
  fsys_write_file(dir_.file("whole"), text);
  EXPECT_EQ(ZVCryptoUtil::md5OfString(text), Python("md5", dir_.file("prefix")));
  EXPECT_EQ(ZVCryptoUtil::sha1OfString(text), Python("sha1", dir_.file("whole")));
  // No text gives no digest, which differs from empty text: that has a digest of its own.
  EXPECT_EQ(ZVCryptoUtil::md5OfString(std::nullopt), std::nullopt);
  EXPECT_EQ(ZVCryptoUtil::sha1OfString(std::nullopt), std::nullopt);
}

TEST_F(Crypto, AFileThatCannotBeReadGivesErrorNotTheDigestOfWhatWasRead) {
  // The two file functions report the same failure differently: md5OfFile answers the text
  // "ERROR_", fileToMD5 answers no value.
  EXPECT_EQ(ZVCryptoUtil::md5OfFile(dir_.file("missing")), "ERROR_");
  // A folder opens but every read fails: not the empty input's digest.
  mkdir(dir_.file("folder").c_str(), 0700);
  EXPECT_EQ(ZVCryptoUtil::md5OfFile(dir_.file("folder")), "ERROR_");
  EXPECT_EQ(StringUtils::fileToMD5(dir_.file("missing")), std::nullopt);
  EXPECT_EQ(StringUtils::fileToMD5(dir_.file("folder")), std::nullopt);
}

// Reads that fail part-way through a file (as a failing disk does) give no digest, not
// the digest of the bytes read before the failure; an interrupted read is retried.
TEST_F(Crypto, AReadThatFailsPartWayGivesNoDigest) {
  // Long enough to outlast the scripted reads: three of 65536 bytes take 196608, so the EIO that
  // follows strikes with 103392 bytes still unread.
  const std::string bytes = Pattern(300000);
  const std::string path = dir_.file("file");
  fsys_write_file(path, bytes);
  const std::string whole = Python("md5", path);
  struct Step {
    size_t bytes;  // how many bytes the read gives (at most what is asked)
    int error;     // or the errno it fails with
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // then reads as read(2) does
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {"eio_after_256_bytes", {{256, 0}, {0, EIO}}, std::nullopt},
      {"eio_at_once", {{0, EIO}}, std::nullopt},
      {"eio_after_most_of_it", {{65536, 0}, {65536, 0}, {65536, 0}, {0, EIO}}, std::nullopt},
      {"interrupted_then_whole", {{0, EINTR}, {100, 0}, {0, EINTR}}, whole},
      {"short_reads", {{1, 0}, {7, 0}, {255, 0}}, whole},
  };
  for (const Case& c : cases) {
    // Counts the steps already played. The lambda holds it by reference, so it advances over the
    // calls of one case, and being declared inside the loop it starts at 0 for the next.
    size_t next = 0;
    HkReadFn scripted = [&](int fd, void* buf, size_t size) -> ssize_t {
      // Once the script is used up, real reads carry on from the descriptor's current position. In
      // "short_reads" the first 263 bytes come in three pieces and the rest follows in order, so
      // the digest must be that of the whole file.
      if (next >= c.steps.size()) return read(fd, buf, size);
      const Step step = c.steps[next++];
      // A failing step reads nothing and leaves the file position alone, so a retry after EINTR
      // loses no bytes.
      if (step.error != 0) {
        errno = step.error;
        return -1;
      }
      // The smaller of the two sizes keeps a step from writing past the caller's buffer.
      return read(fd, buf, std::min(size, step.bytes));
    };
    EXPECT_EQ(HkMd5OfFile(path, scripted), c.digest) << c.name;
  }
}

// The key the test hands to openssl: the key data's first 16 bytes, zero-padded.
std::string PaddedHex(const std::optional<HkData>& d) {
  // Serves for IVs as well as keys. "short" becomes 73686f7274 followed by 22 zero digits, and
  // input longer than 16 bytes is cut.
  HkData b(16, 0);
  if (d) std::memcpy(b.data(), d->data(), std::min<size_t>(16, d->size()));
  return HexOf(b);
}

TEST_F(Crypto, AesCbcAndEcbAgreeWithOpensslBothWays) {
  // Key lengths of 10, 33, none and exactly 16 bytes cover padding, cutting, absence and an exact
  // fit.
  const std::optional<HkData> keys[] = {Bytes("0123456789"), Bytes("0123456789abcdefghijklmnopqrstuvw"),
                                        std::nullopt, Bytes("sixteen byte key")};
  const std::optional<HkData> ivs[] = {Bytes("short"), std::nullopt, Bytes("an iv of sixteen")};
  // Sizes around one block. Padding adds 1 to 16 bytes, so 0 and 15 bytes encrypt to 16, while 16
  // and 17 encrypt to 32.
  const size_t sizes[] = {0, 15, 16, 17};
  int row = 0;
  for (const auto& key : keys) {
    for (size_t size : sizes) {
      ++row;
      std::string plain = Pattern(size);
      std::string in = dir_.file("plain" + std::to_string(row));
      fsys_write_file(in, plain);
      for (const auto& iv : ivs) {
        // The same file is overwritten for each IV, so it has to be read back before the next
        // round.
        std::string out = in + ".cbc";
        Shell("openssl enc -aes-128-cbc -K " + PaddedHex(key) + " -iv " + PaddedHex(iv) + " -in " + in + " -out " + out);
        std::string theirs = fsys_read_file(out);
        auto ours = ZVCryptoUtil::aes128EncryptData(Bytes(plain), key, iv);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(ours) << row;
        EXPECT_EQ(HexOf(*ours), HexOf(Bytes(theirs))) << "cbc row " << row;
        // Decrypts openssl's bytes, not our own, so a mistake made alike in encryption and
        // decryption cannot cancel out.
        auto back = ZVCryptoUtil::aes128DecryptData(Bytes(theirs), key, iv);
        ASSERT_TRUE(back) << row;
        EXPECT_EQ(*back, Bytes(plain)) << "cbc row " << row;
      }
      std::string out = in + ".ecb";
      Shell("openssl enc -aes-128-ecb -K " + PaddedHex(key) + " -in " + in + " -out " + out);
      std::string theirs = fsys_read_file(out);
      auto ours = ZVCryptoUtil::aes128EncryptECB(Bytes(plain), key);
      ASSERT_TRUE(ours) << row;
      EXPECT_EQ(HexOf(*ours), HexOf(Bytes(theirs))) << "ecb row " << row;
      auto back = ZVCryptoUtil::aes128DecryptECB(Bytes(theirs), key);
      ASSERT_TRUE(back) << row;
      EXPECT_EQ(*back, Bytes(plain)) << "ecb row " << row;
    }
  }
  // Empty input: one block of padding, back to empty.
  auto block = ZVCryptoUtil::aes128EncryptData({}, Bytes("k"), std::nullopt);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 16u);
  // The expected value is a present but empty result, which is not the same as the no-value answer
  // of a failed decryption.
  EXPECT_EQ(ZVCryptoUtil::aes128DecryptData(*block, Bytes("k"), std::nullopt), HkData{});
}

TEST_F(Crypto, AFailedDecryptionAnswersNoneInBothModes) {
  // 17 bytes make two cipher blocks, so the checks below can drop the second, which carries the
  // padding.
  HkData plain = Bytes("seventeen bytes!!");
  auto cbc = ZVCryptoUtil::aes128EncryptData(plain, Bytes("right key"), Bytes("iv"));
  auto ecb = ZVCryptoUtil::aes128EncryptECB(plain, Bytes("right key"));
  ASSERT_TRUE(cbc && ecb);
  // By chance about one wrong key in 256 yields a last byte of 1, which passes as valid padding.
  // These inputs are fixed, so the outcome repeats, but changing the strings could hit such a key.
  EXPECT_EQ(ZVCryptoUtil::aes128DecryptData(*cbc, Bytes("wrong key"), Bytes("iv")), std::nullopt);
  EXPECT_EQ(ZVCryptoUtil::aes128DecryptECB(*ecb, Bytes("wrong key")), std::nullopt)
      << "a wrong key must not answer a cut buffer that looks like a result";
  HkData cut(ecb->begin(), ecb->begin() + 15);
  EXPECT_EQ(ZVCryptoUtil::aes128DecryptECB(cut, Bytes("right key")), std::nullopt) << "not whole blocks";
  EXPECT_EQ(ZVCryptoUtil::aes128DecryptECB({}, Bytes("right key")), std::nullopt) << "nothing to decrypt";
  // The first block alone decrypts to "seventeen bytes!". Its last byte, '!', is 33, more than the
  // 16 that padding can claim, so it is refused.
  EXPECT_EQ(ZVCryptoUtil::aes128DecryptData(HkData(cbc->begin(), cbc->begin() + 16), Bytes("right key"), Bytes("iv")),
            std::nullopt)
      << "the block with the padding is missing";
}

// base64 ----------------------------------------------------------------------

std::string Encode(const std::string& src) {
  // Twice the size plus 8 exceeds the 4 characters per 3 bytes plus NUL: one byte needs 5 and gets
  // 10.
  uint32_t cap = static_cast<uint32_t>(src.size() * 2 + 8);
  std::vector<unsigned char> out(cap);
  int rc = base64_encode(out.data(), &cap, reinterpret_cast<const unsigned char*>(src.data()),
                         static_cast<uint32_t>(src.size()));
  EXPECT_EQ(rc, 0);
  // On success the capacity becomes the number of characters without the NUL, so it indexes the
  // NUL itself.
  EXPECT_EQ(out[cap], '\0');
  return std::string(reinterpret_cast<char*>(out.data()), cap);
}

struct Decoded {
  int rc;
  uint32_t capacity;
  std::string bytes;
};

Decoded Decode(const std::string& text, uint32_t capacity = 64) {
  // One extra byte behind the stated capacity keeps its 0xA5 unless the decoder writes too far.
  std::vector<unsigned char> out(capacity + 1, 0xA5);
  uint32_t cap = capacity;
  int rc = base64_decode(out.data(), &cap, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<uint32_t>(text.size()));
  EXPECT_EQ(out[capacity], 0xA5) << "written past the capacity";
  // After a refusal the capacity may hold the size needed, which can exceed the buffer, so bytes
  // are taken only when the code is 0.
  return {rc, cap, rc == 0 ? std::string(reinterpret_cast<char*>(out.data()), cap) : std::string()};
}

TEST_F(Crypto, Base64AgreesWithPythonBothWays) {
  std::string in = dir_.file("b64in");
  std::ostringstream inputs;
  std::vector<std::string> samples;
  for (size_t n : {1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 255, 256, 1000}) samples.push_back(Pattern(n));
  samples.push_back("abc");
  // One hex line per sample, in order; the loop below pairs Python's output lines with the samples
  // by position.
  for (const std::string& s : samples) inputs << HexOf(Bytes(s)) << "\n";
  fsys_write_file(in, inputs.str());
  // The line break inside the command is required, as Python does not accept a for statement after
  // "import ...;" on the same line.
  std::string theirs = Shell("python3 -c 'import base64,sys\nfor l in open(sys.argv[1]): "
                           "print(base64.b64encode(bytes.fromhex(l.strip())).decode())' " + in);
  std::istringstream lines(theirs);
  for (const std::string& s : samples) {
    std::string expected;
    std::getline(lines, expected);
    EXPECT_EQ(Encode(s), expected) << s.size();
    // Room is asked for in whole groups of 3 bytes, at most 2 more than the result: 4 bytes give 8
    // characters, which need 6.
    Decoded d = Decode(expected, static_cast<uint32_t>(s.size() + 3));
    EXPECT_EQ(d.rc, 0) << expected;
    EXPECT_EQ(d.bytes, s) << expected;
  }
  // Python's MIME form breaks lines every 76 characters; both line endings decode
  // (1336 characters need (6 x 1336 + 7) / 8 = 1002 bytes of room).
  std::string big = Pattern(1000);
  fsys_write_file(dir_.file("big"), big);
  std::string mime = Shell("python3 -c 'import base64,sys; sys.stdout.write(base64.encodebytes("
                         "open(sys.argv[1],\"rb\").read()).decode())' " + dir_.file("big"));
  EXPECT_EQ(Decode(mime, 1002).bytes, big);
  std::string crlf;
  for (char c : mime) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Decode(crlf, 1002).bytes, big);
}

TEST(Base64, EncodeCapacityRows) {
  unsigned char out[16];
  const unsigned char abc[] = "abc";
  // Enough for the four characters but not for the NUL, so the call is refused and reports 5.
  uint32_t cap = 4;
  EXPECT_EQ(base64_encode(out, &cap, abc, 3), -16);
  EXPECT_EQ(cap, 5u) << "what is needed, the NUL included";
  cap = 5;
  EXPECT_EQ(base64_encode(out, &cap, abc, 3), 0);
  EXPECT_EQ(cap, 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "YWJj");
  const unsigned char zero[] = {0, 0};
  cap = sizeof out;
  EXPECT_EQ(base64_encode(out, &cap, zero, 1), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "AA==");
  cap = sizeof out;
  EXPECT_EQ(base64_encode(out, &cap, zero, 2), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "AAA=");
  cap = sizeof out;
  // A null or empty source gives the same -16 as too little room; the unchanged capacity is what
  // tells them apart.
  EXPECT_EQ(base64_encode(out, &cap, nullptr, 3), -16);
  EXPECT_EQ(base64_encode(out, &cap, abc, 0), -16);
  EXPECT_EQ(cap, sizeof out) << "a refused source changes nothing";
}

TEST(Base64, EncodeSizesPast512MiBDoNotWrap) {
  // The capacity check comes before any read of the source, so a small buffer
  // stands for a large one: none of these may read or write anything.
  unsigned char out[8] = {};
  const unsigned char src[4] = {1, 2, 3, 4};
  uint32_t cap = sizeof out;
  // 512 MiB is 2^32 bits, the first size at which a bit count kept in 32 bits wraps to 0. Rounded
  // up it makes 178956971 groups of 4 characters.
  EXPECT_EQ(base64_encode(out, &cap, src, 512u << 20), -16);
  EXPECT_EQ(cap, 715827884u + 1) << "4 characters per 3 bytes of 512 MiB, and the NUL";
  cap = sizeof out;
  // 0xC0000000 bytes are 2^30 groups, thus 2^32 characters, one more than 32 bits can hold.
  EXPECT_EQ(base64_encode(out, &cap, src, 0xC0000000u), -16);
  EXPECT_EQ(cap, sizeof out) << "more than 32 bits can say: left alone";
  cap = sizeof out;
  // Adding 2 to round up to whole groups would wrap this length to 1 in 32 bits.
  EXPECT_EQ(base64_encode(out, &cap, src, 0xFFFFFFFFu), -16);
  EXPECT_EQ(cap, sizeof out);
}

TEST(Base64, DecodeRows) {
  struct Case {
    std::string text;
    int rc;
    std::string bytes;
  };
  // Line feeds and CR LF pairs may stand between characters; the remaining rows break a rule on
  // group length, on the place or number of '=' signs, or on the alphabet.
  const Case cases[] = {
      {"YWJj", 0, "abc"},
      {"YW\nJj", 0, "abc"},
      {"YW\r\nJj\n", 0, "abc"},
      {"YWI=", 0, "ab"},
      {"YQ==", 0, "a"},
      {"YWJjZA==", 0, "abcd"},
      {"YWJjZA", -18, ""},   // a last group of two characters
      {"YWJjZ", -18, ""},    // of one
      {"YWJjZGU", -18, ""},  // of three
      {"YW=j", -18, ""},
      {"A===", -18, ""},
      {"YW\rJj", -18, ""},  // a lone carriage return
      {"YW Jj", -18, ""},
      {"YW-j", -18, ""},
      {"YW\xc3\xa9", -18, ""},
      {"=", -18, ""},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.text);
    EXPECT_EQ(d.rc, c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }
  }
  // Only line breaks: 0 with the capacity untouched; no source at all: -18.
  Decoded breaks = Decode("\n\r\n\n", 7);
  EXPECT_EQ(breaks.rc, 0);
  EXPECT_EQ(breaks.capacity, 7u);
  uint32_t cap = 4;
  unsigned char out[4];
  EXPECT_EQ(base64_decode(out, &cap, nullptr, 4), -18);
  EXPECT_EQ(base64_decode(out, &cap, reinterpret_cast<const unsigned char*>("YWJj"), 0), -18);
  // Capacity: (6 x 8 + 7) / 8 = 6 for eight characters, also when padding makes it 4.
  Decoded small = Decode("YWJjZA==", 5);
  EXPECT_EQ(small.rc, -16);
  // The need is worked out from the character count before padding is considered, so 5 bytes are
  // refused although the result has 4.
  EXPECT_EQ(small.capacity, 6u);
  Decoded exact = Decode("YWJjZA==", 6);
  EXPECT_EQ(exact.rc, 0);
  EXPECT_EQ(exact.bytes, "abcd");
}

}  // namespace
