#include "FakeHub.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "fake_hub_cipher.h"

namespace fake_hub {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 298:
      return "Good";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 598:
      return "Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string FakeHub::U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string FakeHub::U16(uint16_t v) { return U32(v).substr(0, 2); }

std::string FakeHub::ClassicReply(const Request& request, uint8_t command, uint8_t result, const std::string& extra) {
  const std::string& p = request.plain;
  std::string version = p.size() >= 4 ? p.substr(0, 4) : U32(54);
  std::string seq = p.size() >= 8 ? p.substr(4, 4) : U32(1);
  std::string body = std::string(1, static_cast<char>(command)) + std::string(1, static_cast<char>(result)) + extra;
  return version + seq + U32(static_cast<uint32_t>(body.size())) + body;
}

std::string FakeHub::ExtendedReply(uint32_t version, const Request& request, uint16_t command, uint8_t result,
                                   const std::string& extra) {
  std::string seq = request.plain.size() >= 8 ? request.plain.substr(4, 4) : U32(1);
  std::string body = std::string(6, '\0');
  if (version >= 60)
    body += U32(0);
  body += U16(command) + std::string(1, static_cast<char>(result)) + extra;
  return U32(version) + seq + U32(static_cast<uint32_t>(body.size())) + body;
}

std::string FakeHub::DphubReply(const Request& request, uint16_t command, uint16_t result, const std::string& extra) {
  std::string seq = request.plain.size() >= 8 ? request.plain.substr(4, 4) : U32(1);
  std::string body = U16(command) + std::string(6, '\0') + U16(result) + extra;
  return U32(1) + seq + U32(static_cast<uint32_t>(body.size())) + body;
}

FakeHub::FakeHub(bool tls) : tls_(tls) {
  if (tls_) {
    net_test::MakeCert(&ca_, "Fake Hub CA", nullptr, nullptr);
    net_test::MakeCert(&leaf_, "localhost", &ca_, "DNS:localhost,IP:127.0.0.1");
    pem_ = std::make_unique<net_test::PemDir>();
    ca_file_ = pem_->WriteCert("fake_hub_ca.pem", ca_.cert);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, leaf_.cert);
    SSL_CTX_use_PrivateKey(ctx_, leaf_.key);
  }
  thread_ = std::thread([this] { Serve(); });
}

FakeHub::~FakeHub() {
  stop_ = true;
  ::shutdown(listener_.fd(), SHUT_RDWR);
  int active = active_fd_.load();
  if (active >= 0)
    ::shutdown(active, SHUT_RDWR);
  thread_.join();
  if (ctx_ != nullptr)
    SSL_CTX_free(ctx_);
}

void FakeHub::SetPacketHandler(uint16_t command, PacketHandler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  packet_handlers_[command] = std::move(handler);
}

void FakeHub::SetPathHandler(const std::string& path, PathHandler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  path_handlers_[path] = std::move(handler);
}

void FakeHub::SetRawHandler(const std::string& method, const std::string& path_prefix, RawHandler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  raw_handlers_[{method, path_prefix}] = std::move(handler);
}

RawReply RawReply::Http(int status, const std::string& body, const std::string& headers) {
  RawReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n" + headers;
  if (Lower(headers).find("content-length:") == std::string::npos)
    r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r.bytes += "\r\n" + body;
  return r;
}

RawReply RawReply::Redirect(int status, const std::string& location) {
  return Http(status, "", "Location: " + location + "\r\n");
}

bool FakeHub::SendRaw(int fd, SSL* ssl, const RawReply& reply) {
  if (reply.silent) {
    std::string ignored;
    while (!stop_ && ReadSome(fd, ssl, &ignored)) {
    }
    return false;
  }
  std::string out = reply.bytes.substr(0, std::min(reply.close_after, reply.bytes.size()));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  size_t at = 0;
  for (size_t piece : reply.splits) {
    if (at >= out.size())
      break;
    piece = std::min(piece, out.size() - at);
    if (!WriteAll(fd, ssl, out.substr(at, piece)))
      return false;
    at += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (at < out.size() && !WriteAll(fd, ssl, out.substr(at)))
    return false;
  return reply.keep_open && reply.close_after == std::string::npos;
}

void FakeHub::SetAesKey(const std::string& key) {
  std::lock_guard<std::mutex> lk(lock_);
  aes_key_ = key;
}

std::vector<Request> FakeHub::Requests() {
  std::lock_guard<std::mutex> lk(lock_);
  return log_;
}

Request FakeHub::LastRequest() {
  std::lock_guard<std::mutex> lk(lock_);
  return log_.empty() ? Request{} : log_.back();
}

bool FakeHub::WaitForRequests(int n, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> lk(lock_);
      if (static_cast<int>(log_.size()) >= n)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void FakeHub::Serve() {
  while (!stop_) {
    int fd = listener_.Accept();
    if (fd < 0 || stop_) {
      if (fd >= 0)
        ::close(fd);
      break;
    }
    ++connections;
    active_fd_ = fd;
    if (stop_)
      ::shutdown(fd, SHUT_RDWR);
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        active_fd_ = -1;
        ::close(fd);
        continue;
      }
    }
    ServeConnection(fd, ssl);
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    active_fd_ = -1;
    ::close(fd);
  }
}

