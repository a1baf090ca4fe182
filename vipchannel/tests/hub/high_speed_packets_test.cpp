// The high-speed family's request bodies (read back with the fakes' reader) and reply
// decoders (fed replies the fakes' writer made).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_hub_cipher.h"
#include "fake_hub_reader.h"
#include "hub_test_util.h"
#include "vipchannel/hub/highspeed/HighSpeedPackets.h"

namespace {

using fake_hub::FieldReader;
using hub_test::Plain;
using hub_test::RecordingContext;
namespace fm = fake_member_hub;

// The body of a built packet (after its 20-byte header).
template <class Request, class Build>
std::string BodyOf(const Request& request, Build build) {
  HubPacketWriter w;
  EXPECT_TRUE(build(HubPacketHead{}, request, w));
  return w.bytes().substr(20);
}

TEST(HighSpeedBillingPacket, CarriesEveryFieldAndTheTwoLengthFormulas) {
  TAGVipBillingTaskParam p;
  p.user_id = 0x1122334455667788ULL;
  p.session = "sess";
  p.session_len = 4;
  p.res_type = 7;
  p.billing_text1 = "T";
  p.billing_text1_len = 1;
  p.file_size = 4096;
  p.billing_number1 = 11;
  p.billing_number2 = 22;
  FieldReader r(BodyOf(BillingRequest::From(p, "PEER"), BuildBillingPacket));
  EXPECT_EQ(r.Get<uint64_t>(), p.user_id);
  EXPECT_EQ(r.Text(), "sess");
  EXPECT_EQ(r.Text(), "PEER");
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  EXPECT_EQ(r.Get<uint32_t>(), 74u);  // outer length with a one-byte text 1 and nothing else
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Text(), "T");
  EXPECT_EQ(r.Get<uint8_t>(), 7);
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Get<uint64_t>(), 0u);
  EXPECT_EQ(r.Get<uint64_t>(), 4096u);
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  EXPECT_EQ(r.Get<uint32_t>(), 35u);  // inner length
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Get<uint64_t>(), 4096u);
  EXPECT_EQ(r.Get<uint32_t>(), 11u);
  EXPECT_EQ(r.Get<uint64_t>(), 0u);
  EXPECT_EQ(r.Text(), "T");
  EXPECT_EQ(r.Get<uint16_t>(), 0);
  EXPECT_EQ(r.Get<uint8_t>(), 0);
  EXPECT_EQ(r.Get<uint32_t>(), 22u);
  EXPECT_TRUE(r.Done());
}

TEST(HighSpeedBillingPacket, AnUnsetSessionPointerSendsAnEmptyText) {
  TAGVipBillingTaskParam p;
  p.session_len = 50;  // length without a pointer
  p.gcid = "gg";
  p.gcid_len = 2;
  p.cid = "c";
  p.cid_len = 1;
  FieldReader r(BodyOf(BillingRequest::From(p, ""), BuildBillingPacket));
  r.Get<uint64_t>();
  EXPECT_EQ(r.Text(), "");
  r.Text();
  r.Get<uint32_t>();
  EXPECT_EQ(r.Get<uint32_t>(), 0u + 0 + (2 + 1 + 0 + 34) + 38);
}

TEST(HighSpeedQueryPacket, FortyHexCharactersGoAsTwentyBytesAndOtherIdsAsTheyAre) {
  const std::string hex40 = "00112233445566778899AABBCCDDEEFF00112233";
  const std::string odd39 = hex40.substr(0, 39);
  TAGSpurlaneParam p;
  p.user_id = 5;
  p.gcid = hex40.c_str();
  p.gcid_len = 40;
  p.cid = odd39.c_str();
  p.cid_len = 39;
  p.file_size = 123;
  p.session = "not sent";
  p.session_len = 8;
  FieldReader r(BodyOf(HighSpeedRequest::From(p, "ME"), BuildHighSpeedPacket));
  EXPECT_EQ(r.Get<uint64_t>(), 5u);
  EXPECT_EQ(r.Text(), "ME");
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  EXPECT_EQ(r.Get<uint32_t>(), 20u + 39 + 16);
  std::string raw;
  ASSERT_TRUE(fake_hub::Unhex(hex40, &raw));
  EXPECT_EQ(r.Text(), raw);
  EXPECT_EQ(r.Text(), odd39);
  EXPECT_EQ(r.Get<uint64_t>(), 123u);
  EXPECT_TRUE(r.Done());
}

