#include "fake_query_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "fake_hub_cipher.h"
#include "fake_hub_reader.h"

namespace fake_hub {

namespace {

bool SendAll(int fd, const std::string& data, size_t piece, uint32_t delay_ms) {
  size_t off = 0;
  while (off < data.size()) {
    const size_t n = piece == 0 ? data.size() - off : std::min(piece, data.size() - off);
    const ssize_t w = ::send(fd, data.data() + off, n, MSG_NOSIGNAL);
    if (w <= 0)
      return false;
    off += static_cast<size_t>(w);
    if (delay_ms > 0 && off < data.size())
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  return true;
}

void ReadFields(QueryRequest& r) {
  FieldReader in(r.packet);
  uint32_t reserve_length = 0;
  constexpr size_t kReserveStart = 22;  // header, two zero fields and the reserve length word
  if (!(in.Get(&r.version) && in.Get(&r.sequence) && in.Get(&r.bodyLength) && in.Get(&r.zero32) &&
        in.Get(&r.zero16) && in.Get(&reserve_length)) ||
      reserve_length > r.packet.size() - kReserveStart)
    return;
  r.reserve = r.packet.substr(kReserveStart, reserve_length);
  const std::string rest = r.packet.substr(kReserveStart + reserve_length);
  FieldReader b(rest);
  r.parsed = b.Get(&r.command) && b.Get(&r.flag) && b.Get(&r.urlBlockLength) && b.Text(&r.url) &&
             b.Get(&r.urlWord) && b.Text(&r.url2) && b.Get(&r.url2Word) && b.Text(&r.url3) &&
             b.Get(&r.url3Word) && b.Text(&r.second) && b.Get(&r.localAddress) && b.Get(&r.sequence2) &&
             b.Get(&r.tail0) && b.Get(&r.tail1) && b.Get(&r.tail2) && b.Done();
}

}  // namespace

QueryAnswer MakeQueryReply(uint8_t result, std::optional<uint32_t> code, uint64_t size, uint16_t command, size_t cut,
                           std::optional<uint32_t> arg) {
  QueryAnswer a;
  a.result = result;
  a.controlCode = code;
  a.controlArg = arg;
  a.fileSize = size;
  a.command = command;
  a.cutTo = cut;
  return a;
}

std::string QueryReplyPacket(const QueryAnswer& a) {
  std::string body;
  PutValue(body, uint32_t{0});
  PutValue(body, uint16_t{0});
  PutText(body, "fake-reserve");
  PutValue(body, a.command);
  PutValue(body, a.result);
  if (a.result == 0 && a.controlCode) {
    PutValue(body, *a.controlCode);
    if (a.controlArg)
      PutValue(body, *a.controlArg);
  }
  PutText(body, a.cid);
  PutValue(body, a.fileSize);
  std::string packet;
  PutValue(packet, uint32_t{63});
  PutValue(packet, uint32_t{1});
  PutValue(packet, static_cast<uint32_t>(body.size()));
  return packet + body;
}

FakeQueryHub::FakeQueryHub() {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(m_listen, 64);
  socklen_t len = sizeof a;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_handler = [](const QueryRequest&) { return QueryAnswer{}; };
  m_thread = std::thread([this] { Serve(); });
}

FakeQueryHub::~FakeQueryHub() { Stop(); }

void FakeQueryHub::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_handler = std::move(handler);
}

std::vector<QueryRequest> FakeQueryHub::Requests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

bool FakeQueryHub::WaitRequests(size_t n, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return m_requests.size() >= n; });
}

void FakeQueryHub::Stop() {
  if (m_stop.exchange(true))
    return;
  if (m_thread.joinable())
    m_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    workers.swap(m_workers);
  }
  for (auto& t : workers)
    t.join();
  ::close(m_listen);
}

void FakeQueryHub::Serve() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0)
      continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0)
      continue;
    ++m_connections;
    std::lock_guard<std::mutex> guard(m_lock);
    m_workers.emplace_back([this, fd] { Exchange(fd); });
  }
}

void FakeQueryHub::Exchange(int fd) {
  std::string in;
  size_t head_end = std::string::npos;
  size_t want = SIZE_MAX;
  char buf[4096];
  // Read the head and its body; a peer that goes away ends the exchange.
  while (!m_stop.load()) {
    if (head_end != std::string::npos && in.size() >= head_end + want)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0)
      continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    in.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos) {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos)
        continue;
      head_end = end + 4;
      const size_t cl = in.find("Content-Length: ");
      want = cl < head_end ? std::strtoul(in.c_str() + cl + 16, nullptr, 10) : 0;
    }
  }
  if (m_stop.load()) {
    ::close(fd);
    return;
  }
  QueryRequest request;
  request.head = in.substr(0, head_end);
  request.deciphered = AesModeDecrypt(in.substr(head_end, want), &request.packet);
  if (request.deciphered)
    ReadFields(request);
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(request);
    handler = m_handler;
  }
  m_changed.notify_all();
  QueryAnswer answer = handler(request);
  std::string out;
  switch (answer.mode) {
    case QueryAnswer::REPLY: {
      std::string plain = QueryReplyPacket(answer);
      if (answer.cutTo < plain.size())
        plain.resize(answer.cutTo);
      const std::string body = plain.size() >= 12 ? AesModeEncrypt(plain, false) : plain;
      out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      break;
    }
    case QueryAnswer::RAW:
      out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
      break;
    case QueryAnswer::HEAD:
      out = answer.head + answer.body;
      break;
    case QueryAnswer::SILENT:
      while (!m_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::close(fd);
      return;
    case QueryAnswer::CLOSE:
      ::close(fd);
      return;
  }
  SendAll(fd, out, answer.pieceSize, answer.pieceDelayMs);
  // Leave the closing to the client; hold on until it hangs up or the hub stops.
  while (!m_stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
      break;
  }
  ::close(fd);
}

}  // namespace fake_hub
