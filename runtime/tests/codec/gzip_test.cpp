#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "runtime/codec/GZipRecord.h"
#include "runtime/codec/GzipBody.h"

#include <zlib.h>

namespace {

// Text with enough repetition to compress, and enough noise to need several blocks.
std::string sample_text(size_t n) {
  std::mt19937 gen(42);
  std::string s;
  while (s.size() < n) {
    s += "line ";
    s += std::to_string(gen() % 1000);
    s += " of the body\n";
  }
  s.resize(n);
  return s;
}

// The gzip tool's compression of data.
std::string tool_gzip(const std::string& data) {
  FsysTempDir dir;
  fsys_write_file(dir.file("in"), data);
  bool ok = false;
  std::string out = fsys_run("gzip -c -n " + dir.file("in"), &ok);
  EXPECT_TRUE(ok);
  return out;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

class GzipTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fsys_have_tool("gzip")) GTEST_SKIP() << "no gzip tool";
    plain_ = sample_text(300000);
    packed_ = tool_gzip(plain_);
    ASSERT_FALSE(packed_.empty());
  }
  std::string plain_;
  std::string packed_;
};

TEST_F(GzipTool, CompressedOutputIsReadByTheTool) {
  std::vector<uint8_t> out(plain_.size() + 1024);
  int n = GZip::Compress(bytes(plain_), static_cast<uint32_t>(plain_.size()), out.data(),
                         static_cast<uint32_t>(out.size()));
  ASSERT_GT(n, 0);
  FsysTempDir dir;
  fsys_write_file(dir.file("in.gz"), std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)));
  bool ok = false;
  EXPECT_EQ(fsys_run("gzip -dc " + dir.file("in.gz"), &ok), plain_);
  EXPECT_TRUE(ok);
}

TEST_F(GzipTool, ToolOutputDecompresses) {
  std::vector<uint8_t> out(plain_.size());
  EXPECT_EQ(GZip::Decompress(bytes(packed_), static_cast<uint32_t>(packed_.size()), out.data(),
                             static_cast<uint32_t>(out.size())),
            static_cast<int>(plain_.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), out.size()), plain_);

  std::vector<char> big(Gzip::kMaxOutput);
  uint64_t len = big.size();
  ASSERT_TRUE(Gzip::Uncompress(big.data(), len, packed_.data(), packed_.size()));
  ASSERT_EQ(len, plain_.size());
  EXPECT_EQ(std::string(big.data(), len), plain_);
  EXPECT_EQ(big[len], '\0');
}

TEST_F(GzipTool, TruncatedStreamsNeverCountAsComplete) {
  std::vector<uint8_t> out(plain_.size() + 16);
  std::vector<char> big(plain_.size() + 16);
  // Cut inside the header, inside the deflate data and inside the 8-byte trailer.
  for (size_t cut : {size_t{5}, size_t{100}, packed_.size() / 2, packed_.size() - 8, packed_.size() - 1}) {
    EXPECT_EQ(GZip::Decompress(bytes(packed_), static_cast<uint32_t>(cut), out.data(),
                               static_cast<uint32_t>(out.size())),
              -1)
        << cut;
    uint64_t len = big.size();
    EXPECT_FALSE(Gzip::Uncompress(big.data(), len, packed_.data(), cut)) << cut;
    EXPECT_EQ(len, 0u) << cut;
  }
}

TEST_F(GzipTool, DecompressForLenNeedsExactlyTheExpectedLength) {
  std::vector<uint8_t> out(plain_.size() + 1);
  uint32_t real = static_cast<uint32_t>(plain_.size());
  EXPECT_EQ(GZip::DecompressForLen(bytes(packed_), static_cast<uint32_t>(packed_.size()), out.data(), real),
            static_cast<int>(real));
  EXPECT_EQ(GZip::DecompressForLen(bytes(packed_), static_cast<uint32_t>(packed_.size()), out.data(), real + 1), -1);
  EXPECT_EQ(GZip::DecompressForLen(bytes(packed_), static_cast<uint32_t>(packed_.size()), out.data(), real - 1),
            static_cast<int>(real - 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), real - 1), plain_.substr(0, real - 1));
}

TEST(GZip, CompressIntoTooSmallAnOutputFails) {
  std::string plain = sample_text(10000);
  std::vector<uint8_t> out(16);
  EXPECT_EQ(GZip::Compress(bytes(plain), static_cast<uint32_t>(plain.size()), out.data(), 16), -1);
}

