#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "engine/ptl/proto/VodNewP2pCmdBuilder.h"
#include "engine/ptl/proto/VodNewP2pCmdExtractor.h"
#include "runtime/platform/wyr_errno.h"
#include "wire_writer.h"

using namespace ptl;

namespace {

struct MsgFree {
  void operator()(VOD_P2P_SENDING_MSG* m) const { VodNewP2pSendingQueue_free_msg(m); }
};
using Msg = std::unique_ptr<VOD_P2P_SENDING_MSG, MsgFree>;

std::vector<uint8_t> Bytes(const Msg& m) {
  return std::vector<uint8_t>(m->buffer, m->buffer + m->length);
}

// The handshake of a peer without jump key and authorisation, from 192.168.1.10.
HANDSHAKE_CMD SampleHandshake() {
  HANDSHAKE_CMD h;
  h.random_num = 0x80000123u;
  for (uint32_t i = 0; i < kP2pCidLength; ++i)
    h.cid[i] = static_cast<uint8_t>(0xA0 + i);
  h.file_size = 0x0102030405ull;
  std::memcpy(h.peer_id, "0123456789ABCDEF", 16);
  std::strcpy(h.ip, "192.168.1.10");
  h.ip_len = 12;
  h.tcp_port = 40000;  // above 32767: sent with the upper 16 bits set
  h.product_flag = 0x80000001u;
  h.not_nated = 1;
  h.p2p_capability = 105;
  h.member_value = 0x1122334455667788ull;
  h.p2p_id = 0x99;
  h.peer_capability = 0x63;
  return h;
}

// The Part's layout written field by field.
std::vector<uint8_t> ExpectedHandshake(const HANDSHAKE_CMD& h, const std::string& jmp, const std::string& auth) {
  WireWriter w;
  w.Header(68, 100).U32(h.random_num).U8(1).U32(20).Raw(h.cid, 20).U64(h.file_size).U8(1).U32(16).Raw(h.peer_id, 16);
  w.Str(std::string(h.ip, h.ip_len));
  w.U32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h.tcp_port)))).U32(h.product_flag);
  w.U64(0).U64(0).U8(h.not_nated).U32(0).U32(0).U32(0).U32(0).U32(h.p2p_capability).U32(0xFFFFFFFFu).U8(0);
  w.U32(0).U32(0).U32(100000).U64(h.member_value).Str(jmp).U64(0).U32(16384).U32(8192).Str(auth);
  w.U64(h.p2p_id).U32(h.peer_capability).U8(1);
  return w.Finish();
}

TEST(P2pCmdBuilder, HandshakeIsByteExact) {
  HANDSHAKE_CMD h = SampleHandshake();
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_handshake_cmd(&h, &raw));
  Msg msg(raw);
  EXPECT_EQ(kCmdHandshake, msg->command);
  ASSERT_EQ(190u, msg->length);
  const std::vector<uint8_t> bytes = Bytes(msg);
  EXPECT_EQ(182u, LeU32(bytes, 4));
  EXPECT_EQ(182u, h.header.length);
  EXPECT_EQ(68u, h.header.version);
  EXPECT_EQ(ExpectedHandshake(h, "", ""), bytes);
  // The port as a signed 16-bit value widened.
  EXPECT_EQ(0xFFFF9C40u, LeU32(bytes, 67 + 4 + 12));
}

// Strings longer than their bounds are clipped in their counts and their bytes, so the
// frame stays consistent: walking it by its own counts ends exactly at its end.
struct ClipCase {
  const char* name;
  size_t jmp, auth, str;
  size_t jmpWritten, authWritten, strWritten;
};
const ClipCase kClipCases[] = {
    {"none", 0, 0, 0, 0, 0, 0},
    {"within_bounds", 512, 1024, 255, 512, 1024, 255},
    {"jump_key_600", 600, 0, 0, 512, 0, 0},
    {"authorisation_1100", 0, 1100, 0, 0, 1024, 0},
    {"string_300", 0, 0, 300, 0, 0, 255},
    {"all_over", 4000, 5000, 256, 512, 1024, 255},
};

class HandshakeClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(HandshakeClip, CountsMatchTheBytesWritten) {
  const ClipCase& c = GetParam();
  HANDSHAKE_CMD h = SampleHandshake();
  const std::string jmp(c.jmp, 'j');
  const std::string auth(c.auth, 'a');
  h.jmp_key = jmp.data();
  h.jmp_key_len = static_cast<uint32_t>(jmp.size());
  h.vip_cdn_auth = auth.data();
  h.vip_cdn_auth_len = static_cast<uint32_t>(auth.size());
  std::memset(h.str, 's', sizeof(h.str) - 1);
  h.str_len = static_cast<uint32_t>(c.str);
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_handshake_cmd(&h, &raw));
  Msg msg(raw);
  const std::vector<uint8_t> bytes = Bytes(msg);
  const size_t length = 170 + 12 + c.jmpWritten + c.authWritten + c.strWritten;
  ASSERT_EQ(length + 8, bytes.size());
  EXPECT_EQ(length, LeU32(bytes, 4));
  // Walk the frame as a reader of every field would.
  size_t at = 9 + 4 + 1 + 4 + 20 + 8 + 1 + 4 + 16;
  at += 4 + LeU32(bytes, at);                   // address text
  at += 4 + 4 + 8 + 8 + 1 + 16 + 4 + 4 + 1;     // port .. the one-byte field
  const uint32_t str = LeU32(bytes, at);
  EXPECT_EQ(c.strWritten, str);
  at += 4 + str + 4 + 4 + 8;
  const uint32_t jmpCount = LeU32(bytes, at);
  EXPECT_EQ(c.jmpWritten, jmpCount);
  at += 4 + jmpCount;
  EXPECT_EQ(0u, LeU64(bytes, at));
  EXPECT_EQ(16384u, LeU32(bytes, at + 8));
  EXPECT_EQ(8192u, LeU32(bytes, at + 12));
  at += 16;
  const uint32_t authCount = LeU32(bytes, at);
  EXPECT_EQ(c.authWritten, authCount);
  at += 4 + authCount;
  EXPECT_EQ(0x99u, LeU64(bytes, at));
  EXPECT_EQ(0x63u, LeU32(bytes, at + 8));
  EXPECT_EQ(1u, bytes[at + 12]);
  EXPECT_EQ(bytes.size(), at + 13);
}

INSTANTIATE_TEST_SUITE_P(All, HandshakeClip, ::testing::ValuesIn(kClipCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(P2pCmdBuilder, HandshakeRefusesAnAddressTextAbove23Bytes) {
  HANDSHAKE_CMD h = SampleHandshake();
  h.ip_len = 24;
  VOD_P2P_SENDING_MSG* raw = reinterpret_cast<VOD_P2P_SENDING_MSG*>(1);
  EXPECT_EQ(WYR_ERR_INVALID_ARG, VodNewP2pCmdBuilder_build_handshake_cmd(&h, &raw));
  EXPECT_EQ(nullptr, raw);
  // An empty address text is announced by its count alone.
  h.ip_len = 0;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_handshake_cmd(&h, &raw));
  Msg msg(raw);
  EXPECT_EQ(178u, msg->length);
}

TEST(P2pCmdBuilder, HandshakeResponseIsByteExact) {
  HANDSHAKE_RESP_CMD r;
  r.result = kHandshakeUploadFull;
  std::memcpy(r.peer_id, "FEDCBA9876543210", 16);
  r.product_flag = 7;
  r.not_nated = 1;
  r.p2p_capability = 105;
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_handshake_resp_cmd(&r, &raw));
  Msg msg(raw);
  WireWriter w;
  w.Header(68, 101).U8(106).U32(16).Raw("FEDCBA9876543210", 16).U32(7).U64(0).U64(0).U8(1);
  w.U32(0).U32(0).U32(0).U32(0).U32(105).U32(0xFFFFFFFFu).U8(0).U32(0).U32(100).U32(16384).U32(8192);
  EXPECT_EQ(w.Finish(), Bytes(msg));
  EXPECT_EQ(84u, LeU32(Bytes(msg), 4));
  // A string above 255 bytes: 84 + 255, the count clipped with the bytes.
  r.str_len = 300;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_handshake_resp_cmd(&r, &raw));
  Msg longer(raw);
  EXPECT_EQ(339u, LeU32(Bytes(longer), 4));
  EXPECT_EQ(255u, LeU32(Bytes(longer), 9 + 1 + 20 + 4 + 17 + 16 + 4 + 4 + 1));
}

TEST(P2pCmdBuilder, InterestedResponseBlocksAreInTheFewestBytes) {
  INTERESTED_RESP_CMD r;
  std::vector<range> ranges = {range(0, 1), range(0x1234, 0x10000)};
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_interested_resp_cmd(&r, RangeQueue(ranges), &raw));
  Msg msg(raw);
  const std::vector<uint8_t> expected = {68, 0, 0, 0, 15, 0, 0, 0, 103, 0, 2, 0, 0, 0,
                                         0x11, 0x00, 0x01, 0x32, 0x34, 0x12, 0x00, 0x00, 0x01};
  EXPECT_EQ(expected, Bytes(msg));
  EXPECT_EQ(15u, r.header.length);
  // No ranges: header, u8 0, count 0.
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_interested_resp_cmd(&r, RangeQueue(), &raw));
  Msg empty(raw);
  EXPECT_EQ((std::vector<uint8_t>{68, 0, 0, 0, 6, 0, 0, 0, 103, 0, 0, 0, 0, 0}), Bytes(empty));
}

