#include "HostileOrigin.h"
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace http_fakes {

namespace {
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// Parses "bytes=A-B" / "bytes=A-" against size: false when absent or unreadable.
bool ParseRange(const std::string& value, uint64_t size, uint64_t& first, uint64_t& last) {
  if (value.rfind("bytes=", 0) != 0) return false;
  std::string spec = value.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  first = std::stoull(spec.substr(0, dash));
  std::string tail = spec.substr(dash + 1);
  last = tail.empty() ? size - 1 : std::stoull(tail);
  if (last >= size) last = size - 1;
  return first <= last;
}
}  // namespace

std::string HostileOrigin::Request::Header(const std::string& name) const {
  std::string want = Lower(name) + ":";
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    if (Lower(line.substr(0, want.size())) == want) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      return v;
    }
    pos = end + 2;
  }
  return "";
}

HostileOrigin::HostileOrigin() {
  m_listen = ListenOnLoopback(16, &m_port);
  m_thread = std::thread([this] { Serve(); });
}

HostileOrigin::~HostileOrigin() {
  m_stop = true;
  ::shutdown(m_listen, SHUT_RDWR);
  int active = m_active.load();
  if (active >= 0) ::shutdown(active, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  m_thread.join();
  for (std::thread& t : m_workers) t.join();
  ::close(m_listen);
}

void HostileOrigin::Script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_replies = std::move(replies);
}

std::string HostileOrigin::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<HostileOrigin::Request> HostileOrigin::Requests() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_requests;
}

bool HostileOrigin::Write(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

void HostileOrigin::Serve() {
  while (!m_stop) {
    int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0 || m_stop) {
      if (fd >= 0) ::close(fd);
      break;
    }
    ++m_connections;
    if (m_concurrent) {
      {
        std::lock_guard<std::mutex> lk(m_lock);
        m_open.insert(fd);
      }
      m_workers.emplace_back([this, fd] {
        ServeConnection(fd);
        std::lock_guard<std::mutex> lk(m_lock);
        m_open.erase(fd);
        ::close(fd);
      });
      continue;
    }
    m_active = fd;
    ServeConnection(fd);
    m_active = -1;
    ::close(fd);
  }
}

void HostileOrigin::ServeConnection(int fd) {
  std::string pending;
  bool open = true;
  while (open && !m_stop) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        if (m_stop) break;
        continue;
      }
      char buf[4096];
      ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
      if (r <= 0) {
        open = false;
        break;
      }
      pending.append(buf, static_cast<size_t>(r));
    }
    if (!open || m_stop || end == std::string::npos) break;
    Request req;
    req.head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    size_t sp1 = req.head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : req.head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply reply;
    int index;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      index = static_cast<int>(m_requests.size());
      m_requests.push_back(req);
      if (!m_replies.empty())
        reply = m_replies[std::min(static_cast<size_t>(index), m_replies.size() - 1)];
    }
    After after = reply ? reply(fd, req, index) : After::Close;
    if (after == After::Reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
      open = false;
    } else if (after == After::Close) {
      open = false;
    }
  }
}

HostileOrigin::Reply HostileOrigin::Answer(const std::string& statusLine, std::vector<std::string> headers,
                                           std::string body, After after) {
  return [=](int fd, const Request&, int) {
    std::string out = statusLine + "\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    out += "\r\n" + body;
    Write(fd, out);
    return after;
  };
}

namespace {
// The head of a correct answer to req for file (206 for a readable range, else 200),
// and the part of the file it carries.
std::string ServeHead(const std::string& file, const HostileOrigin::Request& req, const std::vector<std::string>& extra,
                      uint64_t& first, uint64_t& length) {
  first = 0;
  uint64_t last = file.empty() ? 0 : file.size() - 1;
  bool ranged = !file.empty() && ParseRange(req.Header("Range"), file.size(), first, last);
  std::string out;
  if (ranged) {
    out = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
          "/" + std::to_string(file.size()) + "\r\n";
  } else {
    out = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n";
  }
  length = file.empty() ? 0 : last - first + 1;
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const std::string& h : extra) out += h + "\r\n";
  out += "\r\n";
  return out;
}
}  // namespace

HostileOrigin::Reply HostileOrigin::Serve(const std::string& file, std::vector<std::string> extraHeaders, After after) {
  return [=](int fd, const Request& req, int) {
    uint64_t first = 0, length = 0;
    std::string out = ServeHead(file, req, extraHeaders, first, length);
    out.append(file, first, length);
    Write(fd, out);
    return after;
  };
}

HostileOrigin::Reply HostileOrigin::ServeInTwo(const std::string& file, std::function<void(int, int)> between,
                                              std::vector<std::string> extraHeaders, After after) {
  return [=](int fd, const Request& req, int index) {
    uint64_t first = 0, length = 0;
    std::string out = ServeHead(file, req, extraHeaders, first, length);
    const uint64_t half = length / 2;
    out.append(file, first, half);
    if (!Write(fd, out)) return After::Close;
    between(fd, index);
    if (!Write(fd, file.substr(first + half, length - half))) return After::Close;
    return after;
  };
}

HostileOrigin::Reply HostileOrigin::ServePaced(std::shared_ptr<const std::string> file, uint64_t bytesPerSecond) {
  return [file, bytesPerSecond](int fd, const Request& req, int) {
    using Clock = std::chrono::steady_clock;
    // This connection's pace: its thread's first answer starts the clock.
    thread_local Clock::time_point start = Clock::now();
    thread_local uint64_t sent = 0;
    uint64_t first = 0, length = 0;
    if (!Write(fd, ServeHead(*file, req, {}, first, length))) return After::Close;
    const uint64_t chunk = std::max<uint64_t>(bytesPerSecond / 50, 1024);
    for (uint64_t done = 0; done < length;) {
      const uint64_t n = std::min(chunk, length - done);
      const auto due = start + std::chrono::microseconds((sent + n) * 1000000 / bytesPerSecond);
      std::this_thread::sleep_until(due);
      if (!Write(fd, file->substr(first + done, n))) return After::Close;
      done += n;
      sent += n;
    }
    return After::Keep;
  };
}

HostileOrigin::Reply HostileOrigin::Drip(std::string bytes, int gapMs) {
  return [=](int fd, const Request&, int) {
    for (char c : bytes) {
      if (!Write(fd, std::string(1, c))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    return After::Close;
  };
}

}  // namespace http_fakes