TEST(HighSpeedFluxPacket, CarriesUserSessionPeerZeroAndTheBusinessFlag) {
  TAGVipFluxQueryParam p;
  p.user_id = 9;
  p.session = "s";
  p.session_len = 1;
  p.business_flag = 0xBEEF;
  FieldReader r(BodyOf(FluxQueryRequest::From(p, "P"), BuildFluxQueryPacket));
  EXPECT_EQ(r.Get<uint64_t>(), 9u);
  EXPECT_EQ(r.Text(), "s");
  EXPECT_EQ(r.Text(), "P");
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Get<uint32_t>(), 0xBEEFu);
  EXPECT_TRUE(r.Done());
}

TEST(HighSpeedTrialPacket, QueryAndCommitCarryTheirFieldsInOrder) {
  TAGVipTryCommitTaskParam p;
  p.current_speed = 1;
  p.bandwidth = 2;
  p.user_id = 3;
  p.res_type = 4;
  std::strcpy(p.url, "http://x/y");
  std::strcpy(p.cid, "CC");
  std::strcpy(p.gcid, "GG");
  p.file_size = 5;
  std::strcpy(p.file_name, "f.bin");
  std::strcpy(p.commit_text, "go");
  for (bool commit : {false, true}) {
    const HighSpeedTryRequest req = commit ? HighSpeedTryRequest::From(p, "PID")
                                           : HighSpeedTryRequest::From(static_cast<TAGVipTryTaskParam&>(p), "PID");
    FieldReader r(BodyOf(req, BuildHighSpeedTryPacket));
    EXPECT_EQ(r.Get<uint64_t>(), 3u);
    EXPECT_EQ(r.Text(), "");
    EXPECT_EQ(r.Text(), "PID");
    EXPECT_EQ(r.Text(), "androidbrisvel");
    EXPECT_EQ(r.Get<uint64_t>(), 1u);
    EXPECT_EQ(r.Get<uint64_t>(), 2u);
    EXPECT_EQ(r.Get<uint32_t>(), 4u);
    EXPECT_EQ(r.Text(), "http://x/y");
    EXPECT_EQ(r.Text(), "f.bin");
    EXPECT_EQ(r.Text(), "GG");
    EXPECT_EQ(r.Text(), "CC");
    EXPECT_EQ(r.Get<uint64_t>(), 5u);
    if (commit) {
      EXPECT_EQ(r.Text(), "go");
    }
    EXPECT_TRUE(r.Done()) << commit;
  }
}

TEST(HighSpeedBillingReply, ARefusalKeepsOnlyTheResult) {
  HighSpeedBillingResponseInfo info;
  RecordingContext ctx;
  EXPECT_EQ(DecodeBillingReply(Plain(fm::BillingReply(9, "no")), "g", info, ctx), HubDecodeOutcome::kFinished);
  EXPECT_EQ(info.m_error, 9u);
  EXPECT_TRUE(info.message.empty());
  EXPECT_EQ(info.access_len, 0u);
  EXPECT_EQ(ctx.numbers["ResourceErrCode"], 30001u);
}

TEST(HighSpeedBillingReply, TheLastGrantGivesTheAccessTextAndAnIncompleteOneIsReported) {
  fm::BillingGrant first, second;
  first.access_key = "first";
  second.access_key = "second";
  second.max_speed = 0;
  HighSpeedBillingResponseInfo info;
  RecordingContext ctx;
  DecodeBillingReply(Plain(fm::BillingReply(0, "msg", 1, 2, 3, {first, second})), "GC", info, ctx);
  EXPECT_EQ(info.m_error, 0u);
  EXPECT_EQ(info.message, "msg");
  EXPECT_EQ(info.message_len, 3u);
  EXPECT_EQ(info.value1, 1u);
  EXPECT_EQ(info.value2, 2u);
  EXPECT_EQ(info.billed_flux, 3u);
  const std::string text = "gcid=GC&public_key=pk&access_key=second&valid_time=60&max_speed=0&cookie=ck&access_checkout=co";
  EXPECT_EQ(info.access_text, text);
  EXPECT_EQ(info.access_len, text.size());
  EXPECT_EQ(ctx.Values("ResourceErrCode"), std::vector<uint64_t>{30002});
}

TEST(HighSpeedBillingReply, AnAccessTextIsCutAt2047Characters) {
  fm::BillingGrant g;
  g.cookie = std::string(5000, 'c');
  HighSpeedBillingResponseInfo info;
  RecordingContext ctx;
  DecodeBillingReply(Plain(fm::BillingReply(0, "m", 0, 0, 0, {g})), "G", info, ctx);
  EXPECT_EQ(info.access_len, 2047u);
  EXPECT_EQ(info.access_text.size(), 2047u);
}

