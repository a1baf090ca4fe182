#include "FakeCollector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace stat_fakes {

namespace {

// A bounded little-endian reader of the collector's own.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U16(uint16_t* v) { return Int(v); }
  bool U32(uint32_t* v) { return Int(v); }
  bool I32(int32_t* v) {
    uint32_t u = 0;
    if (!Int(&u))
      return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool U64(uint64_t* v) { return Int(v); }
  bool Text(std::string* s) {
    int32_t n = 0;
    if (!I32(&n) || n < 0 || static_cast<size_t>(n) > n_ - pos_)
      return false;
    s->assign(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  size_t left() const { return n_ - pos_; }

 private:
  template <class T>
  bool Int(T* v) {
    if (n_ - pos_ < sizeof(T))
      return false;
    T out = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      out = static_cast<T>(out | (static_cast<T>(p_[pos_ + i]) << (8 * i)));
    *v = out;
    pos_ += sizeof(T);
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void SplitPairs(CollectedNode* node) {
  size_t start = 0;
  const std::string& t = node->ext;
  while (start < t.size()) {
    size_t comma = t.find(',', start);
    if (comma == std::string::npos)
      comma = t.size();
    const std::string pair = t.substr(start, comma - start);
    const size_t eq = pair.find('=');
    if (eq == std::string::npos)
      node->pairs.emplace_back(UrlDecode(pair), "");
    else
      node->pairs.emplace_back(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
    start = comma + 1;
  }
}

bool DecodeNode(int type, const std::string& bytes, CollectedNode* node) {
  Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  node->class_type = type;
  bool ok = r.U16(&node->process_id);
  if (type == 0) {
    ok = ok && r.U32(&node->index) && r.Text(&node->attribute1) && r.Text(&node->attribute2);
    for (uint32_t& c : node->cost)
      ok = ok && r.U32(&c);
    ok = ok && r.Text(&node->ext) && r.U64(&node->time);
  } else if (type == 4) {
    ok = ok && r.U32(&node->seq_id) && r.U32(&node->index) && r.I32(&node->status) && r.Text(&node->ext) &&
         r.U64(&node->time);
  } else {
    return false;
  }
  if (!ok || r.left() != 0)
    return false;
  SplitPairs(node);
  return true;
}

bool ReadFull(int fd, uint8_t* p, size_t n, const std::atomic<bool>& stop) {
  size_t got = 0;
  while (got < n) {
    struct pollfd pfd{fd, POLLIN, 0};
    const int pr = poll(&pfd, 1, 50);
    if (stop.load())
      return false;
    if (pr <= 0)
      continue;
    const ssize_t r = recv(fd, p + got, n - got, 0);
    if (r <= 0)
      return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int ListenLoopback(int family, uint16_t* port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(*port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  if (*port == 0) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&s)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
  }
  return fd;
}

std::string CollectedNode::Value(const std::string& key) const {
  for (const auto& [k, v] : pairs)
    if (k == key)
      return v;
  return "";
}

bool FakeCollector::DecodePacket(const std::string& wire, CollectedPacket* out) {
  out->wire_size = wire.size();
  Reader head(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  if (!head.U16(&out->version) || !head.U16(&out->reserved) || !head.U32(&out->length) || !head.U32(&out->flags)) {
    out->error = "short header";
    return false;
  }
  if (wire.size() - 12 != out->length) {
    out->error = "length field differs from the body";
    return false;
  }
  std::string body = wire.substr(12);
  if (out->flags & 2) {
    if (body.empty() || body.size() % 16 != 0) {
      out->error = "cipher text not in whole blocks";
      return false;
    }
    unsigned char key[16];
    unsigned int key_len = 0;
    EVP_Digest(wire.data(), 4, key, &key_len, EVP_md5(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string plain(body.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                                      reinterpret_cast<const unsigned char*>(body.data()),
                                      static_cast<int>(body.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
      out->error = "does not decipher";
      return false;
    }
    plain.resize(static_cast<size_t>(n1 + n2));
    const uint8_t pad = static_cast<uint8_t>(plain.back());
    if (pad == 0 || pad > 16 || pad > plain.size()) {
      out->error = "bad pad count";
      return false;
    }
    for (size_t i = plain.size() - pad; i < plain.size(); ++i)
      if (static_cast<uint8_t>(plain[i]) != pad) {
        out->error = "bad pad byte";
        return false;
      }
    plain.resize(plain.size() - pad);
    body = plain;
  }
  if (out->flags & 1) {
    std::string inflated(std::max<size_t>(body.size() * 8, 4096), '\0');
    for (;;) {
      uLongf len = static_cast<uLongf>(inflated.size());
      const int rc = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &len,
                                reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()));
      if (rc == Z_BUF_ERROR && inflated.size() < (64u << 20)) {
        inflated.resize(inflated.size() * 4);
        continue;
      }
      if (rc != Z_OK) {
        out->error = "does not inflate";
        return false;
      }
      inflated.resize(len);
      break;
    }
    body = inflated;
  }
  Reader r(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (!r.U16(&out->packet_type) || !r.U32(&out->product_id) || !r.Text(&out->product_version) ||
      !r.U32(&out->service_id) || !r.Text(&out->service_version) || !r.Text(&out->peer_id) || !r.Text(&out->guid) ||
      !r.U32(&out->user_id) || !r.Text(&out->ext)) {
    out->error = "short body";
    return false;
  }
  for (int t = 0; t < 5; ++t) {
    if (!r.I32(&out->counts[t]) || out->counts[t] < 0) {
      out->error = "bad node count";
      return false;
    }
    for (int32_t i = 0; i < out->counts[t]; ++i) {
      std::string bytes;
      CollectedNode node;
      if (!r.Text(&bytes) || !DecodeNode(t, bytes, &node)) {
        out->error = "bad node";
        return false;
      }
      out->nodes.push_back(std::move(node));
    }
  }
  if (r.left() != 0) {
    out->error = "bytes after the last node";
    return false;
  }
  return true;
}

bool FakeCollector::Start(bool ipv6) {
  port_ = 0;
  fd4_ = ListenLoopback(AF_INET, &port_);
  if (fd4_ < 0)
    return false;
  if (ipv6)
    fd6_ = ListenLoopback(AF_INET6, &port_);
  if (pipe(wake_) != 0)
    return false;
  stop_ = false;
  acceptor_ = std::thread(&FakeCollector::AcceptLoop, this);
  return true;
}

void FakeCollector::Stop() {
  if (!acceptor_.joinable())
    return;
  stop_ = true;
  const char c = 1;
  if (write(wake_[1], &c, 1) < 0) {
  }
  acceptor_.join();
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> l(lock_);
    servers.swap(servers_);
  }
  for (std::thread& t : servers)
    t.join();
  for (int* fd : {&fd4_, &fd6_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

void FakeCollector::AcceptLoop() {
  while (!stop_) {
    struct pollfd pfd[3] = {{wake_[0], POLLIN, 0}, {fd4_, POLLIN, 0}, {fd6_, POLLIN, 0}};
    const int n = poll(pfd, fd6_ >= 0 ? 3 : 2, -1);
    if (n <= 0 || stop_)
      continue;
    for (int i = 1; i < 3; ++i) {
      if (pfd[i].fd < 0 || !(pfd[i].revents & POLLIN))
        continue;
      const int fd = accept4(pfd[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      ++connections_;
      std::lock_guard<std::mutex> l(lock_);
      servers_.emplace_back(&FakeCollector::Serve, this, fd);
      changed_.notify_all();
    }
  }
}

void FakeCollector::RefuseMarked(const std::string& marker) {
  std::lock_guard<std::mutex> l(lock_);
  marker_ = marker;
}

void FakeCollector::Serve(int fd) {
  uint8_t header[12];
  if (!ReadFull(fd, header, sizeof header, stop_)) {
    close(fd);
    return;
  }
  const uint32_t length = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                          (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
  std::string wire(reinterpret_cast<const char*>(header), sizeof header);
  CollectedPacket packet;
  if (length > (64u << 20)) {
    packet.error = "length over 64 MiB";
  } else {
    wire.resize(12 + length);
    if (!ReadFull(fd, reinterpret_cast<uint8_t*>(wire.data()) + 12, length, stop_)) {
      close(fd);
      return;
    }
    DecodePacket(wire, &packet);
  }
  uint16_t status = status_.load();
  {
    std::lock_guard<std::mutex> l(lock_);
    if (!marker_.empty())
      for (const CollectedNode& n : packet.nodes)
        if (n.ext.find(marker_) != std::string::npos)
          status = 1;
  }
  if (refuse_next_.load() > 0) {
    --refuse_next_;
    status = 1;
  }
  if (!packet.error.empty())
    status = 2;
  const bool reply = !never_reply_.load() && !reset_.load();
  packet.refused = !reply || status != 0 || close_after_.load() >= 0;
  {
    std::lock_guard<std::mutex> l(lock_);
    packets_.push_back(packet);
    changed_.notify_all();
  }
  if (reset_.load()) {
    struct linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  } else if (never_reply_.load()) {
    uint8_t sink[256];
    while (!stop_) {
      struct pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 50) > 0 && recv(fd, sink, sizeof sink, 0) <= 0)
        break;
    }
  } else {
    const uint16_t head = head_.load();
    const uint8_t r[4] = {static_cast<uint8_t>(head), static_cast<uint8_t>(head >> 8), static_cast<uint8_t>(status),
                          static_cast<uint8_t>(status >> 8)};
    const int k = close_after_.load();
    const size_t n = k >= 0 && k < 4 ? static_cast<size_t>(k) : 4;
    if (n > 0)
      send(fd, r, n, MSG_NOSIGNAL);
    if (k >= 0) {
      // Let the client see the bytes before the close.
      shutdown(fd, SHUT_WR);
    }
  }
  close(fd);
}

std::vector<CollectedPacket> FakeCollector::Packets() const {
  std::lock_guard<std::mutex> l(lock_);
  return packets_;
}

std::vector<CollectedNode> FakeCollector::AcceptedNodes() const {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<CollectedNode> out;
  for (const CollectedPacket& p : packets_)
    if (!p.refused)
      out.insert(out.end(), p.nodes.begin(), p.nodes.end());
  return out;
}

bool FakeCollector::WaitForNodes(size_t n, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_until(l, deadline, [&] {
    size_t count = 0;
    for (const CollectedPacket& p : packets_)
      if (!p.refused)
        count += p.nodes.size();
    return count >= n;
  });
}

bool FakeCollector::WaitForPackets(size_t n, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_until(l, deadline, [&] { return packets_.size() >= n; });
}

bool FakeCollector::WaitForConnections(size_t n, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_until(l, deadline, [&] { return connections_.load() >= n; });
}

std::string FakeCollector::ConfigXml(const std::string& extra, const std::string& host) const {
  return "<config>"
         "<server><tcp host=\"" + host + "\" port=\"" + std::to_string(port_) + "\"/></server>"
         "<priority>"
         "<level id=\"0\" report_time=\"0\"/>"
         "<level id=\"1\" report_time=\"1\"/>"
         "<level id=\"2\" report_time=\"-1\"/>"
         "<level id=\"3\" report_time=\"-2\"/>"
         "</priority>"
         "<stat>"
         "<event index=\"100\" key=\"ev0\" priority=\"0\"/>"
         "<event index=\"101\" key=\"ev1\" priority=\"1\"/>"
         "<event index=\"102\" key=\"ev2\" priority=\"2\"/>"
         "<event index=\"103\" key=\"off\" priority=\"3\"/>"
         "<event index=\"104\" key=\"hb\" priority=\"1\" start_end_priority=\"0\"/>" +
         extra +
         "</stat>"
         "<storage_name>stat_storage.xml</storage_name>"
         "<seq_id_file_name>stat_seq.dat</seq_id_file_name>"
         "</config>";
}

}  // namespace stat_fakes
