#include "runtime/net/TcpConnection.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/obj_mac.h>

#include "net_test_util.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "net_tls_util.h"

namespace {

using net_test::BlockingConnect;
using net_test::LoopbackListener;
using net_test::ReadN;
using net_test::WaitUntil;
using net_test::WriteAll;

// What the listener heard; written on the caller thread, read by the test.
struct Heard {
  std::atomic<int> connects{0}, sends{0}, recvs{0}, accepts{0};
  std::atomic<int> connect_timeouts{0}, send_timeouts{0}, recv_timeouts{0}, accept_timeouts{0};
  std::atomic<int32_t> connect_rc{-1}, send_rc{-1}, recv_rc{-1}, accept_rc{-1};
  std::atomic<uint32_t> send_done{0}, recv_done{0};
  std::atomic<int32_t> accept_sock{-1};
  std::atomic<char*> recv_buffer{nullptr};
  std::mutex m;
  std::string received;
};

class Listener : public ConnectionListener {
 public:
  explicit Listener(Heard* h) : h_(h) {}
  void HandleConnect(int32_t rc, TAG_NET_CONNECT_RESP_DATA*) override {
    h_->connect_rc = rc;
    ++h_->connects;
  }
  void HandleSend(int32_t rc, TAG_NET_SEND_RESP_DATA* d) override {
    h_->send_rc = rc;
    h_->send_done = d->_done;
    ++h_->sends;
    if (on_send)
      on_send();
  }
  void HandleRecv(int32_t rc, TAG_NET_RECV_RESP_DATA* d) override {
    if (on_recv)
      on_recv(rc, d);
    {
      std::lock_guard<std::mutex> lk(h_->m);
      h_->received.assign(static_cast<char*>(d->_buffer), d->_done);
    }
    h_->recv_rc = rc;
    h_->recv_done = d->_done;
    h_->recv_buffer = static_cast<char*>(d->_buffer);
    ++h_->recvs;
  }
  void HandleAccept(int32_t rc, TAG_NET_ACCEPT_RESP_DATA* d) override {
    h_->accept_rc = rc;
    h_->accept_sock = d->_accept_sock;
    ++h_->accepts;
  }
  void OnConnectTimeOut() override { ++h_->connect_timeouts; }
  void OnSendTimeOut() override { ++h_->send_timeouts; }
  void OnRecvTimeOut() override { ++h_->recv_timeouts; }
  void OnAcceptTimeOut() override { ++h_->accept_timeouts; }
  std::function<void()> on_send;
  // Runs first in HandleRecv, on the connection's thread.
  std::function<void(int32_t, TAG_NET_RECV_RESP_DATA*)> on_recv;

 private:
  Heard* h_;
};

// A connection that says when it is gone.
class ProbeConnection : public TcpConnection {
 public:
  ProbeConnection(ConnectionListener* l, IDataMemoryManager* m, IDataMemoryFree* f, bool delegated,
                  std::atomic<bool>* deleted)
      : TcpConnection(l, m, f, delegated), deleted_(deleted) {}

 protected:
  ~ProbeConnection() override { *deleted_ = true; }

 private:
  std::atomic<bool>* deleted_;
};

// The task's data memory, with a switch for the budget. Caller thread only.
class FakeMemory : public IDataMemoryManager, public IDataMemoryFree {
 public:
  bool CanAllocDataBuffer(uint32_t) override { return grant; }
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char*, int32_t) override {
    if (!grant && force == 0)
      return WYR_ERR_TASK_MEMORY_LIMIT;
    *buffer = new char[length];
    ++outstanding;
    return 0;
  }
  int32_t FreeDataBuffer(char* buffer) override {
    if (buffer != nullptr) {
      delete[] buffer;
      --outstanding;
    }
    return 0;
  }
  std::atomic<bool> grant{true};
  std::atomic<int> outstanding{0};
};

WYR_IPADDR Loopback() {
  WYR_IPADDR a;
  a.SetIPv4(htonl(INADDR_LOOPBACK));
  return a;
}

class TcpConn : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void TearDown() override {
    // Whatever a test left open is closed on its thread before the threads stop.
    OnCaller([this] {
      if (conn_ != nullptr && !deleted_)
        conn_->Close();
    });
    ASSERT_TRUE(WaitUntil([this] { return conn_ == nullptr || deleted_.load(); }));
    NetFixture::TearDown();
    if (peer_ >= 0)
      ::close(peer_);
  }
  // Makes the connection on the caller thread and connects it to the listener.
  void MakeConnected(bool delegated = false) {
    Make(delegated);
    int rc = -1;
    OnCaller([&] {
      rc = conn_->Init(Loopback(), htons(listener_.port()), false, 0, "");
      if (rc == 0)
        rc = conn_->Connect(5000);
    });
    ASSERT_EQ(rc, 0);
    peer_ = listener_.Accept();
    ASSERT_TRUE(WaitUntil([this] { return heard_.connects.load() == 1; }));
    ASSERT_EQ(heard_.connect_rc.load(), 0);
  }
  void Make(bool delegated) {
    OnCaller([&] { conn_ = new ProbeConnection(&listener_obj_, &memory_, &memory_, delegated, &deleted_); });
  }
  int OnConn(std::function<int(TcpConnection*)> fn) {
    int rc = -1;
    OnCaller([&] { rc = fn(conn_); });
    return rc;
  }
  void Close() {
    OnCaller([this] { conn_->Close(); });
  }
  void ShrinkSendBuffer() {
    int small = 64 * 1024;
    ::setsockopt(*conn_->GetSock(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  }

  LoopbackListener listener_;
  Heard heard_;
  Listener listener_obj_{&heard_};
  FakeMemory memory_;
  TcpConnection* conn_ = nullptr;
  std::atomic<bool> deleted_{false};
  int peer_ = -1;
};

TEST_F(TcpConn, ConnectsSendsAndReceives) {
  MakeConnected();
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Send("hello", 5, 5000); }), 0);
  EXPECT_EQ(ReadN(peer_, 5), "hello");
  ASSERT_TRUE(WaitUntil([this] { return heard_.sends.load() == 1; }));
  EXPECT_EQ(heard_.send_rc.load(), 0);
  EXPECT_EQ(heard_.send_done.load(), 5u);
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(5, NET_RECV_ALL, 5000); }), 0);
  ASSERT_TRUE(WriteAll(peer_, "world", 5));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  EXPECT_EQ(heard_.recv_rc.load(), 0);
  EXPECT_EQ(heard_.received, "world");
  // The own buffer of the argument-less receive.
  OnCaller([this] { conn_->SetRecvBufferSize(64); });
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(); }), 0);
  ASSERT_TRUE(WriteAll(peer_, "!", 1));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 2; }));
  EXPECT_EQ(heard_.received, "!");
}

