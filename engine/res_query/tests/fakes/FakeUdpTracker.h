// FakeUdpTracker: a UDP BitTorrent tracker of our own for tests, written from BEP 15.
// One socket on 127.0.0.1 at a free port, served by a thread of its own: every
// datagram is recorded and handed to the handler, whose answers are sent back to the
// sender in order. The default handler answers a connect request (protocol id,
// action 0) with the connection id kConnectionId and an announce (action 1) carrying
// that id with the interval and compact peers set here; anything else gets nothing.
// The destructor stops it. Any thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_hub {

class FakeUdpTracker {
 public:
  static constexpr uint64_t kConnectionId = 0x1122334455667788ull;
  static constexpr uint64_t kProtocolId = 0x41727101980ull;
  // The datagrams to send back for one received.
  using Handler = std::function<std::vector<std::string>(const std::string& request)>;

  FakeUdpTracker();
  ~FakeUdpTracker();
  FakeUdpTracker(const FakeUdpTracker&) = delete;
  FakeUdpTracker& operator=(const FakeUdpTracker&) = delete;

  uint16_t port() const { return port_; }
  // Null restores the default handler.
  void SetHandler(Handler handler);
  // What the default handler's announce replies carry.
  void SetAnnounceAnswer(uint32_t interval, const std::string& compact_peers);

  std::vector<std::string> Received();
  // Sends a datagram now to the sender of the last datagram received, for an answer
  // the test holds back (a handler that answers nothing, then this); false when
  // nothing was received yet or the send failed.
  bool SendToLastSender(const std::string& datagram);
  // Blocks until n datagrams were received (deadline in seconds); false on time-out.
  bool WaitForDatagrams(size_t n, int seconds = 60);

  // BEP 15 pieces: big-endian words and the replies.
  static uint32_t Be32(const std::string& d, size_t at);
  static uint64_t Be64(const std::string& d, size_t at);
  static std::string PutBe32(uint32_t v);
  static std::string PutBe64(uint64_t v);
  // The request's transaction id (bytes 12-15 of both requests).
  static uint32_t TransactionOf(const std::string& request);
  static std::string ConnectReply(uint32_t transaction, uint64_t connection_id);
  static std::string AnnounceReply(uint32_t transaction, uint32_t interval, const std::string& compact_peers);
  static std::string ErrorReply(uint32_t transaction, const std::string& message);
  // A compact peer: four address bytes (a.b.c.d) and a big-endian port.
  static std::string CompactPeer(uint32_t host_order_ip, uint16_t port);
  // The default answer to request.
  std::vector<std::string> DefaultAnswer(const std::string& request);

 private:
  void Serve();

  int sock_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  Handler handler_;
  uint32_t interval_ = 1800;
  std::string peers_;
  std::vector<std::string> received_;
  sockaddr_in last_from_{};
  bool has_sender_ = false;
  std::thread thread_;
};

}  // namespace fake_hub