bool FakeHub::ReadSome(int fd, SSL* ssl, std::string* buf) {
  char tmp[16384];
  for (;;) {
    if (stop_)
      return false;
    if (ssl == nullptr || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, 100);
      if (rc == 0)
        continue;
      if (rc < 0)
        return false;
    }
    int n = ssl != nullptr ? SSL_read(ssl, tmp, sizeof tmp) : static_cast<int>(::recv(fd, tmp, sizeof tmp, 0));
    if (n <= 0)
      return false;
    buf->append(tmp, static_cast<size_t>(n));
    return true;
  }
}

bool FakeHub::WriteAll(int fd, SSL* ssl, const std::string& data) {
  if (ssl != nullptr)
    return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) > 0;
  return net_test::WriteAll(fd, data.data(), data.size());
}

void FakeHub::ServeConnection(int fd, SSL* ssl) {
  std::string buf;
  for (;;) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!ReadSome(fd, ssl, &buf))
        return;
    Request r;
    r.head = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    size_t line_end = r.head.find("\r\n");
    std::string line = r.head.substr(0, line_end);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    std::string target = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
    // An absolute-form target ("http://host:port/path") is reduced to its path.
    size_t scheme = target.find("://");
    if (scheme != std::string::npos) {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    r.path = target;
    r.method = sp1 != std::string::npos ? line.substr(0, sp1) : "";
    size_t at = line_end + 2;
    while (at < r.head.size()) {
      size_t e = r.head.find("\r\n", at);
      if (e == std::string::npos || e == at)
        break;
      std::string h = r.head.substr(at, e - at);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = Lower(h.substr(0, colon));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value[0] == ' ')
          value.erase(0, 1);
        r.headers.emplace(name, value);
      }
      at = e + 2;
    }
    size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (buf.size() < length)
      if (!ReadSome(fd, ssl, &buf))
        return;
    r.body = buf.substr(0, length);
    buf.erase(0, length);
    RawHandler raw;
    {
      std::lock_guard<std::mutex> lk(lock_);
      size_t best = 0;
      for (const auto& [key, handler] : raw_handlers_) {
        if (key.first == r.method && r.path.compare(0, key.second.size(), key.second) == 0 &&
            (!raw || key.second.size() > best)) {
          raw = handler;
          best = key.second.size();
        }
      }
    }
    // A plain client may end its body with CR LF that Content-Length does not count.
    if ((raw || !r.body.empty()) && buf.compare(0, 2, "\r\n") == 0)
      buf.erase(0, 2);
    if (raw) {
      RawReply reply = raw(r);
      {
        std::lock_guard<std::mutex> lk(lock_);
        log_.push_back(r);
      }
      ++requests;
      if (!SendRaw(fd, ssl, reply))
        return;
      continue;
    }
    Decipher(&r);
    bool close_after = Lower(r.headers["connection"]) != "keep-alive";
    bool reset = false;
    std::string out = Answer(&r, &close_after, &reset);
    {
      std::lock_guard<std::mutex> lk(lock_);
      log_.push_back(r);
    }
    ++requests;
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      return;
    }
    if (fault == Fault::kSilent) {
      while (!stop_) {
        std::string ignored;
        if (!ReadSome(fd, ssl, &ignored))
          return;
      }
      return;
    }
    if (fault == Fault::kSlow) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(slow_ms.load());
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WriteAll(fd, ssl, out) || close_after)
      return;
  }
}

