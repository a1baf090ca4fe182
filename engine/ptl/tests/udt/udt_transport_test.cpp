#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ev.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/ptl/udt/VodNewUdtCmd.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "runtime/threads/vt_async_msg.h"
#include "stat/P2pStatInfo.h"
#include "runtime/threads/zvTimer.h"

using namespace ptl;

namespace {

// One datagram the transport handed to the socket.
struct Wire {
  std::vector<char> bytes;
  uint32_t ip;
  uint16_t port;
  uint8_t type() const { return static_cast<uint8_t>(bytes[4]); }
};

// The transport on a fake clock and a timing wheel of the test, its datagrams caught
// by a tap at the socket layer and handed back by the test. The stack talks to itself:
// the opener's peer id is the engine's own, so the syn creates a second registry entry.
struct Harness {
  static Harness* current;
  uint64_t now = 1000000;
  zvTimer wheel{&Clock, this};
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  std::deque<Wire> wire;
  std::vector<tagVOD_UDT_DEVICE*> accepted;
  bool accept_passive = true;
  std::map<tagVOD_UDT_DEVICE*, std::vector<int32_t>> connects, sends, recvs;

  static uint64_t Clock(void* ctx) { return static_cast<Harness*>(ctx)->now; }
  static void Tap(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
    current->wire.push_back(Wire{std::vector<char>(data, data + length), ip, port});
  }
  static void OnAccept(tagVOD_UDT_DEVICE* d, uint16_t) {
    current->accepted.push_back(d);
    VodNewUdtInterface_set_device_args(d, nullptr, &OnConnect, &OnSend, &OnRecv);
    if (current->accept_passive)
      VodNewUdtInterface_device_passive_connect(d, nullptr);
  }
  static void OnConnect(int32_t r, tagVOD_UDT_DEVICE* d, void*) { current->connects[d].push_back(r); }
  static void OnSend(int32_t r, tagVOD_UDT_DEVICE* d, void*) { current->sends[d].push_back(r); }
  static void OnRecv(int32_t r, tagVOD_UDT_DEVICE* d, void*) { current->recvs[d].push_back(r); }

  Harness() {
    current = this;
    VodNewUdtUtility_init();
    VodNewUdtUtility_set_local_peerid("ABCDEF0123456789");
    vt_async_msg_new_looper_init(loop);
    VodNewUdtHandler_set_timer(&wheel, &Clock, this);
    VodNewUdtSocket_set_send_tap(&Tap);
    VodNewUdtHandler_init();
    VodNewUdtInterface_set_udp_callback(nullptr, nullptr, &OnAccept);
  }
  ~Harness() {
    VodNewUdtHandler_uninit();
    VodNewUdtInterface_set_udp_callback(nullptr, nullptr, nullptr);
    VodNewUdtSocket_set_send_tap(nullptr);
    VodNewUdtHandler_set_timer(nullptr, nullptr, nullptr);
    vt_async_msg_new_looper_uninit();
    ev_loop_destroy(loop);
    current = nullptr;
  }
  // Runs what was posted.
  void Pump() {
    for (int i = 0; i < 4; ++i)
      ev_run(loop, EVRUN_NOWAIT);
  }
  void Advance(uint64_t ms) {
    for (uint64_t step = 0; step < ms; step += 10) {
      now += std::min<uint64_t>(10, ms - step);
      wheel.PollTimer();
    }
  }
  // Hands one datagram to the socket's dispatch as if it came from ip:port.
  static void Deliver(const Wire& w, uint32_t ip, uint16_t port) {
    char* b = VodNewUdtSocket_alloc_datagram_buffer();
    ASSERT_NE(nullptr, b);
    std::memcpy(b, w.bytes.data(), w.bytes.size());
    VodNewUdtSocket_handle_recv_result(b, static_cast<int32_t>(w.bytes.size()), ip, port);
  }
  // Delivers everything on the wire (and what that causes) back to the stack.
  size_t Flush(size_t limit = 100000) {
    size_t n = 0;
    while (!wire.empty() && n < limit) {
      Wire w = wire.front();
      wire.pop_front();
      Deliver(w, kIp, kPort);
      Pump();
      ++n;
    }
    return n;
  }
  static constexpr uint32_t kIp = 0x0100007F;  // 127.0.0.1 in network order
  static constexpr uint16_t kPort = 3027;

