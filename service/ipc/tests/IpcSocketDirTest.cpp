#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "ipc_test_util.h"

using namespace fwipc;
using ipctest::RawSocket;
using ipctest::ServerFixture;

namespace {

struct DirCase {
  const char* name;
  int (*make)(const std::string& dir);  // prepares the folder; returns 0
  int rc;
};

int MakeNothing(const std::string&) { return 0; }
int Make0700(const std::string& d) { return mkdir(d.c_str(), 0700); }
int Make0755(const std::string& d) { return mkdir(d.c_str(), 0755) || chmod(d.c_str(), 0755); }
int Make0710(const std::string& d) { return mkdir(d.c_str(), 0700) || chmod(d.c_str(), 0710); }
int MakeSymlink(const std::string& d) {
  std::string real = d + ".real";
  return mkdir(real.c_str(), 0700) || symlink(real.c_str(), d.c_str());
}
int MakeFile(const std::string& d) {
  FILE* f = fopen(d.c_str(), "w");
  return f == nullptr ? -1 : fclose(f);
}

const DirCase kDirCases[] = {
    {"made_fresh", MakeNothing, 0},
    {"existing_0700", Make0700, 0},
    {"open_to_others", Make0755, EACCES},
    {"group_may_enter", Make0710, EACCES},
    {"symbolic_link", MakeSymlink, ENOTDIR},
    {"a_file", MakeFile, ENOTDIR},
};

class SocketDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(SocketDir, IsRefusedUnlessOursAndPrivate) {
  FsysTempDir tmp;
  std::string dir = tmp.path() + "/a/b/fetchwell";
  ASSERT_EQ(mkdir((tmp.path() + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp.path() + "/a/b").c_str(), 0700), 0);
  ASSERT_EQ(GetParam().make(dir), 0);
  std::string why;
  EXPECT_EQ(IpcPrepareSocketDir(dir, &why), GetParam().rc) << why;
  if (GetParam().rc == 0) {
    struct stat st{};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}
INSTANTIATE_TEST_SUITE_P(All, SocketDir, ::testing::ValuesIn(kDirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketDir, FollowsXdgRuntimeDirElseHome) {
  const char* old_xdg = getenv("XDG_RUNTIME_DIR");
  std::string saved_xdg = old_xdg != nullptr ? old_xdg : "";
  const char* old_home = getenv("HOME");
  std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(IpcDefaultSocketDir(), "/run/user/77/fetchwell");
  setenv("XDG_RUNTIME_DIR", "", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(IpcDefaultSocketDir(), "/home/someone/.local/state/fetchwell/run");
  if (old_xdg != nullptr) setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (old_home != nullptr) setenv("HOME", saved_home.c_str(), 1);
}

TEST(SocketDir, ASecondClaimLosesAndAStaleSocketIsReplaced) {
  FsysTempDir tmp;
  std::string dir = tmp.path() + "/run";
  std::string why;
  ASSERT_EQ(IpcPrepareSocketDir(dir, &why), 0);
  // A socket file left by a service that died: nobody listens on it.
  int dead = -1;
  ASSERT_EQ(IpcListenAt(IpcSocketPath(dir), &dead), 0);
  close(dead);
  int lock1 = -1, fd1 = -1;
  ASSERT_EQ(IpcClaimAndListen(dir, &lock1, &fd1), 0);
  struct stat st{};
  ASSERT_EQ(stat(IpcSocketPath(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int lock2 = -1, fd2 = -1;
  EXPECT_EQ(IpcClaimAndListen(dir, &lock2, &fd2), EADDRINUSE);
  close(fd1);
  close(lock1);
  // The lock is free again; the socket file left behind is replaced.
  ASSERT_EQ(IpcClaimAndListen(dir, &lock2, &fd2), 0);
  close(fd2);
  close(lock2);
}

// Another local user, played by a child switched to nobody: refused by the folder's
// mode, and by SO_PEERCRED where the folder is open.
class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch a child to another uid";
    struct passwd* pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    nobody_uid_ = pw->pw_uid;
    nobody_gid_ = pw->pw_gid;
  }

  // Runs connect-and-ping as nobody; the child's exit code: 0 answered, 10 refused
  // at connect, 11 closed without an answer.
  int RunAsNobody(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(nobody_gid_) != 0 || setuid(nobody_uid_) != 0) _exit(2);
      // No threads in the forked child: a raw socket, not IpcClient.
      RawSocket raw(path);
      if (raw.fd < 0) _exit(10);
      IpcMessage msg;
      bool answered = raw.SendAll(EncodeFrame(MakeCall(1, "ping", {}))) && raw.ReadMessage(&msg);
      _exit(answered ? 0 : 11);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  uid_t nobody_uid_ = 0;
  gid_t nobody_gid_ = 0;
};

TEST_F(OtherUser, IsRefusedByThePrivateFolder) {
  ServerFixture f;
  f.server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
  ASSERT_TRUE(f.Start());
  // The temporary folder itself lets nobody through; the socket folder does not.
  chmod(f.tmp.path().c_str(), 0755);
  EXPECT_EQ(RunAsNobody(f.path), 10);
}

TEST_F(OtherUser, IsClosedByPeerCredentialsInAnOpenFolder) {
  ServerFixture f;
  f.server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
  ASSERT_TRUE(f.Start());
  chmod(f.tmp.path().c_str(), 0755);
  chmod(f.dir.c_str(), 0777);
  chmod(f.path.c_str(), 0777);
  EXPECT_EQ(RunAsNobody(f.path), 11);
  EXPECT_GE(f.server.dropped_count(), 1u);
  // The owner is still served.
  IpcClient c;
  ASSERT_EQ(c.Connect(f.path), 0);
  EXPECT_EQ(c.Call("ping", {}, nullptr, 30000), 0);
}

// Start-up paths with a small service of the tests' own.
class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() + "/run";
    setenv("FW_IPC_DIR", dir_.c_str(), 1);
    setenv("FW_IPC_IDLE_MS", "60000", 1);
  }
  void TearDown() override {
    // Ask every service still up to leave.
    IpcClient c;
    if (c.Connect(IpcSocketPath(dir_)) == 0) c.Call("quit", {}, nullptr, 30000);
    unsetenv("FW_IPC_DIR");
    unsetenv("FW_IPC_IDLE_MS");
  }
  FsysTempDir tmp_;
  std::string dir_;
};

TEST_F(StartUp, TwoClientsAtOnceStartOneService) {
  int64_t pid[2] = {0, 0};
  int rc[2] = {-1, -1};
  std::thread t[2];
  for (int i = 0; i < 2; ++i) {
    t[i] = std::thread([&, i] {
      IpcClient c;
      rc[i] = IpcConnectOrSpawn(&c, dir_, FW_HELPER_IPC_PING_SERVICE, 30000);
      IpcArray res;
      if (rc[i] == 0 && c.Call("ping", {}, &res, 30000) == 0) res[0].GetI64(&pid[i]);
    });
  }
  for (auto& th : t) th.join();
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_NE(pid[0], 0);
  EXPECT_EQ(pid[0], pid[1]);
}

TEST_F(StartUp, AKilledServicesSocketIsReplacedByTheNextStart) {
  IpcClient c;
  ASSERT_EQ(IpcConnectOrSpawn(&c, dir_, FW_HELPER_IPC_PING_SERVICE, 30000), 0);
  IpcArray res;
  ASSERT_EQ(c.Call("ping", {}, &res, 30000), 0);
  int64_t first = 0;
  res[0].GetI64(&first);
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  // The connection ends with the process; its socket file stays behind.
  EXPECT_EQ(c.Call("ping", {}, nullptr, 30000), kIpcClientClosed);
  c.Close();
  // The dying process may close its connection before its listener; wait until the
  // socket refuses, as it does once the process is gone.
  int fd = -1;
  for (int i = 0; i < 3000 && IpcConnectPath(IpcSocketPath(dir_), &fd) == 0; ++i) {
    close(fd);
    usleep(10000);
  }
  EXPECT_TRUE(fsys_exists(IpcSocketPath(dir_)));
  IpcClient again;
  ASSERT_EQ(IpcConnectOrSpawn(&again, dir_, FW_HELPER_IPC_PING_SERVICE, 30000), 0);
  ASSERT_EQ(again.Call("ping", {}, &res, 30000), 0);
  int64_t second = 0;
  res[0].GetI64(&second);
  EXPECT_NE(second, first);
}

TEST_F(StartUp, IdleExitThenANewStart) {
  setenv("FW_IPC_IDLE_MS", "200", 1);
  int64_t first = 0;
  {
    IpcClient c;
    ASSERT_EQ(IpcConnectOrSpawn(&c, dir_, FW_HELPER_IPC_PING_SERVICE, 30000), 0);
    IpcArray res;
    ASSERT_EQ(c.Call("ping", {}, &res, 30000), 0);
    res[0].GetI64(&first);
  }
  // Gone once idle: its process id stops existing (polled; the exit is its own).
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = kill(static_cast<pid_t>(first), 0) != 0;
    if (!gone) usleep(10000);
  }
  ASSERT_TRUE(gone);
  IpcClient c;
  ASSERT_EQ(IpcConnectOrSpawn(&c, dir_, FW_HELPER_IPC_PING_SERVICE, 30000), 0);
  IpcArray res;
  ASSERT_EQ(c.Call("ping", {}, &res, 30000), 0);
}

TEST_F(StartUp, SocketActivationHandsTheListenerOver) {
  bool ok = false;
  fsys_run("command -v systemd-socket-activate", &ok);
  if (!ok) GTEST_SKIP() << "systemd-socket-activate is not installed";
  std::string why;
  ASSERT_EQ(IpcPrepareSocketDir(dir_, &why), 0);
  std::string path = IpcSocketPath(dir_);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execlp("systemd-socket-activate", "systemd-socket-activate", "-l", path.c_str(),
           FW_HELPER_IPC_PING_SERVICE, static_cast<char*>(nullptr));
    _exit(127);
  }
  // systemd-socket-activate binds the socket itself and starts the service on the
  // first connection.
  IpcClient c;
  int rc = ECONNREFUSED;
  for (int i = 0; i < 3000 && (rc = c.Connect(path)) != 0; ++i) usleep(10000);
  ASSERT_EQ(rc, 0);
  IpcArray res;
  EXPECT_EQ(c.Call("ping", {}, &res, 30000), 0);
  // The service did not claim the folder: the lock file was never taken.
  int lock = -1, fd = -1;
  EXPECT_EQ(IpcClaimAndListen(dir_, &lock, &fd), EADDRINUSE);  // someone answers
  c.Call("quit", {}, nullptr, 30000);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