TEST(HighSpeedBillingReply, EveryCutOfAGoodReplyIs11110) {
  const std::string full = Plain(fm::BillingReply(0, "m", 1, 2, 3, {fm::BillingGrant{}}));
  for (size_t n = 20; n < full.size(); ++n) {
    HighSpeedBillingResponseInfo info;
    RecordingContext ctx;
    DecodeBillingReply(full.substr(0, n), "G", info, ctx);
    EXPECT_EQ(info.m_error, 11110u) << n;
  }
}

TEST(HighSpeedFluxReply, KeepsTheValuesOrOnlyAFailure) {
  FluxQueryResponseInfo info;
  RecordingContext ctx;
  DecodeFluxQueryReply(Plain(fm::FluxReply(0, "hi", 7, 8, 9)), info, ctx);
  EXPECT_EQ(info.m_error, 0u);
  EXPECT_EQ(info.message, "hi");
  EXPECT_EQ(info.remain_flux, 8u);
  EXPECT_EQ(info.value3, 9u);
  FluxQueryResponseInfo refused;
  DecodeFluxQueryReply(Plain(fm::FluxReply(-3)), refused, ctx);
  EXPECT_EQ(refused.m_error, static_cast<uint32_t>(-3));
  EXPECT_TRUE(refused.message.empty());
  EXPECT_TRUE(ctx.numbers.empty());  // flux replies report nothing
}

struct HighSpeedCase {
  const char* name;
  std::string body;
  int requeries;  // re-queries the client may still start
  HubDecodeOutcome outcome;
  int32_t error;
  size_t peers;
  size_t pairs;
  uint32_t last;
  std::vector<uint64_t> reported;
};

class HighSpeedReply : public ::testing::TestWithParam<HighSpeedCase> {};

TEST_P(HighSpeedReply, Decodes) {
  const HighSpeedCase& c = GetParam();
  HighSpeedResponseInfo info;
  RecordingContext ctx(c.requeries);
  EXPECT_EQ(DecodeHighSpeedReply(Plain(c.body), info, ctx), c.outcome);
  EXPECT_EQ(info.m_error, c.error);
  EXPECT_EQ(info.peers.size(), c.peers);
  EXPECT_EQ(info.pairs.size(), c.pairs);
  EXPECT_EQ(info.last_value, c.last);
  EXPECT_EQ(ctx.Values("ResourceErrCode"), c.reported);
}

fm::HighSpeedPeer PortZero() {
  fm::HighSpeedPeer p;
  p.port1 = 0;
  return p;
}

fm::HighSpeedPeer IdOf(size_t n) {
  fm::HighSpeedPeer p;
  p.id = std::string(n, 'i');
  return p;
}

