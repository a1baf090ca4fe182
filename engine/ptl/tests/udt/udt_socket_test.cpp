#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "engine/ptl/P2pTransferLayerNew.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/PtlRegisterHooks.h"
#include "engine/ptl/net/ObscureProtoUdp.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "engine_thread_harness.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"

using namespace ptl;
namespace lp = loopback_peer;

namespace {

// What the socket handed on, seen from the download thread.
struct Seen {
  uint8_t type = 0;
  uint32_t length = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t local_ip = 0;
  std::vector<char> bytes;
};

struct Tap {
  std::vector<Seen> seen;
  bool hold_data = false;      // the data receiver keeps its buffers (unread data)
  std::vector<char*> held;
};
Tap g_tap;

void Record(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  Seen s;
  s.type = static_cast<uint8_t>(data[4]);
  s.length = length;
  s.ip = ip;
  s.port = port;
  s.local_ip = VodNewUdtInterface_get_local_ip_when_recv();
  s.bytes.assign(data, data + length);
  g_tap.seen.push_back(std::move(s));
}
int32_t OnPlain(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  Record(data, length, ip, port);
  return 0;
}
int32_t OnData(char** buffer, uint32_t length, uint32_t ip, uint16_t port) {
  Record(*buffer, length, ip, port);
  if (g_tap.hold_data) {
    g_tap.held.push_back(*buffer);
    *buffer = nullptr;
  }
  return 0;
}
void OnCommand(char** buffer, uint32_t length, uint32_t ip, uint16_t port) { Record(*buffer, length, ip, port); }

// Completions seen by the send tests.
struct Completion {
  int32_t zero;
  int32_t result;
  char* datagram;
};
std::vector<Completion> g_completions;
void OnComplete(int32_t zero, int32_t result, char* datagram) { g_completions.push_back({zero, result, datagram}); }

std::vector<char> Packet(uint32_t version, uint8_t type, size_t length) {
  std::vector<char> p(length, 'x');
  const uint32_t v = htole32(version);
  if (length >= 4)
    std::memcpy(p.data(), &v, 4);
  if (length >= 5)
    p[4] = static_cast<char>(type);
  return p;
}

// A UDP port p that is free on every address together with p + 256 * k for the k
// the rows need (the high byte stays below 0xF0, so the +256 steps do not carry).
uint16_t FreeBase() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    uint16_t port = 0;
    const int fd = lp::UdpBind(htonl(INADDR_ANY), &port);
    if (fd < 0)
      continue;
    close(fd);
    if ((port >> 8) < 0xE0 && (port >> 8) > 0x04)
      return port;
  }
  return 0;
}

