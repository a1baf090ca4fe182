// The service's engine and the peer-to-peer servers named in its settings, played by
// the fakes on loopback: the NAT check ends with type 0 (the mapped address is the
// local one), the engine logs in at the super node the NAT server lists (its ping
// carries the bound UDP and TCP ports), pings the ping server with pure upload on,
// and logs out at the super node when the service stops.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "FakeNatCheckServer.h"
#include "FakeNatServer.h"
#include "FakePingServer.h"
#include "FakeSuperNode.h"
#include "UdpRelay.h"
#include "fakes/ServiceHome.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"

using namespace fwipc;
using fakes::ServiceHome;
using namespace fake_servers;

namespace {

template <class F>
bool Eventually(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

constexpr char kPeer[] = "0123456789AB005W";

TEST(ServiceP2pServers, NatCheckLoginPingAndLogoutReachTheServersOfTheSettings) {
  udp_relay::UdpRelay relay(0, 0, 7);
  FakeNatCheckServer check(relay);
  FakeNatServer nat(relay, fake_wire::Addr("127.0.4.10"));
  FakeSuperNode sn(relay, fake_wire::Addr("127.0.4.20"), "SUPERNODE0000001");
  FakePingServer ping(relay, fake_wire::Addr("127.0.4.30"));
  ASSERT_TRUE(check.ok() && nat.ok() && sn.ok() && ping.ok());
  nat.SetList({{sn.peer_id(), sn.ip(), sn.port()}});
  ASSERT_TRUE(relay.Start());

  ServiceHome home(FW_FETCHWELLD);
  const uint16_t udp = EngineTestFreePort(SOCK_DGRAM);
  const uint16_t direct = EngineTestFreePort(SOCK_STREAM);
  ASSERT_NE(0, udp);
  ASSERT_NE(0, direct);
  Json::Value settings;
  settings["P2P"]["udp_port"] = udp;
  settings["P2P"]["tcp_direct_port"] = direct;
  // A tick a second: the first ping at the start goes before the host's network type
  // is known, the next ones after it.
  settings["P2P"]["ping_server_timeout"] = 1;
  settings["server"]["nat_check_host"] = "127.0.4.1";
  settings["server"]["nat_check_port"] = check.port(FakeNatCheckServer::kPrimary);
  settings["server"]["nat_host"] = "127.0.4.10";
  settings["server"]["nat_port"] = nat.port();
  settings["server"]["ping_host"] = "127.0.4.30";
  settings["server"]["ping_port"] = ping.port();
  settings["upload"]["pure_upload_switch"] = true;
  ASSERT_TRUE(home.WriteEngineSettings(settings));

  pid_t pid = 0;
  {
    IpcClient c;
    ASSERT_EQ(home.Open(&c), 0);
    pid = c.peer_pid();
    IpcDict ctx{{DSKeyContextAppVersion, IpcValue("1.0")},
                {DSKeyContextConfigPath, IpcValue(home.config_dir())},
                {DSKeyContextPeerId, IpcValue(kPeer)},
                {DSKeyContextDownloadPath, IpcValue(home.path())}};
    IpcArray res;
    ASSERT_EQ(c.Call(kSelInitTAVM, {IpcValue(ctx)}, &res, 30000), 0);

    // The NAT check: one binding request in step 21, answered with the source it came
    // from, is all it takes on loopback.
    ASSERT_TRUE(Eventually([&] { return check.count_step(21) >= 1; }));
    EXPECT_EQ(udp, check.seen(19).front().src_port);

    // The login: the list from the NAT server, then the ping at the super node.
    ASSERT_TRUE(Eventually([&] { return sn.peers().count(kPeer) == 1; }));
    const FakeSuperNode::Peer p = sn.peers().at(kPeer);
    EXPECT_EQ(udp, p.udp_port);
    EXPECT_EQ(udp, p.src_port);
    EXPECT_EQ(direct, p.tcp_port);
    EXPECT_EQ(fake_wire::Addr("127.0.0.1"), p.src_ip);

    // The ping server hears from the engine, with its super node in the ping.
    ASSERT_TRUE(Eventually([&] {
      for (const auto& ping_seen : ping.pings())
        if (ping_seen.has_sn == 1)
          return true;
      return false;
    }));
    const auto pings = ping.pings();
    EXPECT_EQ(kPeer, pings.back().peer_id);
    EXPECT_EQ(direct, pings.back().tcp_port);
    EXPECT_EQ(udp, pings.back().udp_port);
    EXPECT_EQ(sn.peer_id(), pings.back().sn_id);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_TRUE(ServiceHome::WaitGone(pid));
  // The stop logs out at the super node.
  EXPECT_TRUE(Eventually([&] { return sn.logouts() == 1; }));
  relay.Stop();
}

}  // namespace
#endif
