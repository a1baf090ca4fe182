#include "runtime/net/zv_net_reactor.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "net_test_util.h"

namespace {

using net_test::Answer;
using net_test::BlockingConnect;
using net_test::LoopbackListener;
using net_test::ReadN;
using net_test::Recorder;
using net_test::RefusingPort;
using net_test::WaitUntil;
using net_test::WriteAll;

class NetThread : public net_test::NetFixture {};

TEST_F(NetThread, AcceptsAndConnectsOverLoopback) {
  int listen_sock = NewSocket();
  WYR_SOCKADDR any{};
  any.family = WYR_AF_INET;
  any.addr.v4 = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(zv_bind(listen_sock, &any), 0);
  ASSERT_EQ(zv_listen(listen_sock, 8), 0);
  WYR_SOCKADDR bound{};
  ASSERT_EQ(zv_getsockname(listen_sock, &bound), 0);
  int client = NewSocket();
  OnCaller([&] {
    uint64_t a = 0, c = 0;
    ASSERT_EQ(zv_asyn_accept(listen_sock, Recorder::OnAnswer, rec_.User(1, 1), &a), 0);
    EXPECT_NE(a, 0u);
    ASSERT_EQ(zv_asyn_connect(client, "127.0.0.1", ntohs(bound.port), Recorder::OnAnswer, rec_.User(2, 0), &c),
              0);
    EXPECT_EQ(c, a + 1);
  });
  Answer acc = rec_.WaitFor(1);
  Answer con = rec_.WaitFor(2);
  EXPECT_EQ(acc.rc, 0);
  EXPECT_TRUE(acc.on_caller);
  EXPECT_EQ(acc.sock, listen_sock);
  ASSERT_GT(acc.accept_sock, 0);
  socks_.push_back(acc.accept_sock);
  EXPECT_EQ(con.rc, 0);
  EXPECT_EQ(con.sock, client);
  EXPECT_TRUE(con.on_caller);
}

TEST_F(NetThread, RefusedConnectFailsAtOnceOrAsAPendingError) {
  RefusingPort port;
  int s = NewSocket();
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_connect(s, "127.0.0.1", port.port(), Recorder::OnAnswer, rec_.User(1, 0), &id), 0);
  });
  Answer a = rec_.WaitFor(1);
  EXPECT_EQ(a.rc, WYR_ERR_CONN_REFUSED);
  EXPECT_EQ(a.detail, ECONNREFUSED);
}

struct ConnectTextCase {
  const char* name;
  const char* text;
  int rc;
};

const ConnectTextCase kConnectTexts[] = {
    {"FifteenCharacters", "127.000.000.001", 0},
    {"Plain", "127.0.0.1", 0},
    {"SixteenCharacters", "127.0000.000.001", WYR_ERR_INVALID_ARG},
    {"Empty", "", WYR_ERR_INVALID_ARG},
    {"Null", nullptr, WYR_ERR_INVALID_ARG},
};

class NetConnectText : public NetThread, public ::testing::WithParamInterface<ConnectTextCase> {};

TEST_P(NetConnectText, PostsOnlyAddressTextsOfOneToFifteenCharacters) {
  LoopbackListener l;
  int s = NewSocket();
  int rc = -1;
  uint64_t id = 99;
  OnCaller([&] { rc = zv_asyn_connect(s, GetParam().text, l.port(), Recorder::OnAnswer, rec_.User(1, 0), &id); });
  EXPECT_EQ(rc, GetParam().rc);
  if (rc == 0) {
    EXPECT_EQ(rec_.WaitFor(1).rc, 0);
  } else {
    EXPECT_EQ(id, 0u);
    OnCaller([] {});
    EXPECT_EQ(rec_.Size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, NetConnectText, ::testing::ValuesIn(kConnectTexts),
                         [](const ::testing::TestParamInfo<ConnectTextCase>& i) { return std::string(i.param.name); });

TEST_F(NetThread, ReceiveSomeCompletesWithTheFirstByteReceiveAllWaitsForTheLength) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  char some[8] = {};
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv(s, some, sizeof(some), Recorder::OnAnswer, rec_.User(10, 3), &id, NET_RECV_SOME), 0);
  });
  ASSERT_TRUE(WriteAll(peer, "x", 1));
  Answer a = rec_.WaitFor(10);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.done, 1u);
  EXPECT_EQ(some[0], 'x');

  char all[6] = {};
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv(s, all, sizeof(all), Recorder::OnAnswer, rec_.User(11, 3), &id, NET_RECV_ALL), 0);
  });
  ASSERT_TRUE(WriteAll(peer, "abc", 3));
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  EXPECT_EQ(rec_.Count(11), 0);
  ASSERT_TRUE(WriteAll(peer, "def", 3));
  a = rec_.WaitFor(11);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.done, 6u);
  EXPECT_EQ(std::string(all, 6), "abcdef");
  ::close(peer);
}

