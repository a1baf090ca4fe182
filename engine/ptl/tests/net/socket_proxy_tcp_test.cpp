#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketProxyEvents.h"
#include "engine/ptl/net/EncryptionAlgorithm.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine_thread_harness.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"

using namespace ptl;
namespace lp = loopback_peer;

namespace {

std::vector<uint8_t> Random(size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n)
    got += static_cast<size_t>(getrandom(out.data() + got, n - got, 0));
  return out;
}

// A key header of the variant with byte 4 giving length len.
std::vector<uint8_t> MakeHeader(uint32_t variant, int len) {
  std::vector<uint8_t> r = Random(12);
  r[3] = static_cast<uint8_t>((r[3] & 0x1F) | (variant << 5));
  r[4] = static_cast<uint8_t>((r[4] & ~3) | (len - 9));
  ObscureCheckBytes(r[len - 3], len, &r[len - 2], &r[len - 1]);
  r.resize(static_cast<size_t>(len));
  return r;
}

// The bytes a peer sends for data behind its own header.
std::vector<uint8_t> Scrambled(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data) {
  auto s = EncryptionAlgorithm::Make(EncryptionAlgorithm::VariantOf(reinterpret_cast<const char*>(header.data())));
  int32_t len = 0;
  s->create_key(reinterpret_cast<const char*>(header.data()), static_cast<int32_t>(header.size()), nullptr, &len);
  std::vector<uint8_t> out = header;
  std::vector<uint8_t> body = data;
  s->encrypt(reinterpret_cast<char*>(body.data()), static_cast<int32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Reads what a scrambling wrapper put on the wire: its header, then the data.
std::vector<uint8_t> Unscrambled(const std::vector<uint8_t>& wire, int32_t* headerLen) {
  const uint32_t variant = EncryptionAlgorithm::VariantOf(reinterpret_cast<const char*>(wire.data()));
  auto s = EncryptionAlgorithm::Make(variant);
  if (s == nullptr || !s->create_key(reinterpret_cast<const char*>(wire.data()), static_cast<int32_t>(wire.size()),
                                     nullptr, headerLen))
    return {};
  std::vector<uint8_t> data(wire.begin() + *headerLen, wire.end());
  s->decrypt(reinterpret_cast<char*>(data.data()), static_cast<int32_t>(data.size()));
  return data;
}

// The wrappers run on a real download thread: created, driven and destroyed there,
// their callbacks coming from its loop while the test's own plain sockets play the
// peer.
class SocketProxyTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(m_thread.Start(true), 0);
  }
  void TearDown() override {
    m_thread.Run([&] {
      for (VOD_SOCKET_PROXY* p : m_proxies)
        VodNewSocketProxy_tcp_destory(p);
    });
    m_thread.Stop();
    zv_thread_manager_uinit();
    for (int fd : m_fds)
      close(fd);
  }

  // A wrapper on the download thread's loop, destroyed at the end.
  VOD_SOCKET_PROXY* Make(int32_t obVersion, int32_t type = kSocketTypeNormal) {
    VOD_SOCKET_PROXY* p = nullptr;
    m_thread.Run([&] {
      p = VodNewSocketProxy_tcp_create(7, get_wait_container(), &SocketProxyEvents::OnSend, &SocketProxyEvents::OnRecv,
                                       &SocketProxyEvents::OnConnect, &SocketProxyEvents::OnAccept, &m_events, type,
                                       obVersion);
    });
    if (p != nullptr)
      m_proxies.push_back(p);
    return p;
  }
  int Keep(int fd) {
    if (fd >= 0)
      m_fds.push_back(fd);
    return fd;
  }
  // A wrapper connected to a listener of the test; the test's end of the connection.
  int Connected(VOD_SOCKET_PROXY** out, int32_t obVersion) {
    uint16_t port = 0;
    const int listener = Keep(lp::Listen(&port));
    VOD_SOCKET_PROXY* p = Make(obVersion);
    if (p == nullptr || listener < 0)
      return -1;
    int32_t rc = -9;
    m_thread.Run([&] { rc = VodNewSocketProxy_tcp_connect(lp::LoopbackIp(), port, nullptr, p); });
    if (rc != 0)
      return -1;
    const int peer = Keep(lp::Accept(listener));
    if (m_events.Connect(m_connects++) != 0)
      return -1;
    *out = p;
    return peer;
  }
  int32_t SendAll(VOD_SOCKET_PROXY* p, const std::vector<uint8_t>& data, bool all = true) {
    int32_t rc = -9;
    m_thread.Run([&] {
      rc = all ? VodNewSocketProxy_tcp_send_all(p, reinterpret_cast<const char*>(data.data()),
                                                static_cast<uint32_t>(data.size()))
               : VodNewSocketProxy_tcp_send(p, reinterpret_cast<const char*>(data.data()),
                                            static_cast<uint32_t>(data.size()));
    });
    return rc;
  }
  int32_t Receive(VOD_SOCKET_PROXY* p, std::vector<uint8_t>& buffer, bool all) {
    int32_t rc = -9;
    m_thread.Run([&] {
      rc = all ? VodNewSocketProxy_tcp_recv_all(p, reinterpret_cast<char*>(buffer.data()),
                                                static_cast<uint32_t>(buffer.size()))
               : VodNewSocketProxy_tcp_recv(p, reinterpret_cast<char*>(buffer.data()),
                                            static_cast<uint32_t>(buffer.size()));
    });
    return rc;
  }

  testing_threads::EngineThread m_thread;
  SocketProxyEvents m_events;
  std::vector<VOD_SOCKET_PROXY*> m_proxies;
  std::vector<int> m_fds;
  size_t m_connects = 0;
};

