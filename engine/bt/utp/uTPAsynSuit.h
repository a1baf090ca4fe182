// uTPAsynSuit: the one UDP socket of the uTP endpoint, with its send queue, its posted
// receives and its clock. Download thread; the sends and receives are operations of
// the network thread whose answers come back here.
//
// One datagram is in flight at a time, the rest wait in order; each queued datagram's
// release callback runs exactly once, when its send has been answered (whatever the
// answer) or when the suit clears. A send that cannot even start is refused and its
// release callback is not called. Close withdraws everything in flight and finishes
// once every withdrawn operation has been answered.
//
// Direct mode (the endpoint's): the queue goes out from this thread, up to a batch at
// a time in one sendmmsg, each datagram released once the kernel took it; while sends
// are held (HoldSends) they only queue, and the last ReleaseSends sends them. What the
// kernel has no room for waits for one posted send of the head (the network thread
// sends it once the socket is writable), then the rest follow. ReadWaiting takes the
// datagrams already waiting in the socket with recvmmsg, without a posted receive.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "runtime/net/wyr_socket.h"

namespace BT {

class uTPAsynSuit {
 public:
  // The clock's tick.
  typedef void (*ClockCallback)(void* owner);
  // One receive's answer: result 0 with the sender and the datagram's real length
  // (more than size when the datagram was longer than the buffer and was cut), or a
  // code; user is the value given to Recv.
  typedef void (*RecvCallback)(void* owner, const WYR_SOCKADDR& from, int32_t result, uint8_t* buffer,
                               uint32_t count, void* user);
  typedef void (*CloseCallback)(void* owner);
  // The datagram's send is over (result 0 or a code, 9981 when withdrawn or cleared).
  typedef void (*ReleaseCallback)(void* value, int32_t result);

  // The kernel buffers asked for the socket (the system's maximum may cap them).
  static constexpr int kSocketBufferBytes = 4 << 20;

  uTPAsynSuit(void* owner, uint32_t clockIntervalMs);
  ~uTPAsynSuit();
  uTPAsynSuit(const uTPAsynSuit&) = delete;
  uTPAsynSuit& operator=(const uTPAsynSuit&) = delete;

  void SetCallbacks(ClockCallback clock, RecvCallback recv, CloseCallback close) {
    m_onClock = clock;
    m_onRecv = recv;
    m_onClose = close;
  }

  // Creates an IPv4 UDP socket and binds it (Bind) on localIpNet (network order; any
  // address by default). 0, or the code (the socket closed again).
  int Init(uint16_t firstPort, uint16_t lastPort, int32_t value, uint32_t localIpNet = 0);
  // The first port of the range that is free (a port in use is skipped; any other
  // failure is returned), or any port when all are in use.
  int Bind(uint16_t firstPort, uint16_t lastPort);
  uint16_t GetListenPort() const { return m_port; }
  bool IsOpen() const { return m_sock >= 0; }

  int Send(const WYR_SOCKADDR& to, const uint8_t* data, uint32_t length, ReleaseCallback release, void* value);

  // Direct mode (see above); off by default.
  void SetDirectSends(bool direct) { m_direct = direct; }
  void HoldSends() { ++m_holds; }
  void ReleaseSends();
  // Datagrams that left through sendmmsg, and the calls that sent them.
  uint64_t DirectSent() const { return m_directSent; }
  uint64_t SendBatches() const { return m_sendBatches; }
  // Tests: the next count direct sends find the kernel without room.
  void RefuseDirectSendsForTest(uint32_t count) { m_refuseForTest = count; }

  // One datagram taken by ReadWaiting: the sender and the real length (more than the
  // buffer's size when the datagram was longer and was cut).
  struct Waiting {
    WYR_SOCKADDR from;
    uint32_t length;
  };
  static constexpr uint32_t kBatch = 32;
  // Reads up to count (at most kBatch) datagrams already waiting, one per buffer of
  // size bytes; the number read (0 when none waits or the suit is closed).
  uint32_t ReadWaiting(uint8_t* const* buffers, uint32_t size, uint32_t count, Waiting* out);
  uint64_t RecvBatches() const { return m_recvBatches; }
  // Posts one receive into buffer.
  int Recv(uint8_t* buffer, uint32_t size, void* user = nullptr);
  uint32_t PostedRecvs() const { return static_cast<uint32_t>(m_recvs.size()); }
  size_t QueuedSends() const { return m_sends.size(); }

  // A repeating timer of the clock interval on the calling thread's wheel.
  void StartClock();
  void StopClock();
  bool ClockRunning() const { return m_clockTimer != 0; }

  // Withdraws everything in flight: true when the suit is clear at once, false when
  // the close callback comes once the last withdrawn operation has been answered.
  bool Close(CloseCallback close = nullptr);
  bool Closing() const { return m_closing; }

 private:
  struct SendItem {
    uint64_t msgId;
    WYR_SOCKADDR to;
    const uint8_t* data;
    uint32_t length;
    ReleaseCallback release;
    void* value;
  };
  struct RecvItem {
    uint64_t msgId;
    WYR_SOCKADDR from;
    uint8_t* buffer;
    uint32_t size;
    void* user;
    uTPAsynSuit* suit;
  };

  static void OnSent(int32_t result, void* user, void* resp);
  static void OnReceived(int32_t result, void* user, void* resp);
  static void OnClock(uint64_t id, void* user1, void* user2);
  int StartSend(SendItem& item);
  // Starts the queued items in order until one is in flight or none is left; items
  // that cannot start are released with their code.
  void StartQueued();
  // With nothing in flight: closes the socket and releases the queued items.
  void Clear();
  void FinishCloseIfIdle();
  // Direct mode: sends the queue from this thread until it is empty or the kernel has
  // no room (then the head is posted).
  void Flush();
  bool SendInFlight() const { return !m_sends.empty() && m_sends.front().msgId != 0; }

  void* m_owner;
  uint32_t m_clockInterval;
  int m_sock = -1;
  uint32_t m_localIp = 0;  // network order
  uint16_t m_port = 0;     // host order
  std::deque<SendItem> m_sends;
  std::vector<RecvItem*> m_recvs;
  uint64_t m_clockTimer = 0;
  ClockCallback m_onClock = nullptr;
  RecvCallback m_onRecv = nullptr;
  CloseCallback m_onClose = nullptr;
  bool m_closing = false;
  bool m_direct = false;
  bool m_flushing = false;
  uint32_t m_holds = 0;
  uint32_t m_refuseForTest = 0;
  uint64_t m_directSent = 0;
  uint64_t m_sendBatches = 0;
  uint64_t m_recvBatches = 0;
};

}  // namespace BT
