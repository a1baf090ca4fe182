// The NAT type check against FakeNatCheckServer on the fake clock: the steps and what
// they conclude, resends and answers to old requests, the report values, when a check
// starts again, and the server's name through the engine resolver and HTTP-DNS.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeAccessClient.h"
#include "FakeNatCheckServer.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "ptl_cmd/ptl_cmd_fixture.h"

namespace {

using namespace ptl;
using namespace ptl_cmd_test;
using fake_servers::FakeNatCheckServer;
using Reply = FakeNatCheckServer::StepReply;

// The two differ only in the port, so answering step 21 with A and step 22 with B counts as a
// changed mapping (same_mapping 2) even though the address stays the same.
const std::pair<uint32_t, uint16_t> kMappedA{inet_addr("203.0.113.7"), 40000};
const std::pair<uint32_t, uint16_t> kMappedB{inet_addr("203.0.113.7"), 40001};

// Asks the peer capability rather than the check's own getters, so a true here also shows that the
// check's outcome was passed on to it.
bool BehindNat() { return PeerCapability_is_nated(PeerCapability_get_peer_capability()) != 0; }

// Prepares the check but does not start it: each test first scripts the server's replies or
// changes the configuration, then calls Start(). A step that is not scripted gets the fake's
// default answer.
class NatCheck : public PtlCmdFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    content()["server"]["nat_check_host"] = "127.0.4.1";
    // The fake's own port has to be passed on. A zero here would make the client draw a port from
    // its list, and its requests would miss the fake.
    content()["server"]["nat_check_port"] = server_.port(FakeNatCheckServer::kPrimary);
    Apply();
    PtlNewNatCheck_init(harness_.loop());
  }
  // Starts the layer; its start tries the check.
  void Start() { StartLayer(); }
  // Packets travel over real sockets while the timers follow the fake clock, so a step reached
  // through an answer has to be waited for and cannot be read straight away.
  bool WaitStep(int step) {
    return WaitFor([step] { return PtlNewNatCheck_view().step == step; });
  }
  // Waits until the server has received the n-th request of a step. Tests call it before moving
  // the clock, so that one send has arrived before the next falls due.
  bool WaitSends(int step, size_t n) {
    return WaitFor([&] { return server_.count_step(step) >= n; });
  }

  // relay_ belongs to the base fixture and is therefore constructed before this member and
  // destroyed after it.
  FakeNatCheckServer server_{relay_};
};

// The unscripted answer returns the address it saw the request come from. With no translation on
// loopback that is the client's own, so the check ends after step 21 with type 0 and private-ip
// value 1.
TEST_F(NatCheck, OnLoopbackTheMappedAddressIsTheLocalOneAndStep21Ends) {
  Start();
  ASSERT_TRUE(WaitStep(kNatStepDone));
  EXPECT_EQ(0u, PtlNewNatCheck_get_nat_type());
  EXPECT_EQ(0, PtlNewNatCheck_get_nat_check_type());
  EXPECT_EQ(1, PtlNewNatCheck_get_is_private_ip());
  EXPECT_EQ(0u, PtlNewNatCheck_get_report_value());
  // The local address is the one the answer arrived at, and it is the mapped one.
  EXPECT_EQ(PtlNewNatCheck_get_external_ip(), PtlNewNatCheck_get_local_ip());
  EXPECT_EQ(Addr("127.0.0.1"), PtlNewNatCheck_view().local_ip);
  // The mapped port can equal the layer's UDP port only because the check sends from that same
  // socket.
  EXPECT_EQ(VodNewUdtInterface_get_local_udp_port(), PtlNewNatCheck_get_external_port());
  EXPECT_FALSE(BehindNat());
  EXPECT_EQ((std::vector<int>{21}), server_.steps());
  // The engine's door answers the same.
  EXPECT_EQ(1, ::PtlNewNatCheck_get_is_private_ip());
  EXPECT_EQ(Addr("127.0.0.1"), ::PtlNewNatCheck_get_local_ip());
}

