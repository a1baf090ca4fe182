// FakeCollector: a report collector on loopback for the tests of the report library
// and of its clients. It listens on 127.0.0.1 and ::1 on one port, reads each
// packet's 12-byte header and body, deciphers it with OpenSSL (AES-128-ECB under the
// MD5 of the header's first four bytes), checks every pad byte, inflates it with
// zlib and decodes body and nodes with a reader of its own. Each node's extension
// text is split into URL-decoded pairs. Packets are recorded in arrival order.
//
// Switches for the faults a client must survive: the reply status, refusing the next
// N packets, refusing packets that hold a marked node, closing after k reply bytes,
// never replying, resetting the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stat_fakes {

// A listening TCP socket on the loopback address of family (AF_INET: 127.0.0.1,
// AF_INET6: ::1 only) at *port, or a free port written back when *port is 0; -1 when
// it cannot listen.
int ListenLoopback(int family, uint16_t* port);

// One report as the collector decoded it.
struct CollectedNode {
  int class_type = 0;  // 0 event, 4 heartbeat
  uint16_t process_id = 0;
  uint32_t index = 0;
  std::string attribute1, attribute2;  // events
  uint32_t cost[4] = {0, 0, 0, 0};     // events
  uint32_t seq_id = 0;                 // heartbeats
  int32_t status = 0;                  // heartbeats: 0 start, 1 track, 2 end
  std::string ext;                     // the extension text as sent
  uint64_t time = 0;
  std::vector<std::pair<std::string, std::string>> pairs;  // ext split at "," and "=", URL-decoded

  // The value of key among the pairs; empty when absent.
  std::string Value(const std::string& key) const;
};

// One packet; `error` says what did not decode (empty: the packet decoded whole).
struct CollectedPacket {
  std::string error;
  size_t wire_size = 0;  // bytes received, header included
  uint16_t version = 0, reserved = 0;
  uint32_t length = 0, flags = 0;
  uint16_t packet_type = 0;
  uint32_t product_id = 0;
  std::string product_version;
  uint32_t service_id = 0;
  std::string service_version, peer_id, guid;
  uint32_t user_id = 0;
  std::string ext;
  int32_t counts[5] = {0, 0, 0, 0, 0};
  std::vector<CollectedNode> nodes;
  bool refused = false;  // the reply refused it (or none came)
};

class FakeCollector {
 public:
  FakeCollector() = default;
  ~FakeCollector() { Stop(); }
  FakeCollector(const FakeCollector&) = delete;
  FakeCollector& operator=(const FakeCollector&) = delete;

  // Listens on a free port of 127.0.0.1 and, when ipv6, of ::1 too (skipped quietly
  // when the host has no ::1). False when nothing could listen.
  bool Start(bool ipv6 = true);
  void Stop();
  uint16_t port() const { return port_; }
  bool has_ipv6() const { return fd6_ >= 0; }

  // Switches (any time; they apply to packets that arrive afterwards).
  void SetReplyStatus(uint16_t status) { status_ = status; }
  // The reply's first two bytes (not a status; collectors put anything there).
  void SetReplyHead(uint16_t head) { head_ = head; }
  void RefuseNext(int n) { refuse_next_ = n; }
  // A packet holding a node whose extension text contains marker is refused
  // (status 1). Empty: off.
  void RefuseMarked(const std::string& marker);
  // Closes after k bytes of the reply (0-3); -1: off.
  void CloseAfterReplyBytes(int k) { close_after_ = k; }
  // Reads the packet and never answers (the connection stays open until Stop).
  void NeverReply(bool on) { never_reply_ = on; }
  // Resets the connection (RST) once the packet is read, with no reply.
  void ResetAfterPacket(bool on) { reset_ = on; }

  // Records.
  std::vector<CollectedPacket> Packets() const;
  // The nodes of accepted packets, in arrival order.
  std::vector<CollectedNode> AcceptedNodes() const;
  size_t Connections() const { return connections_.load(); }
  // Waits until at least n nodes were accepted (true) or the deadline passed.
  bool WaitForNodes(size_t n, std::chrono::steady_clock::time_point deadline) const;
  // Waits until at least n packets (accepted or not) arrived.
  bool WaitForPackets(size_t n, std::chrono::steady_clock::time_point deadline) const;
  // Waits until at least n connections were accepted.
  bool WaitForConnections(size_t n, std::chrono::steady_clock::time_point deadline) const;

  // Decodes one packet (header and body as received); false with out->error set.
  static bool DecodePacket(const std::string& wire, CollectedPacket* out);
  // A report configuration naming this collector on 127.0.0.1 (or host): levels
  // 0 (report time 0), 1 (report time 1), 2 (report time -1) and 3 (report time -2),
  // and the events "ev0" (level 0), "ev1" (level 1), "ev2" (level 2), "off" (level 3),
  // "hb" (level 1, start and end at level 0), then extra_events (elements of "stat").
  std::string ConfigXml(const std::string& extra = "", const std::string& host = "127.0.0.1") const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  int fd4_ = -1, fd6_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
  std::atomic<uint16_t> status_{0};
  std::atomic<uint16_t> head_{0};
  std::atomic<int> refuse_next_{0};
  std::atomic<int> close_after_{-1};
  std::atomic<bool> never_reply_{false};
  std::atomic<bool> reset_{false};
  std::atomic<size_t> connections_{0};

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::string marker_;
  std::vector<CollectedPacket> packets_;
  std::vector<std::thread> servers_;
};

}  // namespace stat_fakes
