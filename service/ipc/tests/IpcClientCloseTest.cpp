// Close while other threads are in the middle of calls: every call ends (answered or
// kIpcClientClosed), none sends on a descriptor Close has let go, and Close waits for
// a sender that the peer's full socket holds up instead of hanging or racing it. The
// peer's process may be asked beside Close too.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc_test_util.h"

using namespace fwipc;
using ipctest::ServerFixture;

namespace {

struct CloseCase {
  const char* name;
  bool reader_thread;  // with an event handler the client reads on a thread of its own
  int timeout_ms;      // each call's; -1: none (a caller then waits in the receive itself)
};
const CloseCase kCloseCases[] = {{"callers_read", false, 30000},
                                 {"callers_read_without_a_limit", false, -1},
                                 {"reader_thread", true, 30000}};

class CloseDuringCalls : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringCalls, EveryCallEndsAndNoneOutlivesTheSocket) {
  ServerFixture f;
  f.server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
  ASSERT_TRUE(f.Start());
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    IpcClient c;
    if (GetParam().reader_thread) c.SetEventHandler([](const std::string&, const IpcArray&) {});
    ASSERT_EQ(c.Connect(f.path), 0);
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;  // threads with at least one answer
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&] {
        bool counted = false;
        for (;;) {
          int rc = c.Call("ping", {}, nullptr, GetParam().timeout_ms);
          if (rc == kIpcClientClosed) return;
          if (rc != kIpcClientOk) {
            ++unexpected;
            return;
          }
          if (!counted) {
            counted = true;
            std::lock_guard<std::mutex> lock(mu);
            ++answered;
            cv.notify_all();
          }
        }
      });
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered == kThreads; }));
    }
    c.Close();  // the callers are still calling
    for (auto& t : callers) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "round " << round;
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.Call("ping", {}, nullptr, 30000), kIpcClientClosed);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CloseDuringCalls, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer's process asked beside Close: each answer is the service's process (this
// one here) or -1 once closed, and the descriptor is never read while Close lets it go.
TEST(IpcClientClose, PeerPidBesideCloseAnswersThePeerOrNothing) {
  ServerFixture f;
  ASSERT_TRUE(f.Start());
  for (int round = 0; round < 20; ++round) {
    IpcClient c;
    ASSERT_EQ(c.Connect(f.path), 0);
    ASSERT_EQ(c.peer_pid(), getpid());
    std::atomic<int> asked{0};
    std::atomic<int> wrong{0};
    std::thread asker([&] {
      for (;;) {
        pid_t pid = c.peer_pid();
        ++asked;
        if (pid == -1) return;
        if (pid != getpid()) ++wrong;
      }
    });
    while (asked.load() == 0) std::this_thread::yield();
    c.Close();
    asker.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    EXPECT_EQ(c.peer_pid(), -1);
  }
}

// A peer that accepts and never reads: a large call fills the socket and its send
// blocks. Close ends that send and the call, whenever it comes.
TEST(IpcClientClose, EndsASendThePeerHoldsUp) {
  FsysTempDir tmp;
  std::string dir = tmp.path() + "/run";
  std::string why;
  ASSERT_EQ(IpcPrepareSocketDir(dir, &why), 0) << why;
  int listen_fd = -1;
  ASSERT_EQ(IpcListenAt(IpcSocketPath(dir), &listen_fd), 0);
  IpcClient c;
  ASSERT_EQ(c.Connect(IpcSocketPath(dir)), 0);
  int peer = accept(listen_fd, nullptr, nullptr);  // never read
  ASSERT_GE(peer, 0);
  std::atomic<bool> started{false};
  int rc = 0;
  std::thread caller([&] {
    started = true;
    rc = c.Call("ping", {IpcValue(std::string(4u << 20, 'x'))}, nullptr, -1);
  });
  while (!started.load()) std::this_thread::yield();
  c.Close();
  caller.join();
  EXPECT_EQ(rc, kIpcClientClosed);
  close(peer);
  close(listen_fd);
}

}  // namespace
