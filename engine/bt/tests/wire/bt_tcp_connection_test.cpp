#include "engine/bt/wire/BTTCPConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/bt/bt_errno.h"
#include "net_test_util.h"

namespace {

using net_test::LoopbackListener;
using net_test::ReadN;
using net_test::WaitUntil;
using net_test::WriteAll;

// What the connection reported, in order, as text lines; any thread reads.
struct Journal {
  std::mutex m;
  std::vector<std::string> lines;
  std::string received;
  std::atomic<int> count{0};
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lk(m);
    lines.push_back(s);
    ++count;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lk(m);
    return lines;
  }
  std::string Received() {
    std::lock_guard<std::mutex> lk(m);
    return received;
  }
};

class Session : public BT::BTConnectionEvent {
 public:
  explicit Session(Journal* j) : j_(j) {}
  void OnConnect(int32_t result) override { j_->Add("connect " + std::to_string(result)); }
  void OnReceive(int32_t result, const uint8_t* data, uint32_t count) override {
    if (result == 0) {
      std::lock_guard<std::mutex> lk(j_->m);
      j_->received.append(reinterpret_cast<const char*>(data), count);
      return;
    }
    j_->Add("receive " + std::to_string(result));
  }
  static void OnSent(BT::BTConnection*, int32_t result, const uint8_t*, void* user, void* extra) {
    auto* j = static_cast<Journal*>(user);
    j->Add("sent " + std::to_string(reinterpret_cast<uintptr_t>(extra)) + " " + std::to_string(result));
  }

 private:
  Journal* j_;
};

// A connection that notes its deletion in the journal.
class Probe : public BT::BTTCPConnection {
 public:
  Probe(const BT::ConnectionContext& c, BT::BTConnectionEvent* e, Journal* j) : BTTCPConnection(c, e), j_(j) {}

 protected:
  ~Probe() override { j_->Add("deleted"); }

 private:
  Journal* j_;
};

class BtTcpConnection : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void TearDown() override {
    if (conn_ != nullptr && !Deleted()) {
      OnCaller([this] {
        conn_->Close();
        conn_->Destroy();
      });
      ASSERT_TRUE(WaitUntil([this] { return Deleted(); }, 60));
    }
    if (peer_ >= 0)
      ::close(peer_);
    NetFixture::TearDown();
  }
  bool Deleted() {
    for (const auto& l : journal_.Lines())
      if (l == "deleted")
        return true;
    return false;
  }
  BT::ConnectionContext Context(uint16_t port) {
    BT::ConnectionContext c;
    c.address.SetIPv4(htonl(INADDR_LOOPBACK));
    c.port = htons(port);
    return c;
  }
  void Connect() {
    OnCaller([this] {
      conn_ = new Probe(Context(listener_.port()), &session_, &journal_);
      EXPECT_EQ(conn_->Connect(), 0);
    });
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(WaitUntil([this] { return journal_.count.load() >= 1; }, 60));
    ASSERT_EQ(journal_.Lines()[0], "connect 0");
  }
  // Queues n sends of the bytes, tagged 1..n. The bytes are sent in place, so the
  // fixture keeps them until the end of the test.
  void SendN(const std::string& bytes, int n) {
    kept_.push_back(std::make_unique<std::string>(bytes));
    const std::string& data = *kept_.back();
    OnCaller([&] {
      for (int i = 1; i <= n; ++i)
        EXPECT_EQ(conn_->Send(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                              &Session::OnSent, &journal_, reinterpret_cast<void*>(static_cast<uintptr_t>(i))),
                  0);
    });
  }
  // A send far larger than both socket buffers: it stays on the wire until the peer reads.
  std::string Big() {
    int small = 32 * 1024;
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    return std::string(32 << 20, 'x');
  }
  void ResetPeer() {
    linger l{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(peer_);
    peer_ = -1;
  }

  LoopbackListener listener_;
  std::vector<std::unique_ptr<std::string>> kept_;
  Journal journal_;
  Session session_{&journal_};
  Probe* conn_ = nullptr;
  int peer_ = -1;
};