  tagVOD_UDT_DEVICE* Open() {
    tagVOD_UDT_DEVICE* d = nullptr;
    EXPECT_EQ(0, VodNewUdtInterface_device_create(&d, 0, 0, "ABCDEF0123456789", nullptr, 0, &OnConnect, &OnSend,
                                                  &OnRecv, true));
    return d;
  }
  // Opener and acceptor, connected.
  std::pair<tagVOD_UDT_DEVICE*, tagVOD_UDT_DEVICE*> Connected() {
    tagVOD_UDT_DEVICE* a = Open();
    EXPECT_EQ(0, VodNewUdtInterface_device_connect(a, kIp, kPort));
    Flush();
    EXPECT_EQ(1u, accepted.size());
    tagVOD_UDT_DEVICE* b = accepted.empty() ? nullptr : accepted.back();
    EXPECT_EQ(kUdtStateConnected, a->state);
    if (b != nullptr) {
      EXPECT_EQ(kUdtStateConnected, b->state);
    }
    return {a, b};
  }
};
Harness* Harness::current = nullptr;

std::vector<char> Bytes(size_t n, uint32_t seed = 1) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<char>(seed >> 16);
  }
  return v;
}

size_t CountType(const std::deque<Wire>& w, uint8_t type) {
  size_t n = 0;
  for (const Wire& x : w)
    n += x.type() == type ? 1 : 0;
  return n;
}

TEST(UdtTransport, HandshakeConnectsBothSides) {
  Harness h;
  tagVOD_UDT_DEVICE* a = h.Open();
  ASSERT_EQ(0, VodNewUdtInterface_device_connect(a, Harness::kIp, Harness::kPort));
  ASSERT_EQ(1u, h.wire.size());
  EXPECT_EQ(kUdtTypeSyn, h.wire.front().type());
  h.Flush();
  ASSERT_EQ(1u, h.accepted.size());
  tagVOD_UDT_DEVICE* b = h.accepted[0];
  EXPECT_EQ((std::vector<int32_t>{0}), h.connects[a]);
  EXPECT_EQ((std::vector<int32_t>{0}), h.connects[b]);
  EXPECT_EQ(2u, VodNewUdtDeviceManager_count());
}

TEST(UdtTransport, ConnectArgumentsAreChecked) {
  Harness h;
  tagVOD_UDT_DEVICE* a = h.Open();
  EXPECT_EQ(-1, VodNewUdtInterface_device_connect(a, Harness::kIp, 0));
  EXPECT_EQ(-1, VodNewUdtInterface_device_connect(a, 0, 3027));
  EXPECT_TRUE(h.wire.empty());
}

TEST(UdtTransport, AnUnansweredConnectFailsAfterFortyFourSeconds) {
  Harness h;
  tagVOD_UDT_DEVICE* a = h.Open();
  ASSERT_EQ(0, VodNewUdtInterface_device_connect(a, Harness::kIp, Harness::kPort));
  h.wire.clear();
  h.Advance(43990);
  EXPECT_TRUE(h.connects[a].empty());
  EXPECT_EQ(10u, h.wire.size());  // ten resends
  h.Advance(20);
  EXPECT_EQ((std::vector<int32_t>{-1}), h.connects[a]);
  EXPECT_EQ(kUdtStateClosed, a->state);
}

TEST(UdtTransport, ASynReplyForNoConnectionIsIgnoredAndARepeatSynIsAnswered) {
  Harness h;
  h.accept_passive = true;
  tagVOD_UDT_DEVICE* a = h.Open();
  ASSERT_EQ(0, VodNewUdtInterface_device_connect(a, Harness::kIp, Harness::kPort));
  Wire syn = h.wire.front();
  h.wire.clear();
  Harness::Deliver(syn, Harness::kIp, Harness::kPort);
  ASSERT_EQ(1u, h.accepted.size());
  ASSERT_EQ(1u, h.wire.size());  // the acceptor's reply
  Wire reply = h.wire.front();
  h.wire.clear();
  // The same syn again: state 2 answers with another reply.
  Harness::Deliver(syn, Harness::kIp, Harness::kPort);
  EXPECT_EQ(1u, h.accepted.size());
  ASSERT_EQ(1u, h.wire.size());
  EXPECT_EQ(reply.bytes, h.wire.front().bytes);
  h.wire.clear();
  // A reply naming a port nobody has is dropped without an answer.
  tagSYN_CMD s;
  ASSERT_EQ(0, VodNewUdtCmdExtractor_syn(reply.bytes.data(), 31, &s));
  s.dst_port = static_cast<uint16_t>(s.dst_port + 1);
  Wire stray{std::vector<char>(31), 0, 0};
  VodNewUdtCmdBuild_syn(s, stray.bytes.data(), 31);
  Harness::Deliver(stray, Harness::kIp, Harness::kPort);
  EXPECT_TRUE(h.wire.empty());
  EXPECT_EQ(1u, h.accepted.size());
}