TEST_F(TcpConn, RefusesASecondOperationOfOneDirectionAndKeepsTheBufferInFlight) {
  MakeConnected();
  ShrinkSendBuffer();
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 131) >> 3);
  ASSERT_EQ(OnConn([&](TcpConnection* c) { return c->Send(big.data(), static_cast<uint32_t>(big.size()), 0); }), 0);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  EXPECT_EQ(OnConn([](TcpConnection* c) { return c->Send("x", 1, 0); }), WYR_ERR_NET_BUSY);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return c->Connect(0); }), WYR_ERR_NET_BUSY);
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(4, NET_RECV_ALL, 0); }), 0);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return c->Recv(4, NET_RECV_ALL, 0); }), WYR_ERR_NET_BUSY);
  std::string got = ReadN(peer_, big.size());
  EXPECT_TRUE(got == big);
  ASSERT_TRUE(WaitUntil([this] { return heard_.sends.load() == 1; }));
  EXPECT_EQ(heard_.send_done.load(), big.size());
}

TEST_F(TcpConn, ANewSendFromTheSendHandlerIsNotFreedUnderIt) {
  MakeConnected();
  ShrinkSendBuffer();
  std::string second(2 << 20, 'b');
  listener_obj_.on_send = [&] {
    if (heard_.sends.load() == 1) {
      EXPECT_EQ(conn_->Send(second.data(), static_cast<uint32_t>(second.size()), 0), 0);
    }
  };
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Send("a", 1, 0); }), 0);
  std::string got = ReadN(peer_, 1 + second.size());
  EXPECT_TRUE(got == "a" + second);
  ASSERT_TRUE(WaitUntil([this] { return heard_.sends.load() == 2; }));
  EXPECT_EQ(heard_.send_done.load(), second.size());
}

TEST_F(TcpConn, CloseWithNothingOutstandingDeletesAtOnce) {
  MakeConnected();
  Close();
  EXPECT_TRUE(deleted_.load());
}

TEST_F(TcpConn, CloseWithAReceiveOutstandingDeletesWhenItComesBack) {
  MakeConnected();
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(16, NET_RECV_SOME, 0); }), 0);
  Close();
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  EXPECT_EQ(heard_.recvs.load(), 0);
}

TEST_F(TcpConn, CloseWithBothDirectionsOutstandingDeletesAfterTheSecondAnswer) {
  MakeConnected();
  ShrinkSendBuffer();
  std::string big(8 << 20, 'q');
  ASSERT_EQ(OnConn([&](TcpConnection* c) { return c->Send(big.data(), static_cast<uint32_t>(big.size()), 0); }), 0);
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(16, NET_RECV_SOME, 0); }), 0);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 2; }));
  Close();
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  EXPECT_EQ(heard_.sends.load(), 0);
  EXPECT_EQ(heard_.recvs.load(), 0);
  EXPECT_EQ(zv_net_waiting_count(), 0u);
}

// One time-out per direction: a send's time-out does not replace the receive's.
TEST_F(TcpConn, EachDirectionKeepsItsOwnTimeOut) {
  MakeConnected();
  ShrinkSendBuffer();
  std::string big(8 << 20, 'q');
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(16, NET_RECV_SOME, 1000); }), 0);
  ASSERT_EQ(OnConn([&](TcpConnection* c) { return c->Send(big.data(), static_cast<uint32_t>(big.size()), 300); }), 0);
  caller_.Advance(290);
  EXPECT_EQ(heard_.send_timeouts.load(), 0);
  caller_.Advance(20);
  EXPECT_EQ(heard_.send_timeouts.load(), 1);
  EXPECT_EQ(heard_.recv_timeouts.load(), 0);
  caller_.Advance(700);
  EXPECT_EQ(heard_.recv_timeouts.load(), 1);
  caller_.Advance(5000);
  EXPECT_EQ(heard_.send_timeouts.load(), 1);
  EXPECT_EQ(heard_.recv_timeouts.load(), 1);
  // The timed-out operations stay outstanding until the owner closes.
  EXPECT_NE(OnConn([](TcpConnection* c) { return static_cast<int>(c->SendMsgId() != 0 && c->RecvMsgId() != 0); }),
            0);
}