// Steps 21 and 22 report the same foreign mapping, which gives same_mapping 1, and the default
// answer to step 23 ends the check there, so steps 24 and 25 are never asked.
TEST_F(NatCheck, ASameMappingAnsweredInStep23IsType4) {
  server_.SetStep(21, Reply{true, kMappedA, 0});
  server_.SetStep(22, Reply{true, kMappedA, 0});
  Start();
  ASSERT_TRUE(WaitStep(kNatStepDone));
  EXPECT_EQ((std::vector<int>{21, 22, 23}), server_.steps());
  EXPECT_EQ(4u, PtlNewNatCheck_get_nat_type());
  EXPECT_EQ(1, PtlNewNatCheck_get_nat_check_type());
  EXPECT_EQ(1, PtlNewNatCheck_view().same_mapping);
  EXPECT_EQ(2, PtlNewNatCheck_get_is_private_ip());
  EXPECT_EQ(kMappedA.first, PtlNewNatCheck_get_external_ip());
  EXPECT_EQ(kMappedA.second, PtlNewNatCheck_get_external_port());
  // Only the primary host is configured, so the alternate address must have been learned in the
  // course of the check.
  EXPECT_EQ(server_.ip(FakeNatCheckServer::kAlternate), PtlNewNatCheck_view().alternate_ip);
  EXPECT_TRUE(BehindNat());
}

TEST_F(NatCheck, SilentSteps23And24AndAChangedMappingAnsweredIn25AreType2About60SecondsLater) {
  server_.SetStep(21, Reply{true, kMappedA, 0});
  server_.SetStep(22, Reply{true, kMappedB, 0});
  server_.SetStep(23, Reply{false, {}, 0});
  server_.SetStep(24, Reply{false, {}, 0});
  server_.SetStep(25, Reply{true, kMappedB, 0});
  Start();
  // Steps 21 and 22 are answered, so step 23 is reached without moving the clock, and the 60 s are
  // counted from here.
  ASSERT_TRUE(WaitStep(kNatStep23));
  // Six sends 5 s apart per step; 24 begins 30 s after 23 and 25 another 30 s later.
  for (size_t n = 1; n <= 6; ++n) {
    // The sends fall at 0, 5, 10, 15, 20 and 25 s. The sixth Advance reaches 30 s, where the step
    // is given up instead of sent a seventh time.
    ASSERT_TRUE(WaitSends(23, n));
    Advance(5000);
  }
  ASSERT_EQ(kNatStep24, PtlNewNatCheck_view().step);
  for (size_t n = 1; n <= 6; ++n) {
    ASSERT_TRUE(WaitSends(24, n));
    // The last pause is left out, so the loop ends 25 s into step 24. The remaining 5 s are split
    // into 4990 and 10 ms to catch the exact moment of the change.
    if (n < 6)
      Advance(5000);
  }
  EXPECT_EQ(0u, server_.count_step(25));
  Advance(4990);
  EXPECT_EQ(kNatStep24, PtlNewNatCheck_view().step);
  Advance(10);  // 60 s after step 23 began: step 25 (its answer may be in already)
  EXPECT_NE(kNatStep24, PtlNewNatCheck_view().step);
  ASSERT_TRUE(WaitStep(kNatStepDone));
  EXPECT_EQ(6u, server_.count_step(23));
  EXPECT_EQ(6u, server_.count_step(24));
  EXPECT_EQ(1u, server_.count_step(25));
  EXPECT_EQ(2u, PtlNewNatCheck_get_nat_type());
  EXPECT_EQ(6, PtlNewNatCheck_get_nat_check_type());
  EXPECT_EQ(2, PtlNewNatCheck_view().same_mapping);
}