TEST_F(NetThread, PeerCloseEndsAReceiveWith111175) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  char buf[16];
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv(s, buf, sizeof(buf), Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_SOME), 0);
  });
  ::close(peer);
  Answer a = rec_.WaitFor(1);
  EXPECT_EQ(a.rc, WYR_ERR_PEER_CLOSED);
  EXPECT_EQ(a.done, 0u);
}

TEST_F(NetThread, PartialSendsGoOnFromTheByteReachedUntilAllIsSent) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  int tiny = 64 * 1024;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &tiny, sizeof(tiny));
  // More than the peer's receive buffer and the tiny send buffer hold together.
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + (i >> 11));
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_send(s, data.data(), static_cast<uint32_t>(data.size()), Recorder::OnAnswer,
                           rec_.User(1, 2), &id),
              0);
  });
  // The peer does not read yet: the send has to wait for writability.
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  EXPECT_EQ(rec_.Count(1), 0);
  std::string got = ReadN(peer, data.size());
  Answer a = rec_.WaitFor(1);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.done, data.size());
  EXPECT_EQ(a.length, data.size());
  EXPECT_TRUE(got == data);
  ::close(peer);
}

TEST_F(NetThread, CancelAnswersAWaitingReceiveOnceWith9981AndNoLaterDataArrives) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  char buf[4] = {'-', '-', '-', '-'};
  uint64_t id = 0;
  OnCaller([&] { ASSERT_EQ(zv_asyn_recv(s, buf, 4, Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_SOME), 0); });
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  OnCaller([&] {
    EXPECT_EQ(zv_cancel_net_msg(id), 0);
    EXPECT_EQ(zv_cancel_net_msg(id), 0);  // a second cancel has no effect
  });
  Answer a = rec_.WaitFor(1);
  EXPECT_EQ(a.rc, WYR_ERR_MSG_CANCELLED);
  EXPECT_TRUE(a.on_caller);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 0; }));
  ASSERT_TRUE(WriteAll(peer, "data", 4));
  // The engine socket still holds the bytes: nothing read them into buf.
  ASSERT_TRUE(WaitUntil([&] {
    char probe[4];
    return ::recv(s, probe, 4, MSG_PEEK | MSG_DONTWAIT) == 4;
  }));
  OnCaller([] {});
  EXPECT_EQ(rec_.Count(1), 1);
  EXPECT_EQ(std::string(buf, 4), "----");
  ::close(peer);
}

TEST_F(NetThread, CancelAfterTheAnswerLeftStillDeliversOnceWith9981) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  ASSERT_TRUE(WriteAll(peer, "z", 1));
  char buf[1];
  // The receive completes at once on the network thread; the caller withdraws it
  // within the same closure, before its loop takes the answer.
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv(s, buf, 1, Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_SOME), 0);
    EXPECT_EQ(zv_cancel_net_msg(id), 0);
  });
  EXPECT_EQ(rec_.WaitFor(1).rc, WYR_ERR_MSG_CANCELLED);
  OnCaller([] {});
  EXPECT_EQ(rec_.Count(1), 1);
  ::close(peer);
}