TEST_F(TcpConn, AnAnswerCancelsItsTimeOut) {
  MakeConnected();
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(1, NET_RECV_SOME, 500); }), 0);
  ASSERT_TRUE(WriteAll(peer_, "z", 1));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  caller_.Advance(1000);
  EXPECT_EQ(heard_.recv_timeouts.load(), 0);
}

TEST_F(TcpConn, ASuccessfulConnectCancelsItsTimeOut) {
  MakeConnected();  // with a time-out of 5000 ms
  caller_.Advance(6000);
  EXPECT_EQ(heard_.connect_timeouts.load(), 0);
  EXPECT_EQ(heard_.connects.load(), 1);
}

TEST_F(TcpConn, PeerCloseAfterSomeBytesKeepsTheBufferWithoutBytesReleasesIt) {
  MakeConnected(/*delegated=*/true);
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(10, NET_RECV_ALL, 0); }), 0);
  ASSERT_TRUE(WriteAll(peer_, "ab", 2));
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  ::shutdown(peer_, SHUT_WR);
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  EXPECT_EQ(heard_.recv_rc.load(), WYR_ERR_PEER_CLOSED);
  EXPECT_EQ(heard_.recv_done.load(), 2u);
  EXPECT_EQ(heard_.received, "ab");
  OnCaller([] {});
  EXPECT_EQ(memory_.outstanding.load(), 1);  // kept for the listener
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(10, NET_RECV_ALL, 0); }), 0);
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 2; }));
  EXPECT_EQ(heard_.recv_rc.load(), WYR_ERR_PEER_CLOSED);
  EXPECT_EQ(heard_.recv_done.load(), 0u);
  OnCaller([] {});
  EXPECT_EQ(memory_.outstanding.load(), 0);
}

// A receive posted ahead of time behind the outstanding one, on a delegated
// connection whose listener takes every buffer: the two answers come in order, each
// with a buffer of its own, and from the first answer on the second is the outstanding
// receive (the listener posts the next one behind it from its handler), under the
// receive time-out. The peer's bytes come in one write once both wait.
enum class AheadEnd { kBytes, kClosedBetween, kTimeOut, kPeerClosed };

struct RecvAheadCase {
  const char* name;
  AheadEnd end;
  int answers;             // HandleRecv calls
  const char* texts[3];    // the bytes of each, in order
  int32_t lastRc;          // the result of the last one
  int counted;             // buffers out at the end: the listener's and those in flight
};

const RecvAheadCase kRecvAhead[] = {
    {"BytesForBothAndOneMore", AheadEnd::kBytes, 3, {"abcd", "efgh", "ijkl"}, 0, 3},
    {"ClosedWhileBothWait", AheadEnd::kClosedBetween, 0, {}, 0, 0},
    {"TheSecondTimesOutAfterTheFirstAnswer", AheadEnd::kTimeOut, 1, {"abcd"}, 0, 2},
    {"PeerCloseAfterTheFirstBytes", AheadEnd::kPeerClosed, 2, {"abcd", ""}, WYR_ERR_PEER_CLOSED, 1},
};

class TcpConnAhead : public TcpConn, public ::testing::WithParamInterface<RecvAheadCase> {};