// Plain and every scrambling version, once and all: the peer gets the data, behind
// one key header on the first send only, the keystream running on across sends.
class SendModes : public SocketProxyTcp, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SendModes, PeerGetsTheData) {
  const int32_t version = GetParam();
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, version);
  ASSERT_GE(peer, 0);
  const std::vector<uint8_t> first = Random(1000);
  const std::vector<uint8_t> second = Random(300);
  ASSERT_EQ(0, SendAll(p, first, true));
  EXPECT_EQ(1000, m_events.Send(0));
  ASSERT_EQ(0, SendAll(p, second, false));
  EXPECT_EQ(300, m_events.Send(1));
  m_thread.Run([&] { VodNewSocketProxy_tcp_close(p); });
  const std::vector<uint8_t> wire = lp::ReadUntilClosed(peer, 1 << 20);
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  if (version == 0) {
    EXPECT_EQ(both, wire);
    return;
  }
  int32_t header = 0;
  EXPECT_EQ(both, Unscrambled(wire, &header));
  EXPECT_EQ(wire.size(), both.size() + static_cast<size_t>(header));
  EXPECT_EQ(static_cast<uint32_t>(version), EncryptionAlgorithm::VariantOf(reinterpret_cast<const char*>(wire.data())));
}

INSTANTIATE_TEST_SUITE_P(All, SendModes, ::testing::Values(0, 1, 2, 3));