// Every table thread counts its ids from 10000: a cancel from one caller must not
// withdraw the operation of another that carries the same id.
TEST_F(NetThread, CancelReachesOnlyTheCallersOwnOperation) {
  net_test::CallerThread second;
  ASSERT_EQ(second.Start(), 0);
  LoopbackListener l;
  int a = -1, pa = -1, b = -1, pb = -1;
  ConnectPair(l, &a, &pa);
  ConnectPair(l, &b, &pb);
  // Line the ids up: the first caller has used some for its connects.
  uint64_t id_first = 0, id_second = 0;
  Recorder rec2;
  rec2.caller = second.id();
  char buf_a[1], buf_b[1];
  second.Run([&] {
    uint64_t id = 0;
    while (id < ZV_FIRST_MSG_ID + 1)
      id = alloc_msg_id();
  });
  OnCaller([&] {
    ASSERT_EQ(zv_asyn_recv(a, buf_a, 1, Recorder::OnAnswer, rec_.User(1, 3), &id_first, NET_RECV_SOME), 0);
  });
  second.Run([&] {
    ASSERT_EQ(zv_asyn_recv(b, buf_b, 1, Recorder::OnAnswer, rec2.User(2, 3), &id_second, NET_RECV_SOME), 0);
  });
  ASSERT_EQ(id_first, id_second);
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 2; }));
  OnCaller([&] { EXPECT_EQ(zv_cancel_net_msg(id_first), 0); });
  EXPECT_EQ(rec_.WaitFor(1).rc, WYR_ERR_MSG_CANCELLED);
  ASSERT_TRUE(WriteAll(pb, "b", 1));
  Answer got = rec2.WaitFor(2);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.done, 1u);
  EXPECT_TRUE(got.on_caller);
  EXPECT_EQ(buf_b[0], 'b');
  second.Stop();
  ::close(pa);
  ::close(pb);
}

TEST_F(NetThread, StoppingAnswersWaitingOperationsWith9983AndRefusesLaterRequests) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  char buf[4];
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv(s, buf, 4, Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_ALL), 0);
  });
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; }));
  StopNet();
  EXPECT_EQ(rec_.WaitFor(1).rc, WYR_ERR_MSG_THREAD_STOPPING);
  EXPECT_EQ(zv_net_waiting_count(), 0u);
  int rc = 0;
  uint64_t id = 7;
  OnCaller([&] { rc = zv_asyn_recv(s, buf, 4, Recorder::OnAnswer, rec_.User(2, 3), &id, NET_RECV_SOME); });
  EXPECT_EQ(rc, WYR_ERR_THREAD_STOPPED);
  EXPECT_EQ(id, 0u);
  OnCaller([] {});
  EXPECT_EQ(rec_.Count(1), 1);
  EXPECT_EQ(rec_.Count(2), 0);
  ::close(peer);
}

TEST_F(NetThread, DatagramsGoOutAndComeInWithTheirAddress) {
  int a = -1, b = -1;
  ASSERT_EQ(zv_socket(WYR_AF_INET, SOCK_DGRAM, 0, &a, 0), 0);
  ASSERT_EQ(zv_socket(WYR_AF_INET, SOCK_DGRAM, 0, &b, 0), 0);
  socks_.push_back(a);
  socks_.push_back(b);
  WYR_SOCKADDR lo{};
  lo.family = WYR_AF_INET;
  lo.addr.v4 = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(zv_bind(a, &lo), 0);
  ASSERT_EQ(zv_bind(b, &lo), 0);
  WYR_SOCKADDR to{}, from{}, a_addr{};
  ASSERT_EQ(zv_getsockname(b, &to), 0);
  ASSERT_EQ(zv_getsockname(a, &a_addr), 0);
  char in[32] = {};
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv_from(b, &from, in, sizeof(in), Recorder::OnAnswer, rec_.User(1, 3), &id), 0);
    ASSERT_EQ(zv_asyn_send_to(a, &to, "hello", 5, Recorder::OnAnswer, rec_.User(2, 2), &id), 0);
  });
  Answer sent = rec_.WaitFor(2);
  Answer got = rec_.WaitFor(1);
  EXPECT_EQ(sent.rc, 0);
  EXPECT_EQ(sent.done, 5u);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.done, 5u);
  EXPECT_EQ(std::string(in, 5), "hello");
  EXPECT_EQ(from.port, a_addr.port);
  // A datagram longer than the receive's buffer reports its real length.
  const std::string longer(sizeof(in) + 1568, 'L');
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv_from(b, &from, in, sizeof(in), Recorder::OnAnswer, rec_.User(3, 3), &id), 0);
    ASSERT_EQ(zv_asyn_send_to(a, &to, longer.data(), static_cast<uint32_t>(longer.size()), Recorder::OnAnswer,
                              rec_.User(4, 2), &id),
              0);
  });
  EXPECT_EQ(rec_.WaitFor(4).rc, 0);
  got = rec_.WaitFor(3);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.done, longer.size());
  EXPECT_EQ(got.length, sizeof(in));
  EXPECT_EQ(std::string(in, sizeof(in)), longer.substr(0, sizeof(in)));
}