int BindAny(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The layer on a real download thread with its first port from the setting; the
// test's plain UDP socket plays the peer.
class UdtSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tap = Tap{};
    g_completions.clear();
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(m_thread.Start(true), 0);
    m_setting = Setting::CreateInstance();
    ASSERT_NE(nullptr, m_setting);
    m_peer = lp::UdpBind(lp::LoopbackIp(), &m_peerPort);
    ASSERT_GE(m_peer, 0);
  }
  void TearDown() override {
    Uninit();
    m_thread.Stop();
    zv_thread_manager_uinit();
    Setting::ReleaseInstance();
    if (m_peer >= 0)
      close(m_peer);
    for (int fd : m_blockers)
      close(fd);
  }
  void SetBase(uint16_t base) {
    Json::Value content;
    content["P2P"]["udp_port"] = base;
    m_setting->SetContent(content);
  }
  int32_t Init(bool receivers = true) {
    int32_t rc = -9;
    m_thread.Run([&] {
      rc = VodNewUdtInterface_init_modular(get_wait_container());
      if (rc == 0 && receivers) {
        VodUdtTransportReceivers r;
        r.syn = r.reset = r.keepalive = r.advance_ack = &OnPlain;
        r.advance_data = &OnData;
        VodNewUdtSocket_set_transport_receivers(r);
        VodNewUdtInterface_set_udp_callback(nullptr, &OnCommand, nullptr);
      }
      m_port = VodNewUdtInterface_get_local_udp_port();
    });
    m_inited = rc == 0;
    return rc;
  }
  void Uninit() {
    if (!m_inited)
      return;
    m_thread.Run([&] {
      for (char* b : g_tap.held)
        VodNewUdtSocket_free_datagram_buffer(b);
      g_tap.held.clear();
      VodNewUdtInterface_uninit_modular();
      VodNewUdtSocket_set_transport_receivers(VodUdtTransportReceivers{});
    });
    m_inited = false;
  }
  void InitAtFreeBase() {
    const uint16_t base = FreeBase();
    ASSERT_NE(0, base);
    SetBase(base);
    ASSERT_EQ(0, Init());
  }
  void Send(const std::vector<char>& p, uint32_t ip = 0) {
    ASSERT_TRUE(lp::UdpSend(m_peer, ip == 0 ? lp::LoopbackIp() : ip, m_port, p.data(), p.size()));
  }
  // Runs fn on the download thread until it answers true (bounded by the harness's
  // deadline, not by a guess of the machine's speed).
  bool WaitOn(const std::function<bool()>& fn) {
    const auto end = std::chrono::steady_clock::now() + testing_threads::kTestWaitDeadline;
    while (std::chrono::steady_clock::now() < end) {
      bool done = false;
      m_thread.Run([&] { done = fn(); });
      if (done)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  size_t SeenCount() {
    size_t n = 0;
    m_thread.Run([&] { n = g_tap.seen.size(); });
    return n;
  }
  VodUdtSocketStats Stats() {
    VodUdtSocketStats s;
    m_thread.Run([&] { s = VodNewUdtSocket_stats(); });
    return s;
  }

  testing_threads::EngineThread m_thread;
  Setting* m_setting = nullptr;
  bool m_inited = false;
  uint16_t m_port = 0;
  int m_peer = -1;
  uint16_t m_peerPort = 0;
  std::vector<int> m_blockers;
};

// Binding: ports taken before the layer starts, counted in +256 steps from the base.
struct BindCase {
  const char* name;
  int taken;       // the first `taken` ports of the ten are in use
  int32_t rc;
  int expected;    // index of the port that binds
};
const BindCase kBindCases[] = {
    {"free", 0, 0, 0},
    {"two_taken", 2, 0, 2},   // 3027 and 3283 taken: 3539
    {"nine_taken", 9, 0, 9},
    {"all_taken", 10, -1, -1},
};
class UdtSocketBind : public UdtSocket, public ::testing::WithParamInterface<BindCase> {};

TEST_P(UdtSocketBind, StepsByTwoHundredFiftySix) {
  const BindCase& c = GetParam();
  uint16_t base = 0;
  // Other programs may hold one of the ten; pick a base whose ten ports are free.
  for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
    base = FreeBase();
    for (int i = 0; i < 10 && base != 0; ++i) {
      const int fd = BindAny(static_cast<uint16_t>(base + 256 * i));
      if (fd < 0) {
        base = 0;
        break;
      }
      close(fd);
    }
  }
  ASSERT_NE(0, base);
  for (int i = 0; i < c.taken; ++i) {
    const int fd = BindAny(static_cast<uint16_t>(base + 256 * i));
    ASSERT_GE(fd, 0);
    m_blockers.push_back(fd);
  }
  SetBase(base);
  EXPECT_EQ(c.rc, Init());
  if (c.rc == 0)
    EXPECT_EQ(base + 256 * c.expected, m_port);
  else
    EXPECT_EQ(0, m_port);
}
INSTANTIATE_TEST_SUITE_P(All, UdtSocketBind, ::testing::ValuesIn(kBindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdtSocket, TheDefaultFirstPortIs3027) {
  // No setting: the first try is 3027 (it may be taken on this machine; then 3283 ...).
  Json::Value none;
  m_setting->SetContent(none);
  // Engines of other tests on this machine may hold all ten for a while: then none
  // binds, for the layer as for the test. A layer that binds none while the test can
  // bind one, time after time, fails.
  for (int attempt = 0;; ++attempt) {
    if (Init() == 0)
      break;
    int free_now = 0;
    for (int i = 0; i < 10; ++i) {
      const int fd = BindAny(static_cast<uint16_t>(3027 + 256 * i));
      if (fd >= 0) {
        ++free_now;
        close(fd);
      }
    }
    if (free_now == 0)
      GTEST_SKIP() << "all ten default ports are in use on this machine";
    ASSERT_LT(attempt, 20) << "a default port was free, yet the layer bound none";
  }
  const int step = (m_port - 3027) / 256;
  EXPECT_EQ(0, (m_port - 3027) % 256);
  EXPECT_GE(step, 0);
  EXPECT_LT(step, 10);
}

// Dispatch by version and type; each row is followed by a datagram that must still
// be received, so a dropped datagram never stops the loop.
struct DispatchCase {
  const char* name;
  uint32_t version;
  uint8_t type;
  size_t length;
  bool delivered;
};
const DispatchCase kDispatchCases[] = {
    {"syn", 59, 6, 31, true},
    {"reset", 59, 7, 13, true},
    {"keepalive", 59, 8, 13, true},
    {"ack", 59, 17, 37, true},
    {"data", 59, 18, 40, true},
    {"control_command", 59, 3, 20, true},
    {"lowest_version_taken", 50, 6, 31, true},
    {"version_49_dropped", 49, 6, 31, false},
    {"version_0_dropped", 0, 18, 40, false},
    {"no_type_byte_dropped", 59, 0, 4, false},
    {"empty_dropped", 59, 0, 0, false},
    {"five_bytes_taken", 59, 200, 5, true},
    {"largest_buffer", 59, 18, 1600, true},
};
class UdtSocketDispatch : public UdtSocket, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(UdtSocketDispatch, ByVersionAndType) {
  const DispatchCase& c = GetParam();
  InitAtFreeBase();
  Send(Packet(c.version, c.type, c.length));
  Send(Packet(59, 8, 13));
  ASSERT_TRUE(WaitOn([] { return !g_tap.seen.empty() && g_tap.seen.back().length == 13 &&
                                 g_tap.seen.back().type == 8; }));
  std::vector<Seen> seen;
  m_thread.Run([&] { seen = g_tap.seen; });
  ASSERT_EQ(c.delivered ? 2u : 1u, seen.size());
  if (c.delivered) {
    EXPECT_EQ(c.type, seen[0].type);
    EXPECT_EQ(c.length, seen[0].length);
    EXPECT_EQ(lp::LoopbackIp(), seen[0].ip);
    EXPECT_EQ(m_peerPort, seen[0].port);
  }
  const VodUdtSocketStats s = Stats();
  EXPECT_EQ(c.delivered ? 0u : 1u, s.dropped_short + s.dropped_version);
  // Every buffer went back (a batch takes its buffers only while the socket is read).
  uint32_t free = 0;
  m_thread.Run([&] { free = VodNewUdtSocket_free_buffers(); });
  EXPECT_EQ(kUdtDatagramBufferCount, free);
}
INSTANTIATE_TEST_SUITE_P(All, UdtSocketDispatch, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdtSocket, ADatagramLongerThanABufferIsDroppedAndCounted) {
  InitAtFreeBase();
  Send(Packet(59, 18, 2000));
  Send(Packet(59, 18, 1601));
  Send(Packet(59, 8, 13));
  ASSERT_TRUE(WaitOn([] { return !g_tap.seen.empty(); }));
  std::vector<Seen> seen;
  m_thread.Run([&] { seen = g_tap.seen; });
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(13u, seen[0].length);
  EXPECT_EQ(2u, Stats().dropped_truncated);
}

TEST_F(UdtSocket, ScrambledDatagramsAreUnscrambledBeforeDispatch) {
  InitAtFreeBase();
  const std::vector<char> plain = Packet(59, 17, 37);
  std::vector<char> scrambled(plain.size() + 12);
  int32_t out = 0;
  ASSERT_TRUE(ObscureProtoUdp::encrypt(2, plain.data(), static_cast<int32_t>(plain.size()), scrambled.data(), &out));
  scrambled.resize(static_cast<size_t>(out));
  Send(scrambled);
  ASSERT_TRUE(WaitOn([] { return !g_tap.seen.empty(); }));
  std::vector<Seen> seen;
  m_thread.Run([&] { seen = g_tap.seen; });
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(plain, seen[0].bytes);
}

TEST_F(UdtSocket, ReportsTheLocalAddressOnlyWhileADatagramIsHandled) {
  InitAtFreeBase();
  Send(Packet(59, 8, 13), inet_addr("127.0.0.2"));
  ASSERT_TRUE(WaitOn([] { return !g_tap.seen.empty(); }));
  uint32_t now = 1;
  std::vector<Seen> seen;
  m_thread.Run([&] {
    seen = g_tap.seen;
    now = VodNewUdtInterface_get_local_ip_when_recv();
  });
  EXPECT_EQ(inet_addr("127.0.0.2"), seen[0].local_ip);
  EXPECT_EQ(0u, now);
}

// Unread data holds datagram buffers; with all 320 held no receive is posted, and the
// first buffer given back restarts reception.
TEST_F(UdtSocket, HeldBuffersPauseReceptionAndAFreedOneRestartsIt) {
  InitAtFreeBase();
  m_thread.Run([] { g_tap.hold_data = true; });
  const std::vector<char> p = Packet(59, 18, 40);
  // In batches the kernel's receive buffer surely takes.
  for (uint32_t sent = 0; sent < kUdtDatagramBufferCount;) {
    for (int i = 0; i < 40 && sent < kUdtDatagramBufferCount; ++i, ++sent)
      Send(p);
    ASSERT_TRUE(WaitOn([sent] { return g_tap.seen.size() == sent; }));
  }
  bool pending = false;
  bool low = false;
  m_thread.Run([&] {
    pending = VodNewUdtSocket_recv_pending();
    low = VodNewUdtSocket_pool_is_low();
  });
  EXPECT_TRUE(pending);
  EXPECT_TRUE(low);
  EXPECT_GE(Stats().recv_paused, 1u);
  // Queued in the kernel while paused: none may be taken until a buffer is free.
  Send(p);
  Send(p);
  Send(Packet(59, 8, 13));
  EXPECT_EQ(kUdtDatagramBufferCount, SeenCount());
  m_thread.Run([] {
    VodNewUdtSocket_free_datagram_buffer(g_tap.held.back());
    g_tap.held.pop_back();
  });
  ASSERT_TRUE(WaitOn([] { return g_tap.seen.size() == kUdtDatagramBufferCount + 1; }));
  // That datagram took the freed buffer: paused again.
  m_thread.Run([&] { pending = VodNewUdtSocket_recv_pending(); });
  EXPECT_TRUE(pending);
  m_thread.Run([] {
    for (int i = 0; i < 20; ++i) {
      VodNewUdtSocket_free_datagram_buffer(g_tap.held.back());
      g_tap.held.pop_back();
    }
  });
  ASSERT_TRUE(WaitOn([] { return g_tap.seen.size() == kUdtDatagramBufferCount + 3; }));
  m_thread.Run([&] { low = VodNewUdtSocket_pool_is_low(); });
  EXPECT_FALSE(low);
}

// Datagrams waiting in the kernel are taken in batches, in arrival order.
TEST_F(UdtSocket, WaitingDatagramsAreTakenInBatchesInOrder) {
  InitAtFreeBase();
  constexpr int kCount = 100;
  uint64_t before = 0;
  // Sent while the download thread is busy, so that all wait in the kernel.
  m_thread.Run([&] {
    before = VodNewUdtSocket_stats().recv_batches;
    for (int i = 0; i < kCount; ++i) {
      std::vector<char> p = Packet(59, 8, 13);
      p[12] = static_cast<char>(i);
      ASSERT_TRUE(lp::UdpSend(m_peer, lp::LoopbackIp(), m_port, p.data(), p.size()));
    }
  });
  ASSERT_TRUE(WaitOn([] { return g_tap.seen.size() == kCount; }));
  std::vector<Seen> seen;
  m_thread.Run([&] { seen = g_tap.seen; });
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(static_cast<char>(i), seen[i].bytes[12]) << "datagram " << i;
  const uint64_t batches = Stats().recv_batches - before;
  EXPECT_GE(batches, 4u);  // at most 32 at a time
  EXPECT_LE(batches, 10u);
}

// The pool's low flag: set when the free count falls below 10, cleared at 10.
TEST(UdtDatagramPool, LowBelowTenFreeAndEmptyAtThreeHundredTwenty) {
  std::vector<char*> taken;
  for (uint32_t i = 0; i < kUdtDatagramBufferCount - kUdtDatagramLowMark; ++i) {
    taken.push_back(VodNewUdtSocket_alloc_datagram_buffer());
    ASSERT_NE(nullptr, taken.back());
  }
  EXPECT_FALSE(VodNewUdtSocket_pool_is_low());
  taken.push_back(VodNewUdtSocket_alloc_datagram_buffer());
  EXPECT_TRUE(VodNewUdtSocket_pool_is_low());
  while (taken.size() < kUdtDatagramBufferCount)
    taken.push_back(VodNewUdtSocket_alloc_datagram_buffer());
  EXPECT_EQ(nullptr, VodNewUdtSocket_alloc_datagram_buffer());
  EXPECT_EQ(0u, VodNewUdtSocket_free_buffers());
  // A pointer that is not the pool's is ignored.
  char other[8];
  VodNewUdtSocket_free_datagram_buffer(other);
  EXPECT_EQ(0u, VodNewUdtSocket_free_buffers());
  while (taken.size() > kUdtDatagramBufferCount - kUdtDatagramLowMark + 1) {
    VodNewUdtSocket_free_datagram_buffer(taken.back());
    taken.pop_back();
  }
  EXPECT_TRUE(VodNewUdtSocket_pool_is_low());
  VodNewUdtSocket_free_datagram_buffer(taken.back());
  taken.pop_back();
  EXPECT_FALSE(VodNewUdtSocket_pool_is_low());
  for (char* b : taken)
    VodNewUdtSocket_free_datagram_buffer(b);
  EXPECT_EQ(kUdtDatagramBufferCount, VodNewUdtSocket_free_buffers());
}

// Sending: plain and scrambled by length and version.
struct SendCase {
  const char* name;
  uint32_t length;
  int32_t version;
  bool scrambled;
};
const SendCase kSendCases[] = {
    {"scrambled_at_1488", 1488, 2, true},
    {"plain_at_1489", 1489, 2, false},
    {"small_variant_1", 13, 1, true},
    {"small_variant_3", 31, 3, true},
    {"version_0_plain", 100, 0, false},
    {"largest_plain", 1600, 3, false},
};
class UdtSocketSend : public UdtSocket, public ::testing::WithParamInterface<SendCase> {};

TEST_P(UdtSocketSend, ScramblesOnlyUpTo1488Bytes) {
  const SendCase& c = GetParam();
  InitAtFreeBase();
  std::vector<char> d = Packet(59, 18, c.length);
  for (size_t i = 5; i < d.size(); ++i)
    d[i] = static_cast<char>(i * 7);
  int32_t rc = -9;
  m_thread.Run([&] {
    rc = VodNewUdtInterface_udp_sendto(d.data(), c.length, lp::LoopbackIp(), m_peerPort, &OnComplete, c.version);
  });
  ASSERT_EQ(0, rc);
  const std::vector<uint8_t> got = lp::UdpRecv(m_peer, 4096);
  ASSERT_FALSE(got.empty());
  if (c.scrambled) {
    EXPECT_GT(got.size(), c.length);
    EXPECT_LE(got.size(), 1500u);
    std::vector<char> back(got.size());
    int32_t out = 0;
    EXPECT_EQ(c.version, ObscureProtoUdp::decrypt(reinterpret_cast<const char*>(got.data()),
                                                 static_cast<int32_t>(got.size()), back.data(), &out));
    back.resize(static_cast<size_t>(out));
    EXPECT_EQ(d, back);
  } else {
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), got);
  }
  ASSERT_TRUE(WaitOn([] { return !g_completions.empty(); }));
  std::vector<Completion> done;
  m_thread.Run([&] { done = g_completions; });
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].zero);
  EXPECT_EQ(static_cast<int32_t>(c.length), done[0].result);
  EXPECT_EQ(d.data(), done[0].datagram);
}
INSTANTIATE_TEST_SUITE_P(All, UdtSocketSend, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdtSocket, RefusedSendsCompleteAtOnceWithMinusOne) {
  InitAtFreeBase();
  char d[13] = {59};
  struct Row {
    char* data;
    uint32_t length, ip;
    uint16_t port;
  };
  const Row rows[] = {{nullptr, 13, lp::LoopbackIp(), m_peerPort},
                      {d, 0, lp::LoopbackIp(), m_peerPort},
                      {d, 13, 0, m_peerPort},
                      {d, 13, lp::LoopbackIp(), 0}};
  for (const Row& r : rows) {
    std::vector<Completion> done;
    int32_t rc = 0;
    m_thread.Run([&] {
      g_completions.clear();
      rc = VodNewUdtInterface_udp_sendto(r.data, r.length, r.ip, r.port, &OnComplete, 0);
      done = g_completions;
    });
    EXPECT_EQ(-1, rc);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(-1, done[0].result);
  }
  EXPECT_EQ(0u, Stats().sent);
}