TEST_P(TcpConnAhead, AnswersInOrderEachWithItsOwnBuffer) {
  const RecvAheadCase& c = GetParam();
  MakeConnected(/*delegated=*/true);
  std::vector<std::string> texts;
  std::vector<char*> buffers;
  std::vector<int32_t> rcs;
  bool aheadWasOutstanding = true;
  listener_obj_.on_recv = [&](int32_t rc, TAG_NET_RECV_RESP_DATA* d) {
    rcs.push_back(rc);
    texts.emplace_back(static_cast<char*>(d->_buffer), d->_done);
    // The listener keeps the bytes: the buffer is its own now.
    if (rc == 0) {
      buffers.push_back(static_cast<char*>(d->_buffer));
      conn_->MemDelegated();
    }
    if (rcs.size() == 1) {
      aheadWasOutstanding = conn_->RecvMsgId() != 0 && !conn_->HasRecvAhead();
      if (c.end == AheadEnd::kBytes) {
        EXPECT_EQ(conn_->RecvAhead(4, NET_RECV_SOME), 0);
      }
    }
  };
  ASSERT_EQ(OnConn([](TcpConnection* t) { return t->Recv(4, NET_RECV_SOME, 1000); }), 0);
  ASSERT_EQ(OnConn([](TcpConnection* t) { return t->RecvAhead(4, NET_RECV_SOME); }), 0);
  EXPECT_EQ(OnConn([](TcpConnection* t) { return t->RecvAhead(4, NET_RECV_SOME); }), WYR_ERR_NET_BUSY);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 2; }));
  switch (c.end) {
    case AheadEnd::kBytes: ASSERT_TRUE(WriteAll(peer_, "abcdefghijkl", 12)); break;
    case AheadEnd::kClosedBetween: Close(); break;
    case AheadEnd::kTimeOut: ASSERT_TRUE(WriteAll(peer_, "abcd", 4)); break;
    case AheadEnd::kPeerClosed:
      ASSERT_TRUE(WriteAll(peer_, "abcd", 4));
      ::shutdown(peer_, SHUT_WR);
      break;
  }
  if (c.end == AheadEnd::kClosedBetween) {
    ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); })) << "deleted once both came back";
  } else {
    ASSERT_TRUE(WaitUntil([&] { return heard_.recvs.load() == c.answers; }));
  }
  if (c.end == AheadEnd::kTimeOut) {
    // The time-out starts again for the second receive at the first answer.
    caller_.Advance(990);
    EXPECT_EQ(heard_.recv_timeouts.load(), 0);
    caller_.Advance(20);
    EXPECT_EQ(heard_.recv_timeouts.load(), 1) << "the second receive is under the time-out";
    EXPECT_NE(OnConn([](TcpConnection* t) { return static_cast<int>(t->RecvMsgId() != 0); }), 0);
  }
  OnCaller([] {});
  EXPECT_EQ(heard_.recvs.load(), c.answers);
  ASSERT_EQ(static_cast<int>(texts.size()), c.answers);
  for (int i = 0; i < c.answers; ++i) EXPECT_EQ(texts[i], c.texts[i]) << i;
  if (c.answers > 0) {
    EXPECT_TRUE(aheadWasOutstanding) << "the second receive is outstanding from the first answer on";
    EXPECT_EQ(rcs.back(), c.lastRc);
  }
  for (size_t i = 1; i < buffers.size(); ++i) EXPECT_NE(buffers[i], buffers[i - 1]);
  // No buffer the listener took was released under it by the connection.
  EXPECT_EQ(memory_.outstanding.load(), c.counted);
  // Every buffer the listener took is its own: freeing them leaves nothing counted.
  OnCaller([&] {
    for (char* b : buffers) memory_.FreeDataBuffer(b);
    if (!deleted_) conn_->Close();
  });
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  // The probe says it is gone from its own destructor, before the connection's frees
  // the buffers: a turn of the caller thread lets that destructor finish.
  OnCaller([] {});
  EXPECT_EQ(memory_.outstanding.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(All, TcpConnAhead, ::testing::ValuesIn(kRecvAhead),
                         [](const ::testing::TestParamInfo<RecvAheadCase>& i) { return std::string(i.param.name); });

TEST_F(TcpConn, ReceiveAheadNeedsAPlainReceiveOutstanding) {
  MakeConnected();
  EXPECT_EQ(OnConn([](TcpConnection* t) { return t->RecvAhead(4, NET_RECV_SOME); }), WYR_ERR_NET_BUSY);
  OnCaller([this] { conn_->SetRecvBufferSize(16); });
  ASSERT_EQ(OnConn([](TcpConnection* t) { return t->Recv(); }), 0);
  EXPECT_EQ(OnConn([](TcpConnection* t) { return t->RecvAhead(4, NET_RECV_SOME); }), WYR_ERR_NET_BUSY)
      << "not behind a receive into the connection's own buffer";
  Close();
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
}

TEST_F(TcpConn, DelegatedReceiveOverBudgetRetriesWithGrowingDelay) {
  MakeConnected(/*delegated=*/true);
  memory_.grant = false;
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(8, NET_RECV_SOME, 0); }), 0);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->IsCanAlloc()); }), 0);
  const uint32_t expected_next[] = {40, 50, 60, 70, 80, 90, 100, 100, 100};
  uint32_t wait = 30;  // the first retry came due after 20 ms; the delay is now 30
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvRetryDelay()); }), 30);
  caller_.Advance(20);
  for (uint32_t next : expected_next) {
    EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvRetryDelay()); }), static_cast<int>(next));
    caller_.Advance(wait);
    wait = next;
  }
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvMsgId() != 0); }), 0);
  memory_.grant = true;
  caller_.Advance(wait);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->IsCanAlloc()); }), 1);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvMsgId() != 0); }), 1);
  ASSERT_TRUE(WriteAll(peer_, "data", 4));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  EXPECT_EQ(heard_.received, "data");
  // The listener takes the buffer over: the connection no longer releases it.
  int before = memory_.outstanding.load();
  char* taken = heard_.recv_buffer.load();
  OnCaller([&] {
    conn_->MemDelegated();
    EXPECT_EQ(conn_->Recv(8, NET_RECV_SOME, 0), 0);
  });
  EXPECT_EQ(memory_.outstanding.load(), before + 1);
  OnCaller([&] { memory_.FreeDataBuffer(taken); });
}

// With the thread's data memory in place, a receive waiting for budget goes on as soon
// as a buffer comes back to it, not on its retry timer (the clock stands still here),
// and its next wait starts again at the first retry delay.
TEST_F(TcpConn, DelegatedReceiveOverBudgetGoesOnOnceMemoryComesBack) {
  MakeConnected(/*delegated=*/true);
  auto freeOneBuffer = [] {
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    char* b = nullptr;
    ASSERT_EQ(mem->AllocMemory(1, 1, 1 << 20, &b, 16, true, __FILE__, __LINE__), 0);
    EXPECT_EQ(mem->FreeMemory(b), 0);
  };
  OnCaller([] { ASSERT_EQ(zv_init_thread_task_memory_manager(), 0); });
  memory_.grant = false;
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(8, NET_RECV_SOME, 0); }), 0);
  caller_.Advance(20);  // two refusals: the delay has grown
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvRetryDelay()); }), 40);
  memory_.grant = true;
  OnCaller(freeOneBuffer);
  // The wake comes on a later turn of the thread.
  auto receiving = [this] { return OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvMsgId() != 0); }); };
  ASSERT_TRUE(WaitUntil([&] { return receiving() == 1; }));
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->IsCanAlloc()); }), 1);
  ASSERT_TRUE(WriteAll(peer_, "data", 4));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  EXPECT_EQ(heard_.received, "data");
  // Refused again: the wait starts over at the first delay.
  memory_.grant = false;
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(8, NET_RECV_SOME, 0); }), 0);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvRetryDelay()); }), 30);
  EXPECT_EQ(receiving(), 0);
  // Closed while it waits: it leaves the waiters, and a later free wakes nobody.
  OnCaller([this] {
    conn_->Close();
    EXPECT_EQ(zv_get_thread_task_memory_manager()->WaiterCount(), 0u);
  });
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  OnCaller(freeOneBuffer);
  OnCaller([] {});
  OnCaller([] { zv_uninit_thread_task_memory_manager(); });
}

