#include <openssl/bio.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>

#include "net_tls_util.h"
#include "runtime/net/zv_net_reactor.h"

namespace {

using net_test::Answer;
using net_test::KeyCert;
using net_test::Recorder;
using net_test::TlsServer;

// A CA the client contexts trust through the extra CA file, one they do not, and
// leaf certificates of both.
struct Certs {
  KeyCert ca, other_ca, leaf, leaf_dns_only, untrusted_leaf;
  Certs() {
    net_test::MakeCert(&ca, "Fetchwell Test CA", nullptr, nullptr);
    net_test::MakeCert(&other_ca, "Somebody Else CA", nullptr, nullptr);
    net_test::MakeCert(&leaf, "localhost", &ca, "DNS:localhost,IP:127.0.0.1");
    net_test::MakeCert(&leaf_dns_only, "localhost", &ca, "DNS:localhost");
    net_test::MakeCert(&untrusted_leaf, "localhost", &other_ca, "DNS:localhost,IP:127.0.0.1");
  }
};

class NetTls : public net_test::NetFixture {
 protected:
  void BeforeNetStart() override {
    certs_ = std::make_unique<Certs>();
    zv_net_set_tls_extra_ca_file(pem_.WriteCert("ca.pem", certs_->ca.cert));
  }
  void TearDown() override {
    OnCaller([this] {
      for (BIO* b : bios_)
        zv_free_ssl(b);
    });
    NetFixture::TearDown();
    zv_net_set_tls_extra_ca_file("");
  }
  BIO* NewConnection() {
    BIO* bio = nullptr;
    OnCaller([&] { EXPECT_EQ(zv_socket_ssl(&bio, false), 0); });
    if (bio != nullptr)
      bios_.push_back(bio);
    return bio;
  }
  // Connects by name (null: by the address text) and waits for the answer; a
  // refused request gives its code with tag -1.
  Answer Connect(BIO* bio, uint16_t port, const char* name, bool by_text = false) {
    int tag = next_tag_++;
    int rc = 0;
    OnCaller([&] {
      uint64_t id = 0;
      if (by_text)
        rc = zv_asyn_connect_ssl(bio, "127.0.0.1", port, Recorder::OnAnswer, rec_.User(tag, 0), &id);
      else
        rc = zv_asyn_connect_ssl1(bio, htonl(INADDR_LOOPBACK), htons(port), name, Recorder::OnAnswer,
                                  rec_.User(tag, 0), &id);
    });
    if (rc != 0) {
      Answer a;
      a.tag = -1;
      a.rc = rc;
      return a;
    }
    return rec_.WaitFor(tag);
  }