// Datagrams leave in the order they were queued, each with its own completion, and
// the queue holds private copies: the caller may reuse its bytes at once.
TEST_F(UdtSocket, DatagramsLeaveInQueueOrderFromPrivateCopies) {
  InitAtFreeBase();
  constexpr int kCount = 200;
  std::vector<std::vector<char>> sent(kCount);
  m_thread.Run([&] {
    char scratch[64];
    for (int i = 0; i < kCount; ++i) {
      std::memset(scratch, 0, sizeof(scratch));
      std::memcpy(scratch, &i, sizeof(i));
      sent[i].assign(scratch, scratch + 20 + i % 30);
      ASSERT_EQ(0, VodNewUdtSocket_sendto(scratch, static_cast<uint32_t>(sent[i].size()), lp::LoopbackIp(),
                                          m_peerPort, &OnComplete));
      std::memset(scratch, 0xEE, sizeof(scratch));
    }
  });
  for (int i = 0; i < kCount; ++i) {
    const std::vector<uint8_t> got = lp::UdpRecv(m_peer, 4096);
    ASSERT_EQ(std::vector<uint8_t>(sent[i].begin(), sent[i].end()), got) << "datagram " << i;
  }
  ASSERT_TRUE(WaitOn([] { return g_completions.size() == kCount; }));
  std::vector<Completion> done;
  m_thread.Run([&] { done = g_completions; });
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(static_cast<int32_t>(sent[i].size()), done[i].result);
  // Queued in one turn, they left in batches of up to 64, not one system call each.
  const VodUdtSocketStats st = Stats();
  EXPECT_EQ(static_cast<uint64_t>(kCount), st.sent);
  EXPECT_GE(st.send_batches, 4u);
  EXPECT_LT(st.send_batches, static_cast<uint64_t>(kCount) / 2);
}