TEST_F(TcpConn, AcceptsOnAListeningConnection) {
  Make(false);
  WYR_SOCKADDR local{};
  local.family = WYR_AF_INET;
  local.addr.v4 = htonl(INADDR_LOOPBACK);
  WYR_SOCKADDR bound{};
  ASSERT_EQ(OnConn([&](TcpConnection* c) {
              int rc = c->Listen(&local, 4, 0);
              if (rc == 0)
                rc = c->GetListenSockName(&bound);
              if (rc == 0)
                rc = c->Accept(1000);
              return rc;
            }),
            0);
  int client = BlockingConnect(ntohs(bound.port));
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([this] { return heard_.accepts.load() == 1; }));
  EXPECT_EQ(heard_.accept_rc.load(), 0);
  EXPECT_GT(heard_.accept_sock.load(), 0);
  caller_.Advance(2000);
  EXPECT_EQ(heard_.accept_timeouts.load(), 0);
  ::close(heard_.accept_sock.load());
  ::close(client);
}

TEST_F(TcpConn, AcceptTimesOutOnceAndStaysOutstanding) {
  Make(false);
  WYR_SOCKADDR local{};
  local.family = WYR_AF_INET;
  local.addr.v4 = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(OnConn([&](TcpConnection* c) {
              int rc = c->Listen(&local, 4, 0);
              return rc == 0 ? c->Accept(100) : rc;
            }),
            0);
  caller_.Advance(200);
  caller_.Advance(200);
  EXPECT_EQ(heard_.accept_timeouts.load(), 1);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->RecvMsgId() != 0); }), 1);
}

TEST_F(TcpConn, InPlaceSendReportsEveryOutcomeToItsCompletion) {
  MakeConnected();
  ShrinkSendBuffer();
  struct Done {
    std::atomic<int> calls{0};
    std::atomic<int32_t> rc{-1};
    std::atomic<const void*> data{nullptr};
  } done;
  auto completion = [](int32_t rc, const void* data, void* ctx) {
    auto* d = static_cast<Done*>(ctx);
    d->rc = rc;
    d->data = data;
    ++d->calls;
  };
  static const char kHello[] = "in place";
  ASSERT_EQ(OnConn([&](TcpConnection* c) { return c->Send(kHello, 8, completion, &done); }), 0);
  EXPECT_EQ(ReadN(peer_, 8), "in place");
  ASSERT_TRUE(WaitUntil([&] { return done.calls.load() == 1; }));
  EXPECT_EQ(done.rc.load(), 0);
  EXPECT_EQ(done.data.load(), kHello);
  EXPECT_EQ(heard_.sends.load(), 0);  // the listener is not told

  std::string big(8 << 20, 'p');
  ASSERT_EQ(OnConn([&](TcpConnection* c) {
              return c->Send(big.data(), static_cast<uint32_t>(big.size()), completion, &done);
            }),
            0);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  Close();
  ASSERT_TRUE(WaitUntil([&] { return done.calls.load() == 2; }));
  EXPECT_EQ(done.rc.load(), WYR_ERR_MSG_CANCELLED);
  EXPECT_EQ(done.data.load(), big.data());
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
}

TEST_F(TcpConn, NetworkStopReachesTheListenerOfAnOpenConnection) {
  MakeConnected();
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(16, NET_RECV_SOME, 0); }), 0);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  StopNet();
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  EXPECT_EQ(heard_.recv_rc.load(), WYR_ERR_MSG_THREAD_STOPPING);
  EXPECT_FALSE(deleted_.load());
  Close();
  EXPECT_TRUE(deleted_.load());
}