// A send the socket takes in three writes or more (a small send buffer, a slow
// reader) puts on the wire the bytes of one write: scrambled once, in order.
TEST_F(SocketProxyTcp, SendInManyWritesEqualsOneWrite) {
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, 2);
  ASSERT_GE(peer, 0);
  const int small = 4096;
  setsockopt(p->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  lp::SetBuffers(peer, 0, small);
  const std::vector<uint8_t> data = Random(64 * 1024);
  ASSERT_EQ(0, SendAll(p, data, true));
  // The reader takes its time: the send must wait for room again and again.
  std::vector<uint8_t> wire;
  std::vector<uint8_t> chunk(8192);
  while (m_events.Sends() == 0 || wire.size() < data.size() + kObscureHeaderMin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const ssize_t n = recv(peer, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0)
      wire.insert(wire.end(), chunk.begin(), chunk.begin() + n);
    if (n == 0)
      break;
  }
  EXPECT_EQ(static_cast<int32_t>(data.size()), m_events.Send(0));
  uint32_t writes = 0;
  m_thread.Run([&] {
    writes = p->last_send_writes;
    VodNewSocketProxy_tcp_close(p);
  });
  const std::vector<uint8_t> rest = lp::ReadUntilClosed(peer, 1 << 22);
  wire.insert(wire.end(), rest.begin(), rest.end());
  EXPECT_GE(writes, 3u);
  int32_t header = 0;
  const std::vector<uint8_t> plain = Unscrambled(wire, &header);
  EXPECT_EQ(data, plain);
  // The one-write bytes: the same data scrambled at once behind the same header.
  const std::vector<uint8_t> headerBytes(wire.begin(), wire.begin() + header);
  EXPECT_EQ(Scrambled(headerBytes, data), wire);
}

// A once-mode send on a scrambled connection goes out whole: its bytes were scrambled
// with the running keystream, so a remainder sent again would reach the peer wrong.
TEST_F(SocketProxyTcp, ScrambledOnceSendIsNeverCut) {
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, 1);
  ASSERT_GE(peer, 0);
  const int small = 4096;
  setsockopt(p->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  lp::SetBuffers(peer, 0, small);
  const std::vector<uint8_t> data = Random(64 * 1024);
  // As a caller of once mode does: send what is left until all was reported.
  size_t reported = 0;
  std::vector<uint8_t> wire;
  std::thread reader([&] { wire = lp::ReadUntilClosed(peer, 1 << 22); });
  for (size_t i = 0; reported < data.size() && i < data.size(); ++i) {
    const std::vector<uint8_t> left(data.begin() + static_cast<long>(reported), data.end());
    ASSERT_EQ(0, SendAll(p, left, false));
    const int32_t n = m_events.Send(i);
    ASSERT_GT(n, 0);
    reported += static_cast<size_t>(n);
  }
  EXPECT_EQ(data.size(), reported);
  m_thread.Run([&] { VodNewSocketProxy_tcp_close(p); });
  reader.join();
  int32_t header = 0;
  EXPECT_EQ(data, Unscrambled(wire, &header));
}

struct RecvCase {
  const char* name;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& data)> wire;  // what the peer sends
  std::vector<size_t> pieces;  // the peer's writes (sizes; the rest goes last)
  uint32_t receive;            // the receive's length
  bool all;
  int32_t result;              // the receive callback's result
};

const std::vector<uint8_t> kData = [] {
  std::vector<uint8_t> d(100);
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<uint8_t>(i * 7 + 1);
  return d;
}();

std::vector<uint8_t> PlainStartingWith(uint32_t word, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> w = data;
  std::memcpy(w.data(), &word, 4);
  return w;
}

const RecvCase kRecvCases[] = {
    {"all_100_behind_11_byte_header", [](const auto& d) { return Scrambled(MakeHeader(1, 11), d); }, {}, 100, true, 100},
    {"all_9_behind_12_byte_header", [](const auto& d) { return Scrambled(MakeHeader(2, 12), d); }, {}, 9, true, 9},
    {"once_9_behind_12_byte_header", [](const auto& d) { return Scrambled(MakeHeader(3, 12), d); }, {}, 9, false, 9},
    {"header_alone_then_data", [](const auto& d) { return Scrambled(MakeHeader(3, 10), d); }, {10}, 100, false, -2},
    {"first_read_of_three_bytes", [](const auto& d) { return Scrambled(MakeHeader(1, 9), d); }, {3}, 100, true, 100},
    {"header_in_two_pieces", [](const auto& d) { return Scrambled(MakeHeader(2, 12), d); }, {5, 4}, 100, true, 100},
    {"plain_bit31_set", [](const auto& d) { return PlainStartingWith(0xA0000001u, d); }, {}, 100, true, 100},
    {"plain_version_word", [](const auto& d) { return PlainStartingWith(68, d); }, {2}, 100, true, 100},
    {"bad_check_byte",
     [](const auto& d) {
       std::vector<uint8_t> w = Scrambled(MakeHeader(1, 11), d);
       w[10] ^= 1;
       return w;
     },
     {}, 100, true, -1},
};