TEST(NetThreadIdle, RequestsBeforeTheThreadStartedAreRefused) {
  ASSERT_EQ(zv_thread_manager_init(), 0);
  net_test::CallerThread caller;
  ASSERT_EQ(caller.Start(), 0);
  int rc = 0;
  BIO* bio = reinterpret_cast<BIO*>(1);
  caller.Run([&] {
    char buf[1];
    uint64_t id = 5;
    if (!zv_net_reactor_running())
      rc = zv_asyn_recv(3, buf, 1, Recorder::OnAnswer, nullptr, &id, NET_RECV_SOME);
    if (zv_socket_ssl(&bio, false) != -1)
      rc = -1;
  });
  EXPECT_EQ(rc, WYR_ERR_THREAD_STOPPED);
  EXPECT_EQ(bio, nullptr);
  caller.Stop();
  zv_thread_manager_uinit();
}

}  // namespace

namespace {

TEST_F(NetThread, ConnectsToAnIPv6Address) {
  int l6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (l6 < 0 || ::bind(l6, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (l6 >= 0)
      ::close(l6);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::listen(l6, 4);
  socklen_t len = sizeof(a);
  ::getsockname(l6, reinterpret_cast<sockaddr*>(&a), &len);
  int s = -1;
  ASSERT_EQ(zv_socket(WYR_AF_INET6, SOCK_STREAM, 0, &s, 0), 0);
  socks_.push_back(s);
  WYR_IPADDR lo6;
  ASSERT_EQ(lo6.SetIPv6(in6addr_loopback.s6_addr), 0);
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_connect1(s, lo6, a.sin6_port, Recorder::OnAnswer, rec_.User(1, 0), &id), 0);
  });
  int peer = ::accept(l6, nullptr, nullptr);
  EXPECT_EQ(rec_.WaitFor(1).rc, 0);
  ::close(peer);
  ::close(l6);
}

// A close posted to the network thread: a receive still waiting on the socket is
// answered with 9981 first, then the descriptor is closed there (the peer sees the
// end of the stream).
TEST_F(NetThread, CloseAnswersAWaitingReceiveWith9981AndClosesOnTheNetworkThread) {
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  socks_.erase(std::find(socks_.begin(), socks_.end(), s));  // closed by the test itself
  char buf[4];
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_recv(s, buf, 4, Recorder::OnAnswer, rec_.User(1, 3), &id, NET_RECV_SOME), 0);
  });
  ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 1; })) << "the receive never waited";
  int rc = -1;
  OnCaller([&] { rc = zv_close(s); });
  EXPECT_EQ(rc, 0);
  Answer a = rec_.WaitFor(1);
  EXPECT_EQ(a.rc, WYR_ERR_MSG_CANCELLED);
  EXPECT_TRUE(a.on_caller);
  EXPECT_EQ(zv_net_waiting_count(), 0u);
  char c = 0;
  EXPECT_EQ(::recv(peer, &c, 1, 0), 0) << "the engine's end is still open";
  ::close(peer);
}

// The download thread never waits on the network thread's work: a close made while
// the network thread is held inside a step (an accept on a blocking listener) returns
// before that step is let go.
TEST_F(NetThread, CloseReturnsWhileTheNetworkThreadIsBusy) {
  int blocking = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocking, 0);
  socks_.push_back(blocking);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocking, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(blocking, 1), 0);
  socklen_t len = sizeof(a);
  ASSERT_EQ(::getsockname(blocking, reinterpret_cast<sockaddr*>(&a), &len), 0);
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_asyn_accept(blocking, Recorder::OnAnswer, rec_.User(1, 1), &id), 0);
  });
  // The accept step now sits in accept(2) on the network thread.
  int victim = -1;
  ASSERT_EQ(zv_socket(WYR_AF_INET, SOCK_STREAM, 0, &victim, 0), 0);
  std::atomic<bool> released{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> waited{false};
  caller_.Post([&] {
    zv_close(victim);
    waited.store(released.load());
    returned.store(true);
  });
  bool early = WaitUntil([&] { return returned.load(); }, 2);
  released.store(true);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  Answer acc = rec_.WaitFor(1);
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "the close never returned";
  EXPECT_TRUE(early);
  EXPECT_FALSE(waited.load()) << "the close waited for the network thread's step";
  EXPECT_EQ(acc.rc, 0);
  if (acc.accept_sock > 0)
    socks_.push_back(acc.accept_sock);
  ::close(client);
}

}  // namespace

