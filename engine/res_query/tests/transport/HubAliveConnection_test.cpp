/*
 * Runs the ping through a real HTTP exchange: the settings point it at a local fake hub, the hub
 * connection factory is installed, and the test polls until one answer is counted.
 */
#include "engine/res_query/transport/HubAliveConnection.h"

#include <gtest/gtest.h>

#include "FakeHub.h"
#include "hub_test_fixture.h"
#include "runtime/identity/PingAlive.h"

namespace {

using net_test::WaitUntil;

class PingOverHubConnection : public fake_hub::HubFixture {
 protected:
  void TearDown() override {
    // The instance goes first, on the caller thread where it lives, so that the wait for zero live
    // connections can end before the factory is reset.
    OnCaller([] { PingAlive::ReleaseInstance(); });
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    PingAlive::SetConnectionFactory(nullptr);
    HubFixture::TearDown();
  }
};

TEST_F(PingOverHubConnection, AHeadMeansTheNetworkAnswers) {
  fake_hub::FakeHub hub;
  hub.SetPathHandler("/", [](const fake_hub::Request&) { return fake_hub::Reply{200, "alive"}; });
  SetSetting("netmonitor", "ping_alive", true);
  SetSetting("netmonitor", "ping_host", "ping.test");
  SetSetting("netmonitor", "ping_port", hub.port());
  PingAlive::SetConnectionFactory(&MakeHubAliveConnection);
  OnCaller([] { PingAlive::CreateInstance(); });
  // The answer arrives asynchronously, so the state is polled; the count of 1 rules out a second
  // answer.
  ASSERT_TRUE(WaitUntil([&] {
    int32_t state = -1, count = 0;
    // Read on the download thread, where the ping lives.
    OnCaller([&] { state = PingAlive::GetInstance()->GetAliveState(&count); });
    return state == 1 && count == 1;
  })) << "no answer from the ping";
  EXPECT_EQ(hub.LastRequest().head.compare(0, 14, "GET / HTTP/1.1"), 0);
}

}  // namespace