class ReceiveRows : public SocketProxyTcp, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(ReceiveRows, CallerBufferOnlyGetsData) {
  const RecvCase& c = GetParam();
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, 0);
  ASSERT_GE(peer, 0);
  const std::vector<uint8_t> wire = c.wire(kData);
  // What the caller must get: the data behind a header, or a plain stream as it is.
  const std::vector<uint8_t> expected =
      EncryptionAlgorithm::VariantOf(reinterpret_cast<const char*>(wire.data())) == 0 ? wire : kData;
  // Guard bytes around the caller's buffer catch a write past it.
  std::vector<uint8_t> buffer(c.receive + 64, 0xEE);
  std::vector<uint8_t> target(c.receive);
  int32_t rc = -9;
  m_thread.Run([&] {
    rc = c.all ? VodNewSocketProxy_tcp_recv_all(p, reinterpret_cast<char*>(buffer.data()), c.receive)
               : VodNewSocketProxy_tcp_recv(p, reinterpret_cast<char*>(buffer.data()), c.receive);
  });
  ASSERT_EQ(0, rc);
  size_t at = 0;
  for (size_t piece : c.pieces) {
    ASSERT_TRUE(lp::WriteAll(peer, wire.data() + at, piece));
    at += piece;
    // Give the wrapper a chance to read the piece alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(lp::WriteAll(peer, wire.data() + at, wire.size() - at));
  const int32_t result = m_events.Recv(0);
  if (c.result == -2) {
    // A once receive: some data, never the 0 of an orderly end.
    ASSERT_GT(result, 0);
  } else {
    ASSERT_EQ(c.result, result);
  }
  if (result > 0) {
    EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data(), static_cast<size_t>(result)));
  }
  for (size_t i = c.receive; i < buffer.size(); ++i) {
    ASSERT_EQ(0xEE, buffer[i]) << "written past the buffer at " << i;
  }
  if (result <= 0 || static_cast<size_t>(result) == expected.size())
    return;
  // The rest follows, unscrambled, in order.
  std::vector<uint8_t> rest(expected.size() - static_cast<size_t>(result));
  ASSERT_EQ(0, Receive(p, rest, true));
  EXPECT_EQ(static_cast<int32_t>(rest.size()), m_events.Recv(1));
  EXPECT_EQ(0, std::memcmp(rest.data(), expected.data() + result, rest.size()));
}

INSTANTIATE_TEST_SUITE_P(All, ReceiveRows, ::testing::ValuesIn(kRecvCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketProxyTcp, OrderlyEndAndRequestChecks) {
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, 0);
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> buffer(16);
  std::vector<uint8_t> empty;
  int32_t zero = 0;
  int32_t twice = 0;
  int32_t sendTwice = 0;
  m_thread.Run([&] {
    zero = VodNewSocketProxy_tcp_recv(p, reinterpret_cast<char*>(buffer.data()), 0);
    ASSERT_EQ(0, VodNewSocketProxy_tcp_recv(p, reinterpret_cast<char*>(buffer.data()), 16));
    twice = VodNewSocketProxy_tcp_recv(p, reinterpret_cast<char*>(buffer.data()), 16);
    ASSERT_EQ(0, VodNewSocketProxy_tcp_send(p, "x", 1));
    sendTwice = VodNewSocketProxy_tcp_send(p, "y", 1);
    EXPECT_EQ(-2, VodNewSocketProxy_send_data(nullptr));
  });
  EXPECT_EQ(-3, zero);
  EXPECT_EQ(-1, twice);
  EXPECT_EQ(-1, sendTwice);
  EXPECT_EQ(1, m_events.Send(0));
  shutdown(peer, SHUT_WR);
  EXPECT_EQ(0, m_events.Recv(0));
  int32_t closed = 0;
  m_thread.Run([&] {
    VodNewSocketProxy_tcp_close(p);
    closed = VodNewSocketProxy_tcp_close(p);
    EXPECT_EQ(-2, VodNewSocketProxy_recv_data(p));
  });
  EXPECT_EQ(-1, closed);
}