  net_test::PemDir pem_;
  std::unique_ptr<Certs> certs_;
  std::vector<BIO*> bios_;
};

enum LeafKind { kGood, kDnsOnly, kUntrusted, kNotTls };

struct TlsCase {
  const char* name;
  LeafKind leaf;
  const char* server_name;  // null with by_text: connect by the address text
  bool by_text;
  int rc;
};

const TlsCase kTlsCases[] = {
    {"RightHost", kGood, "localhost", false, 0},
    {"WrongHost", kGood, "wrong.test", false, WYR_ERR_TLS_WRONG_HOST},
    {"Untrusted", kUntrusted, "localhost", false, WYR_ERR_TLS_UNTRUSTED},
    {"IpLiteralByText", kGood, nullptr, true, 0},
    {"IpLiteralAsName", kGood, "127.0.0.1", false, 0},
    {"IpNotInCertificate", kDnsOnly, nullptr, true, WYR_ERR_TLS_WRONG_HOST},
    {"OtherIpLiteral", kGood, "127.0.0.2", false, WYR_ERR_TLS_WRONG_HOST},
    {"NothingToCheckAgainst", kGood, nullptr, false, WYR_ERR_INVALID_ARG},
    {"EmptyName", kGood, "", false, WYR_ERR_INVALID_ARG},
    {"ServerSpeaksNoTls", kNotTls, "localhost", false, WYR_ERR_TLS_HANDSHAKE},
};

class NetTlsVerify : public NetTls, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(NetTlsVerify, ChecksChainAndIdentity) {
  const TlsCase& c = GetParam();
  const KeyCert& leaf = c.leaf == kDnsOnly ? certs_->leaf_dns_only
                        : c.leaf == kUntrusted ? certs_->untrusted_leaf
                                               : certs_->leaf;
  TlsServer server(leaf, c.leaf == kNotTls);
  BIO* bio = NewConnection();
  ASSERT_NE(bio, nullptr);
  Answer a = Connect(bio, server.port(), c.server_name, c.by_text);
  EXPECT_EQ(a.rc, c.rc) << "detail " << a.detail;
  if (c.rc == WYR_ERR_INVALID_ARG) {
    EXPECT_EQ(a.tag, -1);  // refused: no callback
  } else {
    EXPECT_TRUE(a.on_caller);
    if (c.rc == 0) {
      EXPECT_GT(a.sock, 0);
      // The server finishes its side just after the client.
      ASSERT_TRUE(net_test::WaitUntil([&] { return server.handshakes.load() == 1; }));
      // Host names go out as the server name; addresses never do.
      bool is_name = c.server_name != nullptr && std::string(c.server_name).find_first_not_of("0123456789.") !=
                                                      std::string::npos;
      EXPECT_EQ(server.sni(), is_name ? std::string(c.server_name) : std::string());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, NetTlsVerify, ::testing::ValuesIn(kTlsCases),
                         [](const ::testing::TestParamInfo<TlsCase>& i) { return std::string(i.param.name); });

TEST_F(NetTls, SendsReceivesAndSeesThePeerClose) {
  TlsServer server(certs_->leaf);
  BIO* bio = NewConnection();
  ASSERT_EQ(Connect(bio, server.port(), "localhost").rc, 0);
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i % 251);
  std::string back(big.size(), '\0');
  OnCaller([&] {
    uint64_t id = 1;
    ASSERT_EQ(zv_asyn_recv_ssl(bio, back.data(), static_cast<uint32_t>(back.size()), Recorder::OnAnswer,
                               rec_.User(1, 3), &id, NET_RECV_ALL),
              0);
    ASSERT_EQ(zv_asyn_send_ssl(bio, big.data(), static_cast<uint32_t>(big.size()), Recorder::OnAnswer,
                               rec_.User(2, 2), &id),
              0);
  });
  Answer sent = rec_.WaitFor(2);
  Answer got = rec_.WaitFor(1);
  EXPECT_EQ(sent.rc, 0);
  EXPECT_EQ(sent.done, big.size());
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.done, big.size());
  EXPECT_TRUE(back == big);

  TlsServer closing(certs_->leaf);
  closing.close_after_handshake = true;
  BIO* second = NewConnection();
  ASSERT_EQ(Connect(second, closing.port(), "localhost").rc, 0);
  char buf[16];
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv_ssl(second, buf, sizeof(buf), Recorder::OnAnswer, rec_.User(3, 3), &id, NET_RECV_SOME),
              0);
  });
  Answer closed = rec_.WaitFor(3);
  EXPECT_EQ(closed.rc, WYR_ERR_PEER_CLOSED);
  EXPECT_EQ(closed.done, 0u);
}

// A read of what has come takes every record that is in, not one (16 KiB at most) a
// read: four echoed records wait in the socket, and one read takes more than one.
TEST_F(NetTls, AReadOfWhatHasComeTakesEveryRecordThatIsIn) {
  TlsServer server(certs_->leaf);
  BIO* bio = NewConnection();
  ASSERT_EQ(Connect(bio, server.port(), "localhost").rc, 0);
  int fd = -1;
  OnCaller([&] { BIO_get_fd(bio, &fd); });
  ASSERT_GT(fd, 0);
  constexpr size_t kRecord = 16384;
  std::string sent(4 * kRecord, '\0');
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i % 253);
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_send_ssl(bio, sent.data(), static_cast<uint32_t>(sent.size()), Recorder::OnAnswer,
                               rec_.User(1, 2), &id),
              0);
  });
  ASSERT_EQ(rec_.WaitFor(1).rc, 0);
  // The echo is in the socket: its bytes, and at least the records' framing.
  ASSERT_TRUE(net_test::WaitUntil([&] {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= sent.size() + 4 * 22;
  }));
  std::string back(256 * 1024, '\0');
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv_ssl(bio, back.data(), static_cast<uint32_t>(back.size()), Recorder::OnAnswer,
                               rec_.User(2, 3), &id, NET_RECV_SOME),
              0);
  });
  const Answer some = rec_.WaitFor(2);
  ASSERT_EQ(some.rc, 0);
  EXPECT_GT(some.done, kRecord);
  ASSERT_LE(some.done, sent.size());
  // Nothing is lost: the rest follows.
  const uint32_t rest = static_cast<uint32_t>(sent.size()) - some.done;
  if (rest > 0) {
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(zv_asyn_recv_ssl(bio, back.data() + some.done, rest, Recorder::OnAnswer, rec_.User(3, 3), &id,
                                 NET_RECV_ALL),
                0);
    });
    ASSERT_EQ(rec_.WaitFor(3).rc, 0);
  }
  EXPECT_TRUE(back.compare(0, sent.size(), sent) == 0);
}