TEST_F(UdtSocket, StoppingCompletesEveryQueuedDatagramWithZero) {
  InitAtFreeBase();
  std::vector<char> d = Packet(59, 8, 13);
  std::vector<Completion> done;
  m_thread.Run([&] {
    for (int i = 0; i < 10; ++i)
      VodNewUdtSocket_sendto(d.data(), 13, lp::LoopbackIp(), m_peerPort, &OnComplete);
    VodNewUdtInterface_uninit_modular();
    done = g_completions;
    EXPECT_EQ(-1, VodNewUdtSocket_sendto(d.data(), 13, lp::LoopbackIp(), m_peerPort, &OnComplete));
    EXPECT_EQ(0, VodNewUdtInterface_get_local_udp_port());
  });
  m_inited = false;
  ASSERT_EQ(10u, done.size());
  for (const Completion& c : done) {
    EXPECT_EQ(0, c.result);
    EXPECT_EQ(d.data(), c.datagram);
  }
}

// The peer-id hash: ELF over at most 16 characters taken as signed bytes.
struct HashCase {
  const char* name;
  std::string text;
  uint32_t hash;
};
const HashCase kHashCases[] = {
    {"empty", "", 0},
    {"one", "a", 0x61},
    {"two", "ab", 0x672},
    {"signed_byte", "\xff", 0x0FFFFF0F},  // -1 widened, then the top nibble folded
    {"seven", "abcdefg", 0x789ABA7},
};
class UdtPeeridHash : public ::testing::TestWithParam<HashCase> {};
TEST_P(UdtPeeridHash, Elf) { EXPECT_EQ(GetParam().hash, VodNewUdtUtility_hash_peerid(GetParam().text)); }
INSTANTIATE_TEST_SUITE_P(All, UdtPeeridHash, ::testing::ValuesIn(kHashCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdtPeeridHashLength, OnlyTheFirstSixteenCharactersCount) {
  const std::string id = "0123456789ABCDEF";
  EXPECT_EQ(VodNewUdtUtility_hash_peerid(id), VodNewUdtUtility_hash_peerid(id + "0040"));
  EXPECT_NE(VodNewUdtUtility_hash_peerid(id), VodNewUdtUtility_hash_peerid(id.substr(0, 15)));
}

TEST(UdtUtility, PortsCountUpWithoutZeroAndSequenceNumbersAreNotOneStepApart) {
  VodNewUdtUtility_init();
  uint16_t prev = VodNewUdtUtility_generate_source_port();
  for (int i = 0; i < 70000; ++i) {
    const uint16_t p = VodNewUdtUtility_generate_source_port();
    ASSERT_NE(0, p);
    if (prev != 0xFFFF) {
      ASSERT_EQ(static_cast<uint16_t>(prev + 1), p);
    }
    prev = p;
  }
  // Drawn per connection: a fixed step would let one connection's number predict the next.
  const uint32_t a = VodNewUdtUtility_get_seq_num();
  const uint32_t b = VodNewUdtUtility_get_seq_num();
  const uint32_t c = VodNewUdtUtility_get_seq_num();
  EXPECT_FALSE(b - a == c - b);
  EXPECT_EQ(1440u, VodNewUdtUtility_get_mtu_size());
}

// The engine's own hash comes from its peer id once that is known; one given to the
// utility wins. Without this every connection would carry hash 0.
TEST(UdtUtility, TheOwnHashIsThatOfTheEnginePeerIdUnlessOneIsGiven) {
  VodNewUdtUtility_set_local_peerid("");
  VodNewUdtUtility_init();
  const std::string id = "0123456789ABCDEF";
  get_global_info().SetSystemInfo(nullptr, 0, nullptr, 0, nullptr, 0, id.data(), 16, nullptr, 0, nullptr, 0,
                                  nullptr, 0, 9);
  EXPECT_EQ(VodNewUdtUtility_hash_peerid(id), VodNewUdtUtility_local_peerid_hashcode());
  VodNewUdtUtility_set_local_peerid("FEDCBA9876543210");
  EXPECT_EQ(VodNewUdtUtility_hash_peerid("FEDCBA9876543210"), VodNewUdtUtility_local_peerid_hashcode());
  VodNewUdtUtility_set_local_peerid("");
  VodNewUdtUtility_init();
}

// The engine start-up reaches the layer through the transfer layer's door: its start
// binds the socket (first port from the setting), a second start does nothing, the
// door's port is the bound one, and the stop closes it.
TEST_F(UdtSocket, TheDoorStartsAndStopsTheLayer) {
  const uint16_t base = FreeBase();
  ASSERT_NE(0, base);
  SetBase(base);
  ptl_set_hooks(nullptr);
  PtlRegisterHooks();
  uint16_t first = 0, second = 0, after = 0;
  uint32_t proxies_equal = 0;
  // Whatever fails below, the layer stops before the thread does.
  struct StopGuard {
    testing_threads::EngineThread& thread;
    ~StopGuard() {
      thread.Run([] { P2pTransferLayerNew_uninit(); });
      ptl_set_hooks(nullptr);
    }
  } guard{m_thread};
  m_thread.Run([&] {
    EXPECT_EQ(0, P2pTransferLayerNew_init(get_wait_container()));
    first = ::VodNewUdtSocket_get_local_udp_port();
    VOD_SOCKET_UDP_PROXY* proxy = VodNewUdtSocket_proxy();
    EXPECT_EQ(0, P2pTransferLayerNew_init(get_wait_container()));
    second = ::VodNewUdtSocket_get_local_udp_port();
    proxies_equal = proxy != nullptr && proxy == VodNewUdtSocket_proxy();
  });
  EXPECT_EQ(base, first);
  EXPECT_EQ(base, second);
  EXPECT_EQ(1u, proxies_equal);
  m_port = first;
  // The socket answers: a keepalive-typed datagram of ours reaches the dispatch.
  Send(Packet(59, 77, 20));
  ASSERT_TRUE(WaitOn([] { return VodNewUdtSocket_stats().dropped_unhandled + VodNewUdtSocket_stats().received >= 1; }));
  m_thread.Run([&] {
    P2pTransferLayerNew_uninit();
    after = ::VodNewUdtSocket_get_local_udp_port();
    P2pTransferLayerNew_uninit();
  });
  EXPECT_EQ(0, after);
}

}  // namespace