// An answer counts for the check only if it carries the id of the latest request. One to an
// earlier send must neither advance the step nor stop the resend timer.
TEST_F(NatCheck, AnAnswerToAnEarlierResendIsIgnoredAndResendingGoesOn) {
  server_.SetStep(21, Reply{false, {}, 0});
  Start();
  ASSERT_TRUE(WaitSends(21, 1));
  EXPECT_EQ(121u, PtlNewNatCheck_get_report_value());
  Advance(5000);
  ASSERT_TRUE(WaitSends(21, 2));
  // The step's requests arrive under command 19: sent[0] is the first send and sent[1] the resend
  // made 5 s later.
  const auto sent = server_.seen(19);
  const uint32_t old_id = FakeNatCheckServer::RequestId(sent[0].bytes);
  // Each send draws a new request id. If the two were equal, the hand-made answer would be a
  // current one and the test would show nothing.
  ASSERT_NE(old_id, FakeNatCheckServer::RequestId(sent[1].bytes));
  // Sent from the configured endpoint to the client's real source address, so the outdated id is
  // all that sets it apart from a good answer.
  ASSERT_TRUE(server_.SendFrom(FakeNatCheckServer::kPrimary, sent[0].src_ip, sent[0].src_port,
                               server_.Answer(old_id, 0, sent[0].src_ip, sent[0].src_port, true)));
  ASSERT_TRUE(WaitFor([] { return ::PtlNewNatCheck_get_report_value() == 121 &&
                                  ptl::PtlNewNatCheck_view().timer_running; }));
  // The old answer still counts as a successful connection. The report value and the timer look
  // the same before and after it, so this count is the sign that it has been handled.
  ASSERT_TRUE(WaitFor([&] { return stat().Dns("SuccessConnectCount", "127.0.4.1") == 1; }));
  EXPECT_EQ(kNatStep21, PtlNewNatCheck_view().step);
  Advance(5000);
  ASSERT_TRUE(WaitSends(21, 3));
}

// The sends go out from 0 to 25 s and the check fails at 30 s. The report value then changes from
// 121, seen while step 21 is running, to 101, and each of the six sends counts as one failed
// connection.
TEST_F(NatCheck, SixUnansweredSendsFailTheCheckWithReportValue101) {
  server_.SetStep(21, Reply{false, {}, 0});
  Start();
  for (size_t n = 1; n <= 6; ++n) {
    ASSERT_TRUE(WaitSends(21, n));
    Advance(5000);
  }
  EXPECT_EQ(kNatStepFailed, PtlNewNatCheck_view().step);
  EXPECT_EQ(101u, PtlNewNatCheck_get_report_value());
  EXPECT_EQ(0u, PtlNewNatCheck_get_nat_type());
  EXPECT_FALSE(PtlNewNatCheck_view().timer_running);
  EXPECT_EQ(6u, stat().Dns("FailConnectCount", "127.0.4.1"));
}

// The clock is never advanced, so the failure comes from the answer's result field and not from
// running out of resends.
TEST_F(NatCheck, ANonZeroResultFailsTheCheck) {
  server_.SetStep(21, Reply{true, {}, 1});
  Start();
  ASSERT_TRUE(WaitStep(kNatStepFailed));
}

// Address and port are settled by the time the start returns, so no server has to answer. The
// resolver fake is installed only to show that it is not asked.
TEST_F(NatCheck, PortZeroDrawsOneOfFiveAndADottedHostNeedsNoResolution) {
  FakeResolver::Get().Install();
  content()["server"]["nat_check_port"] = 0;
  content()["server"]["nat_check_host"] = "127.0.4.3";
  Apply();
  Start();
  EXPECT_EQ(kNatStep21, PtlNewNatCheck_view().step);
  EXPECT_EQ(Addr("127.0.4.3"), PtlNewNatCheck_view().primary_ip);
  EXPECT_NE(std::end(kNatCheckPorts),
            std::find(std::begin(kNatCheckPorts), std::end(kNatCheckPorts), PtlNewNatCheck_view().primary_port));
  EXPECT_TRUE(FakeResolver::Get().requests.empty());
}