// Blocks of every width read back as the ranges written.
TEST(P2pCmdBuilder, InterestedResponseRoundTrips) {
  std::vector<range> ranges;
  uint64_t pos = 0;
  for (int bytes = 1; bytes <= 8; ++bytes) {
    const uint64_t len = bytes == 8 ? 0x0100000000000000ull : (uint64_t{1} << (8 * bytes - 1));
    ranges.emplace_back(pos, len);
    pos += len + 1 + (uint64_t{1} << (7 * bytes));
  }
  INTERESTED_RESP_CMD r;
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_interested_resp_cmd(&r, RangeQueue(ranges), &raw));
  Msg msg(raw);
  INTERESTED_RESP_CMD back;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_interested_resp_cmd(msg->buffer, msg->length, &back));
  EXPECT_EQ(ranges.size(), back.range_count);
  EXPECT_EQ(RangeQueue(ranges).Ranges(), back.ranges.Ranges());
}

TEST(P2pCmdBuilder, BlockFailsWhole) {
  char buf[4];
  char* at = buf;
  int32_t left = 4;
  // 0x10000 needs three bytes: 1 + 1 + 3 do not fit in four.
  EXPECT_EQ(WYR_ERR_BUFFER_TOO_SMALL, VodNewP2pCmdBuilder_build_interested_resp_block(&at, &left, 0, 0x10000));
  EXPECT_EQ(buf, at);
  EXPECT_EQ(4, left);
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_interested_resp_block(&at, &left, 0, 0));
  EXPECT_EQ(1, left);
  EXPECT_EQ(0x11, buf[0]);
}

TEST(P2pCmdBuilder, RequestResponseReservesTheData) {
  REQUEST_RESP_CMD r;
  r.result = 0;
  r.offset = 0x123456789ull;
  r.data_len = 16384;
  VOD_P2P_SENDING_MSG* raw = nullptr;
  uint32_t at = 0;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_request_resp_cmd(&r, &raw, &at));
  Msg msg(raw);
  EXPECT_EQ(16431u, msg->length);
  EXPECT_EQ(22u, at);
  const std::vector<uint8_t> bytes = Bytes(msg);
  EXPECT_EQ(16423u, LeU32(bytes, 4));
  EXPECT_EQ(107, bytes[8]);
  EXPECT_EQ(0x123456789ull, LeU64(bytes, 10));
  EXPECT_EQ(16384u, LeU32(bytes, 18));
  std::memset(msg->buffer + at, 0x5A, 16384);
  REQUEST_RESP_CMD back;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_request_resp_cmd(msg->buffer, msg->length, &back));
  EXPECT_EQ(22u, back.data_pos);
  EXPECT_EQ(16384u, back.data_len);
  EXPECT_EQ(0x123456789ull, back.offset);
}

struct FixedCase {
  const char* name;
  int32_t (*build)(VOD_P2P_SENDING_MSG**);
  std::vector<uint8_t> expected;
};

