#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ipc_test_util.h"

using namespace fwipc;
using ipctest::RawSocket;
using ipctest::Gate;
using ipctest::ServerFixture;

namespace {

// Hand-made wire bytes, so that a test can send what the encoder never makes.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string RawStr(const std::string& bytes) { return "\x30" + Le32(bytes.size()) + bytes; }
std::string RawArr(const std::vector<std::string>& items) {
  std::string s = "\x40" + Le32(items.size());
  for (const auto& i : items) s += i;
  return s;
}
std::string RawU8(uint8_t v) { return std::string("\x14") + static_cast<char>(v); }
std::string RawFrame(const std::string& body) { return Le32(body.size()) + body; }
std::string RawCall(uint8_t serial, const std::string& selector_bytes,
                    const std::vector<std::string>& args) {
  return RawFrame(RawArr({RawU8(1), RawU8(serial), RawStr(selector_bytes), RawArr(args)}));
}
std::string Nested(int depth) {
  std::string s(1, '\0');
  for (int i = 0; i < depth; ++i) s = RawArr({s});
  return s;
}

// The methods every server of these tests offers.
void AddEchoMethods(IpcServer& server) {
  server.AddMethod("echo", {IpcArg::kU32}, [](const IpcArray& args, const IpcReply& r) {
    r.Send({args[0]});
  });
  server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
}

enum class Outcome { kReply, kErrorReply, kClosed };
struct MalformedCase {
  const char* name;
  std::string bytes;
  Outcome outcome;
  int32_t code;  // of an error reply
  bool shut_write = false;  // the client stops sending after the bytes
};

std::vector<MalformedCase> MalformedCases() {
  std::string dup = "\x41" + Le32(2) + Le32(1) + "k" + RawU8(1) + Le32(1) + "k" + RawU8(2);
  return {
      {"well_formed_call", RawCall(1, "echo", {RawU8(7)}), Outcome::kReply, 0},
      {"length_over_the_cap", Le32(0xFFFFFF00u) + "\x40", Outcome::kClosed, 0},
      {"length_beyond_the_bytes_sent", Le32(100) + std::string(10, '\x40'), Outcome::kClosed, 0,
       true},
      {"count_beyond_the_frame", RawFrame("\x40" + Le32(0x7FFFFFFF)), Outcome::kClosed, 0},
      {"depth_33", RawCall(1, "echo", {Nested(31)}), Outcome::kClosed, 0},
      // Depth 32 still decodes; the method then refuses an array for its number.
      {"depth_32_decodes", RawCall(1, "echo", {Nested(30)}), Outcome::kErrorReply,
       kIpcErrBadArguments},
      {"bad_utf8_selector", RawCall(1, "ec\xc3ho", {RawU8(7)}), Outcome::kClosed, 0},
      {"duplicate_keys", RawCall(1, "echo", {dup}), Outcome::kClosed, 0},
      {"unknown_type_byte", RawCall(1, "echo", {"\x7f"}), Outcome::kClosed, 0},
      {"bytes_after_the_value", RawFrame(RawArr({RawU8(1), RawU8(1), RawStr("ping"), RawArr({})}) +
                                         std::string(1, '\0')),
       Outcome::kClosed, 0},
      {"wrong_kind", RawCall(1, "echo", {RawStr("7")}), Outcome::kErrorReply, kIpcErrBadArguments},
      {"wrong_count", RawCall(1, "echo", {RawU8(7), RawU8(8)}), Outcome::kErrorReply,
       kIpcErrBadArguments},
      {"unknown_selector", RawCall(1, "getTaskInfos:", {}), Outcome::kErrorReply,
       kIpcErrUnknownSelector},
      {"not_a_message", RawFrame(RawStr("hello")), Outcome::kClosed, 0},
      {"a_reply_sent_to_the_service", RawFrame(RawArr({RawU8(2), RawU8(1), RawArr({})})),
       Outcome::kClosed, 0},
      // 16 MiB of one-byte nulls in a frame under the size cap: refused by the decoded
      // budget before the values take a gigabyte.
      {"sixteen_mib_of_nulls",
       RawCall(1, "echo", {"\x40" + Le32(16u * 1024 * 1024 - 64) + std::string(16u * 1024 * 1024 - 64, '\0')}),
       Outcome::kClosed, 0},
  };
}

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, AnswersOrClosesAndOthersAreStillServed) {
  const MalformedCase& c = GetParam();
  ServerFixture f;
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  IpcClient other;
  ASSERT_EQ(other.Connect(f.path), 0);

  RawSocket raw(f.path);
  ASSERT_GE(raw.fd, 0);
  ASSERT_TRUE(raw.SendAll(c.bytes));
  if (c.shut_write) shutdown(raw.fd, SHUT_WR);
  IpcMessage msg;
  switch (c.outcome) {
    case Outcome::kReply:
      ASSERT_TRUE(raw.ReadMessage(&msg));
      EXPECT_EQ(msg.type, kIpcReply);
      break;
    case Outcome::kErrorReply:
      ASSERT_TRUE(raw.ReadMessage(&msg));
      EXPECT_EQ(msg.type, kIpcError);
      EXPECT_EQ(msg.code, c.code);
      EXPECT_EQ(msg.serial, 1u);
      break;
    case Outcome::kClosed:
      EXPECT_TRUE(raw.WaitClosed());
      break;
  }
  IpcArray res;
  EXPECT_EQ(other.Call("echo", {IpcValue(uint32_t{42})}, &res, 30000), 0);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], IpcValue(uint32_t{42}));
}