namespace {

// Connections whose receives all become ready together, so that the network thread
// answers them in one pass and wakes the caller once for all of them: each receive
// is still answered exactly once, on the caller's thread, with its own connection's
// bytes in the order they were sent, also with an engine-side close and a peer close
// among them.
enum class Ending { kData, kClosedHere, kPeerClosed };

TEST_F(NetThread, ReceivesReadyTogetherAreEachAnsweredOnceInOrder) {
  const Ending kConns[] = {Ending::kData, Ending::kData,       Ending::kClosedHere, Ending::kData,
                           Ending::kPeerClosed, Ending::kData, Ending::kData,       Ending::kData};
  constexpr int kN = static_cast<int>(sizeof(kConns) / sizeof(kConns[0]));
  LoopbackListener l;
  int s[kN], peer[kN];
  char buf[kN][2][16] = {};
  for (int i = 0; i < kN; ++i) {
    ConnectPair(l, &s[i], &peer[i]);
    if (kConns[i] == Ending::kClosedHere) socks_.erase(std::find(socks_.begin(), socks_.end(), s[i]));
  }
  for (int round = 0; round < 2; ++round) {
    int waiting = 0;
    OnCaller([&] {
      for (int i = 0; i < kN; ++i) {
        if (round == 1 && kConns[i] != Ending::kData) continue;
        uint64_t id = 0;
        ASSERT_EQ(zv_asyn_recv(s[i], buf[i][round], 16, Recorder::OnAnswer, rec_.User(100 * round + i, 3), &id,
                               NET_RECV_SOME),
                  0);
        ++waiting;
      }
      // Between the receives: one connection closed on the engine's side.
      for (int i = 0; i < kN && round == 0; ++i) {
        if (kConns[i] == Ending::kClosedHere) {
          EXPECT_EQ(zv_close(s[i]), 0);
        }
      }
    });
    // Every receive of the round waits on its socket (the closed one was answered).
    size_t expect_waiting = 0;
    for (Ending e : kConns) expect_waiting += e == Ending::kData || (round == 0 && e == Ending::kPeerClosed);
    ASSERT_TRUE(WaitUntil([&] { return zv_net_waiting_count() == expect_waiting; }));
    ASSERT_GT(waiting, 0);
    for (int i = 0; i < kN; ++i) {
      if (kConns[i] == Ending::kPeerClosed && round == 0) {
        ::shutdown(peer[i], SHUT_WR);
      } else if (kConns[i] == Ending::kData) {
        std::string text = "c" + std::to_string(i) + (round == 0 ? "-first" : "-second");
        ASSERT_TRUE(WriteAll(peer[i], text.data(), text.size()));
      }
    }
    for (int i = 0; i < kN; ++i) {
      if (round == 1 && kConns[i] != Ending::kData) continue;
      int tag = 100 * round + i;
      Answer a = rec_.WaitFor(tag);
      EXPECT_TRUE(a.on_caller) << tag;
      switch (kConns[i]) {
        case Ending::kData: {
          std::string text = "c" + std::to_string(i) + (round == 0 ? "-first" : "-second");
          EXPECT_EQ(a.rc, 0) << tag;
          EXPECT_EQ(std::string(buf[i][round], a.done), text) << tag;
          break;
        }
        case Ending::kClosedHere: EXPECT_EQ(a.rc, WYR_ERR_MSG_CANCELLED) << tag; break;
        case Ending::kPeerClosed: EXPECT_EQ(a.rc, WYR_ERR_PEER_CLOSED) << tag; break;
      }
    }
  }
  // A pass more on both threads: nothing answered twice.
  OnCaller([] {});
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kN; ++i)
      EXPECT_EQ(rec_.Count(100 * round + i), round == 1 && kConns[i] != Ending::kData ? 0 : 1) << round << " " << i;
  EXPECT_EQ(zv_net_waiting_count(), 0u);
  for (int i = 0; i < kN; ++i) ::close(peer[i]);
}

}  // namespace

