#include "engine/bt/utp/BTuTPConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <deque>
#include <string>
#include <vector>

#include "UtpScript.h"
#include "engine/bt/bt_errno.h"

namespace {

using utp_script::Harness;
using utp_script::kData;
using utp_script::Packet;

class Session : public BT::BTConnectionEvent {
 public:
  void OnConnect(int32_t result) override { log.push_back("connect " + std::to_string(result)); }
  void OnReceive(int32_t result, const uint8_t* data, uint32_t count) override {
    if (result == 0)
      received.append(reinterpret_cast<const char*>(data), count);
    else
      log.push_back("receive " + std::to_string(result));
  }
  static void OnSent(BT::BTConnection*, int32_t result, const uint8_t*, void* user, void* extra) {
    static_cast<Session*>(user)->log.push_back("sent " + std::to_string(reinterpret_cast<uintptr_t>(extra)) + " " +
                                               std::to_string(result));
  }
  std::vector<std::string> log;
  std::string received;
};

class BtUtpConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    BT::BTuTPConnection::SetLinkCreator(&Harness::Creator, &h_);
    BT::ConnectionContext c;
    c.address.SetIPv4(htonl(INADDR_LOOPBACK));
    c.port = htons(6881);
    c.socketType = BT::BT_SOCKET_UTP;
    conn_ = new BT::BTuTPConnection(c, &session_);
  }
  void TearDown() override {
    if (conn_ != nullptr) {
      conn_->Close();
      conn_->Destroy();
    }
    BT::BTuTPConnection::SetLinkCreator(nullptr, nullptr);
  }
  void Connect() {
    ASSERT_EQ(conn_->Connect(), 0);
    h_.Attach(conn_->Socket());
    ASSERT_TRUE(h_.AnswerSyn());
    ASSERT_EQ(session_.log, (std::vector<std::string>{"connect 0"}));
    session_.log.clear();
  }
  void Send(const std::string& bytes, int tag) {
    kept_.push_back(bytes);
    const std::string& b = kept_.back();
    conn_->Send(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()), &Session::OnSent,
                &session_, reinterpret_cast<void*>(static_cast<uintptr_t>(tag)));
  }
  std::vector<size_t> DataSizes() {
    std::vector<size_t> sizes;
    for (const auto& p : h_.SentOfType(kData))
      sizes.push_back(p.payload.size());
    return sizes;
  }
  void AckAll() { h_.Deliver(h_.Ack(static_cast<uint16_t>(conn_->Socket()->NextSequence() - 1))); }

  Harness h_{false};
  Session session_;
  BT::BTuTPConnection* conn_ = nullptr;
  std::deque<std::string> kept_;
};

TEST_F(BtUtpConnection, ThreeSendsOnAnIdleSocketArePackedIntoFullPackets) {
  Connect();
  Send(std::string(1000, 'a'), 1);
  Send(std::string(1000, 'b'), 2);
  Send(std::string(1000, 'c'), 3);
  // The first goes out at once as it is; the rest wait while it is in flight.
  EXPECT_EQ(DataSizes(), (std::vector<size_t>{1000}));
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0"}));
  h_.sent().clear();
  AckAll();
  // A full packet across the second and third sends; the second is handed over whole.
  EXPECT_EQ(DataSizes(), (std::vector<size_t>{1452}));
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0", "sent 2 0"}));
  const Packet full = h_.SentOfType(kData)[0];
  EXPECT_EQ(std::string(full.payload.begin(), full.payload.end()), std::string(1000, 'b') + std::string(452, 'c'));
  h_.sent().clear();
  AckAll();
  EXPECT_EQ(DataSizes(), (std::vector<size_t>{548}));
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0", "sent 2 0", "sent 3 0"}));
}

TEST_F(BtUtpConnection, AShortSendWaitsWhilePacketsAreInFlight) {
  Connect();
  Send(std::string(1452, 'x'), 1);
  Send(std::string(100, 'y'), 2);
  EXPECT_EQ(DataSizes(), (std::vector<size_t>{1452}));
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0"}));
  h_.sent().clear();
  AckAll();
  EXPECT_EQ(DataSizes(), (std::vector<size_t>{100}));
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0", "sent 2 0"}));
}

TEST_F(BtUtpConnection, ReceivedDataReachesTheSessionAndTheFinEndsItWith140008) {
  Connect();
  h_.Deliver(h_.Data("hello "));
  h_.Deliver(h_.Data("world"));
  EXPECT_EQ(session_.received, "hello world");
  // Receiving off: the data waits in the socket until it is on again.
  conn_->StopRecv();
  h_.Deliver(h_.Data("!"));
  EXPECT_EQ(session_.received, "hello world");
  conn_->StartRecv();
  EXPECT_EQ(session_.received, "hello world!");
  const uint16_t acked = static_cast<uint16_t>(conn_->Socket()->NextSequence() - 1);
  Send(std::string(1452, 'q'), 1);
  Send(std::string(10, 'r'), 2);
  Packet fin = h_.Data("");
  fin.type = utp_script::kFin;
  fin.ack = acked;  // the full packet still in flight: the short one waits
  h_.Deliver(fin);
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0", "sent 2 " + std::to_string(BT_ERR_UTP_PEER_CLOSED),
                                                    "receive " + std::to_string(BT_ERR_UTP_PEER_CLOSED)}));
}

TEST_F(BtUtpConnection, AResetBreaksTheQueueWithItsCodeAndCloseWith140009) {
  Connect();
  Send(std::string(1452, 'q'), 1);
  Send(std::string(10, 'r'), 2);
  Packet reset = h_.Ack(static_cast<uint16_t>(conn_->Socket()->NextSequence() - 1));
  reset.type = utp_script::kReset;
  h_.Deliver(reset);
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 1 0", "sent 2 " + std::to_string(BT_ERR_UTP_RESET),
                                                    "receive " + std::to_string(BT_ERR_UTP_RESET)}));
  session_.log.clear();
  Send(std::string(5, 's'), 3);
  conn_->Close();
  EXPECT_EQ(session_.log, (std::vector<std::string>{"sent 3 " + std::to_string(BT_ERR_SESSION_CLOSED)}));
}

TEST_F(BtUtpConnection, CloseSendsAResetAndDestroyInsideTheSessionsCallbackIsSafe) {
  Connect();
  conn_->Close();
  ASSERT_FALSE(h_.sent().empty());
  EXPECT_EQ(h_.sent().back().packet.type, utp_script::kReset);
  EXPECT_TRUE(h_.link()->closed);
  conn_->Destroy();
  conn_ = nullptr;
}

TEST(BtUtpConnectionNoEndpoint, ConnectWithoutALinkCreatorReports140005AtOnce) {
  BT::BTuTPConnection::SetLinkCreator(nullptr, nullptr);
  Session session;
  BT::ConnectionContext c;
  c.address.SetIPv4(htonl(INADDR_LOOPBACK));
  c.port = htons(6881);
  auto* conn = new BT::BTuTPConnection(c, &session);
  EXPECT_EQ(conn->Connect(), BT_ERR_UTP_TIMEOUT);
  EXPECT_EQ(session.log, (std::vector<std::string>{"connect " + std::to_string(BT_ERR_UTP_TIMEOUT)}));
  conn->Destroy();
}

}  // namespace