INSTANTIATE_TEST_SUITE_P(All, Malformed, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IpcReply, ASecondAnswerIsIgnored) {
  ServerFixture f;
  std::atomic<bool> second{true};
  f.server.AddMethod("twice", {}, [&](const IpcArray&, const IpcReply& r) {
    r.Send({IpcValue("first")});
    second = r.Send({IpcValue("second")}) || r.Fail(9, "late");
  });
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  RawSocket raw(f.path);
  ASSERT_TRUE(raw.SendAll(EncodeFrame(MakeCall(1, "twice", {}))));
  ASSERT_TRUE(raw.SendAll(EncodeFrame(MakeCall(2, "ping", {}))));
  IpcMessage m;
  ASSERT_TRUE(raw.ReadMessage(&m));
  EXPECT_EQ(m.serial, 1u);
  EXPECT_EQ(m.args[0], IpcValue("first"));
  // The next frame on the wire answers the next call: nothing was sent twice.
  ASSERT_TRUE(raw.ReadMessage(&m));
  EXPECT_EQ(m.serial, 2u);
  EXPECT_FALSE(second.load());
}

TEST(IpcReply, OneDroppedUnansweredIsAnsweredWithAnError) {
  ServerFixture f;
  f.server.AddMethod("forget", {}, [](const IpcArray&, const IpcReply&) {});
  ASSERT_TRUE(f.Start());
  IpcClient c;
  ASSERT_EQ(c.Connect(f.path), 0);
  IpcMessage err;
  EXPECT_EQ(c.Call("forget", {}, nullptr, 30000, &err), kIpcClientRemoteError);
  EXPECT_EQ(err.code, kIpcErrDropped);
}

TEST(IpcReply, AnsweredFromAnotherThreadAfterTheMethodReturned) {
  ServerFixture f;
  std::thread worker;
  std::mutex mu;
  f.server.AddMethod("later", {IpcArg::kU32}, [&](const IpcArray& args, const IpcReply& r) {
    uint32_t v = 0;
    args[0].GetU32(&v);
    std::lock_guard<std::mutex> lock(mu);
    worker = std::thread([r, v] { r.Send({IpcValue(v + 1)}); });
  });
  ASSERT_TRUE(f.Start());
  IpcClient c;
  ASSERT_EQ(c.Connect(f.path), 0);
  IpcArray res;
  EXPECT_EQ(c.Call("later", {IpcValue(uint32_t{41})}, &res, 30000), 0);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0], IpcValue(uint32_t{42}));
  std::lock_guard<std::mutex> lock(mu);
  worker.join();
}

// Calls of one connection run in order; a slow one holds back only its own connection.
TEST(IpcServer, EachConnectionRunsItsCallsInOrderOnItsOwnExecutor) {
  ServerFixture f;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<uint32_t> order;
  f.server.AddMethod("block", {}, [&](const IpcArray&, const IpcReply& r) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    r.Send({});
  });
  f.server.AddMethod("note", {IpcArg::kU32}, [&](const IpcArray& args, const IpcReply& r) {
    uint32_t v = 0;
    args[0].GetU32(&v);
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(v);
    r.Send({});
  });
  ASSERT_TRUE(f.Start());
  IpcClient blocked, free_one;
  ASSERT_EQ(blocked.Connect(f.path), 0);
  ASSERT_EQ(free_one.Connect(f.path), 0);
  std::thread t([&] { blocked.Call("block", {}, nullptr, 60000); });
  EXPECT_EQ(free_one.Call("note", {IpcValue(uint32_t{1})}, nullptr, 30000), 0);
  EXPECT_EQ(free_one.Call("note", {IpcValue(uint32_t{2})}, nullptr, 30000), 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
    cv.notify_all();
  }
  t.join();
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
}

