#include "FakeUdpTracker.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace fake_hub {

FakeUdpTracker::FakeUdpTracker() {
  sock_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (sock_ >= 0 && bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeUdpTracker::~FakeUdpTracker() {
  stop_ = true;
  thread_.join();
  if (sock_ >= 0)
    close(sock_);
}

void FakeUdpTracker::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  handler_ = std::move(handler);
}

void FakeUdpTracker::SetAnnounceAnswer(uint32_t interval, const std::string& compact_peers) {
  std::lock_guard<std::mutex> lk(lock_);
  interval_ = interval;
  peers_ = compact_peers;
}

std::vector<std::string> FakeUdpTracker::Received() {
  std::lock_guard<std::mutex> lk(lock_);
  return received_;
}

bool FakeUdpTracker::SendToLastSender(const std::string& datagram) {
  sockaddr_in to{};
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!has_sender_)
      return false;
    to = last_from_;
  }
  return sendto(sock_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(datagram.size());
}

bool FakeUdpTracker::WaitForDatagrams(size_t n, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (Received().size() >= n)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

uint32_t FakeUdpTracker::Be32(const std::string& d, size_t at) {
  if (d.size() < at + 4)
    return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<uint8_t>(d[at + i]);
  return v;
}

uint64_t FakeUdpTracker::Be64(const std::string& d, size_t at) {
  return (static_cast<uint64_t>(Be32(d, at)) << 32) | Be32(d, at + 4);
}

std::string FakeUdpTracker::PutBe32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>(v >> (8 * (3 - i)));
  return s;
}

std::string FakeUdpTracker::PutBe64(uint64_t v) {
  return PutBe32(static_cast<uint32_t>(v >> 32)) + PutBe32(static_cast<uint32_t>(v));
}

uint32_t FakeUdpTracker::TransactionOf(const std::string& request) { return Be32(request, 12); }

std::string FakeUdpTracker::ConnectReply(uint32_t transaction, uint64_t connection_id) {
  return PutBe32(0) + PutBe32(transaction) + PutBe64(connection_id);
}

std::string FakeUdpTracker::AnnounceReply(uint32_t transaction, uint32_t interval, const std::string& peers) {
  return PutBe32(1) + PutBe32(transaction) + PutBe32(interval) + PutBe32(0) + PutBe32(1) + peers;
}

std::string FakeUdpTracker::ErrorReply(uint32_t transaction, const std::string& message) {
  return PutBe32(3) + PutBe32(transaction) + message;
}

std::string FakeUdpTracker::CompactPeer(uint32_t ip, uint16_t port) {
  std::string s = PutBe32(ip);
  s.push_back(static_cast<char>(port >> 8));
  s.push_back(static_cast<char>(port & 0xFF));
  return s;
}

std::vector<std::string> FakeUdpTracker::DefaultAnswer(const std::string& request) {
  if (request.size() == 16 && Be64(request, 0) == kProtocolId && Be32(request, 8) == 0)
    return {ConnectReply(TransactionOf(request), kConnectionId)};
  if (request.size() >= 98 && Be64(request, 0) == kConnectionId && Be32(request, 8) == 1) {
    std::lock_guard<std::mutex> lk(lock_);
    return {AnnounceReply(TransactionOf(request), interval_, peers_)};
  }
  return {};
}

void FakeUdpTracker::Serve() {
  char buf[65536];
  while (!stop_) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0)
      continue;
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0)
      continue;
    const std::string request(buf, static_cast<size_t>(got));
    Handler handler;
    {
      std::lock_guard<std::mutex> lk(lock_);
      received_.push_back(request);
      last_from_ = from;
      has_sender_ = true;
      handler = handler_;
    }
    const std::vector<std::string> answers = handler ? handler(request) : DefaultAnswer(request);
    for (const std::string& a : answers)
      sendto(sock_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
  }
}

}  // namespace fake_hub