TEST_F(TcpConn, BindSkipsTakenPortsThreeApart) {
  // Two taken (listening) ports three apart, and the one three further on held for
  // Bind: a bound, not listening socket with SO_REUSEADDR (as Bind sets it) keeps other
  // sockets of the machine off that port, yet lets Bind share it.
  uint16_t first = 0;
  int taken[3] = {-1, -1, -1};
  for (int attempt = 0; attempt < 50 && first == 0; ++attempt) {
    LoopbackListener probe;
    uint16_t p = probe.port();
    probe.Close();
    if (p > 65000)
      continue;
    int fds[3] = {::socket(AF_INET, SOCK_STREAM, 0), ::socket(AF_INET, SOCK_STREAM, 0),
                  ::socket(AF_INET, SOCK_STREAM, 0)};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const int on = 1;  // also lets a port some connection just left in TIME_WAIT be used
      ok = ::setsockopt(fds[i], SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(p + 3 * i));
      ok = ok && ::bind(fds[i], reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
           (i == 2 || ::listen(fds[i], 1) == 0);
    }
    if (!ok) {
      for (int fd : fds)
        ::close(fd);
      continue;
    }
    first = p;
    for (int i = 0; i < 3; ++i)
      taken[i] = fds[i];
  }
  ASSERT_NE(first, 0);
  Make(false);
  int rc = -1;
  uint16_t after = 0;
  OnCaller([&] {
    ASSERT_EQ(conn_->Init(Loopback(), htons(listener_.port()), false, 0, ""), 0);
    TcpConnection::s_bindPortForFtpPipe = first;
    rc = conn_->Bind();
    after = TcpConnection::s_bindPortForFtpPipe;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(after, static_cast<uint16_t>(first + 9));
  WYR_SOCKADDR name{};
  ASSERT_EQ(OnConn([&](TcpConnection* c) { return c->GetSockName(&name); }), 0);
  EXPECT_EQ(ntohs(name.port), first + 6);
  for (int fd : taken)
    ::close(fd);
}

// A TLS connection has no socket of its own until it connects: Bind refuses at once
// and leaves the shared port counter where it was.
TEST_F(TcpConn, BindWithoutASocketIsRefusedAndKeepsThePortCounter) {
  Make(false);
  int rc = 0;
  uint16_t before = 0, after = 0;
  OnCaller([&] {
    ASSERT_EQ(conn_->Init(Loopback(), htons(listener_.port()), true, 0, "localhost"), 0);
    before = TcpConnection::s_bindPortForFtpPipe;
    rc = conn_->Bind();
    after = TcpConnection::s_bindPortForFtpPipe;
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(after, before);
}

TEST_F(TcpConn, TlsInitRefusesIPv6) {
  Make(false);
  WYR_IPADDR v6;
  uint8_t bytes[16] = {};
  bytes[15] = 1;
  ASSERT_EQ(v6.SetIPv6(bytes), 0);
  EXPECT_EQ(OnConn([&](TcpConnection* c) { return c->Init(v6, htons(443), true, 0, "localhost"); }), WYR_ERR_TLS_IPV6);
}

class TcpConnTls : public TcpConn {
 protected:
  void BeforeNetStart() override {
    net_test::MakeCert(&ca_, "Fetchwell Test CA", nullptr, nullptr);
    net_test::MakeCert(&leaf_, "localhost", &ca_, "DNS:localhost");
    zv_net_set_tls_extra_ca_file(pem_.WriteCert("ca.pem", ca_.cert));
  }
  void TearDown() override {
    TcpConn::TearDown();
    zv_net_set_tls_extra_ca_file("");
  }
  // Connects a new connection to server as "localhost" and has it send "ping" with a
  // receive for the echo outstanding.
  void PingOverTls(net_test::TlsServer& server) {
    Make(false);
    ASSERT_EQ(OnConn([&](TcpConnection* c) {
                int rc = c->Init(Loopback(), htons(server.port()), true, 0, "localhost");
                return rc == 0 ? c->Connect(5000) : rc;
              }),
              0);
    ASSERT_TRUE(WaitUntil([this] { return heard_.connects.load() == 1; }));
    ASSERT_EQ(heard_.connect_rc.load(), 0);
    ASSERT_EQ(OnConn([](TcpConnection* c) {
                int rc = c->Recv(4, NET_RECV_ALL, 5000);
                return rc == 0 ? c->Send("ping", 4, 5000) : rc;
              }),
              0);
  }
  net_test::PemDir pem_;
  net_test::KeyCert ca_, leaf_;
};

TEST_F(TcpConnTls, EchoesOverTlsAndChecksTheServerName) {
  net_test::TlsServer server(leaf_);
  ASSERT_NO_FATAL_FAILURE(PingOverTls(server));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1; }));
  EXPECT_EQ(heard_.recv_rc.load(), 0);
  EXPECT_EQ(heard_.received, "ping");
}

TEST_F(TcpConnTls, WrongServerNameFailsTheHandshake) {
  net_test::TlsServer server(leaf_);
  Make(false);
  ASSERT_EQ(OnConn([&](TcpConnection* c) {
              int rc = c->Init(Loopback(), htons(server.port()), true, 0, "other.test");
              return rc == 0 ? c->Connect(5000) : rc;
            }),
            0);
  ASSERT_TRUE(WaitUntil([this] { return heard_.connects.load() == 1; }));
  EXPECT_EQ(heard_.connect_rc.load(), WYR_ERR_TLS_WRONG_HOST);
}

}  // namespace

namespace {

// A peer that accepts and never answers the TLS client's hello: the connect stays
// outstanding, so its time-out has something to time.
TEST_F(TcpConnTls, ConnectTimeOutFiresOnceAndLeavesTheConnectOutstandingUntilClose) {
  Make(false);
  ASSERT_EQ(OnConn([&](TcpConnection* c) {
              int rc = c->Init(Loopback(), htons(listener_.port()), true, 0, "localhost");
              return rc == 0 ? c->Connect(300) : rc;
            }),
            0);
  peer_ = listener_.Accept();
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  caller_.Advance(290);
  EXPECT_EQ(heard_.connect_timeouts.load(), 0);
  caller_.Advance(20);
  EXPECT_EQ(heard_.connect_timeouts.load(), 1);
  caller_.Advance(1000);
  EXPECT_EQ(heard_.connect_timeouts.load(), 1);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->SendMsgId() != 0); }), 1);
  EXPECT_EQ(heard_.connects.load(), 0);
  Close();
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  EXPECT_EQ(heard_.connects.load(), 0);
}

}  // namespace

namespace {

// A second connection that takes over what the first one detached, as the keep-alive
// pool hands a socket from one pipe's connection to the next.
class TcpConnAdopt : public TcpConnTls {
 protected:
  void TearDown() override {
    OnCaller([this] {
      if (second_ != nullptr && !second_deleted_)
        second_->Close();
    });
    ASSERT_TRUE(WaitUntil([this] { return second_ == nullptr || second_deleted_.load(); }));
    TcpConnTls::TearDown();
  }
  // Detaches the first connection's open connection, closes the first one and hands
  // what it gave to a new second one.
  void MoveToSecond() {
    int rc = -1;
    OnCaller([&] {
      int sock = -1;
      BIO* tls = nullptr;
      ASSERT_TRUE(conn_->Detach(&sock, &tls));
      const bool was_tls = conn_->IsTls();
      const WYR_IPADDR addr = conn_->Address();
      const uint16_t port = conn_->PortNet();
      conn_->Close();
      second_ = new ProbeConnection(&second_listener_, &memory_, &memory_, false, &second_deleted_);
      rc = second_->Adopt(addr, port, was_tls, sock, tls, "localhost");
    });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  }