// The opener's ack that completes the handshake is lost: the acceptor repeats its
// reply after 4 s and the connected opener answers it with an ack, so that the
// acceptor connects instead of failing at 44 s.
TEST(UdtTransport, ALostHandshakeAckIsAnsweredWhenTheAcceptorRepeatsItsReply) {
  Harness h;
  tagVOD_UDT_DEVICE* a = h.Open();
  ASSERT_EQ(0, VodNewUdtInterface_device_connect(a, Harness::kIp, Harness::kPort));
  Wire syn = h.wire.front();
  h.wire.clear();
  Harness::Deliver(syn, Harness::kIp, Harness::kPort);
  ASSERT_EQ(1u, h.accepted.size());
  tagVOD_UDT_DEVICE* b = h.accepted[0];
  ASSERT_EQ(1u, h.wire.size());
  Wire reply = h.wire.front();
  h.wire.clear();
  Harness::Deliver(reply, Harness::kIp, Harness::kPort);
  EXPECT_EQ(kUdtStateConnected, a->state);
  ASSERT_EQ(1u, CountType(h.wire, kUdtTypeAck));
  h.wire.clear();  // the ack is lost
  EXPECT_EQ(kUdtStateAccepting, b->state);
  h.Advance(kUdtConnectTimerMs);
  ASSERT_EQ(1u, CountType(h.wire, kUdtTypeSyn));  // b repeats its reply
  h.Flush();
  EXPECT_EQ(kUdtStateConnected, b->state);
  EXPECT_EQ((std::vector<int32_t>{0}), h.connects[b]);
  // Data flows both ways from then on.
  const std::vector<char> data = Bytes(3000, 5);
  std::vector<char> got(data.size());
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), 3000, nullptr));
  ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data(), 3000, nullptr));
  for (int i = 0; i < 200 && h.recvs[b].empty(); ++i) {
    h.Pump();
    h.Flush();
    h.Advance(30);
  }
  EXPECT_EQ((std::vector<int32_t>{3000}), h.recvs[b]);
  EXPECT_TRUE(data == got);
}

TEST(UdtTransport, FirstWindowIsOneSegmentAndA1408ByteSendIsTwoPackets) {
  Harness h;
  auto [a, b] = h.Connected();
  ASSERT_NE(nullptr, b);
  h.wire.clear();
  const std::vector<char> data = Bytes(1408);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), 1408, nullptr));
  EXPECT_TRUE(h.wire.empty());  // posted, not run inside the call
  h.Pump();
  ASSERT_EQ(1u, h.wire.size());
  EXPECT_EQ(1440u, h.wire.front().bytes.size());
  EXPECT_EQ(1u, a->waiting.size());  // the 1-byte piece waits for the first ack
  std::vector<char> got(1408);
  ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data(), 1408, nullptr));
  EXPECT_EQ(-1, VodNewUdtInterface_device_recv(b, got.data(), 1408, nullptr));  // one pending at a time
  h.Flush(1);  // the data packet; its ack waits (delayed)
  h.Advance(1000);
  h.Flush();
  EXPECT_EQ((std::vector<int32_t>{1408}), h.recvs[b]);
  EXPECT_EQ(data, got);
  ASSERT_FALSE(h.sends[a].empty());
  EXPECT_EQ(1408, h.sends[a][0]);
}

TEST(UdtTransport, StreamDeliversInOrder) {
  Harness h;
  auto [a, b] = h.Connected();
  const std::vector<char> data = Bytes(300000, 7);
  std::vector<char> got(data.size());
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data(), static_cast<uint32_t>(got.size()), nullptr));
  for (int i = 0; i < 2000 && h.recvs[b].empty(); ++i) {
    h.Pump();
    h.Flush();
    h.Advance(30);
  }
  EXPECT_EQ((std::vector<int32_t>{300000}), h.recvs[b]);
  EXPECT_TRUE(data == got);
}

TEST(UdtTransport, AStreamAcrossTwoToTheThirtyTwoDeliversInOrderWithReordering) {
  Harness h;
  VodNewUdtHandler_set_next_init_seq_for_test(0xFFFFFFFFu - 150000);
  auto [a, b] = h.Connected();
  const std::vector<char> data = Bytes(200000, 9);
  std::vector<char> got(data.size());
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data(), static_cast<uint32_t>(got.size()), nullptr));
  for (int i = 0; i < 4000 && h.recvs[b].empty(); ++i) {
    h.Pump();
    // Everything on the wire arrives in reverse order, so the receive set holds
    // packets from both sides of the wrap at once.
    std::deque<Wire> w;
    w.swap(h.wire);
    std::reverse(w.begin(), w.end());
    for (const Wire& x : w) {
      Harness::Deliver(x, Harness::kIp, Harness::kPort);
      h.Pump();
    }
    h.Advance(30);
  }
  EXPECT_EQ((std::vector<int32_t>{200000}), h.recvs[b]);
  EXPECT_TRUE(data == got);
}

