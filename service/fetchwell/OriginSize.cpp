#include "service/fetchwell/OriginSize.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>

#include "runtime/types/url.h"

namespace fwservice {

namespace {

constexpr int kMaxRedirects = 5;
constexpr size_t kMaxHead = 64 * 1024;

struct Target {
  bool tls = false;
  bool ftp = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;  // HTTP: with the query, never empty; FTP: as written, from the login folder
  std::string user, password;  // FTP: decoded ("anonymous" when the URL names nobody)
};

// FTP's anonymous login, as the downloads make it.
constexpr char kAnonymousPassword[] = "anonymous@example.com";

// A text that would split an FTP command (a line end, any control character).
bool SplitsACommand(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseTarget(const std::string& url, Target* t) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string scheme = Lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "ftps") return false;
  t->tls = scheme == "https" || scheme == "ftps";
  t->ftp = scheme == "ftp" || scheme == "ftps";
  const size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  // A user name and password are not sent to an HTTP probe; an FTP server needs the
  // login the download would make.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    if (t->ftp) {
      const std::string info = authority.substr(0, at);
      const size_t c = info.find(':');
      t->user = url::UrlDecode(info.substr(0, c));
      if (c != std::string::npos) t->password = url::UrlDecode(info.substr(c + 1));
    }
    authority = authority.substr(at + 1);
  }
  if (t->ftp && t->user.empty()) {
    t->user = "anonymous";
    if (t->password.empty()) t->password = kAnonymousPassword;
  }
  if (SplitsACommand(t->user) || SplitsACommand(t->password)) return false;
  t->port = t->ftp ? "21" : t->tls ? "443" : "80";
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    t->host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      t->port = authority.substr(close + 2);
    }
  } else {
    const size_t c = authority.rfind(':');
    t->host = authority.substr(0, c);
    if (c != std::string::npos) t->port = authority.substr(c + 1);
  }
  if (t->host.empty() || t->port.empty() || t->port.size() > 5 ||
      !std::all_of(t->port.begin(), t->port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int port = std::stoi(t->port);
  if (port < 1 || port > 65535) return false;
  for (char c : t->host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\') return false;
  std::string rest = end < url.size() ? url.substr(end) : "/";
  if (const size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  if (t->ftp) {
    // From the login folder (one slash goes: "/%2Fpub/f" is the absolute "/pub/f").
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    if (rest.empty() || rest.find('?') != std::string::npos || SplitsACommand(url::UrlDecode(rest))) return false;
    t->path = rest;
    return true;
  }
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;  // nothing that splits the request
  t->path = rest;
  return true;
}

// The URL a Location value names, relative to the one asked.
std::string Resolve(const Target& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const std::string origin = std::string(from.tls ? "https://" : "http://") +
                             (from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host) + ":" +
                             from.port;
  if (location.rfind("//", 0) == 0) return std::string(from.tls ? "https:" : "http:") + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string base = from.path.substr(0, from.path.find('?'));
  base = base.substr(0, base.rfind('/') + 1);
  return origin + base + location;
}

int ConnectTo(const Target& t, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      rc = poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (rc != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) return -1;
  // Blocking from here on, each send and receive bounded by the time-out.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// One connection, plain or TLS, closed when it goes.
class Connection {
 public:
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }
  // Connects; HTTPS starts TLS at once, FTPS only when asked (after AUTH TLS).
  bool Open(const Target& t, int timeout_ms) {
    fd_ = ConnectTo(t, timeout_ms);
    if (fd_ < 0) return false;
    if (!t.tls || t.ftp) return true;
    return StartTls(t);
  }
  // TLS as the client, the server's certificate checked against the trust store and
  // the host.
  bool StartTls(const Target& t) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr || SSL_CTX_set_default_verify_paths(ctx_) != 1) return false;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    in6_addr a6{};
    in_addr a4{};
    const bool literal = inet_pton(AF_INET, t.host.c_str(), &a4) == 1 || inet_pton(AF_INET6, t.host.c_str(), &a6) == 1;
    if (literal) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), t.host.c_str()) != 1) return false;
    } else if (SSL_set1_host(ssl_, t.host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_, t.host.c_str()) != 1) {
      return false;
    }
    return SSL_connect(ssl_) == 1;
  }
  bool SendAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const int n = ssl_ != nullptr ? SSL_write(ssl_, s.data() + done, static_cast<int>(s.size() - done))
                                    : static_cast<int>(send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL));
      if (n <= 0) {
        if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The response head (through its empty line); false without a whole one.
  bool ReadHead(std::string* head) {
    char buf[4096];
    while (head->find("\r\n\r\n") == std::string::npos) {
      if (head->size() > kMaxHead) return false;
      const int n = ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) {
        if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
        return false;
      }
      head->append(buf, static_cast<size_t>(n));
    }
    head->erase(head->find("\r\n\r\n") + 2);
    return true;
  }
  // One FTP reply (RFC 959: "ddd text", or "ddd-" lines up to "ddd text"): its code and
  // its last line; false without a whole one within kMaxHead bytes.
  bool ReadReply(int* code, std::string* last) {
    std::string first;
    for (;;) {
      std::string line;
      if (!ReadLine(&line)) return false;
      if (first.empty()) {
        if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
          return false;
        first = line;
        if (line.size() == 3 || line[3] == ' ') break;
        if (line[3] != '-') return false;
        continue;
      }
      // The last line repeats the code with a space.
      if (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') {
        first = line;
        break;
      }
    }
    *code = std::atoi(first.substr(0, 3).c_str());
    *last = first.size() > 4 ? first.substr(4) : std::string();
    return true;
  }

 private:
  // One CRLF-ended line of the control connection (a bare LF is no line end).
  bool ReadLine(std::string* line) {
    for (;;) {
      const size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        *line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return true;
      }
      if (buf_.size() > kMaxHead || read_ > kMaxHead) return false;
      char chunk[4096];
      const int n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                    : static_cast<int>(recv(fd_, chunk, sizeof chunk, 0));
      if (n <= 0) {
        if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
        return false;
      }
      buf_.append(chunk, static_cast<size_t>(n));
      read_ += static_cast<size_t>(n);
    }
  }
  std::string buf_;   // FTP reply bytes not read yet
  size_t read_ = 0;   // FTP reply bytes of the whole dialogue
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// A decimal number of digits only that fits; false otherwise.
bool Decimal(const std::string& s, uint64_t* out) {
  if (s.empty() || s.size() > 19 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *out = std::stoull(s);
  return true;
}

struct Answer {
  int status = 0;
  std::string location;
  std::string length;         // Content-Length
  std::string content_range;  // Content-Range
};

bool Ask(const Target& t, const char* method, const char* extra, int timeout_ms, Answer* a) {
  Connection c;
  if (!c.Open(t, timeout_ms)) return false;
  const bool v6 = t.host.find(':') != std::string::npos;
  const bool default_port = t.port == (t.tls ? "443" : "80");
  const std::string host = (v6 ? "[" + t.host + "]" : t.host) + (default_port ? "" : ":" + t.port);
  const std::string request = std::string(method) + " " + t.path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: Fetchwell\r\nAccept: */*\r\nAccept-Encoding: identity\r\n" + extra +
                              "Connection: close\r\n\r\n";
  std::string head;
  if (!c.SendAll(request) || !c.ReadHead(&head)) return false;
  if (head.compare(0, 5, "HTTP/") != 0) return false;
  const size_t sp = head.find(' ');
  if (sp == std::string::npos || sp + 4 > head.size()) return false;
  a->status = std::atoi(head.c_str() + sp + 1);
  for (size_t line = head.find("\r\n") + 2; line < head.size();) {
    const size_t end = head.find("\r\n", line);
    const std::string field = head.substr(line, end - line);
    line = end + 2;
    const size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(field.substr(0, colon));
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "location") a->location = value;
    else if (name == "content-length") a->length = value;
    else if (name == "content-range") a->content_range = value;
  }
  return true;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// FTP and FTPS (explicit TLS, as the downloads speak it): the login, binary mode and
// SIZE of the path as written decoded, then as written when the two differ. No data
// connection is opened.
uint64_t FtpFileSize(const Target& t, int timeout_ms) {
  Connection c;
  if (!c.Open(t, timeout_ms)) return 0;
  int code = 0;
  std::string text;
  auto command = [&](const std::string& line) { return c.SendAll(line + "\r\n") && c.ReadReply(&code, &text); };
  if (!c.ReadReply(&code, &text)) return 0;
  if (code == 120 && !c.ReadReply(&code, &text)) return 0;  // ready in a while: the 220 follows
  if (code != 220) return 0;
  // Never on to the login in plain text once TLS was asked for.
  if (t.tls && (!command("AUTH TLS") || code != 234 || !c.StartTls(t))) return 0;
  if (!command("USER " + t.user)) return 0;
  if (code == 331 && !command("PASS " + t.password)) return 0;
  if (code != 230 && code != 202) return 0;
  if (!command("TYPE I") || code != 200) return 0;
  const std::string decoded = url::UrlDecode(t.path);
  for (const std::string& path : {decoded, t.path}) {
    if (!command("SIZE " + path)) return 0;
    uint64_t size = 0;
    if (code == 213 && Decimal(text.substr(0, text.find_first_of(" \t")), &size)) {
      command("QUIT");
      return size;
    }
    if (path == t.path || decoded == t.path) break;
  }
  command("QUIT");
  return 0;
}

uint64_t OriginFileSize(const std::string& url, int timeout_ms) {
  std::string at = url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    Target t;
    if (!ParseTarget(at, &t)) return 0;
    if (t.ftp) return FtpFileSize(t, timeout_ms);
    Answer head;
    if (!Ask(t, "HEAD", "", timeout_ms, &head)) return 0;
    if (IsRedirect(head.status) && !head.location.empty()) {
      at = Resolve(t, head.location);
      continue;
    }
    uint64_t size = 0;
    // (A length of 0 is no size to tell: the range tells whether there is more.)
    if (head.status == 200 && Decimal(head.length, &size) && size != 0) return size;
    // A server that does not answer HEAD with a length: the first byte and the total.
    Answer first;
    if (!Ask(t, "GET", "Range: bytes=0-0\r\n", timeout_ms, &first)) return 0;
    if (IsRedirect(first.status) && !first.location.empty()) {
      at = Resolve(t, first.location);
      continue;
    }
    if (first.status == 206 && first.content_range.rfind("bytes ", 0) == 0) {
      const size_t slash = first.content_range.find('/');
      if (slash != std::string::npos && Decimal(first.content_range.substr(slash + 1), &size)) return size;
    }
    if (first.status == 200 && Decimal(first.length, &size)) return size;
    return 0;
  }
  return 0;
}

OriginSizeWorker::OriginSizeWorker(Callback callback, int timeout_ms)
    : callback_(std::move(callback)), timeout_ms_(timeout_ms), thread_([this] { Run(); }) {}

OriginSizeWorker::~OriginSizeWorker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_one();
  thread_.join();
}

void OriginSizeWorker::Ask(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (std::find(queue_.begin(), queue_.end(), url) != queue_.end()) return;
    queue_.push_back(url);
  }
  cv_.notify_one();
}

void OriginSizeWorker::Run() {
  for (;;) {
    std::string url;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      url = std::move(queue_.front());
      queue_.pop_front();
    }
    const uint64_t size = OriginFileSize(url, timeout_ms_);
    callback_(url, size);
  }
}

}  // namespace fwservice