namespace {

// Receives posted one behind the other on one stream socket, while the first waits:
// the socket is read for them in the order they were posted, each answered once on
// the caller's thread, whatever ends them. Three receives of four bytes each; the
// peer's eight bytes (when it sends) come in one write once all three wait, so a
// later receive that read first would take the first bytes.
enum class LineEnd { kData, kDataThenPeerClose, kClosedHere, kFirstWithdrawn, kReadyAtOnce };

struct RecvLineCase {
  const char* name;
  LineEnd end;
  int32_t rc[3];
  const char* text[3];
};

const RecvLineCase kRecvLines[] = {
    {"DataInOneWrite", LineEnd::kData, {0, 0, -12345}, {"abcd", "efgh", ""}},
    {"DataThenPeerClose", LineEnd::kDataThenPeerClose, {0, 0, WYR_ERR_PEER_CLOSED}, {"abcd", "efgh", ""}},
    {"ClosedHereBetweenThem", LineEnd::kClosedHere, {WYR_ERR_MSG_CANCELLED, WYR_ERR_MSG_CANCELLED,
                                                     WYR_ERR_MSG_CANCELLED}, {"", "", ""}},
    {"FirstWithdrawn", LineEnd::kFirstWithdrawn, {WYR_ERR_MSG_CANCELLED, 0, 0}, {"", "abcd", "efgh"}},
    {"BytesThereBeforeThePosts", LineEnd::kReadyAtOnce, {0, 0, -12345}, {"abcd", "efgh", ""}},
};

class NetRecvLine : public NetThread, public ::testing::WithParamInterface<RecvLineCase> {};

TEST_P(NetRecvLine, ReceivesOfOneSocketReadInTheOrderPosted) {
  const RecvLineCase& c = GetParam();
  LoopbackListener l;
  int s = -1, peer = -1;
  ConnectPair(l, &s, &peer);
  if (c.end == LineEnd::kClosedHere) socks_.erase(std::find(socks_.begin(), socks_.end(), s));
  if (c.end == LineEnd::kReadyAtOnce) {
    ASSERT_TRUE(WriteAll(peer, "abcdefgh", 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char buf[3][4] = {};
  uint64_t ids[3] = {};
  OnCaller([&] {
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(zv_asyn_recv(s, buf[i], 4, Recorder::OnAnswer, rec_.User(i, 3), &ids[i], NET_RECV_SOME), 0);
  });
  if (c.end != LineEnd::kReadyAtOnce) {
    // The first watches the socket; the other two wait in line behind it.
    ASSERT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 3; }));
  }
  switch (c.end) {
    case LineEnd::kData:
    case LineEnd::kDataThenPeerClose:
    case LineEnd::kFirstWithdrawn:
      if (c.end == LineEnd::kFirstWithdrawn) {
        OnCaller([&] { EXPECT_EQ(zv_cancel_net_msg(ids[0]), 0); });
        ASSERT_TRUE(WaitUntil([&] { return rec_.Count(0) == 1; }));
      }
      ASSERT_TRUE(WriteAll(peer, "abcdefgh", 8));
      if (c.end == LineEnd::kDataThenPeerClose) ::shutdown(peer, SHUT_WR);
      break;
    case LineEnd::kClosedHere: OnCaller([&] { EXPECT_EQ(zv_close(s), 0); }); break;
    case LineEnd::kReadyAtOnce: break;
  }
  for (int i = 0; i < 3; ++i) {
    if (c.rc[i] == -12345) continue;  // still waiting for bytes that never come
    Answer a = rec_.WaitFor(i);
    EXPECT_TRUE(a.on_caller) << i;
    EXPECT_EQ(a.rc, c.rc[i]) << i;
    if (a.rc == 0) {
      EXPECT_EQ(std::string(buf[i], a.done), c.text[i]) << i;
    }
  }
  // A pass more on both threads: nothing answered twice, and a receive left waiting
  // is still the only one on the socket.
  OnCaller([] {});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rec_.Count(i), c.rc[i] == -12345 ? 0 : 1) << i;
  if (c.rc[2] == -12345) {
    EXPECT_EQ(zv_net_waiting_count(), 1u);
    OnCaller([&] { EXPECT_EQ(zv_cancel_net_msg(ids[2]), 0); });
    EXPECT_EQ(rec_.WaitFor(2).rc, WYR_ERR_MSG_CANCELLED);
  }
  EXPECT_TRUE(WaitUntil([] { return zv_net_waiting_count() == 0; }));
  ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(All, NetRecvLine, ::testing::ValuesIn(kRecvLines),
                         [](const ::testing::TestParamInfo<RecvLineCase>& i) { return std::string(i.param.name); });

}  // namespace