TEST(UdtTransport, IdleCloseSendsResetAndCompletesAPendingReceiveWithZero) {
  Harness h;
  auto [a, b] = h.Connected();
  std::vector<char> got(10);
  ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data(), 10, nullptr));
  h.Pump();
  h.wire.clear();
  // a's keepalives are not delivered: b hears nothing for 180 s.
  h.Advance(180000 + 30);
  EXPECT_EQ(kUdtStateClosed, b->state);
  bool reset = false;
  for (const Wire& w : h.wire)
    reset = reset || w.type() == kUdtTypeReset;
  EXPECT_TRUE(reset);
  EXPECT_TRUE(h.recvs[b].empty());  // never inside the closing call
  h.Pump();
  EXPECT_EQ((std::vector<int32_t>{0}), h.recvs[b]);
}

TEST(UdtTransport, AResetClosesAndCompletesAPendingReceiveWithZero) {
  Harness h;
  auto [a, b] = h.Connected();
  std::vector<char> got(10);
  ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data(), 10, nullptr));
  h.Pump();
  h.wire.clear();
  VodNewUdtInterface_device_close(a);  // sends its reset
  h.Flush();
  EXPECT_EQ(kUdtStateClosed, b->state);
  EXPECT_EQ((std::vector<int32_t>{0}), h.recvs[b]);
}

TEST(UdtTransport, PacketsFromAnotherSourceAreDropped) {
  Harness h;
  auto [a, b] = h.Connected();
  h.wire.clear();
  // A reset with the right ports and hash from a third socket.
  tagRESET_CMD r;
  r.src_port = a->id.local_port;
  r.dst_port = b->id.local_port;
  r.peerid_hash = VodNewUdtUtility_local_peerid_hashcode();
  Wire forged{std::vector<char>(13), 0, 0};
  VodNewUdtCmdBuild_reset(r, forged.bytes.data(), 13);
  Harness::Deliver(forged, Harness::kIp, static_cast<uint16_t>(Harness::kPort + 1));
  Harness::Deliver(forged, 0x0200007F, Harness::kPort);
  EXPECT_EQ(kUdtStateConnected, b->state);
  EXPECT_EQ(2u, VodNewUdtHandler_stats().dropped_foreign);
  // From the right source it is taken.
  Harness::Deliver(forged, Harness::kIp, Harness::kPort);
  EXPECT_EQ(kUdtStateClosed, b->state);
}

TEST(UdtTransport, HalfOpenConnectionsAreCapped) {
  Harness h;
  h.accept_passive = false;
  tagSYN_CMD s;
  s.peerid_hash = 77;
  char buf[31];
  for (int i = 0; i < 1000; ++i) {
    s.src_port = static_cast<uint16_t>(1 + i);
    VodNewUdtCmdBuild_syn(s, buf, 31);
    Wire w{std::vector<char>(buf, buf + 31), 0, 0};
    // 200 ports spread over 5 addresses.
    Harness::Deliver(w, htonl(0x0A000001 + static_cast<uint32_t>(i % 5)), static_cast<uint16_t>(2000 + i % 200));
  }
  EXPECT_EQ(5u * kUdtMaxHalfOpenPerIp, h.accepted.size());
  for (int i = 0; i < 1000; ++i) {
    s.src_port = static_cast<uint16_t>(5000 + i);
    VodNewUdtCmdBuild_syn(s, buf, 31);
    Wire w{std::vector<char>(buf, buf + 31), 0, 0};
    Harness::Deliver(w, htonl(0x0B000000 + static_cast<uint32_t>(i)), 2000);
  }
  EXPECT_EQ(kUdtMaxHalfOpen, h.accepted.size());
  EXPECT_EQ(kUdtMaxHalfOpen, VodNewUdtDeviceManager_count());
}

// Each syn that opens a connection asks the passive punch hole for a record of its
// connection id; a match flags the connection and counts "RecvPassivePHoleSynNum".
struct PunchHoleRecords {
  static std::vector<tagVOD_CONN_ID> asked;
  static std::vector<tagVOD_CONN_ID> held;
  static std::map<std::string, uint64_t> stats;
  static bool Match(const tagVOD_CONN_ID& id) {
    asked.push_back(id);
    auto it = std::find(held.begin(), held.end(), id);
    if (it == held.end())
      return false;
    held.erase(it);
    return true;
  }
  static void Add(const char* key, uint64_t value, int32_t add) {
    stats[key] = add != 0 ? stats[key] + value : value;
  }
};
std::vector<tagVOD_CONN_ID> PunchHoleRecords::asked;
std::vector<tagVOD_CONN_ID> PunchHoleRecords::held;
std::map<std::string, uint64_t> PunchHoleRecords::stats;

