// The service as its own process over the tests' task layer: started by the first
// client, left when idle, on SIGTERM, and after uninitTAVM once the last client went.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include "fakes/ServiceHome.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"

using namespace fwipc;
using fakes::ServiceHome;

namespace {

class ServiceProcess : public ::testing::Test {
 protected:
  ServiceHome home_{FW_HELPER_FETCHWELLD_FAKE};
};

TEST_F(ServiceProcess, TwoClientsAtOnceStartOneService) {
  IpcClient a, b;
  int rc[2] = {-1, -1};
  std::thread t([&] { rc[0] = home_.Open(&a); });
  rc[1] = home_.Open(&b);
  t.join();
  ASSERT_EQ(rc[0], 0);
  ASSERT_EQ(rc[1], 0);
  EXPECT_EQ(a.peer_pid(), b.peer_pid());
  struct stat st{};
  ASSERT_EQ(lstat(home_.socket_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ServiceProcess, IdleExitThenANewStart) {
  home_.WriteSettings(R"({"idle_exit_seconds": 1})");
  pid_t first = 0;
  {
    IpcClient c;
    ASSERT_EQ(home_.Open(&c), 0);
    first = c.peer_pid();
    IpcArray res;
    ASSERT_EQ(c.Call(kSelInitTAVM, {IpcValue(IpcDict{})}, &res, 30000), 0);
  }
  ASSERT_TRUE(ServiceHome::WaitGone(first));
  EXPECT_FALSE(fsys_exists(home_.socket_path()));  // removed on the way out
  IpcClient c;
  ASSERT_EQ(home_.Open(&c), 0);
  EXPECT_NE(c.peer_pid(), first);
}

// A task running keeps the service up past its idle time.
TEST_F(ServiceProcess, ARunningTaskHoldsOffIdleExit) {
  home_.WriteSettings(R"({"idle_exit_seconds": 1})");
  pid_t pid = 0;
  {
    IpcClient c;
    ASSERT_EQ(home_.Open(&c), 0);
    pid = c.peer_pid();
    IpcArray res;
    ASSERT_EQ(c.Call(kSelInitTAVM, {IpcValue(IpcDict{})}, &res, 30000), 0);
    ASSERT_EQ(c.Call(kSelCreateTask, {IpcValue(IpcDict{{DSKeyCreateTaskURL, IpcValue("http://h/r")}})},
                     &res, 30000), 0);
  }
  // Reconnecting after more than the idle time finds the same service.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  IpcClient c;
  ASSERT_EQ(c.Connect(home_.socket_path()), 0);
  EXPECT_EQ(c.peer_pid(), pid);
}

// The decoded-size budget of a frame comes from service.json: a call whose arguments
// decode past it costs the caller its connection, while under the default budget the
// same call is only answered as a call with wrong arguments.
TEST_F(ServiceProcess, TheDecodedBudgetOfAFrameIsReadFromTheSettings) {
  IpcArray nulls(100000);  // 100 kB on the wire, several MiB decoded
  for (const char* settings : {"{}", R"({"max_decoded_bytes": 1048576})"}) {
    SCOPED_TRACE(settings);
    home_.WriteSettings(settings);
    IpcClient c;
    ASSERT_EQ(home_.Open(&c), 0);
    const pid_t pid = c.peer_pid();
    IpcArray res;
    IpcMessage error;
    const int rc = c.Call(kSelGetVersion, {IpcValue(nulls)}, &res, 30000, &error);
    const bool budgeted = std::string(settings) != "{}";
    if (budgeted) {
      EXPECT_NE(rc, 0);
      EXPECT_NE(rc, kIpcClientRemoteError) << "answered instead of dropped";
      EXPECT_FALSE(c.connected());
    } else {
      EXPECT_EQ(rc, kIpcClientRemoteError);
      EXPECT_TRUE(c.connected());
    }
    c.Close();
    // The next service reads the next settings.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(ServiceHome::WaitGone(pid));
  }
}

TEST_F(ServiceProcess, SigtermEndsTheServiceAtOnce) {
  IpcClient c;
  ASSERT_EQ(home_.Open(&c), 0);
  pid_t pid = c.peer_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_TRUE(ServiceHome::WaitGone(pid));
  EXPECT_EQ(c.Call(kSelGetVersion, {}, nullptr, 30000), kIpcClientClosed);
}

TEST_F(ServiceProcess, AfterUninitItLeavesWhenTheLastClientCloses) {
  IpcClient a, b;
  ASSERT_EQ(home_.Open(&a), 0);
  ASSERT_EQ(b.Connect(home_.socket_path()), 0);
  pid_t pid = a.peer_pid();
  IpcArray res;
  // Answered: the service has taken b in (a connect alone may still wait in the
  // listener's queue, which the uninit closes).
  ASSERT_EQ(b.Call(kSelGetVersion, {}, &res, 30000), 0);
  ASSERT_EQ(a.Call(kSelInitTAVM, {IpcValue(IpcDict{})}, &res, 30000), 0);
  ASSERT_EQ(a.Call(kSelUninitTAVM, {}, &res, 30000), 0);
  // Answers as uninitialised from now on.
  ASSERT_EQ(b.Call(kSelSetMaxTasks, {IpcValue(uint32_t{2})}, &res, 30000), 0);
  EXPECT_EQ(res[0], IpcValue(int32_t{-1}));
  a.Close();
  EXPECT_EQ(kill(pid, 0), 0);  // b is still connected
  b.Close();
  EXPECT_TRUE(ServiceHome::WaitGone(pid));
}

// systemd binds the socket and hands it over; the service takes it and leaves the
// socket file alone when it ends, since systemd owns it.
TEST_F(ServiceProcess, SocketActivationHandsTheListenerOver) {
  bool ok = false;
  fsys_run("command -v systemd-socket-activate", &ok);
  if (!ok) GTEST_SKIP() << "systemd-socket-activate is not installed";
  std::string why;
  ASSERT_EQ(IpcPrepareSocketDir(home_.socket_dir(), &why), 0);
  std::string path = home_.socket_path();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execlp("systemd-socket-activate", "systemd-socket-activate", "-l", path.c_str(),
           FW_HELPER_FETCHWELLD_FAKE, static_cast<char*>(nullptr));
    _exit(127);
  }
  IpcClient c;
  int rc = ECONNREFUSED;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((rc = c.Connect(path)) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(rc, 0);
  IpcArray res;
  ASSERT_EQ(c.Call(kSelGetVersion, {}, &res, 30000), 0);
  // The service is the process systemd-socket-activate became.
  EXPECT_EQ(c.peer_pid(), pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fsys_exists(path));
}

}  // namespace
