#include "GatedRelay.h"
#include "ServerProcess.h"
#include "net_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace http_fakes {

GatedRelay::GatedRelay(uint16_t serverPort, uint64_t budget) : m_serverPort(serverPort), m_budget(budget) {
  m_listen = ListenOnLoopback(64, &m_port);
  m_thread = std::thread([this] { Accept(); });
}

GatedRelay::~GatedRelay() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(m_listen, SHUT_RDWR);
  m_thread.join();
  ::close(m_listen);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(m_lock);
    workers.swap(m_workers);
  }
  for (auto& t : workers) t.join();
}

void GatedRelay::SetBudget(uint64_t budget) {
  std::lock_guard<std::mutex> g(m_lock);
  m_budget = budget;
}

bool GatedRelay::TopUp(uint64_t more) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_passed < m_budget)
    return false;
  m_budget = m_passed + more;
  return true;
}

uint64_t GatedRelay::Passed() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_passed;
}

std::string GatedRelay::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void GatedRelay::Accept() {
  for (;;) {
    int client = ::accept(m_listen, nullptr, nullptr);
    if (client < 0)
      return;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stop) {
      ::close(client);
      return;
    }
    m_open.insert(client);
    m_workers.emplace_back([this, client] { Relay(client); });
  }
}

using net_test::WriteAll;

void GatedRelay::Relay(int client) {
  int server = ConnectToLoopback(m_serverPort);
  bool ok = server >= 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stop)
      ok = false;
    else if (ok)
      m_open.insert(server);
  }
  // The server's bytes read but not yet let through.
  std::string held;
  char buf[64 * 1024];
  while (ok) {
    uint64_t allow = 0;
    if (!held.empty()) {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_stop)
        break;
      if (m_passed < m_budget)
        allow = std::min<uint64_t>(held.size(), m_budget - m_passed);
      m_passed += allow;
    }
    if (allow > 0) {
      if (!WriteAll(client, held.data(), allow))
        break;
      held.erase(0, allow);
      continue;
    }
    // While bytes are held the server is not read (its bytes wait in its socket) but
    // the client still is, so that a client closing a held connection ends it.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, static_cast<short>(held.empty() ? POLLIN : 0), 0}};
    if (::poll(fds, 2, held.empty() ? 200 : 20) < 0)
      break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::recv(client, buf, sizeof buf, 0);
      if (r <= 0 || !WriteAll(server, buf, static_cast<size_t>(r)))
        break;
    }
    if (held.empty() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t r = ::recv(server, buf, sizeof buf, 0);
      if (r <= 0)
        break;
      held.assign(buf, static_cast<size_t>(r));
    }
  }
  std::lock_guard<std::mutex> g(m_lock);
  m_open.erase(client);
  m_open.erase(server);
  ::close(client);
  if (server >= 0)
    ::close(server);
}

}  // namespace http_fakes