TEST(UdtTransport, ASynMatchingAPunchHoleRecordFlagsTheConnectionAndIsCounted) {
  PunchHoleRecords::asked.clear();
  PunchHoleRecords::stats.clear();
  P2pStatHooks stat;
  stat.add_value = &PunchHoleRecords::Add;
  p2p_stat_set_hooks(&stat);
  Harness h;
  h.accept_passive = false;
  VodNewUdtHandler_set_punch_hole_match(&PunchHoleRecords::Match);
  tagSYN_CMD s;
  s.peerid_hash = 77;
  s.dst_port = 9;
  char buf[31];
  // Ports 1 and 2 send; only port 2 has a record (once: its repeat finds none).
  PunchHoleRecords::held = {tagVOD_CONN_ID{9, 2, 77}};
  for (uint16_t src : {uint16_t{1}, uint16_t{2}}) {
    s.src_port = src;
    VodNewUdtCmdBuild_syn(s, buf, 31);
    Harness::Deliver(Wire{std::vector<char>(buf, buf + 31), 0, 0}, Harness::kIp, static_cast<uint16_t>(4000 + src));
  }
  VodNewUdtHandler_set_punch_hole_match(nullptr);
  p2p_stat_set_hooks(nullptr);
  ASSERT_EQ(2u, h.accepted.size());
  EXPECT_FALSE(h.accepted[0]->punched_hole);
  EXPECT_TRUE(h.accepted[1]->punched_hole);
  EXPECT_EQ((std::vector<tagVOD_CONN_ID>{{9, 1, 77}, {9, 2, 77}}), PunchHoleRecords::asked);
  EXPECT_TRUE(PunchHoleRecords::held.empty());
  EXPECT_EQ(1u, PunchHoleRecords::stats["RecvPassivePHoleSynNum"]);
  // Unregistered: no record matches, nothing counted.
  s.src_port = 3;
  VodNewUdtCmdBuild_syn(s, buf, 31);
  Harness::Deliver(Wire{std::vector<char>(buf, buf + 31), 0, 0}, Harness::kIp, 4003);
  ASSERT_EQ(3u, h.accepted.size());
  EXPECT_FALSE(h.accepted[2]->punched_hole);
  EXPECT_EQ(2u, PunchHoleRecords::asked.size());
}

// Delayed acknowledgement: RTT / 3 when the RTT is at most 602 ms, else 200 ms; a
// second in-order packet while one is pending is acknowledged at once.
struct DelayedAckCase {
  const char* name;
  int32_t rtt;
  uint64_t due;
};
const DelayedAckCase kDelayedAckCases[] = {
    {"rtt_90", 90, 30},
    {"rtt_602", 602, 200},
    {"rtt_700", 700, 200},
};
class UdtDelayedAck : public ::testing::TestWithParam<DelayedAckCase> {};