// A callback that asks for the next send or receive while the socket is ready for it
// has it done in the same readiness of the socket: the frames of a peer that are all
// in the socket (a command's head, its data, its trailer...) take one loop turn, not
// one each. A callback that destroys its wrapper ends the run there.
struct ChainRow {
  const char* name;
  bool receive;
  std::vector<uint32_t> lengths;  // the sends or receives, in order
  size_t destroyAfter;            // the callback of this one destroys the wrapper (0: none)
};

struct Chain {
  VOD_SOCKET_PROXY* p = nullptr;
  struct ev_loop* loop = nullptr;
  const ChainRow* row = nullptr;
  std::vector<uint8_t> buffer;
  size_t offset = 0;
  std::vector<int32_t> results;
  std::vector<unsigned int> turns;  // the loop's iteration of each callback
  bool destroyed = false;

  int32_t Next() {
    const uint32_t n = row->lengths[results.size()];
    char* at = reinterpret_cast<char*>(buffer.data() + offset);
    return row->receive ? VodNewSocketProxy_tcp_recv_all(p, at, n) : VodNewSocketProxy_tcp_send_all(p, at, n);
  }
  static void Done(int32_t result, VOD_SOCKET_PROXY*, void* context) {
    auto* c = static_cast<Chain*>(context);
    c->results.push_back(result);
    c->turns.push_back(ev_iteration(c->loop));
    c->offset += c->row->lengths[c->results.size() - 1];
    if (c->results.size() == c->row->destroyAfter) {
      VodNewSocketProxy_tcp_destory(c->p);
      c->destroyed = true;
      return;
    }
    if (c->results.size() < c->row->lengths.size()) {
      EXPECT_EQ(0, c->Next());
    }
  }
};

class Chains : public SocketProxyTcp, public ::testing::WithParamInterface<ChainRow> {};

TEST_P(Chains, RequestsAskedForInACallbackRunInTheSameTurn) {
  const ChainRow& row = GetParam();
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, 0);
  ASSERT_GE(peer, 0);
  size_t total = 0;
  for (uint32_t n : row.lengths)
    total += n;
  std::vector<uint8_t> data = Random(total);
  // A peer's stream starts with its version word: plain, never taken for a key header.
  const uint8_t version[4] = {58, 0, 0, 0};
  std::copy(version, version + 4, data.begin());
  Chain chain;
  chain.p = p;
  chain.row = &row;
  chain.buffer = row.receive ? std::vector<uint8_t>(total) : data;
  if (row.receive) {
    ASSERT_TRUE(lp::WriteAll(peer, data.data(), data.size()));
    // Every byte waits in the wrapper's socket before the first receive is asked for.
    bool all = false;
    for (int i = 0; i < 60000 && !all; ++i) {
      m_thread.Run([&] {
        int queued = 0;
        all = ioctl(p->sock, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= total;
      });
      if (!all)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(all);
  }
  const size_t expected = row.destroyAfter != 0 ? row.destroyAfter : row.lengths.size();
  m_thread.Run([&] {
    chain.loop = get_wait_container();
    VodNewSocketProxy_tcp_set_callback(p, &Chain::Done, &Chain::Done, &chain);
    EXPECT_EQ(0, chain.Next());
  });
  size_t got = 0;
  for (int i = 0; i < 60000 && got < expected; ++i) {
    m_thread.Run([&] { got = chain.results.size(); });
    if (got < expected)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_thread.Run([&] {
    ASSERT_EQ(expected, chain.results.size());
    for (size_t i = 0; i < expected; ++i)
      EXPECT_EQ(static_cast<int32_t>(row.lengths[i]), chain.results[i]) << i;
    for (unsigned int turn : chain.turns)
      EXPECT_EQ(chain.turns.front(), turn);
  });
  if (chain.destroyed) {
    m_proxies.erase(std::find(m_proxies.begin(), m_proxies.end(), p));
    // The thread goes on with its loop: nothing of the wrapper is touched (ASan).
    m_thread.Run([] {});
    EXPECT_EQ(expected, chain.results.size());
    return;
  }
  if (row.receive) {
    EXPECT_EQ(data, chain.buffer);
    return;
  }
  m_thread.Run([&] { VodNewSocketProxy_tcp_close(p); });
  EXPECT_EQ(data, lp::ReadUntilClosed(peer, 1 << 20));
}

const ChainRow kChainRows[] = {
    {"receives_of_five_frames", true, {22, 16384, 25, 22, 16384, 25, 22, 16384, 25, 22, 16384, 25, 22, 700, 25}, 0},
    {"small_sends", false, {500, 300, 22, 500, 25}, 0},
    {"a_receive_callback_destroys_its_wrapper", true, {22, 16384, 25, 22, 16384, 25}, 2},
    {"a_send_callback_destroys_its_wrapper", false, {500, 300, 22}, 1},
};
INSTANTIATE_TEST_SUITE_P(All, Chains, ::testing::ValuesIn(kChainRows),
                         [](const ::testing::TestParamInfo<ChainRow>& i) { return std::string(i.param.name); });

TEST_F(SocketProxyTcp, ConnectRefusedAndArguments) {
  // A port nothing listens on.
  uint16_t port = 0;
  const int gone = lp::Listen(&port);
  ASSERT_GE(gone, 0);
  close(gone);
  VOD_SOCKET_PROXY* p = Make(0);
  ASSERT_NE(nullptr, p);
  int32_t rc = -9;
  int32_t missing[3] = {};
  m_thread.Run([&] {
    missing[0] = VodNewSocketProxy_tcp_connect(0, port, nullptr, p);
    missing[1] = VodNewSocketProxy_tcp_connect(lp::LoopbackIp(), 0, nullptr, p);
    missing[2] = VodNewSocketProxy_tcp_connect(lp::LoopbackIp(), port, nullptr, nullptr);
    rc = VodNewSocketProxy_tcp_connect(lp::LoopbackIp(), port, nullptr, p);
  });
  EXPECT_EQ(-2, missing[0]);
  EXPECT_EQ(-2, missing[1]);
  EXPECT_EQ(-2, missing[2]);
  // Refused at once, or reported through the callback.
  if (rc == 0) {
    EXPECT_EQ(-1, m_events.Connect(0));
  } else {
    EXPECT_EQ(-2, rc);
  }
  int32_t state = -1;
  m_thread.Run([&] { state = p->tcp_state; });
  EXPECT_NE(kTcpStateConnected, state);
}

// A connect to a listener on this host is reported through the callback like any
// other; the state becomes connected.
TEST_F(SocketProxyTcp, ConnectToThisHostIsReported) {
  VOD_SOCKET_PROXY* p = nullptr;
  const int peer = Connected(&p, 0);
  ASSERT_GE(peer, 0);
  int32_t state = -1;
  m_thread.Run([&] { state = p->tcp_state; });
  EXPECT_EQ(kTcpStateConnected, state);
}

TEST_F(SocketProxyTcp, AcceptGivesNetworkOrderAddressAndPortNumber) {
  VOD_SOCKET_PROXY* listener = Make(3, kSocketTypeListen);
  ASSERT_NE(nullptr, listener);
  int32_t rc = -9;
  uint16_t port = 0;
  m_thread.Run([&] {
    rc = VodNewSocketProxy_tcp_bind_and_listen(listener, 0);
    port = VodNewSocketProxy_tcp_local_port(listener);
  });
  ASSERT_EQ(0, rc);
  ASSERT_NE(0, port);
  const int client = Keep(lp::Connect(port));
  ASSERT_GE(client, 0);
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  const SocketProxyEvents::Accepted a = m_events.Accept(0);
  ASSERT_EQ(0, a.result);
  ASSERT_NE(nullptr, a.proxy);
  m_proxies.push_back(a.proxy);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), a.ip);
  EXPECT_EQ(ntohs(local.sin_port), a.port);
  // The accepted wrapper is connected, carries the listener's version and is used
  // once its callbacks are set.
  std::vector<uint8_t> buffer(5);
  int32_t recvRc = -9;
  int32_t state = -1;
  int32_t version = -1;
  m_thread.Run([&] {
    state = a.proxy->tcp_state;
    version = a.proxy->ob_version;
    VodNewSocketProxy_tcp_set_callback(a.proxy, &SocketProxyEvents::OnSend, &SocketProxyEvents::OnRecv, &m_events);
    recvRc = VodNewSocketProxy_tcp_recv_all(a.proxy, reinterpret_cast<char*>(buffer.data()), 5);
  });
  EXPECT_EQ(kTcpStateConnected, state);
  EXPECT_EQ(3, version);
  ASSERT_EQ(0, recvRc);
  // A plain stream (it starts with a small version word).
  ASSERT_TRUE(lp::WriteAll(client, "\x44\0\0\0x", 5));
  EXPECT_EQ(5, m_events.Recv(0));
  EXPECT_EQ(0, std::memcmp(buffer.data(), "\x44\0\0\0x", 5));
}

TEST_F(SocketProxyTcp, ListenFailures) {
  uint16_t port = 0;
  const int taken = Keep(lp::Listen(&port));
  ASSERT_GE(taken, 0);
  VOD_SOCKET_PROXY* p = Make(0, kSocketTypeListen);
  ASSERT_NE(nullptr, p);
  int32_t rc = 0;
  m_thread.Run([&] { rc = VodNewSocketProxy_tcp_bind_and_listen(p, port); });
  // The port is held by a listener: bind fails even with address reuse.
  EXPECT_EQ(-2, rc);
}

// Accepting while the process is out of descriptors pauses instead of spinning: a
// helper process with a low descriptor limit counts its accept attempts.
TEST(SocketProxyAccept, OutOfDescriptorsIsBounded) {
  FILE* out = popen(FW_HELPER_ACCEPT_LIMIT, "r");
  ASSERT_NE(nullptr, out);
  char line[256] = {};
  std::string text;
  while (fgets(line, sizeof(line), out) != nullptr)
    text += line;
  ASSERT_EQ(0, pclose(out)) << text;
  unsigned failures = 0;
  unsigned pauses = 0;
  unsigned long elapsedMs = 0;
  int accepted = 0;
  ASSERT_EQ(4, std::sscanf(text.c_str(), "failures=%u pauses=%u elapsed_ms=%lu accepted=%d", &failures, &pauses,
                           &elapsedMs, &accepted))
      << text;
  EXPECT_GE(failures, 1u);
  EXPECT_EQ(failures, pauses);
  // One attempt per pause at most, however slow the machine: the bound comes from
  // the time the helper measured.
  EXPECT_LE(failures, elapsedMs / 100 + 2) << text;
  // Once descriptors are free again the waiting connection is taken.
  EXPECT_EQ(1, accepted);
}

}  // namespace