// One case for trying to start again after a finished check. after_ms counts from the start of the
// first check, not from its end.
struct TryStartCase {
  const char* name;
  bool fail;         // the first check fails (else it ends done)
  uint64_t after_ms;
  bool starts;
};
// The intervals are 10 s after a failure and 1800 s after a completed check, and both must be
// exceeded: at exactly 10000 ms nothing starts, at 10010 ms it does.
const TryStartCase kTryStarts[] = {
    {"failed_at_10000", true, 10000, false},
    {"failed_after_10000", true, 10010, true},
    {"done_at_1800000", false, 1800000, false},
    {"done_after_1800000", false, 1800010, true},
};
class NatCheckTryStart : public NatCheck, public ::testing::WithParamInterface<TryStartCase> {};

TEST_P(NatCheckTryStart, StartsAgainOnlyAfterItsInterval) {
  const TryStartCase& c = GetParam();
  if (c.fail)
    server_.SetStep(21, Reply{true, {}, 1});
  Start();
  // Taken right after the start. Whatever fake time the wait for the end uses up is subtracted
  // from the Advance, so the total is exactly after_ms.
  const uint64_t started = Now();
  ASSERT_TRUE(WaitStep(c.fail ? kNatStepFailed : kNatStepDone));
  // A running check is never restarted.
  Advance(c.after_ms - (Now() - started));
  const size_t before = server_.count(19);
  // The return value is 0 whether or not a check starts, so only the step and the request id tell
  // the two apart.
  EXPECT_EQ(0, PtlNewNatCheck_try_start());
  EXPECT_EQ(c.starts ? kNatStep21 : (c.fail ? kNatStepFailed : kNatStepDone), PtlNewNatCheck_view().step);
  if (c.starts) {
    // An unchanged id after a second try shows that the running check was left alone, and the
    // single extra request on the server confirms it.
    const uint32_t id = PtlNewNatCheck_view().request_id;
    EXPECT_EQ(0, PtlNewNatCheck_try_start());
    EXPECT_EQ(id, PtlNewNatCheck_view().request_id);
    ASSERT_TRUE(WaitFor([&] { return server_.count(19) == before + 1; }));
  }
}
INSTANTIATE_TEST_SUITE_P(All, NatCheckTryStart, ::testing::ValuesIn(kTryStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// Start() is deliberately not called: the refusal must come back as the return value and leave the
// step idle.
TEST_F(NatCheck, WithoutTheLayerAStartAnswers3) {
  EXPECT_EQ(kNatCheckLayerStopped, PtlNewNatCheck_start());
  EXPECT_EQ(kNatStepIdle, PtlNewNatCheck_view().step);
}

// Follows the report value from 111 while resolving. PtlNewNatCheck_start(), unlike the try
// variant, runs again right after a completed check without waiting for an interval.
TEST_F(NatCheck, TheEngineResolverGivesTheServerAndAnIpv6AnswerFails) {
  FakeResolver::Get().Install();
  content()["server"]["nat_check_host"] = "natcheck.test";
  Apply();
  Start();
  ASSERT_EQ(kNatStepResolving, PtlNewNatCheck_view().step);
  ASSERT_EQ(1u, FakeResolver::Get().requests.size());
  EXPECT_EQ(111u, PtlNewNatCheck_get_report_value());
  FakeResolver::Get().Answer({Addr("127.0.4.1")});
  EXPECT_EQ(kNatStep21, PtlNewNatCheck_view().step);
  ASSERT_TRUE(WaitStep(kNatStepDone));
  EXPECT_EQ(1u, stat().Dns("SuccessParseCount", "natcheck.test"));
  EXPECT_EQ(1u, stat().Dns("DNSTriggerCount", "natcheck.test"));
  EXPECT_EQ(1u, stat().Dns("AverageParseTime", "natcheck.test"));  // one sample
  // Again, with an IPv6 address first: voted bad, the check fails.
  ASSERT_EQ(0, PtlNewNatCheck_start());
  // The final true selects the IPv6 case. The check fails within this call, so no waiting is
  // needed before the step is read.
  FakeResolver::Get().Answer({Addr("127.0.4.1")}, ~size_t{0}, 0, true);
  EXPECT_EQ(kNatStepFailed, PtlNewNatCheck_view().step);
  EXPECT_EQ(1u, FakeResolver::Get().votes);
  // A resolution that cannot start: 11.
  FakeResolver::Get().start_result = -1;
  EXPECT_EQ(kNatCheckResolveFailed, PtlNewNatCheck_start());
  EXPECT_EQ(kNatStepFailed, PtlNewNatCheck_view().step);
}

TEST_F(NatCheck, ThroughHttpDnsTheAnswerStartsTheStepsAndALateAnswerIsOnlyCounted) {
  fake_hub::FakeAccessClient access;
  content()["server"]["nat_check_host"] = "natcheck.test";
  content()["http_dns"]["switch"] = true;
  Apply();
  Start();
  ASSERT_EQ(kNatStepResolving, PtlNewNatCheck_view().step);
  // Reads the calls afresh each time and keeps only DNS lookups for this host, so index 0 is the
  // first check's lookup and index 1 the second's.
  auto lookups = [&] {
    std::vector<fake_hub::FakeAccessClient::Call> out;
    for (const auto& c : access.Calls())
      if (c.dns && c.host == "natcheck.test")
        out.push_back(c);
    return out;
  };
  ASSERT_EQ(1u, lookups().size());
  access.AnswerDns(lookups()[0].task_id, "127.0.4.1", 0);
  ASSERT_TRUE(WaitStep(kNatStepDone));
  EXPECT_EQ(1u, stat().Dns("SuccessParseCount", "natcheck.test"));
  // Connection outcomes reach the access client.
  ASSERT_FALSE(access.Reports().empty());
  EXPECT_EQ("127.0.4.1", access.Reports().back().first);
  // A lookup stopped before its answer: the answer only counts.
  ASSERT_EQ(0, PtlNewNatCheck_start());
  ASSERT_EQ(2u, lookups().size());
  PtlNewNatCheck_stop();
  EXPECT_EQ(kNatStepIdle, PtlNewNatCheck_view().step);
  // The answer would be good in itself, but after the stop it must not start step 21. It goes to
  // TimeOutSuccessParseCount, and SuccessParseCount stays at 1 from the first check.
  access.AnswerDns(lookups()[1].task_id, "127.0.4.1", 0);
  EXPECT_EQ(kNatStepIdle, PtlNewNatCheck_view().step);
  EXPECT_EQ(1u, stat().Dns("SuccessParseCount", "natcheck.test"));
  EXPECT_EQ(1u, stat().Dns("TimeOutSuccessParseCount", "natcheck.test"));
}

}  // namespace

namespace {

// Uninit in the middle of a resolution has to cancel the resolver request, count the cancellation
// and return to idle, so that no later callback finds a check to continue.
TEST_F(NatCheck, UninitCountsTheResolutionsItLeavesUnfinished) {
  FakeResolver::Get().Install();
  content()["server"]["nat_check_host"] = "natcheck.test";
  Apply();
  Start();
  ASSERT_EQ(kNatStepResolving, PtlNewNatCheck_view().step);
  PtlNewNatCheck_uninit();
  EXPECT_EQ(kNatStepIdle, PtlNewNatCheck_view().step);
  EXPECT_TRUE(FakeResolver::Get().requests.back().cancelled);
  EXPECT_EQ(1u, stat().Dns("CancelCount", "natcheck.test"));
  // Its answer, should one still come, changes nothing.
  FakeResolver::Get().Answer({Addr("127.0.4.1")});
  EXPECT_EQ(kNatStepIdle, PtlNewNatCheck_view().step);
}

}  // namespace
