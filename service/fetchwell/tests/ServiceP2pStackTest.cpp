// The service's engine runs the peer-to-peer stack for its whole life (pure upload is
// on at the default permission level): once the task layer is started its listeners
// hold the ports the settings name, and a SIGTERM ends the process and frees them.
#ifdef FW_FETCHWELLD
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fakes/ServiceHome.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"

using namespace fwipc;
using fakes::ServiceHome;

namespace {

// Whether a socket of that type can be bound to the port now (any address).
bool Bindable(int type, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// Polls cond until it holds or a minute passed.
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

TEST(ServiceP2pStack, TheEngineListensOnTheConfiguredPortsAndFreesThemWhenTheServiceEnds) {
  ServiceHome home(FW_FETCHWELLD);
  const uint16_t direct = EngineTestFreePort(SOCK_STREAM);
  const uint16_t broker = EngineTestFreePort(SOCK_STREAM);
  const uint16_t udp = EngineTestFreePort(SOCK_DGRAM);
  ASSERT_NE(0, direct);
  ASSERT_NE(0, broker);
  ASSERT_NE(0, udp);
  Json::Value settings;
  settings["P2P"]["tcp_direct_port"] = direct;
  settings["P2P"]["tcp_broker_port"] = broker;
  settings["P2P"]["udp_port"] = udp;
  ASSERT_TRUE(home.WriteEngineSettings(settings));
  pid_t pid = 0;
  {
    IpcClient c;
    ASSERT_EQ(home.Open(&c), 0);
    pid = c.peer_pid();
    IpcDict ctx{{DSKeyContextAppVersion, IpcValue("1.0")},
                {DSKeyContextConfigPath, IpcValue(home.config_dir())},
                {DSKeyContextPeerId, IpcValue("0123456789AB005V")},
                {DSKeyContextDownloadPath, IpcValue(home.path())}};
    IpcArray res;
    ASSERT_EQ(c.Call(kSelInitTAVM, {IpcValue(ctx)}, &res, 30000), 0);
    // The engine starts on the task layer's thread; the listeners come with it.
    EXPECT_TRUE(Eventually([&] { return Accepts(direct) && Accepts(broker); }));
    EXPECT_TRUE(Eventually([&] { return !Bindable(SOCK_DGRAM, udp); }));
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_TRUE(ServiceHome::WaitGone(pid));
  EXPECT_TRUE(Eventually([&] { return !Accepts(direct) && Bindable(SOCK_DGRAM, udp); }));
}

}  // namespace
#endif
