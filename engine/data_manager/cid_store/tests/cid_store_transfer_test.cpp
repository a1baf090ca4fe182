// The packed row list: a two-row blob written by hand (Python's struct, its own
// CRC-16/X.25 and gzip) read both ways, packing back to the same bytes, and the codes
// of each malformed blob.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/data_manager/cid_store/CidStoreTransfer.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Rows: (1000, GCID 01..14, hub 0, CID 65..78, "/data/dl/a file's name.bin") and
// (0x123456789, GCID AB x 20, hub 7, CID CD x 20, "/srv/x").
const std::string kPlain = FromHex(
    "2a7400018e00000002000000e8030000000000000102030405060708090a0b0c0d0e0f10111213140065666768696a6b6c6d6e6f"
    "7071727374757677781a0000002f646174612f646c2f612066696c652773206e616d652e62696e8967452301000000ababababab"
    "ababababababababababababababab07cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd060000002f7372762f78");
const std::string kGzip = FromHex(
    "1f8b0800000000000203d32a6160ec6360606002e217cc0c60c0c8c4ccc2cac6cec1c9c5cdc3cbc72f2028242cc2909a969e9199"
    "959d939b975f5058545c525a565e210554ac9f925892a89f92a39fa890969993aa5eac9097989baa979499d799eeaacc0854b11a"
    "0b603f8b05b0818c2b2e2ad3af0000a76878ce96000000");

std::vector<CRcInfo> TwoRows() {
  std::vector<CRcInfo> rows(2);
  rows[0].file_size = 1000;
  for (int i = 0; i < 20; ++i) {
    rows[0].gcid[i] = static_cast<uint8_t>(1 + i);
    rows[0].cid[i] = static_cast<uint8_t>(101 + i);
  }
  rows[0].path = "/data/dl/a file's name.bin";
  rows[1].file_size = 0x123456789ull;
  memset(rows[1].gcid, 0xAB, 20);
  memset(rows[1].cid, 0xCD, 20);
  rows[1].hub_type = 7;
  rows[1].path = "/srv/x";
  return rows;
}

void ExpectRows(const std::vector<CRcInfo>& got, const std::vector<CRcInfo>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].file_size, want[i].file_size) << i;
    EXPECT_EQ(0, memcmp(got[i].cid, want[i].cid, 20)) << i;
    EXPECT_EQ(0, memcmp(got[i].gcid, want[i].gcid, 20)) << i;
    EXPECT_EQ(got[i].hub_type, want[i].hub_type) << i;
    EXPECT_EQ(got[i].path, want[i].path) << i;
  }
}