TEST_F(BtTcpConnection, SendsCompleteOnceInOrderAndReceivedBlocksArrive) {
  Connect();
  SendN("abc", 3);
  EXPECT_EQ(ReadN(peer_, 9), "abcabcabc");
  ASSERT_TRUE(WaitUntil([this] { return journal_.count.load() >= 4; }, 60));
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"connect 0", "sent 1 0", "sent 2 0", "sent 3 0"}));
  // Blocks larger than the receive buffer come in several receives, all of them.
  std::string payload(100000, '\0');
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(i * 31 + 7);
  ASSERT_TRUE(WriteAll(peer_, payload.data(), payload.size()));
  ASSERT_TRUE(WaitUntil([&] { return journal_.Received().size() == payload.size(); }, 60));
  EXPECT_EQ(journal_.Received(), payload);
  // The peer's close ends the receiving with a code.
  ::close(peer_);
  peer_ = -1;
  ASSERT_TRUE(WaitUntil([this] { return journal_.count.load() >= 5; }, 60));
  EXPECT_EQ(journal_.Lines().back(), "receive " + std::to_string(WYR_ERR_PEER_CLOSED));
  // Down now: a send completes at once with 119236.
  SendN("z", 1);
  EXPECT_EQ(journal_.Lines().back(), "sent 1 " + std::to_string(BT_ERR_NOT_CONNECTED));
}

TEST_F(BtTcpConnection, ThreeSendsQueuedWhenThePeerResetsAllCompleteWithTheFailureInOrder) {
  Connect();
  SendN(Big(), 3);
  ResetPeer();
  ASSERT_TRUE(WaitUntil([this] { return journal_.count.load() >= 5; }, 60));
  const auto lines = journal_.Lines();
  ASSERT_GE(lines.size(), 5u);
  // The receive and the first send fail in either order; the sends themselves in order.
  std::vector<std::string> sends;
  for (const auto& l : lines)
    if (l.rfind("sent ", 0) == 0)
      sends.push_back(l);
  ASSERT_EQ(sends.size(), 3u);
  const std::string code = sends[0].substr(7);
  EXPECT_NE(code, "0");
  EXPECT_EQ(sends[0], "sent 1 " + code);
  EXPECT_EQ(sends[1], "sent 2 " + code);
  EXPECT_EQ(sends[2], "sent 3 " + code);
}

TEST_F(BtTcpConnection, CloseCompletesTheQueuedSendsAndDestroyWaitsForTheLast) {
  Connect();
  const size_t big = Big().size();
  SendN(Big(), 2);
  // Destroy alone with a send on the wire: the object stays until that send is done.
  OnCaller([this] { conn_->Destroy(); });
  EXPECT_FALSE(Deleted());
  ASSERT_EQ(ReadN(peer_, 2 * big).size(), 2 * big);
  ASSERT_TRUE(WaitUntil([this] { return Deleted(); }, 60));
  const auto lines = journal_.Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"connect 0", "sent 1 0", "sent 2 0", "deleted"}));
  conn_ = nullptr;
}

TEST_F(BtTcpConnection, CloseWithSendsOnTheWireCompletesEachOnceBeforeTheDelete) {
  Connect();
  SendN(Big(), 3);
  OnCaller([this] {
    conn_->Close();
    conn_->Destroy();
  });
  ASSERT_TRUE(WaitUntil([this] { return Deleted(); }, 60));
  const std::string cancelled = std::to_string(WYR_ERR_MSG_CANCELLED);
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"connect 0", "sent 1 " + cancelled, "sent 2 " + cancelled,
                                                        "sent 3 " + cancelled, "deleted"}));
  conn_ = nullptr;
}

TEST_F(BtTcpConnection, ARefusedConnectIsReportedAndNothingElse) {
  net_test::RefusingPort refusing;
  OnCaller([&] {
    conn_ = new Probe(Context(refusing.port()), &session_, &journal_);
    EXPECT_EQ(conn_->Connect(), 0);
  });
  ASSERT_TRUE(WaitUntil([this] { return journal_.count.load() >= 1; }, 60));
  EXPECT_EQ(journal_.Lines()[0], "connect " + std::to_string(WYR_ERR_CONN_REFUSED));
  SendN("a", 1);
  EXPECT_EQ(journal_.Lines().back(), "sent 1 " + std::to_string(BT_ERR_NOT_CONNECTED));
  // Destroy with nothing queued deletes at once.
  OnCaller([this] { conn_->Destroy(); });
  EXPECT_TRUE(Deleted());
  conn_ = nullptr;
}

}  // namespace