TEST(GZip, DecompressRefusesAnOutputTooSmallAndNonGzipInput) {
  std::string plain = sample_text(10000);
  std::vector<uint8_t> packed(plain.size() + 1024);
  int n = GZip::Compress(bytes(plain), static_cast<uint32_t>(plain.size()), packed.data(),
                         static_cast<uint32_t>(packed.size()));
  ASSERT_GT(n, 0);
  std::vector<uint8_t> out(plain.size());
  EXPECT_EQ(GZip::Decompress(packed.data(), static_cast<uint32_t>(n), out.data(), 100), -1);
  EXPECT_EQ(GZip::Decompress(bytes(plain), 100, out.data(), static_cast<uint32_t>(out.size())), -1);
}

struct UncompressCase {
  const char* name;
  size_t plain_size;
  int64_t capacity_delta;  // capacity = plain size + delta
  bool corrupt;
  bool ok;
  bool copies_input;  // the overflow case hands the input back
};

const UncompressCase kUncompressCases[] = {
    {"fits with room for the zero", 5000, 1, false, true, false},
    {"no room for the zero", 5000, 0, false, false, true},
    {"much too small", 50000, -40000, false, false, true},
    {"corrupt deflate data", 5000, 100, true, false, false},
    {"empty body", 0, 1, false, true, false},
};

class GzipUncompress : public ::testing::TestWithParam<UncompressCase> {};

TEST_P(GzipUncompress, Inflates) {
  const UncompressCase& c = GetParam();
  std::string plain = sample_text(c.plain_size);
  std::vector<uint8_t> packed(plain.size() + 1024);
  int n = GZip::Compress(bytes(plain), static_cast<uint32_t>(plain.size()), packed.data(),
                         static_cast<uint32_t>(packed.size()));
  ASSERT_GT(n, 0);
  std::string input(reinterpret_cast<char*>(packed.data()), static_cast<size_t>(n));
  if (c.corrupt)
    for (size_t i = 20; i < 40 && i < input.size(); ++i) input[i] = static_cast<char>(input[i] ^ 0x5A);
  uint64_t capacity = static_cast<uint64_t>(static_cast<int64_t>(plain.size()) + c.capacity_delta);
  std::vector<char> out(capacity + 8, 'x');
  uint64_t len = capacity;
  EXPECT_EQ(Gzip::Uncompress(out.data(), len, input.data(), input.size()), c.ok) << c.name;
  if (c.ok) {
    EXPECT_EQ(len, plain.size());
    EXPECT_EQ(std::string(out.data(), len), plain);
    EXPECT_EQ(out[len], '\0');
  } else if (c.copies_input) {
    EXPECT_EQ(len, input.size());
    EXPECT_EQ(std::string(out.data(), len), input);
  } else {
    EXPECT_EQ(len, 0u);
  }
  EXPECT_EQ(out[capacity], 'x') << "wrote past the capacity";
}

INSTANTIATE_TEST_SUITE_P(All, GzipUncompress, ::testing::ValuesIn(kUncompressCases));

TEST(GzipUncompress, RefusesInputThatIsNotGzip) {
  std::string body = "<html>plain text served with a wrong encoding</html>";
  std::vector<char> out(1024);
  uint64_t len = out.size();
  EXPECT_FALSE(Gzip::Uncompress(out.data(), len, body.data(), body.size()));
}

namespace {

// data deflated with zlib's window bits: 31 gzip, 15 zlib, -15 raw deflate.
std::string deflate_with(const std::string& data, int window_bits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

struct FramingCase {
  const char* name;
  int window_bits;    // how the body was packed
  bool deflate;       // read with UncompressDeflate, else Uncompress
  bool ok;
};

const FramingCase kFramingCases[] = {
    {"gzip as gzip", 31, false, true},
    {"zlib as deflate", 15, true, true},
    {"raw deflate as deflate", -15, true, true},
    {"gzip is no deflate", 31, true, false},
    {"zlib is no gzip", 15, false, false},
    {"raw deflate is no gzip", -15, false, false},
};

class BodyFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(BodyFraming, EachCodingReadsItsOwnFraming) {
  const FramingCase& c = GetParam();
  const std::string plain = sample_text(70000);
  const std::string packed = deflate_with(plain, c.window_bits);
  ASSERT_LT(packed.size(), plain.size());
  std::vector<char> out(plain.size() + 1);
  uint64_t len = out.size();
  bool ok = c.deflate ? Gzip::UncompressDeflate(out.data(), len, packed.data(), packed.size())
                      : Gzip::Uncompress(out.data(), len, packed.data(), packed.size());
  ASSERT_EQ(ok, c.ok) << c.name;
  if (ok) {
    EXPECT_EQ(std::string(out.data(), len), plain) << c.name;
  } else {
    EXPECT_EQ(len, 0u) << c.name;
  }
  // Cut short, no framing counts as complete.
  len = out.size();
  EXPECT_FALSE(c.deflate ? Gzip::UncompressDeflate(out.data(), len, packed.data(), packed.size() / 2)
                         : Gzip::Uncompress(out.data(), len, packed.data(), packed.size() / 2))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, BodyFraming, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });
