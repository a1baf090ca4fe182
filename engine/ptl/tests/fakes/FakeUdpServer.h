// The common part of the test's peer-to-peer servers: each runs as public endpoints
// of a UdpRelay (their handlers run on the relay's thread), records every datagram it
// received with its true source, and answers from the endpoint it chooses. Records
// and switches are guarded by one lock; the test reads them from its own thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FakeServerWire.h"
#include "UdpRelay.h"

namespace fake_servers {

// One datagram a server received.
struct Seen {
  size_t endpoint = 0;  // the server's own endpoint number (0 = its first)
  uint32_t src_ip = 0;  // network order
  uint16_t src_port = 0;
  std::string bytes;
  uint8_t id() const { return bytes.size() >= 5 ? static_cast<uint8_t>(bytes[4]) : 0xFF; }
};

class FakeUdpServer {
 public:
  explicit FakeUdpServer(udp_relay::UdpRelay& relay) : m_relay(relay) {}
  virtual ~FakeUdpServer() = default;
  FakeUdpServer(const FakeUdpServer&) = delete;
  FakeUdpServer& operator=(const FakeUdpServer&) = delete;

  // Every datagram received, in order.
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_seen;
  }
  // The datagrams of one command id.
  std::vector<Seen> seen(uint8_t id) const {
    std::lock_guard<std::mutex> lk(m_lock);
    std::vector<Seen> out;
    for (const Seen& s : m_seen)
      if (s.id() == id)
        out.push_back(s);
    return out;
  }
  size_t count(uint8_t id) const { return seen(id).size(); }
  size_t answers() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_answers;
  }
  void set_silent(bool silent) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_silent = silent;
  }
  uint32_t ip(size_t endpoint = 0) const { return m_relay.endpoint_ip(m_endpoints.at(endpoint)); }
  uint16_t port(size_t endpoint = 0) const { return m_relay.endpoint_port(m_endpoints.at(endpoint)); }
  // Sends bytes from one of this server's endpoints (any thread).
  bool SendFrom(size_t endpoint, uint32_t to_ip, uint16_t to_port, const std::string& bytes) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      ++m_answers;
    }
    return m_relay.SendFrom(m_endpoints.at(endpoint), to_ip, to_port, bytes);
  }

 protected:
  // Binds an endpoint of this server; false when the address could not be had.
  bool Listen(uint32_t ip, uint16_t port) {
    const size_t mine = m_endpoints.size();
    const int index = m_relay.AddEndpoint(
        ip, port,
        [this, mine](size_t, uint32_t src_ip, uint16_t src_port, const std::string& bytes,
                     const udp_relay::EndpointSend&) {
          Seen s{mine, src_ip, src_port, bytes};
          bool silent;
          {
            std::lock_guard<std::mutex> lk(m_lock);
            m_seen.push_back(s);
            silent = m_silent;
          }
          if (!silent)
            Handle(s);
        });
    if (index < 0)
      return false;
    m_endpoints.push_back(static_cast<size_t>(index));
    return true;
  }
  // Answers one datagram (relay thread; the lock is not held).
  virtual void Handle(const Seen& s) = 0;

  udp_relay::UdpRelay& m_relay;
  mutable std::mutex m_lock;
  std::vector<size_t> m_endpoints;
  std::vector<Seen> m_seen;
  size_t m_answers = 0;
  bool m_silent = false;
};

}  // namespace fake_servers