const FixedCase kFixedCases[] = {
    {"interested",
     [](VOD_P2P_SENDING_MSG** out) {
       INTERESTED_CMD c;
       c.min_range_len = 0;
       c.max_range_num = 0xFFFFFFFFu;
       return VodNewP2pCmdBuilder_build_interested_cmd(&c, out);
     },
     {68, 0, 0, 0, 10, 0, 0, 0, 102, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"request",
     [](VOD_P2P_SENDING_MSG** out) {
       REQUEST_CMD c;
       c.start = 0x0102;
       c.length = 0x030405;
       c.max_block = 16384;
       return VodNewP2pCmdBuilder_build_request_cmd(&c, out);
     },
     WireWriter().Header(68, 106).U8(1).U64(0x0102).U64(0x030405).U32(16384).U8(5).U32(0).U32(0).U32(0).U32(0).U32(0)
         .U32(0).U8(0).Finish()},
    {"cancel", [](VOD_P2P_SENDING_MSG** out) { CANCEL_CMD c; return VodNewP2pCmdBuilder_build_cancel_cmd(&c, out); },
     {68, 0, 0, 0, 1, 0, 0, 0, 108}},
    {"cancel_resp",
     [](VOD_P2P_SENDING_MSG** out) { CANCEL_RESP_CMD c; return VodNewP2pCmdBuilder_build_cancel_resp_cmd(&c, out); },
     {68, 0, 0, 0, 1, 0, 0, 0, 109}},
    {"keepalive",
     [](VOD_P2P_SENDING_MSG** out) { KEEPALIVE_CMD c; return VodNewP2pCmdBuilder_build_keepalive_cmd(&c, out); },
     {68, 0, 0, 0, 1, 0, 0, 0, 105}},
    {"fin_resp",
     [](VOD_P2P_SENDING_MSG** out) { FIN_RESP_CMD c; return VodNewP2pCmdBuilder_build_fin_resp_cmd(&c, out); },
     {68, 0, 0, 0, 1, 0, 0, 0, 116}},
    {"choke", [](VOD_P2P_SENDING_MSG** out) { return VodNewP2pCmdBuilder_build_choke_cmd(113, out); },
     {68, 0, 0, 0, 1, 0, 0, 0, 113}},
    {"unchoke", [](VOD_P2P_SENDING_MSG** out) { return VodNewP2pCmdBuilder_build_choke_cmd(114, out); },
     {68, 0, 0, 0, 1, 0, 0, 0, 114}},
    {"extra_data",
     [](VOD_P2P_SENDING_MSG** out) {
       EXTRA_DATA_CMD c;
       c.type = 2;
       c.random_num = 0xABCD;
       c.data = "cert";
       c.data_len = 4;
       return VodNewP2pCmdBuilder_build_extra_data_cmd(&c, out);
     },
     WireWriter().Header(68, 117).U32(2).U32(0xABCD).Str("cert").Finish()},
};

class FixedCommand : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedCommand, IsByteExact) {
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, GetParam().build(&raw));
  Msg msg(raw);
  EXPECT_EQ(GetParam().expected, Bytes(msg));
  EXPECT_EQ(GetParam().expected[8], msg->command);
}

INSTANTIATE_TEST_SUITE_P(All, FixedCommand, ::testing::ValuesIn(kFixedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(P2pCmdBuilder, ChokeTakesOnlyChokeAndUnchoke) {
  for (uint8_t command : {uint8_t{0}, uint8_t{112}, uint8_t{115}, uint8_t{255}}) {
    VOD_P2P_SENDING_MSG* raw = reinterpret_cast<VOD_P2P_SENDING_MSG*>(1);
    EXPECT_EQ(-1, VodNewP2pCmdBuilder_build_choke_cmd(command, &raw)) << int(command);
    EXPECT_EQ(nullptr, raw);
  }
}

// A body too long for any frame is refused before anything is allocated.
TEST(P2pCmdBuilder, OversizedBodiesAreRefused) {
  REQUEST_RESP_CMD r;
  r.data_len = 0xFFFFFFF0u;
  VOD_P2P_SENDING_MSG* raw = reinterpret_cast<VOD_P2P_SENDING_MSG*>(1);
  uint32_t at = 0;
  EXPECT_EQ(WYR_ERR_INVALID_ARG, VodNewP2pCmdBuilder_build_request_resp_cmd(&r, &raw, &at));
  EXPECT_EQ(nullptr, raw);
  EXTRA_DATA_CMD e;
  e.data_len = 3;  // no data behind the count
  EXPECT_EQ(WYR_ERR_INVALID_ARG, VodNewP2pCmdBuilder_build_extra_data_cmd(&e, &raw));
  EXPECT_EQ(nullptr, raw);
}

// The builders' handshake reads back through the extractor (the port keeps its 16 bits).
TEST(P2pCmdBuilder, HandshakeRoundTrips) {
  HANDSHAKE_CMD h = SampleHandshake();
  VOD_P2P_SENDING_MSG* raw = nullptr;
  ASSERT_EQ(0, VodNewP2pCmdBuilder_build_handshake_cmd(&h, &raw));
  Msg msg(raw);
  HANDSHAKE_CMD back;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_handshake_cmd(msg->buffer, msg->length, &back));
  EXPECT_EQ(68u, back.header.version);
  EXPECT_EQ(h.random_num, back.random_num);
  EXPECT_EQ(0, std::memcmp(h.cid, back.cid, 20));
  EXPECT_EQ(h.file_size, back.file_size);
  EXPECT_STREQ("0123456789ABCDEF", back.peer_id);
  EXPECT_STREQ("192.168.1.10", back.ip);
  EXPECT_EQ(40000u, back.tcp_port);
  EXPECT_EQ(h.product_flag, back.product_flag);
  EXPECT_EQ(1u, back.not_nated);
  EXPECT_EQ(105u, back.p2p_capability);
  EXPECT_EQ(0xFFFFFFFFu, back.next_value);
  EXPECT_EQ(0u, back.flag3);
  EXPECT_EQ(0u, back.str_len);
}

}  // namespace
