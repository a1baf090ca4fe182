// The executor's direct path: a connection whose executor has nothing to run reads its
// own socket, so the call runs on the thread that read it; while a call runs the I/O
// thread reads what comes next. Whoever reads, a connection's calls run in the order
// they came and each gets one answer; a client that stops reading or goes away in the
// middle of a call is dropped and the others are served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipc_test_util.h"

using namespace fwipc;
using ipctest::Gate;
using ipctest::RawSocket;
using ipctest::ServerFixture;
using ipctest::WaitUntil;

namespace {

// "slow" holds its executor at the gate (once open it passes at once), "fast" answers
// at once; both note the order they ran in.
struct OrderServer {
  explicit OrderServer(const IpcLimits& limits = IpcLimits()) : f(limits) {
    f.server.AddMethod("slow", {IpcArg::kU32}, [this](const IpcArray& a, const IpcReply& r) {
      gate.Pass();
      Ran(a);
      r.Send({a[0]});
    });
    f.server.AddMethod("fast", {IpcArg::kU32}, [this](const IpcArray& a, const IpcReply& r) {
      Ran(a);
      r.Send({a[0]});
    });
    f.server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
    // Answers first, then holds its executor at the gate.
    f.server.AddMethod("answer_then_hold", {IpcArg::kU32}, [this](const IpcArray& a, const IpcReply& r) {
      Ran(a);
      r.Send({a[0]});
      gate.Pass();
    });
  }
  ~OrderServer() { gate.Open(); }  // before the server stops and joins a held executor
  void Ran(const IpcArray& a) {
    uint32_t v = 0;
    a[0].GetU32(&v);
    std::lock_guard<std::mutex> lock(mu);
    ran.push_back(v);
  }
  std::vector<uint32_t> Ran() {
    std::lock_guard<std::mutex> lock(mu);
    return ran;
  }
  bool IdleOnItsSocket() {
    return WaitUntil([&] { return f.server.executors_reading() == 1; });
  }

  Gate gate;
  std::mutex mu;
  std::vector<uint32_t> ran;
  ServerFixture f;
};

std::string Call(uint64_t serial, const char* name) {
  return EncodeFrame(MakeCall(serial, name, {IpcValue(static_cast<uint32_t>(serial))}));
}

// Calls made one after another, each sent once the last was answered: every one finds
// its executor idle and is read and run there, with no hand-over from the I/O thread.
TEST(IpcDirectPath, CallsToAnIdleConnectionRunWhereTheyWereRead) {
  OrderServer s;
  ASSERT_TRUE(s.f.Start());
  IpcClient c;
  ASSERT_EQ(c.Connect(s.f.path), 0);
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(s.IdleOnItsSocket()) << i;
    IpcArray res;
    ASSERT_EQ(c.Call("fast", {IpcValue(static_cast<uint32_t>(i))}, &res, 30000), 0) << i;
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0], IpcValue(static_cast<uint32_t>(i)));
  }
  EXPECT_EQ(s.f.server.direct_call_count(), static_cast<uint64_t>(kCalls));
}