void FakeHub::Decipher(Request* r) {
  const std::string& ct = r->headers["content-type"];
  std::string key, gateway;
  {
    std::lock_guard<std::mutex> lk(lock_);
    key = aes_key_;
    gateway = gateway_prefix_;
  }
  const bool packet_path = r->path == "/" || (!gateway.empty() && r->path.compare(0, gateway.size(), gateway) == 0);
  if (packet_path && r->head.compare(0, 5, "POST ") == 0 && ct.find("application/octet-stream") != std::string::npos) {
    r->form = Form::kBinary;
    std::string packet = r->body;
    if (r->body.size() >= 4 && GetU32(r->body, 0) == 0x26035888u) {
      r->rsa = true;
      std::string session;
      if (!UndoRsaHeader(r->body, &session, &packet)) {
        r->decipher_failed = true;
        return;
      }
      r->headers["x-fake-session-key"] = session;
    }
    if (!AesModeDecrypt(packet, &r->plain)) {
      r->decipher_failed = true;
      return;
    }
    if (r->plain.size() > 12) {
      const RequestForm form = form_.load();
      if (form == RequestForm::kDphub) {
        if (r->plain.size() >= 14)
          r->command = static_cast<uint16_t>(static_cast<uint8_t>(r->plain[12]) |
                                             static_cast<uint8_t>(r->plain[13]) << 8);
      } else if (form == RequestForm::kExtended) {
        size_t at = 12 + 6;
        if (GetU32(r->plain, 0) >= 60 && r->plain.size() >= at + 4)
          at += 4 + GetU32(r->plain, at);
        if (r->plain.size() >= at + 2)
          r->command = static_cast<uint16_t>(static_cast<uint8_t>(r->plain[at]) |
                                             static_cast<uint8_t>(r->plain[at + 1]) << 8);
      } else {
        r->command = static_cast<uint8_t>(r->plain[12]);
      }
    }
    return;
  }
  if (r->head.compare(0, 5, "POST ") != 0) {
    r->form = Form::kPlain;
    return;
  }
  if (ct.find("application/json") != std::string::npos) {
    r->form = Form::kJson;
    r->plain = r->body;
    return;
  }
  std::string cipher = r->body;
  r->form = Form::kHttpAes;
  if (!cipher.empty() && cipher.size() % 2 == 0 && Unhex(cipher, &cipher) && cipher != r->body) {
    r->form = Form::kHexAes;
  } else {
    cipher = r->body;
  }
  if (!Ecb(key, cipher, false, false, &r->plain))
    r->decipher_failed = true;
}

std::string FakeHub::Answer(Request* r, bool* close_after, bool* reset) {
  const Fault f = fault.load();
  if (f == Fault::kReset) {
    *reset = true;
    return "";
  }
  int status = 200;
  std::string body;
  std::string key;
  PacketHandler packet_handler;
  PathHandler path_handler;
  {
    std::lock_guard<std::mutex> lk(lock_);
    key = aes_key_;
    auto ph = packet_handlers_.find(r->command);
    if (ph != packet_handlers_.end())
      packet_handler = ph->second;
    auto pa = path_handlers_.find(r->path);
    if (pa != path_handlers_.end())
      path_handler = pa->second;
  }
  if (r->form == Form::kBinary && !r->decipher_failed) {
    std::string plain = packet_handler ? packet_handler(*r) : ClassicReply(*r, static_cast<uint8_t>(r->command + 1), 1);
    if (f == Fault::kWrongCommand && plain.size() > 12)
      plain[12] = static_cast<char>(plain[12] + 7);
    if (f == Fault::kControlCode)
      plain = form_.load() == RequestForm::kExtended ? ExtendedReply(60, *r, static_cast<uint16_t>(r->command + 1), 0, U32(1) + U32(30))
                        : ClassicReply(*r, static_cast<uint8_t>(r->command + 1), 0);
    std::string packet = AesModeEncrypt(plain, true);
    if (f == Fault::kBadPadding) {
      // The last block deciphers to a pad of 0.
      std::string last(16, 'p');
      last[15] = '\0';
      std::string enc;
      Ecb(Md5(packet.substr(0, 8)), last, true, false, &enc);
      packet.replace(packet.size() - 16, 16, enc);
    }
    if (f == Fault::kWrongLength)
      packet.replace(8, 4, U32(static_cast<uint32_t>(packet.size())));
    if (r->rsa) {
      std::string session = r->headers["x-fake-session-key"];
      std::string enc;
      Ecb(session, packet, true, true, &enc);
      packet = U32(static_cast<uint32_t>(enc.size())) + enc;
    }
    body = packet;
  } else if (path_handler && !r->decipher_failed) {
    Reply reply = path_handler(*r);
    const bool json_form = r->form == Form::kJson || r->form == Form::kHexAes;
    status = reply.status != 0 ? reply.status : (json_form ? 298 : 200);
    body = reply.body;
    if ((r->form == Form::kHttpAes || r->form == Form::kHexAes) && !reply.raw) {
      std::string padded = body;
      padded.resize((padded.size() + 15) / 16 * 16, '\0');
      std::string enc;
      Ecb(key, padded, true, false, &enc);
      body = r->form == Form::kHexAes ? Hex(enc) : enc;
    }
  } else {
    status = 404;
  }
  if (f == Fault::kHttpError)
    status = 500;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  head += "X-ZV-Request-ID: fake-request\r\nX-ZV-Request-Route: fake-route\r\n";
  if (f == Fault::kNoContentLength) {
    *close_after = true;
  } else if (f == Fault::kOversizedBody) {
    head += "Content-Length: 123456789\r\n";
  } else if (f == Fault::kTruncated) {
    head += "Content-Length: " + std::to_string(body.size() + 5) + "\r\n";
    *close_after = true;
  } else {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += *close_after ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  return head + body;
}

}  // namespace fake_hub
