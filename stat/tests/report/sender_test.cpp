/*
 * Drives a ReportSender on a running loop thread against a fake collector on the loopback address,
 * and checks the packet that arrives and the result that comes back. A test creates nodes, hands
 * them to the sender through the poster and starts the send in the same closure. The result
 * arrives later through on_send_callback, which stores it under a mutex and wakes WaitResult on
 * the test's thread. The fixture keeps its reference to each node until TearDown, so a test can
 * send the same nodes twice.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "FakeCollector.h"
#include "loop_poster.h"
#include "stat/report/config/ConfigManager.h"
#include "stat/report/looper/LooperRunner.h"
#include "stat/report/sender/ReportSender.h"
#include "stat/report/storage/ReportFactory.h"

using namespace zvstat;
using stat_fakes::CollectedPacket;
using stat_fakes::FakeCollector;

namespace {

// A sender on a report loop thread, pointed at a fake collector.
class SenderTest : public ::testing::Test, public ISendCallbackHandler {
 protected:
  void SetUp() override {
    // The collector comes first because the configuration text and the port are taken from it.
    ASSERT_TRUE(collector_.Start());
    ASSERT_TRUE(config_.load_config_from_buffer(collector_.ConfigXml().c_str()));
    factory_.set_config_manager(&config_);
    ASSERT_TRUE(runner_.init());
    poster_ = std::make_unique<LoopPoster>(runner_.get_ev_loop());
    ASSERT_TRUE(runner_.run());
    SenderIdentity id;
    id.product_id = 2021;
    id.product_version = "4.1";
    id.service_id = 300;
    id.service_version = "s1";
    id.peer_id = "PEER";
    id.guid = "GUID";
    id.ext_data = "inst=1";
    // Posted because the loop already runs. Capturing the local id by reference works since Run
    // returns only after the closure has run.
    poster_->Run([&] { sender_.init(runner_.get_ev_loop(), id, "127.0.0.1", collector_.port()); });
  }
  void TearDown() override {
    // Must come before exit: once the loop has ended nothing would run the closure and Run would
    // wait forever. The poster goes after exit, as stopping its watcher touches the loop, which no
    // other thread may be running then.
    poster_->Run([this] { sender_.uninit(); });
    runner_.exit();
    poster_.reset();
    for (ReportNode* n : nodes_) n->release();
  }
  void on_send_callback(uint32_t result) override {
    std::lock_guard<std::mutex> l(m_);
    results_.push_back(result);
    cv_.notify_all();
  }
  // n counts from 1 over the whole test, so a second send waits for 2. If the result does not come
  // within 60 seconds, the expectation fails and 99 is returned instead of reading past the end of
  // the list.
  uint32_t WaitResult(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(60), [&] { return results_.size() >= n; }));
    return results_.size() >= n ? results_[n - 1] : 99;
  }
  // Takes over the caller's reference; TearDown releases it.
  ReportNode* Keep(ReportNode* n) {
    nodes_.push_back(n);
    return n;
  }
  // Adds the kept nodes and sends; the result of send.
  bool SendKept() {
    bool ok = false;
    // Adding and sending share one closure, so no other work of the loop comes between them. Every
    // kept node is added on each call, including those of an earlier send.
    poster_->Run([&] {
      for (ReportNode* n : nodes_) sender_.add_report_node(n);
      ok = sender_.send(this);
    });
    return ok;
  }

  FakeCollector collector_;
  ConfigManager config_;
  ReportFactory factory_;
  LooperRunner runner_;
  std::unique_ptr<LoopPoster> poster_;
  ReportSender sender_;
  std::vector<ReportNode*> nodes_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint32_t> results_;
};

}  // namespace

TEST_F(SenderTest, OnePacketCarriesTheNodesByClassTypeAndTheIdentity) {
  Keep(factory_.create_event_node("ev0", "a b", "", 1, 2, 3, 4, "k=v%2C1,n=2", 100));
  Keep(factory_.create_heartbeat_node("hb", 1001, HEARTBEAT_START, "", 101));
  Keep(factory_.create_event_node("ev1", "", "", 5, 0, 0, 0, "", 102));
  ASSERT_TRUE(SendKept());
  EXPECT_EQ(SEND_ACCEPTED, WaitResult(1));
  const std::vector<CollectedPacket> packets = collector_.Packets();
  ASSERT_EQ(1u, packets.size());
  const CollectedPacket& p = packets[0];
  // Asserted before the fields, which mean nothing if the packet could not be decoded.
  ASSERT_EQ("", p.error);
  EXPECT_EQ(4, p.version);
  EXPECT_EQ(3u, p.flags);
  EXPECT_EQ(1001, p.packet_type);
  EXPECT_EQ(2021u, p.product_id);
  EXPECT_EQ("4.1", p.product_version);
  EXPECT_EQ(300u, p.service_id);
  EXPECT_EQ("PEER", p.peer_id);
  EXPECT_EQ("GUID", p.guid);
  EXPECT_EQ("inst=1", p.ext);
  // Two events (class type 0) and one heartbeat (class type 4). The nodes are grouped by that
  // type, so the heartbeat, added second, arrives last, at index 2.
  EXPECT_EQ((std::vector<int32_t>{2, 0, 0, 0, 1}), std::vector<int32_t>(p.counts, p.counts + 5));
  ASSERT_EQ(3u, p.nodes.size());
  EXPECT_EQ("a b", p.nodes[0].attribute1);
  // A comma separates the pairs of the ext data, so one inside a value is written %2C and arrives
  // decoded.
  EXPECT_EQ("v,1", p.nodes[0].Value("k"));
  EXPECT_EQ(1001u, p.nodes[2].seq_id);
  EXPECT_EQ(ReportSender::STATE_IDLE, sender_.state());
  for (int t = 0; t < 5; ++t) EXPECT_EQ(0u, sender_.list_size(t));
}

// A 48-byte (compressed) body becomes 64 bytes: 16 bytes of padding for a whole
// last block; the length field says so.
TEST(SenderPacket, EncryptionPadsAWholeBlockAndUpdatesTheLength) {
  ZVStatBufferRef packet(ZVStatBuffer::create_buffer(12 + 48));
  // The fill covers all 60 bytes, so the header has to be copied in after it. Header bytes 4 to 7
  // are the body length, low byte first: 48 here.
  std::memset(packet->get_buffer(), 0x5a, 60);
  const uint8_t head[12] = {4, 0, 0, 0, 48, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(packet->get_buffer(), head, 12);
  ASSERT_TRUE(ReportSender::process_send_buffer_by_flag(&packet));
  ASSERT_EQ(12u + 64u, packet->get_size());
  // Taken only after the call: the packet has grown from 60 to 76 bytes, so an earlier pointer
  // need not be valid.
  const uint8_t* p = packet->get_buffer();
  EXPECT_EQ(64u, p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<uint32_t>(p[7]) << 24));
  CollectedPacket decoded;
  FakeCollector::DecodePacket(std::string(reinterpret_cast<const char*>(p), packet->get_size()), &decoded);
  EXPECT_NE("bad pad byte", decoded.error);  // deciphers with whole padding (the body is no packet)
  EXPECT_NE("does not decipher", decoded.error);
}

struct ReplyCase {
  const char* name;
  uint16_t head, status;
  uint32_t result;
};
// SenderTest already brings the ::testing::Test base, so only the parameter interface is added;
// TestWithParam would bring a second one.
class SenderReply : public SenderTest, public ::testing::WithParamInterface<ReplyCase> {};
// Only bytes 2-3 of the reply are its status.
TEST_P(SenderReply, StatusDecides) {
  collector_.SetReplyHead(GetParam().head);
  collector_.SetReplyStatus(GetParam().status);
  Keep(factory_.create_event_node("ev0", "", "", 0, 0, 0, 0, "", 1));
  ASSERT_TRUE(SendKept());
  EXPECT_EQ(GetParam().result, WaitResult(1));
}
// 256 is 0x0100: one of its two bytes is 0, so a check of the low byte alone would take it for
// accepted.
INSTANTIATE_TEST_SUITE_P(All, SenderReply,
                         ::testing::Values(ReplyCase{"head_7_accepted", 7, 0, SEND_ACCEPTED},
                                           ReplyCase{"status_1_refused", 0, 1, SEND_REFUSED},
                                           ReplyCase{"status_256_refused", 0, 256, SEND_REFUSED}),
                         [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST_F(SenderTest, ASilentCollectorFailsAfterTheTimeOutAndTheNextCycleSendsAgain) {
  collector_.NeverReply(true);
  sender_.set_net_timeout(1);
  Keep(factory_.create_event_node("ev0", "", "", 0, 0, 0, 0, "", 1));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendKept());
  EXPECT_EQ(SEND_FAILED, WaitResult(1));
  // The time-out is one second; the bound leaves 100 ms for differences between the clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  bool can = false;
  ReportSender::SenderState before = ReportSender::STATE_IDLE, after = ReportSender::STATE_IDLE;
  // check_can_send changes the state itself, from failed to retry, so the state is read on both
  // sides of it within one closure.
  poster_->Run([&] {
    before = sender_.state();
    can = sender_.check_can_send();
    after = sender_.state();
  });
  EXPECT_EQ(ReportSender::STATE_FAILED, before);
  EXPECT_TRUE(can);
  EXPECT_EQ(ReportSender::STATE_RETRY, after);
  collector_.NeverReply(false);
  ASSERT_TRUE(SendKept());
  EXPECT_EQ(SEND_ACCEPTED, WaitResult(2));
  // The first packet did arrive, it was just never answered, so the collector holds both.
  EXPECT_EQ(2u, collector_.Packets().size());
}

struct FaultCase {
  const char* name;
  int close_after;  // reply bytes before the close; -1 none
  bool reset;
};
class SenderTransportFault : public SenderTest, public ::testing::WithParamInterface<FaultCase> {};
TEST_P(SenderTransportFault, IsAFailure) {
  collector_.CloseAfterReplyBytes(GetParam().close_after);
  collector_.ResetAfterPacket(GetParam().reset);
  Keep(factory_.create_event_node("ev0", "", "", 0, 0, 0, 0, "", 1));
  ASSERT_TRUE(SendKept());
  EXPECT_EQ(SEND_FAILED, WaitResult(1));
}
// The status is in bytes 2 and 3, so closing after three bytes cuts it in half.
INSTANTIATE_TEST_SUITE_P(All, SenderTransportFault,
                         ::testing::Values(FaultCase{"close_at_0", 0, false}, FaultCase{"close_at_3", 3, false},
                                           FaultCase{"reset", -1, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(SenderTest, AnEmptyCycleSendsNothingAndAnUnreachableCollectorFails) {
  // The starting values are the opposite of what is expected, so the checks cannot pass unless the
  // closure has set them.
  bool sent = true;
  ReportSender::SenderState state = ReportSender::STATE_RETRY;
  poster_->Run([&] {
    sent = sender_.send(this);
    state = sender_.state();
  });
  EXPECT_FALSE(sent);
  EXPECT_EQ(ReportSender::STATE_IDLE, state);
  EXPECT_EQ(0u, collector_.Connections());
  // Read before Stop, so that the sender can be pointed at the port where nothing listens any
  // more.
  const uint16_t port = collector_.port();
  collector_.Stop();
  poster_->Run([&] { sender_.init(runner_.get_ev_loop(), SenderIdentity{}, "127.0.0.1", port); });
  Keep(factory_.create_event_node("ev0", "", "", 0, 0, 0, 0, "", 1));
  ASSERT_TRUE(SendKept());
  // The first result of the test: the empty cycle before must not have reported one.
  EXPECT_EQ(SEND_FAILED, WaitResult(1));
  bool refused = true;
  poster_->Run([&] { refused = sender_.add_report_node(nullptr); });
  EXPECT_FALSE(refused);
}