// A call answered by its executor while no other call waits gives the reading back
// to that executor before the answer goes out: the caller's next call, sent at once,
// waits in the socket for the executor (what the call does after its answer) instead
// of being read and handed over by the I/O thread, and runs after the first.
TEST(IpcDirectPath, TheNextCallAfterAnAnswerWaitsForItsOwnExecutor) {
  OrderServer s;
  ASSERT_TRUE(s.f.Start());
  RawSocket raw(s.f.path);
  ASSERT_TRUE(s.IdleOnItsSocket());
  ASSERT_TRUE(raw.SendAll(Call(1, "answer_then_hold")));
  IpcMessage m;
  ASSERT_TRUE(raw.ReadMessage(&m));
  EXPECT_EQ(m.serial, 1u);
  ASSERT_TRUE(s.gate.WaitEntered(1));  // answered; its executor is still in the call
  ASSERT_TRUE(raw.SendAll(Call(2, "fast")));
  // Time for an I/O thread that still watched the socket to take the call; none here.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.Ran(), std::vector<uint32_t>{1});
  s.gate.Open();
  ASSERT_TRUE(raw.ReadMessage(&m));
  EXPECT_EQ(m.type, kIpcReply);
  EXPECT_EQ(m.serial, 2u);
  EXPECT_EQ(s.Ran(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(s.f.server.direct_call_count(), 2u);
}

struct OrderCase {
  const char* name;
  const char* calls;  // 'S' slow, 'F' fast, in the order sent
  bool together;      // all in one write; else each once the one before is running or done
};
const OrderCase kOrderCases[] = {
    {"fast_then_slow_together", "FS", true},
    {"slow_then_fast_together", "SF", true},
    {"fast_slow_fast_together", "FSF", true},
    {"slow_then_fast_one_by_one", "SF", false},
    {"fast_then_slow_one_by_one", "FS", false},
    {"slow_fast_fast_slow_one_by_one", "SFFS", false},
};

class Order : public ::testing::TestWithParam<OrderCase> {};

// Calls behind a slow one wait for it, whether the executor read them in one batch or
// the I/O thread read them while the slow one ran; the answers come in the order of
// the calls, one each.
TEST_P(Order, CallsRunAndAreAnsweredInTheOrderSentOnceEach) {
  const OrderCase& c = GetParam();
  OrderServer s;
  ASSERT_TRUE(s.f.Start());
  RawSocket raw(s.f.path);
  ASSERT_TRUE(s.IdleOnItsSocket());
  const std::string calls = c.calls;
  const size_t first_slow = calls.find('S');
  std::string batch;
  for (size_t i = 0; i < calls.size(); ++i) batch += Call(i + 1, calls[i] == 'S' ? "slow" : "fast");
  if (c.together) {
    ASSERT_TRUE(raw.SendAll(batch));
  } else {
    for (size_t i = 0; i < calls.size(); ++i) {
      ASSERT_TRUE(raw.SendAll(Call(i + 1, calls[i] == 'S' ? "slow" : "fast")));
      // The first slow call holds the executor from here: what follows is read and
      // queued by the I/O thread. A fast call before it is waited for (it ran).
      if (i == first_slow) {
        ASSERT_TRUE(s.gate.WaitEntered(1));
      } else if (i < first_slow) {
        ASSERT_TRUE(WaitUntil([&] { return s.Ran().size() == i + 1; }));
      }
    }
  }
  ASSERT_TRUE(s.gate.WaitEntered(1));
  // Nothing behind the held call has run.
  EXPECT_EQ(s.Ran().size(), first_slow);
  s.gate.Open();
  for (uint64_t serial = 1; serial <= calls.size(); ++serial) {
    IpcMessage m;
    ASSERT_TRUE(raw.ReadMessage(&m)) << serial;
    EXPECT_EQ(m.type, kIpcReply);
    EXPECT_EQ(m.serial, serial);
  }
  std::vector<uint32_t> want;
  for (size_t i = 0; i < calls.size(); ++i) want.push_back(static_cast<uint32_t>(i + 1));
  EXPECT_EQ(s.Ran(), want);
  // One answer each: the next message is the answer to the next call.
  ASSERT_TRUE(raw.SendAll(EncodeFrame(MakeCall(100, "ping", {}))));
  IpcMessage m;
  ASSERT_TRUE(raw.ReadMessage(&m));
  EXPECT_EQ(m.serial, 100u);
}

INSTANTIATE_TEST_SUITE_P(All, Order, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that sends calls and never reads their answers: past the queue cap it is
// dropped, whichever thread was reading its socket, and the others are served.
TEST(IpcDirectPath, AClientThatStopsReadingItsAnswersIsDropped) {
  IpcLimits limits;
  limits.max_queue_bytes = 256 * 1024;
  ServerFixture f(limits);
  f.server.AddMethod("big", {}, [](const IpcArray&, const IpcReply& r) {
    r.Send({IpcValue(IpcBytes{std::string(64 * 1024, 'b')})});
  });
  f.server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
  ASSERT_TRUE(f.Start());
  IpcClient other;
  ASSERT_EQ(other.Connect(f.path), 0);
  RawSocket stalled(f.path);
  ASSERT_TRUE(f.counter.WaitFor([](int open, int) { return open == 2; }));
  // Sent one by one, so the executor reads most of them itself; the answers pile up
  // in the socket buffers and then in the queue.
  for (uint64_t serial = 1; serial <= 64 && f.server.ConnectionCount() == 2; ++serial)
    if (!stalled.SendAll(EncodeFrame(MakeCall(serial, "big", {})))) break;
  EXPECT_TRUE(f.counter.WaitFor([](int open, int) { return open == 1; }));
  EXPECT_TRUE(stalled.WaitClosed());
  EXPECT_GE(f.server.dropped_count(), 1u);
  EXPECT_EQ(other.Call("ping", {}, nullptr, 30000), 0);
}

struct CloseCase {
  const char* name;
  bool mid_call;  // the client goes while its call runs; else while its executor waits
};
const CloseCase kCloseCases[] = {
    {"while_its_call_runs", true},
    {"while_its_executor_waits_for_a_call", false},
};

class ClientCloses : public ::testing::TestWithParam<CloseCase> {};

// The close is seen when it happens: in the middle of a call (the I/O thread reads the
// socket then) the connection is closed before the call ends, and its answer goes
// nowhere; an idle executor sees it on its own socket. The server goes on.
TEST_P(ClientCloses, TheConnectionEndsAtOnceAndTheOthersAreServed) {
  OrderServer s;
  ASSERT_TRUE(s.f.Start());
  IpcClient other;
  ASSERT_EQ(other.Connect(s.f.path), 0);
  {
    RawSocket leaving(s.f.path);
    ASSERT_TRUE(s.f.counter.WaitFor([](int open, int) { return open == 2; }));
    if (GetParam().mid_call) {
      ASSERT_TRUE(leaving.SendAll(Call(1, "slow")));
      ASSERT_TRUE(s.gate.WaitEntered(1));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return s.f.server.executors_reading() == 2; }));
    }
  }
  EXPECT_TRUE(s.f.counter.WaitFor([](int open, int) { return open == 1; }));
  if (GetParam().mid_call) {
    EXPECT_TRUE(s.Ran().empty());  // closed before the held call ended
    s.gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return s.Ran().size() == 1; }));
  }
  IpcArray res;
  EXPECT_EQ(other.Call("fast", {IpcValue(uint32_t{7})}, &res, 30000), 0);
  EXPECT_TRUE(WaitUntil([&] { return s.f.server.executors_reading() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(All, ClientCloses, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