const HighSpeedCase kHighSpeedCases[] = {
    {"two_peers_one_pair", fm::HighSpeedReply(0, {{}, {}}, {{}}, 9), 0, HubDecodeOutcome::kFinished, 0, 2, 1, 9, {}},
    {"no_peers_pairs_still_read", fm::HighSpeedReply(0, {}, {{}, {}}, 4), 0, HubDecodeOutcome::kFinished, 0, 0, 2, 4,
     {20002}},
    {"ends_after_the_pairs", fm::HighSpeedReply(0, {{}}, {{}}, -1), 0, HubDecodeOutcome::kFinished, 0, 1, 1, 0, {}},
    {"first_port_zero_kept", fm::HighSpeedReply(0, {PortZero()}, {}, 1), 0, HubDecodeOutcome::kFinished, 0, 1, 0, 1,
     {20003}},
    {"error_result", fm::HighSpeedReply(7), 0, HubDecodeOutcome::kFinished, 7, 0, 0, 0, {20001}},
    {"busy_requeries", fm::HighSpeedReply(500), 1, HubDecodeOutcome::kRequeried, 500, 0, 0, 0, {}},
    {"busy_without_requeries_left", fm::HighSpeedReply(500), 0, HubDecodeOutcome::kFinished, 500, 0, 0, 0, {20001}},
    {"more_than_1000_peers", fm::HighSpeedReply(0, {}, {}, 0, 1001), 0, HubDecodeOutcome::kFinished, 11110, 0, 0, 0,
     {}},
    {"peer_id_of_15", fm::HighSpeedReply(0, {IdOf(15)}), 0, HubDecodeOutcome::kFinished, 11110, 0, 0, 0, {}},
    {"peer_id_of_17", fm::HighSpeedReply(0, {IdOf(17)}), 0, HubDecodeOutcome::kFinished, 11110, 0, 0, 0, {}},
    {"peer_cut", fm::HighSpeedReply(0, {{}}).substr(0, 30), 0, HubDecodeOutcome::kFinished, 11110, 0, 0, 0, {}},
    {"pair_count_without_pairs", fm::HighSpeedReply(0, {}, {}, -1) .substr(0, 18) + fm::U32(3), 0,
     HubDecodeOutcome::kFinished, 11110, 0, 0, 0, {20002}},
    {"result_missing", std::string(12, 'z'), 0, HubDecodeOutcome::kFinished, 11110, 0, 0, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(All, HighSpeedReply, ::testing::ValuesIn(kHighSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HighSpeedReply, APeerKeepsItsFieldsInWireOrder) {
  fm::HighSpeedPeer p;
  p.address = 0x0A0B0C0D;
  p.port2 = 6000;
  p.values[3] = 44;
  HighSpeedResponseInfo info;
  RecordingContext ctx;
  DecodeHighSpeedReply(Plain(fm::HighSpeedReply(0, {p}, {{"first", "second"}})), info, ctx);
  ASSERT_EQ(info.peers.size(), 1u);
  EXPECT_EQ(info.peers[0].id, "0123456789ABCDEF");
  EXPECT_EQ(info.peers[0].id_len, 16u);
  EXPECT_EQ(info.peers[0].address, 0x0A0B0C0Du);
  EXPECT_EQ(info.peers[0].port1, 80);
  EXPECT_EQ(info.peers[0].port2, 6000);
  EXPECT_EQ(info.peers[0].values[3], 44u);
  EXPECT_EQ(info.pairs[0].first, "first");
  EXPECT_EQ(info.pairs[0].second, "second");
}

TEST(HighSpeedTrialReply, StoresTheValuesWhateverTheResultAndCutsTheTexts) {
  HighSpeedTryResponseInfo q;
  RecordingContext ctx;
  EXPECT_EQ(DecodeHighSpeedTryReply(Plain(fm::TrialReply(3, 1, 600, std::string(3000, 't'))), q, ctx),
            HubDecodeOutcome::kFinishedRelease);
  EXPECT_EQ(q.m_error, 3);
  EXPECT_EQ(q.has_trial, 1);
  EXPECT_EQ(q.trial_remain, 600);
  EXPECT_EQ(std::strlen(q.trial_text), 2047u);
  HighSpeedTryCommitResponseInfo c;
  EXPECT_EQ(DecodeHighSpeedTryCommitReply(Plain(fm::TrialCommitReply(0, 300, std::string(1500, 'c'))), c, ctx),
            HubDecodeOutcome::kFinishedRelease);
  EXPECT_EQ(c.m_error, 0);
  EXPECT_EQ(c.trial_duration, 300);
  EXPECT_EQ(std::strlen(c.commit_text), 1023u);
  HighSpeedTryCommitResponseInfo cut;
  DecodeHighSpeedTryCommitReply(Plain(fm::TrialCommitReply(0, 300, "x")).substr(0, 30), cut, ctx);
  EXPECT_EQ(cut.m_error, 11110);
}

TEST(HighSpeedResults, CopiesAreTheCallersAndHoldTheirOwnTexts) {
  HighSpeedResponseInfo info;
  RecordingContext ctx;
  DecodeHighSpeedReply(Plain(fm::HighSpeedReply(0, {{}, {}}, {{"a", "b"}}, 3)), info, ctx);
  _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT out;
  CopyQueryVipResourceResult(info, &out);
  info.DestoryResponseInfo();
  ASSERT_EQ(out.peer_count, 2u);
  EXPECT_STREQ(out.peers[1].id, "0123456789ABCDEF");
  EXPECT_STREQ(out.pairs[0].second, "b");
  EXPECT_EQ(out.last_value, 3u);
  ReleaseQueryVipResourceResult(&out);
  EXPECT_EQ(out.peers, nullptr);

  HighSpeedBillingResponseInfo bill;
  bill.message = "m";
  bill.message_len = 1;
  _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT b;
  CopyBillingResult(bill, &b);
  EXPECT_STREQ(b.message, "m");
  EXPECT_EQ(b.access_text, nullptr);  // no access text without a length
  ReleaseBillingResult(&b);
}

}  // namespace