// A client without an event handler: its callers read the socket in turns. One call
// whose answer is held back does not hold back the others of the same client.
TEST(IpcClient, CallersWithoutAReaderThreadTakeTurnsAndPassAnswersOn) {
  ServerFixture f;
  std::mutex mu;
  std::vector<IpcReply> held;
  f.server.AddMethod("hold", {}, [&](const IpcArray&, const IpcReply& r) {
    std::lock_guard<std::mutex> lock(mu);
    held.push_back(r);
  });
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  IpcClient c;
  ASSERT_EQ(c.Connect(f.path), 0);
  IpcArray held_result;
  std::thread slow([&] { EXPECT_EQ(c.Call("hold", {}, &held_result, 30000), 0); });
  std::vector<std::thread> fast;
  for (uint32_t i = 0; i < 4; ++i) {
    fast.emplace_back([&c, i] {
      for (uint32_t k = 0; k < 50; ++k) {
        IpcArray res;
        ASSERT_EQ(c.Call("echo", {IpcValue(i * 100 + k)}, &res, 30000), 0);
        ASSERT_EQ(res[0], IpcValue(i * 100 + k));
      }
    });
  }
  for (auto& t : fast) t.join();
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(held.size(), 1u);
    held[0].Send({IpcValue("late")});
  }
  slow.join();
  ASSERT_EQ(held_result.size(), 1u);
  EXPECT_EQ(held_result[0], IpcValue("late"));
  IpcArray res;
  EXPECT_EQ(c.Call("hold", {}, &res, 50), kIpcClientTimeout);  // held, never answered in time
  EXPECT_EQ(c.Call("ping", {}, &res, 30000), 0);               // the turn passed on
}

TEST(IpcServer, EventsReachEveryConnectedClient) {
  ServerFixture f;
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  std::mutex mu;
  std::condition_variable cv;
  int got = 0;
  auto on_event = [&](const std::string& name, const IpcArray& args) {
    std::lock_guard<std::mutex> lock(mu);
    if (name == "onTaskStateChange:" && args.size() == 1) ++got;
    cv.notify_all();
  };
  IpcClient a, b;
  a.SetEventHandler(on_event);
  b.SetEventHandler(on_event);
  ASSERT_EQ(a.Connect(f.path), 0);
  ASSERT_EQ(b.Connect(f.path), 0);
  ASSERT_TRUE(f.counter.WaitFor([](int open, int) { return open == 2; }));
  f.server.Broadcast("onTaskStateChange:", {IpcValue(IpcDict{})});
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got == 2; }));
}

TEST(IpcServer, AClientThatStopsReadingIsDroppedPastItsQueueCap) {
  IpcLimits limits;
  limits.max_queue_bytes = 256 * 1024;
  ServerFixture f(limits);
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  RawSocket stalled(f.path);  // never reads
  IpcClient reader;
  std::mutex mu;
  std::condition_variable cv;
  int events = 0;
  reader.SetEventHandler([&](const std::string&, const IpcArray&) {
    std::lock_guard<std::mutex> lock(mu);
    ++events;
    cv.notify_all();
  });
  ASSERT_EQ(reader.Connect(f.path), 0);
  ASSERT_TRUE(f.counter.WaitFor([](int open, int) { return open == 2; }));
  IpcBytes chunk{std::string(64 * 1024, 'x')};
  // The socket buffers take a few hundred KiB before the queue starts to fill; the
  // broadcasting thread never blocks on the stalled peer meanwhile. Each chunk waits
  // for the reading client, so only the stalled one falls behind.
  for (int i = 0; i < 2000 && f.server.ConnectionCount() == 2; ++i) {
    f.server.Broadcast("data", {IpcValue(chunk)});
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return events == i + 1; }));
  }
  EXPECT_TRUE(f.counter.WaitFor([](int open, int) { return open == 1; }));
  EXPECT_TRUE(stalled.WaitClosed());
  EXPECT_GE(f.server.dropped_count(), 1u);
  // The reading client keeps its connection.
  EXPECT_EQ(reader.Call("ping", {}, nullptr, 30000), 0);
}

