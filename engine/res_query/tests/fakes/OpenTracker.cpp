#include "OpenTracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>

namespace fake_hub {

namespace {

constexpr const char kProgram[] = "/usr/bin/opentracker";

std::string HexOf(const std::string& raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A free port for both TCP and UDP (someone may take one before the tracker does).
uint16_t FreeTcpAndUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t port = http_fakes::FreePort();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
      continue;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (free)
      return port;
  }
  return 0;
}

// The tracker's whole answer to one HTTP/1.0 GET of target; empty when none came.
std::string Get(uint16_t port, const std::string& target) {
  const int s = http_fakes::ConnectToLoopback(port);
  if (s < 0)
    return std::string();
  const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
  if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(s);
    return std::string();
  }
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  char buf[1024];
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<size_t>(n));
  close(s);
  return answer;
}

// Whether the tracker on port is the one started with this redirect: its answer to
// "/" names it (another test's tracker may hold a port this one failed to take).
bool AnswersWith(uint16_t port, const std::string& redirect) {
  return Get(port, "/").find("Location: " + redirect + "\r\n") != std::string::npos;
}

std::string PercentEncoded(const std::string& raw) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The tracker reads its whitelist on a thread of its own after it starts listening:
// until then every hash is refused. Waits (at most 10 s) until a "stopped" announce
// of the first listed hash (which adds no peer) is served.
bool WhitelistLoaded(uint16_t port, const std::string& hash) {
  const std::string target = "/announce?info_hash=" + PercentEncoded(hash) +
                             "&peer_id=-OTPROBE-00000000000&port=1&uploaded=0&downloaded=0&left=0"
                             "&compact=1&event=stopped";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const std::string answer = Get(port, target);
    if (answer.find("interval") != std::string::npos && answer.find("failure reason") == std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

bool OpenTracker::Installed() { return access(kProgram, X_OK) == 0; }

OpenTracker::OpenTracker(const std::vector<std::string>& info_hashes) {
  if (!Installed())
    return;
  char pattern[] = "/tmp/opentracker_test.XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return;
  dir_ = pattern;
  chmod(dir_.c_str(), 0755);
  std::string list;
  for (const std::string& h : info_hashes)
    list += HexOf(h) + "\n";
  if (!http_fakes::WriteFileBytes(dir_ + "/whitelist", list))
    return;
  chmod((dir_ + "/whitelist").c_str(), 0644);
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
    port_ = FreeTcpAndUdpPort();
    if (port_ == 0)
      continue;
    const std::string p = std::to_string(port_);
    const std::string redirect = "http://opentracker.invalid" + dir_;
    if (!process_.Start({kProgram, "-i", "127.0.0.1", "-p", p, "-P", p, "-d", dir_, "-w", "/whitelist", "-r",
                         redirect}))
      continue;
    ok_ = process_.WaitAccepting(port_) && AnswersWith(port_, redirect) &&
          (info_hashes.empty() || WhitelistLoaded(port_, info_hashes[0]));
    if (!ok_)
      process_.Stop();
  }
}

OpenTracker::~OpenTracker() {
  process_.Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string OpenTracker::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

std::string OpenTracker::UdpUrl(const std::string& host) const {
  return "udp://" + host + ":" + std::to_string(port_) + "/announce";
}

}  // namespace fake_hub