std::string Gzip(const std::string& plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(plain.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(CidStoreTransfer, ReadsAHandWrittenBlobBothWays) {
  std::vector<CRcInfo> plain_rows, gzip_rows;
  ASSERT_EQ(CidStoreTransfer::UnMarshal(kPlain, plain_rows, CidStoreTransfer::kPlain), 0);
  ExpectRows(plain_rows, TwoRows());
  ASSERT_EQ(CidStoreTransfer::UnMarshal(kGzip, gzip_rows, CidStoreTransfer::kGzip), 0);
  ExpectRows(gzip_rows, TwoRows());
}

TEST(CidStoreTransfer, WritesTheSameBytesAndAGzipStreamOfThem) {
  std::string blob;
  ASSERT_EQ(CidStoreTransfer::Marshal(TwoRows(), blob, CidStoreTransfer::kPlain), 0);
  EXPECT_EQ(blob, kPlain);
  std::string packed;
  ASSERT_EQ(CidStoreTransfer::Marshal(TwoRows(), packed, CidStoreTransfer::kGzip), 0);
  EXPECT_EQ(Gunzip(packed), kPlain);
  EXPECT_EQ(CidStoreTransfer::Marshal(TwoRows(), blob, 1), 115041);
}

struct BadBlob {
  const char* name;
  uint8_t compression;
  std::string (*make)();
  int32_t code;
};

const BadBlob kBadBlobs[] = {
    {"crc_mismatch", 0, [] { std::string b = kPlain; b[b.size() - 1] ^= 1; return b; }, 115044},
    {"crc_field_changed", 0, [] { std::string b = kPlain; b[0] ^= 1; return b; }, 115044},
    {"length_short", 0, [] { return kPlain.substr(0, kPlain.size() - 1); }, 115043},
    {"length_long", 0, [] { return kPlain + "x"; }, 115043},
    {"seven_bytes", 0, [] { return kPlain.substr(0, 7); }, 115041},
    {"seven_bytes_gzip", 2, [] { return kPlain.substr(0, 7); }, 115041},
    {"compression_1", 1, [] { return kPlain; }, 115041},
    {"not_gzip", 2, [] { return kPlain; }, 115041},
    {"inflates_short", 2,
     [] {
       std::string b = kPlain;
       PutU32(b, 4, static_cast<uint32_t>(b.size() - 8 + 1));
       return Gzip(b);
     },
     115045},
    {"inflates_long", 2, [] { return Gzip(kPlain + "more"); }, 115045},
    {"body_too_long", 0,
     [] {
       std::string b = kPlain;
       PutU32(b, 4, 16777209);
       return b;
     },
     115042},
    {"body_too_long_gzip", 2,
     [] {
       std::string b = kPlain;
       PutU32(b, 4, 16777209);
       return Gzip(b);
     },
     115042},
    {"row_past_body", 0,
     [] {
       // Three rows announced, two there; the CRC is made good.
       std::string b = kPlain;
       PutU32(b, 8, 3);
       std::vector<CRcInfo> none;
       uint16_t reg = 0xFFFF;
       for (size_t i = 8; i < b.size(); ++i) {
         reg ^= static_cast<uint8_t>(b[i]);
         for (int k = 0; k < 8; ++k)
           reg = (reg & 1) != 0 ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : static_cast<uint16_t>(reg >> 1);
       }
       reg ^= 0xFFFF;
       b[0] = static_cast<char>(reg & 0xFF);
       b[1] = static_cast<char>(reg >> 8);
       return b;
     },
     115016},
};

class CidStoreBadBlob : public ::testing::TestWithParam<BadBlob> {};

TEST_P(CidStoreBadBlob, IsRefusedWithItsCode) {
  std::vector<CRcInfo> rows;
  EXPECT_EQ(CidStoreTransfer::UnMarshal(GetParam().make(), rows, GetParam().compression), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(All, CidStoreBadBlob, ::testing::ValuesIn(kBadBlobs),
                         [](const ::testing::TestParamInfo<BadBlob>& i) { return std::string(i.param.name); });

TEST(CidStoreTransfer, ABlobOverTheLimitIsNotBuilt) {
  std::vector<CRcInfo> rows(1);
  rows[0].path.assign(CidStoreTransfer::kMaxBlob, 'p');
  std::string blob;
  EXPECT_EQ(CidStoreTransfer::Marshal(rows, blob, CidStoreTransfer::kPlain), 115042);
  EXPECT_EQ(CidStoreTransfer::Marshal(rows, blob, CidStoreTransfer::kGzip), 115042);
}

TEST(CidStoreTransfer, ManyRowsGoThroughGzipAndBack) {
  std::vector<CRcInfo> rows(1001);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].file_size = i + 1;
    rows[i].cid[0] = static_cast<uint8_t>(i);
    rows[i].gcid[1] = static_cast<uint8_t>(i >> 8);
    rows[i].path = "/downloads/file-" + std::to_string(i);
  }
  std::string blob;
  ASSERT_EQ(CidStoreTransfer::Marshal(rows, blob, CidStoreTransfer::kGzip), 0);
  std::vector<CRcInfo> back;
  ASSERT_EQ(CidStoreTransfer::UnMarshal(blob, back, CidStoreTransfer::kGzip), 0);
  ExpectRows(back, rows);
}

}  // namespace