TEST_P(UdtDelayedAck, DueAfterTheRttRule) {
  Harness h;
  auto [a, b] = h.Connected();
  b->rtt->rtt = GetParam().rtt;
  a->real_send_window = 4 * kUdtSegment;
  const std::vector<char> data = Bytes(2 * kUdtSegment);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  h.wire.clear();
  h.Pump();
  ASSERT_EQ(2u, h.wire.size());
  std::deque<Wire> packets;
  packets.swap(h.wire);
  Harness::Deliver(packets[0], Harness::kIp, Harness::kPort);
  EXPECT_EQ(0u, CountType(h.wire, kUdtTypeAck));
  EXPECT_EQ(h.now + GetParam().due, b->delayed_ack_due);
  h.Advance(GetParam().due - 10);
  EXPECT_EQ(0u, CountType(h.wire, kUdtTypeAck));
  h.Advance(40);  // the next 30-ms turn after the due time
  EXPECT_EQ(1u, CountType(h.wire, kUdtTypeAck));
  // Now pending again with the second packet; a third in order would go at once.
  h.wire.clear();
  Harness::Deliver(packets[1], Harness::kIp, Harness::kPort);
  EXPECT_EQ(0u, CountType(h.wire, kUdtTypeAck));
  EXPECT_TRUE(b->delayed_ack);
}
INSTANTIATE_TEST_SUITE_P(All, UdtDelayedAck, ::testing::ValuesIn(kDelayedAckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdtTransportAck, ASecondInOrderPacketWhileAnAckIsPendingIsAcknowledgedAtOnce) {
  Harness h;
  auto [a, b] = h.Connected();
  b->rtt->rtt = 700;
  a->real_send_window = 4 * kUdtSegment;
  const std::vector<char> data = Bytes(2 * kUdtSegment);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  h.wire.clear();
  h.Pump();
  ASSERT_EQ(2u, h.wire.size());
  std::deque<Wire> packets;
  packets.swap(h.wire);
  Harness::Deliver(packets[0], Harness::kIp, Harness::kPort);
  EXPECT_EQ(0u, CountType(h.wire, kUdtTypeAck));
  Harness::Deliver(packets[1], Harness::kIp, Harness::kPort);
  EXPECT_EQ(1u, CountType(h.wire, kUdtTypeAck));
  EXPECT_FALSE(b->delayed_ack);
}

// An ack of b for a as the test writes it.
Wire AckFor(tagVOD_UDT_DEVICE* a, tagVOD_UDT_DEVICE* b, uint32_t first_missing, std::vector<uint8_t> bitmap,
            uint32_t bits) {
  tagADVANCED_ACK_CMD c;
  c.head.type = kUdtTypeAck;
  c.head.src_port = b->id.local_port;
  c.head.dst_port = a->id.local_port;
  c.head.peerid_hash = VodNewUdtUtility_local_peerid_hashcode();
  c.window = a->peer_window;
  c.send_seq = b->send_seq;
  c.ack = a->send_base;
  c.max_seen_seq = 0;
  c.first_missing = first_missing;
  c.bitmap_bits = bits;
  c.bitmap = reinterpret_cast<const char*>(bitmap.data());
  Wire w{std::vector<char>(kUdtAckFixedLength + bitmap.size()), 0, 0};
  VodNewUdtCmdBuild_ack_answer(c, w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
  return w;
}

TEST(UdtTransportAck, TheThirdDuplicateAckResendsTheHeadOnce) {
  Harness h;
  auto [a, b] = h.Connected();
  const std::vector<char> data = Bytes(100);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), 100, nullptr));
  h.Pump();
  h.wire.clear();
  const Wire dup = AckFor(a, b, 1, {}, 0);
  for (int i = 1; i <= 4; ++i) {
    Harness::Deliver(dup, Harness::kIp, Harness::kPort);
    EXPECT_EQ(i == 3 ? 1u : 0u, CountType(h.wire, kUdtTypeData)) << "ack " << i;
    h.wire.clear();
  }
  ASSERT_EQ(1u, a->sent.size());
  EXPECT_EQ(1u, a->sent.front()->resend_count);
}

TEST(UdtTransportAck, TheBitmapReleasesThePacketsThePeerHolds) {
  Harness h;
  auto [a, b] = h.Connected();
  a->peer_window = 10 * kUdtSegment;
  a->real_send_window = 10 * kUdtSegment;
  const std::vector<char> data = Bytes(5 * kUdtSegment);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  h.wire.clear();
  h.Pump();
  ASSERT_EQ(5u, h.wire.size());
  ASSERT_EQ(5u, a->sent.size());
  // Packets 1 to 5 sent; the peer holds 3 and 5 and misses 1, 2 and 4: F = 1, bits
  // for 1..5 = 0 0 1 0 1.
  h.wire.clear();
  Harness::Deliver(AckFor(a, b, 1, {0x28}, 5), Harness::kIp, Harness::kPort);
  std::vector<uint32_t> left;
  for (const auto& s : a->sent)
    left.push_back(s->packet_no);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), left);
}

// The receiver's owner reads nothing until the whole window is full: the sender stops
// with the window it last heard of below a segment. The owner's read opens the window
// and tells the sender at once; without that both would wait for ever.
TEST(UdtTransport, AReadThatReopensAFullWindowTellsTheSender) {
  Harness h;
  auto [a, b] = h.Connected();
  const std::vector<char> data = Bytes(kUdtInitialWindow + 100000, 3);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  for (int i = 0; i < 2000; ++i) {
    h.Pump();
    h.Flush();
    h.Advance(30);
  }
  h.Flush();
  ASSERT_LT(b->own_window, kUdtSegment);
  ASSERT_FALSE(a->waiting.empty());
  EXPECT_TRUE(a->sent.empty());
  EXPECT_TRUE(h.wire.empty());
  // Read everything, in pieces, as the owner would.
  std::vector<char> got(data.size());
  size_t done = 0, reads = 0;
  for (int i = 0; i < 4000 && h.recvs[b].size() < 7; ++i) {
    if (h.recvs[b].size() == reads && done < data.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, data.size() - done));
      ASSERT_EQ(0, VodNewUdtInterface_device_recv(b, got.data() + done, n, nullptr));
      done += n;
      ++reads;
    }
    h.Pump();
    h.Flush();
    h.Advance(30);
  }
  size_t delivered = 0;
  for (int32_t r : h.recvs[b])
    delivered += static_cast<size_t>(r);
  EXPECT_EQ(data.size(), delivered);
  EXPECT_TRUE(data == got);
}