  Heard second_heard_;
  Listener second_listener_{&second_heard_};
  TcpConnection* second_ = nullptr;
  std::atomic<bool> second_deleted_{false};
};

TEST_F(TcpConnAdopt, PlainSocketMovesToASecondConnectionAndItsCloseClosesIt) {
  MakeConnected();
  MoveToSecond();
  // The first connection's close left the socket open: the peer still talks to it.
  int rc = -1;
  OnCaller([&] { rc = second_->Send("again", 5, 5000); });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ReadN(peer_, 5), "again");
  OnCaller([&] { rc = second_->Recv(3, NET_RECV_ALL, 5000); });
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(WriteAll(peer_, "yes", 3));
  ASSERT_TRUE(WaitUntil([this] { return second_heard_.recvs.load() == 1; }));
  EXPECT_EQ(second_heard_.received, "yes");
  EXPECT_EQ(heard_.sends.load(), 0);
  OnCaller([&] { second_->Close(); });
  ASSERT_TRUE(WaitUntil([this] { return second_deleted_.load(); }));
  char byte = 0;
  EXPECT_EQ(::recv(peer_, &byte, 1, 0), 0) << "the adopting connection closes the socket";
}

TEST_F(TcpConnAdopt, DetachNeedsAnOpenConnectionWithNothingOutstanding) {
  Make(false);
  int sock = -2;
  EXPECT_EQ(OnConn([&](TcpConnection* c) { return static_cast<int>(c->Detach(&sock, nullptr)); }), 0);
  EXPECT_EQ(sock, -2);
  OnCaller([this] { conn_->Close(); });
  ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
  deleted_ = false;
  MakeConnected();
  ASSERT_EQ(OnConn([](TcpConnection* c) { return c->Recv(1, NET_RECV_SOME, 5000); }), 0);
  EXPECT_EQ(OnConn([&](TcpConnection* c) { return static_cast<int>(c->Detach(&sock, nullptr)); }), 0)
      << "a receive is outstanding on the socket";
  // Adopting needs a fresh connection and something to adopt.
  EXPECT_EQ(OnConn([](TcpConnection* c) { return c->Adopt(Loopback(), htons(1), false, 5, nullptr, ""); }),
            WYR_ERR_ALREADY_EXISTS);
  int rc = -1;
  OnCaller([&] {
    second_ = new ProbeConnection(&second_listener_, &memory_, &memory_, false, &second_deleted_);
    rc = second_->Adopt(Loopback(), htons(1), false, -1, nullptr, "");
    if (rc == WYR_ERR_INVALID_ARG)
      rc = second_->Adopt(Loopback(), htons(1), true, 5, nullptr, "");
  });
  EXPECT_EQ(rc, WYR_ERR_INVALID_ARG);
}

TEST_F(TcpConnAdopt, TlsSessionMovesToASecondConnection) {
  net_test::TlsServer server(leaf_);
  ASSERT_NO_FATAL_FAILURE(PingOverTls(server));
  ASSERT_TRUE(WaitUntil([this] { return heard_.recvs.load() == 1 && heard_.sends.load() == 1; }));
  MoveToSecond();
  // The same TLS session goes on: no second handshake, the echo answers.
  int rc = -1;
  OnCaller([&] {
    rc = second_->Recv(4, NET_RECV_ALL, 5000);
    if (rc == 0)
      rc = second_->Send("pong", 4, 5000);
  });
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(WaitUntil([this] { return second_heard_.recvs.load() == 1; }));
  EXPECT_EQ(second_heard_.recv_rc.load(), 0);
  EXPECT_EQ(second_heard_.received, "pong");
  EXPECT_EQ(second_heard_.connects.load(), 0);
  EXPECT_EQ(server.handshakes.load(), 1);
}

// TLS started on a connection that is already connected in plain mode, as FTP's
// AUTH TLS and its data connections do.
class TcpConnStartTls : public TcpConnTls {
 protected:
  // Connects conn_ in plain mode to port, then starts TLS with resume; the
  // handshake's result.
  int32_t ConnectThenStartTls(uint16_t port, const std::string& name, SSL_SESSION* resume, int group = 0) {
    Make(false);
    int rc = OnConn([&](TcpConnection* c) {
      int r = c->Init(Loopback(), htons(port), false, 0, "");
      return r == 0 ? c->Connect(5000) : r;
    });
    if (rc != 0 || !WaitUntil([this] { return heard_.connects.load() == 1; }) || heard_.connect_rc.load() != 0)
      return -100;
    rc = OnConn([&](TcpConnection* c) { return c->StartTls(name, resume, 5000, group); });
    if (rc != 0)
      return rc;
    if (!WaitUntil([this] { return heard_.connects.load() == 2; }))
      return -101;
    return heard_.connect_rc.load();
  }
  // Echoes one word over the connection; true when it came back.
  bool Echo() {
    int before = heard_.recvs.load();
    if (OnConn([](TcpConnection* c) {
          int rc = c->Recv(4, NET_RECV_ALL, 5000);
          return rc == 0 ? c->Send("ping", 4, 5000) : rc;
        }) != 0)
      return false;
    if (!WaitUntil([&] { return heard_.recvs.load() == before + 1; }))
      return false;
    std::lock_guard<std::mutex> lk(heard_.m);
    return heard_.recv_rc.load() == 0 && heard_.received == "ping";
  }
  // Closes conn_ and starts over with a fresh one.
  void Reset() {
    Close();
    ASSERT_TRUE(WaitUntil([this] { return deleted_.load(); }));
    conn_ = nullptr;
    deleted_ = false;
    heard_.connects = 0;
    heard_.recvs = 0;
  }
};

