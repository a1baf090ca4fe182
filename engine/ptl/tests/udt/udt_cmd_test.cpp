#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ptl/udt/VodNewUdtCmd.h"
#include "engine/ptl/udt/VodNewUdtRttCalculator.h"
#include "engine/ptl/udt/VodNewUdtSlowStartCca.h"

using namespace ptl;

namespace {

std::vector<char> Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

TEST(UdtCmdSyn, WireLayoutAndRoundTrip) {
  tagSYN_CMD s;
  s.flag = 1;
  s.src_port = 0x1234;
  s.dst_port = 0xABCD;
  s.peerid_hash = 0x01020304;
  s.init_seq = 0xFFFFFFF0;
  s.expect_seq = 7;
  s.window = 327680;
  char out[64];
  ASSERT_EQ(kUdtSynLength, VodNewUdtCmdBuild_syn(s, out, sizeof(out)));
  const char want[31] = {59, 0, 0, 0, 6, 1, 0, 0, 0, 0x34, 0x12, static_cast<char>(0xCD), static_cast<char>(0xAB),
                         4, 3, 2, 1, static_cast<char>(0xF0), -1, -1, -1, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(want, out, sizeof(want)));
  tagSYN_CMD back;
  ASSERT_EQ(0, VodNewUdtCmdExtractor_syn(out, kUdtSynLength, &back));
  EXPECT_EQ(1u, back.flag);
  EXPECT_EQ(0x1234, back.src_port);
  EXPECT_EQ(0xABCD, back.dst_port);
  EXPECT_EQ(0xFFFFFFF0u, back.init_seq);
  EXPECT_EQ(327680u, back.window);
  EXPECT_EQ(-1, VodNewUdtCmdBuild_syn(s, out, kUdtSynLength - 1));
}

// Extractor rejections and acceptances by length.
struct LengthCase {
  const char* name;
  int kind;  // 0 syn, 1 reset, 2 keepalive, 3 ack, 4 data
  int32_t length;
  int32_t rc;
};
const LengthCase kLengthCases[] = {
    {"syn_31", 0, 31, 0},
    {"syn_29_without_reserved", 0, 29, 0},
    {"syn_28_short", 0, 28, -1},
    {"syn_30_half_reserved", 0, 30, -1},
    {"reset_13", 1, 13, 0},
    {"reset_12", 1, 12, -1},
    {"keepalive_13", 2, 13, 0},
    {"keepalive_4", 2, 4, -1},
    {"ack_no_bitmap", 3, 37, 0},
    {"ack_36_short", 3, 36, -1},
    {"data_head_only", 4, 33, 0},
    {"data_32_short", 4, 32, -1},
};
class UdtCmdLength : public ::testing::TestWithParam<LengthCase> {};
TEST_P(UdtCmdLength, ShortPacketsAreRejected) {
  const LengthCase& c = GetParam();
  char buf[64] = {};
  tagSYN_CMD syn;
  tagUDT_CMD_HEAD head;
  head.type = static_cast<uint8_t>(c.kind == 1 ? 7 : 8);
  tagADVANCED_ACK_CMD ack;
  tagADVANCED_DATA_CMD data;
  switch (c.kind) {
    case 0: VodNewUdtCmdBuild_syn(syn, buf, sizeof(buf)); break;
    case 1: VodNewUdtCmdBuild_reset(head, buf, sizeof(buf)); break;
    case 2: VodNewUdtCmdBuild_keepalive(head, buf, sizeof(buf)); break;
    case 3: VodNewUdtCmdBuild_ack_answer(ack, buf, sizeof(buf)); break;
    case 4: VodNewUdtCmdBuild_data_head(data, buf, sizeof(buf)); break;
  }
  int32_t rc = 99;
  switch (c.kind) {
    case 0: rc = VodNewUdtCmdExtractor_syn(buf, c.length, &syn); break;
    case 1: rc = VodNewUdtCmdExtractor_reset(buf, c.length, &head); break;
    case 2: rc = VodNewUdtCmdExtractor_keepalive(buf, c.length, &head); break;
    case 3: rc = VodNewUdtCmdExtractor_advance_ack(buf, c.length, &ack); break;
    case 4: rc = VodNewUdtCmdExtractor_advance_data(buf, c.length, &data); break;
  }
  EXPECT_EQ(c.rc, rc);
}
INSTANTIATE_TEST_SUITE_P(All, UdtCmdLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdtCmdExtractor, APacketOfAnotherTypeIsRejected) {
  tagUDT_CMD_HEAD h;
  char buf[64];
  ASSERT_EQ(13, VodNewUdtCmdBuild_keepalive(h, buf, sizeof(buf)));
  tagRESET_CMD r;
  EXPECT_EQ(-1, VodNewUdtCmdExtractor_reset(buf, 13, &r));
  EXPECT_EQ(0, VodNewUdtCmdExtractor_keepalive(buf, 13, &r));
  EXPECT_EQ(8, r.type);
}

// The ack's bitmap must be exactly ceil(n / 8) bytes.
struct BitmapCase {
  const char* name;
  uint32_t bits;
  int32_t bytes_present;
  int32_t rc;
};
const BitmapCase kBitmapCases[] = {
    {"none", 0, 0, 0},
    {"one_bit", 1, 1, 0},
    {"eight_bits", 8, 1, 0},
    {"nine_bits", 9, 2, 0},
    {"nine_bits_one_byte", 9, 1, -1},
    {"eight_bits_two_bytes", 8, 2, -1},
    {"zero_bits_trailing_byte", 0, 1, -1},
    {"huge_count", 0xFFFFFFFF, 4, -1},
};
class UdtCmdAckBitmap : public ::testing::TestWithParam<BitmapCase> {};
TEST_P(UdtCmdAckBitmap, LengthMustMatchTheBitCount) {
  const BitmapCase& c = GetParam();
  tagADVANCED_ACK_CMD a;
  a.window = 1000;
  a.send_seq = 2;
  a.ack = 3;
  a.max_seen_seq = 4;
  a.first_missing = 5;
  a.bitmap_bits = 0;
  char buf[64];
  ASSERT_EQ(kUdtAckFixedLength, VodNewUdtCmdBuild_ack_answer(a, buf, sizeof(buf)));
  const std::vector<char> n = Le32(c.bits);
  std::memcpy(buf + 33, n.data(), 4);
  std::memset(buf + 37, 0xA5, 8);
  tagADVANCED_ACK_CMD back;
  EXPECT_EQ(c.rc, VodNewUdtCmdExtractor_advance_ack(buf, kUdtAckFixedLength + c.bytes_present, &back));
  if (c.rc == 0) {
    EXPECT_EQ(3u, back.ack);
    EXPECT_EQ(5u, back.first_missing);
    EXPECT_EQ(c.bits, back.bitmap_bits);
    EXPECT_EQ(c.bits ? buf + 37 : nullptr, back.bitmap);
  }
}
INSTANTIATE_TEST_SUITE_P(All, UdtCmdAckBitmap, ::testing::ValuesIn(kBitmapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdtCmdData, PayloadLengthMustMatchAndResendRewritesAckAndWindow) {
  std::vector<char> d(33 + 100);
  for (int i = 0; i < 100; ++i)
    d[33 + i] = static_cast<char>(i);
  tagADVANCED_DATA_CMD c;
  c.head.src_port = 9;
  c.head.dst_port = 10;
  c.head.peerid_hash = 11;
  c.seq = 1000;
  c.ack = 2000;
  c.window = 3000;
  c.payload_len = 100;
  c.packet_no = 1;
  ASSERT_EQ(133, VodNewUdtCmdBuild_data_head(c, d.data(), static_cast<int32_t>(d.size())));
  tagADVANCED_DATA_CMD back;
  ASSERT_EQ(0, VodNewUdtCmdExtractor_advance_data(d.data(), 133, &back));
  EXPECT_EQ(d.data() + 33, back.payload);
  EXPECT_EQ(1000u, back.seq);
  EXPECT_EQ(1u, back.packet_no);
  EXPECT_EQ(-1, VodNewUdtCmdExtractor_advance_data(d.data(), 132, &back));
  EXPECT_EQ(-1, VodNewUdtCmdBuild_data_head(c, d.data(), 132));  // no room for the payload
  ASSERT_EQ(0, VodNewUdtCmdBuild_rewrite_data_ack(d.data(), 133, 4444, 5555));
  ASSERT_EQ(0, VodNewUdtCmdExtractor_advance_data(d.data(), 133, &back));
  EXPECT_EQ(4444u, back.ack);
  EXPECT_EQ(5555u, back.window);
  EXPECT_EQ(1000u, back.seq);
  EXPECT_EQ(99, back.payload[99]);
}

// RTT estimator.
struct RttCase {
  const char* name;
  std::vector<int64_t> samples;
  int32_t rtt;
  int64_t rto;
};
const RttCase kRttCases[] = {
    {"none", {}, 3000, 6000},
    {"first_10_floored_at_30", {10}, 30, 60},
    {"first_100", {100}, 100, 200},
    {"first_0_counts_as_1", {0}, 30, 60},
    // Second sample: smoothed 0 + 100/8 = 12, deviation 100 + (100 - 100)/4 = 100.
    {"second_sample", {100, 100}, 412, 824},
    {"capped_at_15000", {20000, 20000}, 15000, 30000},
};
class UdtRtt : public ::testing::TestWithParam<RttCase> {};
TEST_P(UdtRtt, Samples) {
  tagNORMAL_RTT r;
  VodNewUdtRttCalculator_init(&r);
  for (int64_t s : GetParam().samples)
    VodNewUdtRttCalculator_update(&r, s);
  EXPECT_EQ(GetParam().rtt, r.rtt);
  EXPECT_EQ(GetParam().rto, VodNewUdtRttCalculator_rto(r));
}
INSTANTIATE_TEST_SUITE_P(All, UdtRtt, ::testing::ValuesIn(kRttCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdtRttBackoff, DoublesFromTheEleventhPassUpTo1024AndResets) {
  tagNORMAL_RTT r;
  VodNewUdtRttCalculator_init(&r);
  for (int i = 0; i < 10; ++i)
    VodNewUdtRttCalculator_timeout_pass(&r);
  EXPECT_EQ(2, r.backoff);
  VodNewUdtRttCalculator_timeout_pass(&r);
  EXPECT_EQ(4, r.backoff);
  VodNewUdtRttCalculator_timeout_pass(&r);
  EXPECT_EQ(8, r.backoff);
  for (int i = 0; i < 40; ++i)
    VodNewUdtRttCalculator_timeout_pass(&r);
  EXPECT_EQ(1024, r.backoff);
  VodNewUdtRttCalculator_reset_backoff(&r);
  EXPECT_EQ(2, r.backoff);
  EXPECT_EQ(0, r.timeout_passes);
}

// Congestion window, segment 1407.
TEST(UdtCca, StartsAtOneSegmentAndGrowsBySegmentsInSlowStart) {
  tagSLOW_START_CCA c;
  VodNewUdtSlowStartCca_init(&c, 1407);
  EXPECT_EQ(1407u, c.window);
  EXPECT_EQ(1407u, VodNewUdtSlowStartCca_usable(c));
  EXPECT_EQ(320u * 1407, c.threshold);
  VodNewUdtSlowStartCca_on_ack(&c);
  EXPECT_EQ(2u * 1407, c.window);
  for (int i = 0; i < 1000; ++i)
    VodNewUdtSlowStartCca_on_ack(&c);
  EXPECT_EQ(320u * 1407, c.window);  // never above the maximum
}

struct LossCase {
  const char* name;
  uint32_t window;
  bool collapse;
  uint32_t threshold_after, window_after;
};
constexpr uint32_t m = 1407;
const LossCase kLossCases[] = {
    {"timeout_large", 100 * m, true, 100 * m * 7 / 8, 100 * m * 3 / 4},
    {"fast_retransmit_large", 100 * m, false, 100 * m * 7 / 8, 100 * m * 7 / 8},
    {"timeout_small_floors", m, true, 16 * m, m},  // threshold floor, window minimum
    {"fast_retransmit_small", 2 * m, false, 16 * m, 16 * m},
};
class UdtCcaLoss : public ::testing::TestWithParam<LossCase> {};
TEST_P(UdtCcaLoss, Rules) {
  tagSLOW_START_CCA c;
  VodNewUdtSlowStartCca_init(&c, m);
  c.window = GetParam().window;
  VodNewUdtSlowStartCca_on_loss(&c, GetParam().collapse);
  EXPECT_EQ(GetParam().threshold_after, c.threshold);
  EXPECT_EQ(GetParam().window_after, c.window);
  EXPECT_EQ(0u, VodNewUdtSlowStartCca_usable(c) % m);
}
INSTANTIATE_TEST_SUITE_P(All, UdtCcaLoss, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdtCca, AboveTheThresholdGrowsByASegmentPerWindow) {
  tagSLOW_START_CCA c;
  VodNewUdtSlowStartCca_init(&c, m);
  c.threshold = 10 * m;
  c.window = 10 * m;
  VodNewUdtSlowStartCca_on_ack(&c);
  EXPECT_EQ(10 * m + m * m / (10 * m), c.window);
}

}  // namespace
