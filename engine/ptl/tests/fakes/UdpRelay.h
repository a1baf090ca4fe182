// UdpRelay: a UDP forwarder on loopback with faults, run on a thread of its own.
// It owns two sockets on 127.0.0.1: datagrams sent to port() are forwarded from
// back_port() to the target, and datagrams that reach back_port() go from port() to
// the last address that sent to port(). One engine can therefore talk to itself
// through the relay (target = its own socket) and see both directions.
//
// Each direction has its own faults, drawn from a generator seeded by the relay's
// seed: drop, duplicate, reorder (hold a datagram back behind up to `reorder_depth`
// later ones), delay (fixed plus jitter), corrupt (flip 1 to 3 bytes) and truncate
// (cut the tail off). Held datagrams are bounded (`max_held`, the rest dropped and
// counted) and so is the run time (`max_run_ms`, after which the thread ends and
// nothing is forwarded). Put SeedText() in a SCOPED_TRACE so that a failing row
// names the seed that reproduces it.
//
// Besides the forwarder the relay runs public endpoints: sockets of their own on any
// loopback address (127.0.4.1:p, say) whose datagrams go, with their true source, to a
// handler on the relay's thread, which answers from whichever endpoint it chooses.
// The servers of the tests live there, so that what they see and where their answers
// come from is what a server on the network would see and send. A relay made with
// target 0 runs endpoints only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace udp_relay {

struct Faults {
  double drop = 0;         // probability of dropping a datagram
  double duplicate = 0;    // probability of sending it twice
  double reorder = 0;      // probability of holding it back behind later ones
  uint32_t reorder_depth = 3;
  // A datagram held back for reordering that no later one passes goes out this long
  // past its due time (so that a quiet direction cannot keep it for ever).
  uint32_t hold_max_ms = 200;
  uint32_t delay_ms = 0;   // fixed delay of every datagram
  uint32_t jitter_ms = 0;  // plus a uniform 0..jitter_ms
  double corrupt = 0;      // probability of flipping 1 to 3 bytes
  double truncate = 0;     // probability of cutting a random tail off
  // The first drop_first datagrams of the direction longer than drop_first_longer_than
  // bytes are dropped (a given loss, whatever the draws).
  uint32_t drop_first = 0;
  uint32_t drop_first_longer_than = 0;
  // The first clean_first datagrams of the direction pass untouched (a handshake that
  // a peer mishandles when repeated, say).
  uint32_t clean_first = 0;
};

struct Counters {
  uint64_t received = 0;   // datagrams that reached the relay
  uint64_t forwarded = 0;  // datagrams sent on (a duplicate counts twice)
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t corrupted = 0;
  uint64_t truncated = 0;
  uint64_t overflow = 0;   // dropped because max_held were already held
  uint64_t expired = 0;    // held back for reordering and sent after hold_max_ms
  uint64_t send_retries = 0;  // the kernel refused a send for a while (sent later)
};

// What an endpoint handler may do: send bytes from one of the relay's endpoints.
using EndpointSend =
    std::function<void(size_t from_endpoint, uint32_t to_ip, uint16_t to_port, const std::string& bytes)>;
// (the endpoint the datagram reached, its source address in network order and port,
// its bytes, the sender). Runs on the relay's thread.
using EndpointHandler = std::function<void(size_t endpoint, uint32_t src_ip, uint16_t src_port,
                                           const std::string& bytes, const EndpointSend& send)>;

class UdpRelay {
 public:
  // target: IPv4 address in network order and port of the far side.
  UdpRelay(uint32_t target_ip, uint16_t target_port, uint64_t seed);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Set before Start. forward: toward the target; backward: toward the client.
  void SetFaults(const Faults& forward, const Faults& backward);
  void SetLimits(uint32_t max_held, uint32_t max_run_ms);
  // Binds a public endpoint at ip (network order) and port (0: a free one); before
  // Start. The endpoint's index, or -1 when the address could not be bound.
  int AddEndpoint(uint32_t ip, uint16_t port, EndpointHandler handler);
  uint16_t endpoint_port(size_t endpoint) const { return m_endpoints[endpoint].port; }
  uint32_t endpoint_ip(size_t endpoint) const { return m_endpoints[endpoint].ip; }
  // Sends bytes from an endpoint; any thread. False when the kernel refused them.
  bool SendFrom(size_t endpoint, uint32_t to_ip, uint16_t to_port, const std::string& bytes) const;
  // Binds both sockets and starts the thread; false when a socket could not be made.
  bool Start();
  // Ends the thread (held datagrams are dropped); also done by the destructor.
  void Stop();

  uint16_t port() const { return m_front_port; }
  uint16_t back_port() const { return m_back_port; }
  uint64_t seed() const { return m_seed; }
  std::string SeedText() const;
  Counters forward() const;
  Counters backward() const;

 private:
  void Run();
  void TakeEndpoint(size_t endpoint, std::vector<char>& buf);

  struct Endpoint {
    int fd = -1;
    uint32_t ip = 0;
    uint16_t port = 0;
    EndpointHandler handler;
  };
  std::vector<Endpoint> m_endpoints;

  uint32_t m_target_ip;
  uint16_t m_target_port;
  uint64_t m_seed;
  Faults m_faults[2];
  uint32_t m_max_held = 4096;
  uint32_t m_max_run_ms = 240000;
  int m_front = -1;
  int m_back = -1;
  int m_wake = -1;
  uint16_t m_front_port = 0;
  uint16_t m_back_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  Counters m_counters[2];
};

}  // namespace udp_relay