TEST_F(NetTls, SendOrReceiveBeforeConnectingIsRefused) {
  BIO* bio = NewConnection();
  int send_rc = 0, recv_rc = 0;
  OnCaller([&] {
    char buf[4];
    uint64_t id = 3;
    send_rc = zv_asyn_send_ssl(bio, "x", 1, Recorder::OnAnswer, rec_.User(1, 2), &id);
    recv_rc = zv_asyn_recv_ssl(bio, buf, 4, Recorder::OnAnswer, rec_.User(2, 3), &id, NET_RECV_SOME);
    EXPECT_EQ(id, 0u);
  });
  EXPECT_EQ(send_rc, WYR_ERR_TLS_NO_FD);
  EXPECT_EQ(recv_rc, WYR_ERR_TLS_NO_FD);
}

// A refusal is told apart from a failed handshake: nothing listens on the port.
TEST_F(NetTls, RefusedConnectSaysRefused) {
  net_test::RefusingPort port;
  BIO* bio = NewConnection();
  Answer a = Connect(bio, port.port(), "localhost");
  EXPECT_EQ(a.rc, WYR_ERR_CONN_REFUSED) << "detail " << a.detail;
}

TEST_F(NetTls, CancelOfAWaitingTlsReceiveAnswers9981) {
  TlsServer server(certs_->leaf);
  BIO* bio = NewConnection();
  ASSERT_EQ(Connect(bio, server.port(), "localhost").rc, 0);
  char buf[8];
  uint64_t id = 0;
  OnCaller([&] {
    ASSERT_EQ(zv_asyn_recv_ssl(bio, buf, sizeof(buf), Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_SOME), 0);
  });
  ASSERT_TRUE(net_test::WaitUntil([] { return zv_net_waiting_count() == 1; }));
  OnCaller([&] { EXPECT_EQ(zv_cancel_net_msg(id), 0); });
  EXPECT_EQ(rec_.WaitFor(1).rc, WYR_ERR_MSG_CANCELLED);
}

// Freeing the connection object while a receive waits on it: the free runs on the
// network thread, which first answers the receive with 9981 (its watcher stopped),
// so nothing there touches the freed object afterwards.
TEST_F(NetTls, FreeingTheObjectAnswersItsWaitingReceiveWith9981) {
  TlsServer server(certs_->leaf);
  BIO* bio = nullptr;
  OnCaller([&] { EXPECT_EQ(zv_socket_ssl(&bio, false), 0); });
  ASSERT_NE(bio, nullptr);
  ASSERT_EQ(Connect(bio, server.port(), "localhost").rc, 0);
  char buf[8];
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv_ssl(bio, buf, sizeof(buf), Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_SOME), 0);
  });
  ASSERT_TRUE(net_test::WaitUntil([] { return zv_net_waiting_count() == 1; })) << "the receive never waited";
  OnCaller([&] { zv_free_ssl(bio); });
  Answer a = rec_.WaitFor(1);
  EXPECT_EQ(a.rc, WYR_ERR_MSG_CANCELLED);
  EXPECT_TRUE(a.on_caller);
  EXPECT_EQ(zv_net_waiting_count(), 0u);
}

}  // namespace
