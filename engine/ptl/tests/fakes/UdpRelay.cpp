/*
 * Forwards UDP datagrams between a client and a target while applying seeded faults, and serves
 * extra endpoint sockets from the same thread. Start binds the sockets and launches Run, which
 * loops: send the queued datagrams that are due, sleep in poll, then read new arrivals, decide
 * their faults and queue them. Endpoint datagrams skip the queue and go straight to their handler.
 * Faults, limits and the endpoint list are read by the thread without a lock, so they must be in
 * place before Start; only the counters are shared under m_lock. Stop wakes and joins the thread
 * before it closes the descriptors.
 */
#include "UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <vector>

namespace udp_relay {
namespace {

using Clock = std::chrono::steady_clock;

// port is read and written: 0 asks the kernel for a free port, and getsockname then reports the
// one chosen. The socket is non-blocking because the callers read until the queue is empty.
// Returns -1 with nothing left open on failure.
int BindLoopback(uint16_t* port, uint32_t ip = htonl(INADDR_LOOPBACK)) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(*port);
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  // Asks for 4 MiB each way so that bursts are less likely to be lost in the kernel, where no
  // counter would show them. The results are ignored: with smaller buffers the socket still works.
  const int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  *port = ntohs(a.sin_port);
  return fd;
}

// One datagram on its way: where it leaves from and goes to, and when.
struct Held {
  std::vector<char> bytes;
  // Borrowed descriptor, m_front or m_back; Stop closes it after the thread has ended.
  int out = -1;
  sockaddr_in to{};
  Clock::time_point due;
  uint32_t behind = 0;  // later datagrams of its direction still to pass it
  int direction = 0;
};

}  // namespace

UdpRelay::UdpRelay(uint32_t target_ip, uint16_t target_port, uint64_t seed)
    : m_target_ip(target_ip), m_target_port(target_port), m_seed(seed) {}

UdpRelay::~UdpRelay() { Stop(); }

void UdpRelay::SetFaults(const Faults& forward, const Faults& backward) {
  m_faults[0] = forward;
  m_faults[1] = backward;
}

void UdpRelay::SetLimits(uint32_t max_held, uint32_t max_run_ms) {
  m_max_held = max_held;
  m_max_run_ms = max_run_ms;
}

int UdpRelay::AddEndpoint(uint32_t ip, uint16_t port, EndpointHandler handler) {
  Endpoint e;
  e.port = port;
  e.ip = ip;
  e.fd = BindLoopback(&e.port, ip);
  if (e.fd < 0)
    return -1;
  e.handler = std::move(handler);
  // Entries are never removed, so the index returned stays valid. Run walks this vector while
  // handlers send through it, and growing it then could move the entries under them.
  m_endpoints.push_back(std::move(e));
  return static_cast<int>(m_endpoints.size() - 1);
}

bool UdpRelay::SendFrom(size_t endpoint, uint32_t to_ip, uint16_t to_port, const std::string& bytes) const {
  if (endpoint >= m_endpoints.size())
    return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = to_ip;
  to.sin_port = htons(to_port);
  // A full send buffer gives false at once instead of waiting, and nothing is queued for a later
  // attempt.
  return ::sendto(m_endpoints[endpoint].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(bytes.size());
}

void UdpRelay::TakeEndpoint(size_t endpoint, std::vector<char>& buf) {
  // Handlers get no result from this sender: a refused send is simply a lost datagram to them.
  const EndpointSend send = [this](size_t from, uint32_t to_ip, uint16_t to_port, const std::string& bytes) {
    SendFrom(from, to_ip, to_port, bytes);
  };
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = ::recvfrom(m_endpoints[endpoint].fd, buf.data(), buf.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    // Only a negative result ends the loop, normally because the queue is empty; 0 is a valid
    // empty datagram and is handed on. Datagrams are read even without a handler, or poll would
    // keep reporting the socket as readable.
    if (n < 0)
      return;
    if (m_endpoints[endpoint].handler)
      m_endpoints[endpoint].handler(endpoint, from.sin_addr.s_addr, ntohs(from.sin_port),
                                    std::string(buf.data(), static_cast<size_t>(n)), send);
  }
}

bool UdpRelay::Start() {
  m_front = BindLoopback(&m_front_port);
  m_back = BindLoopback(&m_back_port);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On failure the descriptors that were opened stay in the members until Stop, or the destructor,
  // closes them.
  if (m_front < 0 || m_back < 0 || m_wake < 0)
    return false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void UdpRelay::Stop() {
  if (m_thread.joinable()) {
    // Set before the write, so that the thread finds it true when the eventfd wakes it from poll.
    m_stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof(one));
    m_thread.join();
  }
  for (int* fd : {&m_front, &m_back, &m_wake}) {
    if (*fd >= 0)
      ::close(*fd);
    *fd = -1;
  }
  for (Endpoint& e : m_endpoints) {
    if (e.fd >= 0)
      ::close(e.fd);
    // Marking descriptors as closed lets the destructor call Stop again after an explicit Stop.
    e.fd = -1;
  }
}

std::string UdpRelay::SeedText() const { return "UdpRelay seed " + std::to_string(m_seed); }

Counters UdpRelay::forward() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_counters[0];
}