TEST_F(TcpConnStartTls, UpgradesAPlainConnectionAndResumesItsSessionOnTheNext) {
  net_test::TlsServer server(leaf_);
  ASSERT_EQ(ConnectThenStartTls(server.port(), "localhost", nullptr), 0);
  EXPECT_TRUE(OnConn([](TcpConnection* c) { return static_cast<int>(c->IsTls()); }));
  // Reading after the handshake also takes in the session tickets of TLS 1.3.
  ASSERT_TRUE(Echo());
  SSL_SESSION* session = nullptr;
  bool reused = true;
  OnCaller([&] {
    session = conn_->GetTlsSession();
    reused = conn_->IsTlsSessionReused();
  });
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(reused);
  Reset();

  ASSERT_EQ(ConnectThenStartTls(server.port(), "localhost", session), 0);
  ASSERT_TRUE(Echo());
  OnCaller([&] { reused = conn_->IsTlsSessionReused(); });
  EXPECT_TRUE(reused);
  EXPECT_EQ(server.handshakes.load(), 2);
  zv_ssl_session_free(session);
}

// The group a server settled on, the only one the next connection to it offers: its
// key share goes in the first hello, so a server that takes only that group does not
// ask for a second one. A server that takes none of what is offered refuses the
// handshake; the machine's list (no group named) works with either.
struct GroupCase {
  const char* name;
  const char* server_groups;  // null: the library's (the machine's list)
  int offered;                // the one group the second connection offers; 0 the machine's list,
                              // kSettled the group the first handshake settled on
  int second_hellos;          // the client hellos of the second handshake; 0: it fails
  int settled;                // the group the first handshake settles on; 0 whatever the machine's lists agree on
};
constexpr int kSettled = -1;
const GroupCase kGroupCases[] = {
    {"p256_server_asked_again_with_the_list", "P-256", 0, 2, NID_X9_62_prime256v1},
    {"p256_server_with_its_group_alone", "P-256", NID_X9_62_prime256v1, 1, NID_X9_62_prime256v1},
    {"p256_server_refuses_another_group_alone", "P-256", NID_secp384r1, 0, NID_X9_62_prime256v1},
    {"default_server_with_its_group_alone", nullptr, kSettled, 1, 0},
};
class TcpConnTlsGroup : public TcpConnStartTls, public ::testing::WithParamInterface<GroupCase> {};
TEST_P(TcpConnTlsGroup, TheNextHandshakeOffersOnlyTheSettledGroup) {
  const GroupCase& c = GetParam();
  net_test::TlsServer server(leaf_, false, c.server_groups);
  ASSERT_EQ(ConnectThenStartTls(server.port(), "localhost", nullptr), 0);
  ASSERT_TRUE(Echo());
  int group = 0;
  SSL_SESSION* session = nullptr;
  OnCaller([&] {
    group = conn_->TlsGroup();
    session = conn_->GetTlsSession();
  });
  if (c.settled != 0) {
    EXPECT_EQ(group, c.settled);
  }
  EXPECT_NE(group, 0);
  const int settled = group;
  const int first_hellos = server.client_hellos.load();
  EXPECT_EQ(first_hellos, c.server_groups != nullptr ? 2 : 1);
  Reset();

  const int rc = ConnectThenStartTls(server.port(), "localhost", session, c.offered == kSettled ? settled : c.offered);
  if (c.second_hellos == 0) {
    EXPECT_EQ(rc, WYR_ERR_TLS_HANDSHAKE);
  } else {
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(Echo());
    bool reused = false;
    OnCaller([&] {
      group = conn_->TlsGroup();
      reused = conn_->IsTlsSessionReused();
    });
    EXPECT_EQ(group, settled);
    EXPECT_TRUE(reused);
    EXPECT_EQ(server.client_hellos.load() - first_hellos, c.second_hellos);
  }
  zv_ssl_session_free(session);
}
INSTANTIATE_TEST_SUITE_P(All, TcpConnTlsGroup, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpConnStartTls, AWrongServerNameFailsTheHandshake) {
  net_test::TlsServer server(leaf_);
  EXPECT_EQ(ConnectThenStartTls(server.port(), "other.test", nullptr), WYR_ERR_TLS_WRONG_HOST);
}

TEST_F(TcpConnStartTls, IsRefusedWithoutASocketOrWhileAReceiveIsOutstanding) {
  Make(false);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return c->StartTls("localhost", nullptr, 5000); }), WYR_ERR_INVALID_ARG);
  Reset();
  MakeConnected();
  EXPECT_EQ(OnConn([](TcpConnection* c) {
              int rc = c->Recv(4, NET_RECV_ALL, 5000);
              return rc == 0 ? c->StartTls("localhost", nullptr, 5000) : rc;
            }),
            WYR_ERR_NET_BUSY);
  EXPECT_EQ(OnConn([](TcpConnection* c) { return static_cast<int>(c->IsTls()); }), 0);
}

}  // namespace