// A data packet whose number lies far ahead (forged, or corrupted on the way) raises
// the highest number received; the ack's bitmap still fits one datagram instead of
// covering up to 2^32 numbers, and still marks the packets held near the front.
TEST(UdtTransportAck, TheBitmapOfAnAckFitsOneDatagramWhateverThePacketNumbers) {
  Harness h;
  auto [a, b] = h.Connected();
  h.Flush();
  h.wire.clear();
  auto data_for_b = [&](uint32_t seq_offset, uint32_t packet_no) {
    tagADVANCED_DATA_CMD c;
    c.head.type = kUdtTypeData;
    c.head.src_port = a->id.local_port;
    c.head.dst_port = b->id.local_port;
    c.head.peerid_hash = VodNewUdtUtility_local_peerid_hashcode();
    c.seq = b->expect_seq + seq_offset;
    c.ack = a->expect_seq;
    c.window = a->own_window;
    c.payload_len = 100;
    c.packet_no = packet_no;
    const std::vector<char> payload = Bytes(100);
    c.payload = payload.data();
    Wire w{std::vector<char>(kUdtDataHeadLength + 100), 0, 0};
    std::memcpy(w.bytes.data() + kUdtDataHeadLength, payload.data(), 100);
    VodNewUdtCmdBuild_data_head(c, w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
    return w;
  };
  // Out of order: number 3 (held, near the front) and one numbered 2^31 - 1.
  Harness::Deliver(data_for_b(1000, 3), Harness::kIp, Harness::kPort);
  Harness::Deliver(data_for_b(5000, 0x7FFFFFFFu), Harness::kIp, Harness::kPort);
  ASSERT_EQ(2u, CountType(h.wire, kUdtTypeAck));
  const Wire& ack = h.wire.back();
  EXPECT_LE(ack.bytes.size(), static_cast<size_t>(kUdtMtu));
  tagADVANCED_ACK_CMD got;
  ASSERT_EQ(0, VodNewUdtCmdExtractor_advance_ack(ack.bytes.data(), static_cast<int32_t>(ack.bytes.size()), &got));
  EXPECT_EQ(kUdtMaxAckBits, got.bitmap_bits);
  EXPECT_EQ(1u, got.first_missing);
  // Bit 2 is number 3.
  EXPECT_EQ(0x20, static_cast<uint8_t>(got.bitmap[0]));
}

// A syn with a flag other than 0 or 1 for a connected connection changes nothing and
// is not answered.
TEST(UdtTransport, ASynWithAnUnknownFlagChangesNothing) {
  Harness h;
  auto [a, b] = h.Connected();
  h.Flush();
  h.wire.clear();
  tagSYN_CMD s;
  s.flag = 7;
  s.src_port = b->id.local_port;
  s.dst_port = a->id.local_port;
  s.peerid_hash = VodNewUdtUtility_local_peerid_hashcode();
  s.init_seq = 1234;
  Wire w{std::vector<char>(31), 0, 0};
  VodNewUdtCmdBuild_syn(s, w.bytes.data(), 31);
  const uint32_t expect = a->expect_seq;
  Harness::Deliver(w, Harness::kIp, Harness::kPort);
  EXPECT_TRUE(h.wire.empty());
  EXPECT_EQ(kUdtStateConnected, a->state);
  EXPECT_EQ(expect, a->expect_seq);
  EXPECT_EQ(2u, VodNewUdtDeviceManager_count());
}

// One request of exactly one segment is one datagram of the MTU.
TEST(UdtTransport, A1407ByteRequestIsOne1440BytePacket) {
  Harness h;
  auto [a, b] = h.Connected();
  h.Flush();
  h.wire.clear();
  const std::vector<char> data = Bytes(kUdtSegment, 4);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), kUdtSegment, nullptr));
  h.Pump();
  ASSERT_EQ(1u, CountType(h.wire, kUdtTypeData));
  EXPECT_EQ(static_cast<size_t>(kUdtMtu), h.wire.front().bytes.size());
  EXPECT_EQ((std::vector<int32_t>{static_cast<int32_t>(kUdtSegment)}), h.sends[a]);
}