Counters UdpRelay::backward() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_counters[1];
}

void UdpRelay::Run() {
  // One generator per direction, so that how the two directions interleave does not change the
  // draws either one sees.
  std::mt19937_64 rng[2] = {std::mt19937_64(m_seed), std::mt19937_64(m_seed ^ 0x9E3779B97F4A7C15ull)};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(m_max_run_ms);
  std::list<Held> held;
  sockaddr_in client{};
  bool have_client = false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = m_target_ip;
  target.sin_port = htons(m_target_port);
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so reading never cuts a datagram.
  std::vector<char> buf(65536);
  uint64_t arrived[2] = {0, 0};   // of those longer than drop_first_longer_than
  uint64_t seen[2] = {0, 0};
  // FW_RELAY_TRACE=file: one line per datagram that reaches the relay (ms since the
  // start, direction, length, what was done to it, its first 20 bytes in hex), for
  // reading a stall afterwards.
  FILE* trace = nullptr;
  if (const char* path = std::getenv("FW_RELAY_TRACE"); path != nullptr && *path != 0)
    trace = std::fopen(path, "a");
  const Clock::time_point start = Clock::now();

  // Counted before it leaves, so that whoever received it reads a counter that
  // includes it. False when the kernel has no room for it now (it stays held, in its
  // place, and goes out on a later turn); any other failure counts as sent.
  auto send = [&](const Held& h) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      ++m_counters[h.direction].forwarded;
    }
    const ssize_t n = ::sendto(h.out, h.bytes.data(), h.bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&h.to), sizeof(h.to));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)) {
      std::lock_guard<std::mutex> lk(m_lock);
      --m_counters[h.direction].forwarded;
      ++m_counters[h.direction].send_retries;
      return false;
    }
    return true;
  };

  auto take = [&](int in, int direction) {
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t n = ::recvfrom(in, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0)
        return;
      if (direction == 0) {
        client = from;
        have_client = true;
      } else if (!have_client) {
        // Nobody to send it to yet: the datagram is read and discarded without being counted as
        // received.
        continue;
      }
      std::mt19937_64& r = rng[direction];
      const Faults& f = m_faults[direction];
      Counters c;
      c.received = 1;
      Held h;
      h.bytes.assign(buf.data(), buf.data() + n);
      h.out = direction == 0 ? m_back : m_front;
      h.to = direction == 0 ? target : client;
      h.direction = direction;
      uint32_t delay = f.delay_ms;
      // With delay_ms 20 and jitter_ms 5 the delay is 20 to 25 ms. A later datagram with a shorter
      // delay can therefore overtake an earlier one without counting as reordered.
      if (f.jitter_ms > 0)
        delay += static_cast<uint32_t>(r() % (f.jitter_ms + 1));
      h.due = Clock::now() + std::chrono::milliseconds(delay);
      // With clean_first 2, seen is 0 and 1 for the first two datagrams, which are clean, and 2
      // for the third, which is not. Clean datagrams still get the delay and do not use up
      // drop_first.
      const bool clean = seen[direction]++ < f.clean_first;
      bool drop = unit(r) < f.drop;
      if (!clean && static_cast<size_t>(n) > f.drop_first_longer_than && arrived[direction] < f.drop_first) {
        ++arrived[direction];
        drop = true;
      }
      bool dup = unit(r) < f.duplicate;
      // The draw stands left of the && so that it is taken whatever the depth or length, which
      // keeps later draws in step. A draw is at least 0, so probability 0 never fires.
      bool reorder = unit(r) < f.reorder && f.reorder_depth > 0;
      bool corrupt = unit(r) < f.corrupt && !h.bytes.empty();
      bool truncate = unit(r) < f.truncate && h.bytes.size() > 1;
      if (clean)
        drop = dup = reorder = corrupt = truncate = false;
      const uint64_t pick = r();
      if (corrupt) {
        const int flips = 1 + static_cast<int>(pick % 3);
        // The XOR value is 1 to 255, never 0, so each flip really alters the byte it hits.
        for (int i = 0; i < flips; ++i)
          h.bytes[r() % h.bytes.size()] ^= static_cast<char>(1 + r() % 255);
        c.corrupted = 1;
      }
      if (truncate) {
        // Leaves at least one byte and removes at least one: 10 bytes become 1 to 9. The length
        // test above also keeps the modulus from being 0.
        h.bytes.resize(1 + r() % (h.bytes.size() - 1));
        c.truncated = 1;
      }
      if (reorder) {
        h.behind = 1 + static_cast<uint32_t>(pick % f.reorder_depth);
        c.reordered = 1;
      }
      // A later datagram of this direction passes the ones held back for reordering;
      // those it was the last to pass go out behind it.
      std::list<Held> passed;
      for (auto it = held.begin(); it != held.end();) {
        // Example: A is held with behind 2. B arrives and leaves it at 1; C arrives, brings it to
        // 0 and moves A to passed. C is queued, then A after it, giving B, C, A. An arrival that
        // is itself dropped also counts as passing.
        if (it->direction == direction && it->behind > 0 && --it->behind == 0) {
          auto next = std::next(it);
          passed.splice(passed.end(), held, it);
          it = next;
          continue;
        }
        ++it;
      }
      // Length and bytes come from buf, so the trace shows the datagram as it arrived, before
      // corruption or truncation.
      if (trace != nullptr) {
        std::fprintf(trace, "%.3f %c %zd %s%s%s%s%s ",
                     std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                     direction == 0 ? '>' : '<', n, drop ? "drop " : "", dup ? "dup " : "",
                     reorder ? "reorder " : "", corrupt ? "corrupt " : "", truncate ? "truncate " : "");
        for (ssize_t i = 0; i < n && i < 20; ++i)
          std::fprintf(trace, "%02x", static_cast<unsigned char>(buf[static_cast<size_t>(i)]));
        std::fputc('\n', trace);
      }
      // Corruption, truncation and reordering were already counted above, so one dropped datagram
      // can appear in several counters.
      if (drop) {
        c.dropped = 1;
      } else {
        const int copies = dup ? 2 : 1;
        c.duplicated = dup ? 1 : 0;
        for (int i = 0; i < copies; ++i) {
          if (held.size() >= m_max_held) {
            ++c.overflow;
            continue;
          }
          held.push_back(h);
          h.behind = 0;  // the duplicate follows in order
        }
      }
      held.splice(held.end(), passed);
      std::lock_guard<std::mutex> lk(m_lock);
      Counters& t = m_counters[direction];
      t.received += c.received;
      t.dropped += c.dropped;
      t.duplicated += c.duplicated;
      t.reordered += c.reordered;
      t.corrupted += c.corrupted;
      t.truncated += c.truncated;
      t.overflow += c.overflow;
    }
  };

  while (!m_stop && Clock::now() < end) {
    // Release in arrival order whatever is due and not held back; a datagram held
    // for reordering waits at most hold_max_ms past its due time, so a quiet
    // direction cannot keep it for ever.
    const Clock::time_point now = Clock::now();
    int timeout = 50;
    // Kept per direction, so a full socket one way does not hold up the other.
    bool blocked[2] = {false, false};
    for (auto it = held.begin(); it != held.end();) {
      // With hold_max_ms 200, a datagram due at 1000 ms that is still held back leaves from 1200
      // ms on and counts as expired.
      const bool expired = now >= it->due + std::chrono::milliseconds(m_faults[it->direction].hold_max_ms);
      if (now >= it->due && (it->behind == 0 || expired) && !blocked[it->direction]) {
        if (!send(*it)) {
          // No room: this one and every later one of its direction wait, in order.
          blocked[it->direction] = true;
          timeout = 1;
          ++it;
          continue;
        }
        if (it->behind != 0) {
          std::lock_guard<std::mutex> lk(m_lock);
          ++m_counters[it->direction].expired;
        }
        it = held.erase(it);
        continue;
      }
      if (now < it->due) {
        // The cast rounds down, so 1 is added to avoid waking just before the due time: 3.7 ms
        // left gives 3, and the wait is 4.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
        if (wait < timeout)
          timeout = static_cast<int>(wait);
      } else {
        timeout = std::min(timeout, 5);
      }
      ++it;
    }
    // Slots 0 to 2 are fixed and endpoints follow in index order, which the p[3 + i] lookup relies
    // on. The wake slot is never examined: its readiness only ends the poll, and the loop
    // condition then sees m_stop.
    std::vector<pollfd> p = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (const Endpoint& e : m_endpoints)
      p.push_back({e.fd, POLLIN, 0});
    const int rc = ::poll(p.data(), static_cast<nfds_t>(p.size()), timeout);
    if (rc < 0 && errno != EINTR)
      break;
    if (p[0].revents & POLLIN)
      take(m_front, 0);
    if (p[1].revents & POLLIN)
      take(m_back, 1);
    for (size_t i = 0; i < m_endpoints.size(); ++i)
      if (p[3 + i].revents & POLLIN)
        TakeEndpoint(i, buf);
  }
  if (trace != nullptr)
    std::fclose(trace);
}

}  // namespace udp_relay