// A client that sends calls without waiting for their answers is dropped once more
// than the cap of them wait for its executor; one at the cap is served in full.
TEST(IpcServer, AClientPastItsCapOfWaitingCallsIsDropped) {
  constexpr int kCap = 4;
  Gate gate;
  IpcLimits limits;
  limits.max_queued_calls = kCap;
  ServerFixture f(limits);
  f.server.AddMethod("hold", {}, [&](const IpcArray&, const IpcReply& r) {
    gate.Pass();
    r.Send({});
  });
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  struct Opener {
    Gate& g;
    ~Opener() { g.Open(); }  // before the server stops and joins the held executors
  } opener{gate};
  auto pings = [](int from, int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += EncodeFrame(MakeCall(static_cast<uint64_t>(from + i), "ping", {}));
    return bytes;
  };
  RawSocket at_cap(f.path), past_cap(f.path);
  ASSERT_TRUE(at_cap.SendAll(EncodeFrame(MakeCall(1, "hold", {}))));
  ASSERT_TRUE(past_cap.SendAll(EncodeFrame(MakeCall(1, "hold", {}))));
  ASSERT_TRUE(gate.WaitEntered(2));  // both executors are busy from here on
  ASSERT_TRUE(at_cap.SendAll(pings(2, kCap)));
  ASSERT_TRUE(past_cap.SendAll(pings(2, kCap + 1)));
  EXPECT_TRUE(past_cap.WaitClosed());
  EXPECT_GE(f.server.dropped_count(), 1u);
  // The service goes on: another client is served while the held calls still wait.
  IpcClient other;
  ASSERT_EQ(other.Connect(f.path), 0);
  EXPECT_EQ(other.Call("ping", {}, nullptr, 30000), 0);
  gate.Open();
  for (uint64_t serial = 1; serial <= kCap + 1; ++serial) {
    IpcMessage m;
    ASSERT_TRUE(at_cap.ReadMessage(&m)) << serial;
    EXPECT_EQ(m.type, kIpcReply);
    EXPECT_EQ(m.serial, serial);
  }
}

// Calls held for a busy executor keep their decoded arguments: a client whose waiting
// calls take more than the connection's budget is dropped, one within it is served.
TEST(IpcServer, AClientPastItsBudgetOfDecodedCallsIsDropped) {
  constexpr size_t kText = 40 * 1024;
  Gate gate;
  IpcLimits limits;
  limits.max_connection_decoded_bytes = 4 * kText;  // three texts and their messages fit, four do not
  ServerFixture f(limits);
  f.server.AddMethod("hold", {}, [&](const IpcArray&, const IpcReply& r) {
    gate.Pass();
    r.Send({});
  });
  f.server.AddMethod("keep", {IpcArg::kString}, [](const IpcArray&, const IpcReply& r) { r.Send({}); });
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  struct Opener {
    Gate& g;
    ~Opener() { g.Open(); }
  } opener{gate};
  auto keeps = [&](int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i)
      bytes += EncodeFrame(MakeCall(static_cast<uint64_t>(2 + i), "keep", {IpcValue(std::string(kText, 'k'))}));
    return bytes;
  };
  RawSocket within(f.path), past(f.path);
  ASSERT_TRUE(within.SendAll(EncodeFrame(MakeCall(1, "hold", {}))));
  ASSERT_TRUE(past.SendAll(EncodeFrame(MakeCall(1, "hold", {}))));
  ASSERT_TRUE(gate.WaitEntered(2));
  ASSERT_TRUE(within.SendAll(keeps(3)));
  ASSERT_TRUE(past.SendAll(keeps(4)));
  EXPECT_TRUE(past.WaitClosed());
  EXPECT_GE(f.server.dropped_count(), 1u);
  gate.Open();
  for (uint64_t serial = 1; serial <= 4; ++serial) {
    IpcMessage m;
    ASSERT_TRUE(within.ReadMessage(&m)) << serial;
    EXPECT_EQ(m.type, kIpcReply);
    EXPECT_EQ(m.serial, serial);
  }
  // The executor gives a call's bytes back once the call has returned, a moment after
  // its reply went out; a call of its own answered behind them shows they are back.
  ASSERT_TRUE(within.SendAll(EncodeFrame(MakeCall(9, "ping", {}))));
  IpcMessage behind;
  ASSERT_TRUE(within.ReadMessage(&behind));
  EXPECT_EQ(behind.serial, 9u);
  // What the served calls held is given back: the same client may send as much again.
  ASSERT_TRUE(within.SendAll(keeps(3)));
  for (int i = 0; i < 3; ++i) {
    IpcMessage m;
    ASSERT_TRUE(within.ReadMessage(&m)) << i;
    EXPECT_EQ(m.type, kIpcReply);
  }
}

TEST(IpcServer, AfterStopAcceptingOpenConnectionsAreStillServed) {
  ServerFixture f;
  AddEchoMethods(f.server);
  ASSERT_TRUE(f.Start());
  IpcClient c;
  ASSERT_EQ(c.Connect(f.path), 0);
  // Accepted first: a connection still in the listen queue goes with the listener.
  ASSERT_TRUE(f.counter.WaitFor([](int open, int) { return open == 1; }));
  f.server.StopAccepting();
  EXPECT_EQ(c.Call("ping", {}, nullptr, 30000), 0);
  // A new client finds nobody listening any more (the socket file stays until the
  // service removes it).
  int fd = -1;
  int rc = 0;
  for (int i = 0; i < 1000 && (rc = IpcConnectPath(f.path, &fd)) == 0; ++i) {
    close(fd);
    c.Call("ping", {}, nullptr, 30000);  // a round trip lets the I/O thread turn
  }
  EXPECT_EQ(rc, ECONNREFUSED);
}

}  // namespace