// A packet that is never acknowledged is sent again each time-out: RTT 3000 ms times
// the back-off factor 2 before any sample, so every 6 s for ten passes; from the 11th
// pass on the factor doubles (12 s, 24 s, 48 s), until the silence closes the
// connection at 180 s. Each resend comes at the first 30-ms turn past its time-out.
TEST(UdtTransport, ResendsOfAnUnansweredPacketBackOffFromTheEleventhPass) {
  Harness h;
  auto [a, b] = h.Connected();
  h.Flush();
  h.wire.clear();
  const std::vector<char> data = Bytes(100, 6);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), 100, nullptr));
  h.Pump();
  std::vector<uint64_t> at;
  auto collect = [&] {
    for (const Wire& w : h.wire) {
      if (w.type() == kUdtTypeData)
        at.push_back(h.now);
    }
    h.wire.clear();
  };
  collect();
  ASSERT_EQ(1u, at.size());
  for (int i = 0; i < 20000 && a->state == kUdtStateConnected; ++i) {
    h.Advance(10);
    collect();
  }
  EXPECT_EQ(kUdtStateClosed, a->state);  // 180 s without receiving
  std::vector<uint64_t> expected = {6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000,
                                    12000, 24000, 48000};
  std::string times;
  for (uint64_t t : at)
    times += std::to_string(t - at[0]) + " ";
  ASSERT_EQ(expected.size() + 1, at.size()) << times;
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint64_t gap = at[i + 1] - at[i];
    EXPECT_GT(gap, expected[i]) << "resend " << i + 1;
    EXPECT_LE(gap, expected[i] + 40) << "resend " << i + 1;
  }
}

// The socket layer refuses a data datagram (here: no socket and no tap): the send
// reports -3, the packet is not kept as sent and nothing moves on.
TEST(UdtTransport, ADataDatagramTheSocketRefusesReportsMinusThree) {
  Harness h;
  auto [a, b] = h.Connected();
  h.Flush();
  h.wire.clear();
  VodNewUdtSocket_set_send_tap(nullptr);
  const uint32_t next = a->send_seq;
  const std::vector<char> data = Bytes(100, 8);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), 100, nullptr));
  h.Pump();
  VodNewUdtSocket_set_send_tap(&Harness::Tap);
  EXPECT_EQ((std::vector<int32_t>{-3}), h.sends[a]);
  EXPECT_TRUE(a->sent.empty());
  EXPECT_EQ(next, a->send_seq);
}

TEST(UdtTransport, KeepaliveAfterFifteenSecondsWithoutSending) {
  Harness h;
  auto [a, b] = h.Connected();
  h.Flush();
  // A side that never sent since connecting (last send 0) sends its keepalive at the
  // first turn; after that both count from their last send.
  h.Advance(60);
  h.Flush();
  h.wire.clear();
  ASSERT_NE(0u, a->last_send_ms);
  ASSERT_NE(0u, b->last_send_ms);
  const uint64_t first = std::min(a->last_send_ms, b->last_send_ms);
  const uint64_t last = std::max(a->last_send_ms, b->last_send_ms);
  h.Advance(first + 15000 - h.now - 40);
  EXPECT_EQ(0u, CountType(h.wire, kUdtTypeKeepalive));
  h.Advance(last + 15000 + 40 - h.now);
  EXPECT_GE(CountType(h.wire, kUdtTypeKeepalive), 1u);
}

TEST(UdtTransport, ASendPostedBeforeACloseReportsMinusTwo) {
  Harness h;
  auto [a, b] = h.Connected();
  const std::vector<char> data = Bytes(10);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), 10, nullptr));
  // b's reset reaches a before the posted send runs.
  h.wire.clear();
  VodNewUdtInterface_device_close(b);
  h.Flush();
  EXPECT_EQ(kUdtStateClosed, a->state);
  h.Pump();
  EXPECT_EQ((std::vector<int32_t>{-2}), h.sends[a]);
  EXPECT_EQ(-1, VodNewUdtInterface_device_send(a, data.data(), 10, nullptr));
}

TEST(UdtTransport, WhileThePoolIsLowOnlyInOrderDataIsKept) {
  Harness h;
  auto [a, b] = h.Connected();
  a->peer_window = 10 * kUdtSegment;
  a->real_send_window = 10 * kUdtSegment;
  const std::vector<char> data = Bytes(2 * kUdtSegment);
  ASSERT_EQ(0, VodNewUdtInterface_device_send(a, data.data(), static_cast<uint32_t>(data.size()), nullptr));
  h.wire.clear();
  h.Pump();
  ASSERT_EQ(2u, h.wire.size());
  std::deque<Wire> packets;
  packets.swap(h.wire);
  // Hold buffers until fewer than ten are free.
  std::vector<char*> held;
  while (!VodNewUdtSocket_pool_is_low())
    held.push_back(VodNewUdtSocket_alloc_datagram_buffer());
  Harness::Deliver(packets[1], Harness::kIp, Harness::kPort);  // out of order: dropped, acked
  EXPECT_TRUE(b->recv_set.empty());
  EXPECT_EQ(1u, CountType(h.wire, kUdtTypeAck));
  Harness::Deliver(packets[0], Harness::kIp, Harness::kPort);  // in order: kept
  EXPECT_EQ(1u, b->recv_set.size());
  for (char* p : held)
    VodNewUdtSocket_free_datagram_buffer(p);
}

}  // namespace
