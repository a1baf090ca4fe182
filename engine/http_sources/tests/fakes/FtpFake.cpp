#include "FtpFake.h"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace http_fakes {

namespace {

int Listener(const char* ip, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Waits at most ms for fd to become readable.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

int ConnectFrom(const char* from, const char* ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from != nullptr) {
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &b.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof(b));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

SSL_CTX* ServerContext(const TestCertificate& certificate, const std::string& groups) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr)
    return nullptr;
  SSL_CTX_use_certificate_file(ctx, certificate.certFile.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, certificate.keyFile.c_str(), SSL_FILETYPE_PEM);
  if (!groups.empty())
    SSL_CTX_set1_groups_list(ctx, groups.c_str());
  return ctx;
}

}  // namespace

bool FtpFake::SendAll(Conn& c, const char* data, size_t n) {
  while (n > 0) {
    long w = c.ssl != nullptr ? SSL_write(c.ssl, data, static_cast<int>(std::min<size_t>(n, 1 << 20)))
                              : ::send(c.fd, data, n, MSG_NOSIGNAL);
    if (w <= 0)
      return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

long FtpFake::Recv(Conn& c, char* buffer, size_t n) {
  return c.ssl != nullptr ? SSL_read(c.ssl, buffer, static_cast<int>(n)) : ::recv(c.fd, buffer, n, 0);
}

FtpFake::FtpFake(FtpFakeOptions options) : m_options(std::move(options)) {
  if (m_options.tls) {
    char dir[] = "/tmp/ftpfake.XXXXXX";
    if (::mkdtemp(dir) != nullptr && m_certificate.Write(dir)) {
      m_dir = dir;
      m_controlCtx = ServerContext(m_certificate, "");
      m_dataCtx = ServerContext(m_certificate, "");
    }
  }
  m_listen = Listener("127.0.0.1", &m_port);
  m_thread = std::thread([this] { AcceptLoop(); });
}

FtpFake::~FtpFake() {
  m_stop = true;
  ::shutdown(m_listen, SHUT_RDWR);
  m_thread.join();
  {
    std::lock_guard<std::mutex> lk(m_lock);
    for (int fd : m_fds)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : m_sessions)
    t.join();
  for (int fd : m_fds)
    ::close(fd);
  ::close(m_listen);
  SSL_CTX_free(m_controlCtx);
  SSL_CTX_free(m_dataCtx);
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

std::string FtpFake::Url(const std::string& path) const {
  return std::string(m_options.tls ? "ftps" : "ftp") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> FtpFake::Commands() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_commands;
}

void FtpFake::Record(const std::string& command) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_commands.push_back(command);
}

void FtpFake::AcceptLoop() {
  while (!m_stop) {
    int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0 || m_stop) {
      if (fd >= 0)
        ::close(fd);
      return;
    }
    m_connections++;
    std::lock_guard<std::mutex> lk(m_lock);
    m_fds.push_back(fd);
    m_sessions.emplace_back([this, fd] { Session(fd); });
  }
}

bool FtpFake::Reply(Conn& conn, const std::string& text) {
  if (!m_options.splitReplies)
    return SendAll(conn, text.data(), text.size());
  int one = 1;
  ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  for (char c : text)
    if (!SendAll(conn, &c, 1))
      return false;
  return true;
}

void FtpFake::Session(int socket) {
  const FtpFakeOptions& o = m_options;
  Conn fd{socket};
  bool protectData = false;
  if (o.silent) {
    // Reads what comes and answers nothing, until the client gives up.
    while (!m_stop) {
      if (!Readable(fd.fd, 100))
        continue;
      char b[256];
      if (::recv(fd.fd, b, sizeof(b), 0) <= 0)
        break;
    }
    return;
  }
  if (o.oddGreeting)
    Reply(fd, "hello\r\n");
  else if (o.multiLineReplies)
    Reply(fd, "220-Welcome to the fake.\r\n230 is not the code of this line\r\n220 Ready.\r\n");
  else
    Reply(fd, "220 Ready.\r\n");
  bool binary = false;
  uint64_t rest = 0;
  int dataListen = -1;
  std::string activeIp;
  uint16_t activePort = 0;
  std::string buffer;
  for (;;) {
    size_t eol = buffer.find("\r\n");
    if (eol == std::string::npos) {
      char b[1024];
      long n = Recv(fd, b, sizeof(b));
      if (n <= 0)
        break;
      buffer.append(b, static_cast<size_t>(n));
      continue;
    }
    std::string line = buffer.substr(0, eol);
    buffer.erase(0, eol + 2);
    Record(line);
    std::string verb = line.substr(0, line.find(' '));
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    auto file = o.files.find(arg);
    if (verb == "AUTH" && o.tls && m_controlCtx != nullptr && fd.ssl == nullptr) {
      Reply(fd, "234 Proceed with negotiation.\r\n");
      fd.ssl = SSL_new(m_controlCtx);
      SSL_set_fd(fd.ssl, fd.fd);
      if (SSL_accept(fd.ssl) != 1)
        break;
    } else if (verb == "PBSZ" && fd.ssl != nullptr) {
      Reply(fd, "200 PBSZ set to 0.\r\n");
    } else if (verb == "PROT" && fd.ssl != nullptr) {
      protectData = arg == "P";
      Reply(fd, "200 PROT now Private.\r\n");
    } else if (verb == "AUTH") {
      Reply(fd, o.refuseAuth ? "502 AUTH not implemented.\r\n" : "500 Unknown command.\r\n");
    } else if (verb == "USER") {
      Reply(fd, o.multiLineReplies ? "331-Please specify\r\n331 the password.\r\n" : "331 Password?\r\n");
    } else if (verb == "PASS" && o.refuseLogin) {
      Reply(fd, "530 Login incorrect.\r\n");
    } else if (verb == "PASS") {
      Reply(fd, o.multiLineReplies ? "230-Welcome.\r\n200 a line inside\r\n230 Login successful.\r\n"
                                   : "230 Login successful.\r\n");
    } else if (verb == "TYPE") {
      binary = arg == "I";
      Reply(fd, o.multiLineReplies ? "200-Switching\r\n200 to Binary mode.\r\n" : "200 Switching to Binary mode.\r\n");
    } else if (verb == "SIZE") {
      if (o.sizeUnsupported) {
        Reply(fd, "502 Command not implemented.\r\n");
      } else if (o.sizeNeedsBinary && !binary) {
        Reply(fd, "550 SIZE not allowed in ASCII mode.\r\n");
      } else if (file == o.files.end()) {
        Reply(fd, "550 Could not get file size.\r\n");
      } else {
        // The first SIZE asked is told the truth; later ones, once that connection has
        // started its transfer, another size.
        bool later = m_sizeAnswers++ > 0;
        if (later && o.laterSizeDelta != 0)
          for (int i = 0; i < 1000 && !m_retrSeen && !m_stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t size = file->second.size() + (later ? o.laterSizeDelta : 0);
        Reply(fd, "213 " + std::to_string(size) + "\r\n");
      }
    } else if (verb == "PASV" || verb == "EPSV") {
      if (o.passiveRefused) {
        Reply(fd, "550 Permission denied.\r\n");
        continue;
      }
      if (dataListen >= 0)
        ::close(dataListen);
      uint16_t port = 0;
      dataListen = Listener("127.0.0.1", &port);
      char text[128];
      if (verb == "EPSV")
        std::snprintf(text, sizeof(text), "229 Entering Extended Passive Mode (|||%u|)\r\n", port);
      else
        std::snprintf(text, sizeof(text), "227 Entering Passive Mode (%s,%u,%u).\r\n",
                      o.pasvOtherHost ? "10,255,255,1" : "127,0,0,1", port >> 8, port & 0xff);
      Reply(fd, text);
    } else if (verb == "PORT") {
      unsigned h[4], p[2];
      if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6) {
        Reply(fd, "501 Bad PORT.\r\n");
        continue;
      }
      activeIp = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
                 std::to_string(h[3]);
      activePort = static_cast<uint16_t>(p[0] * 256 + p[1]);
      Reply(fd, "200 PORT command successful.\r\n");
    } else if (verb == "REST") {
      rest = std::strtoull(arg.c_str(), nullptr, 10);
      Reply(fd, "350 Restart position accepted.\r\n");
    } else if (verb == "RETR") {
      m_retrSeen = true;
      if (file == o.files.end()) {
        Reply(fd, "550 Failed to open file.\r\n");
        continue;
      }
      int dataSocket = -1;
      if (activePort != 0) {
        if (o.intruder) {
          int intruder = ConnectFrom("127.0.0.2", activeIp.c_str(), activePort);
          if (intruder >= 0) {
            Conn c{intruder};
            SendAll(c, "intruder bytes", 14);
            ++m_intruderConnects;
            ::close(intruder);
          }
        }
        dataSocket = ConnectFrom(nullptr, activeIp.c_str(), activePort);
      } else if (dataListen >= 0 && Readable(dataListen, 10000)) {
        dataSocket = ::accept(dataListen, nullptr, nullptr);
      }
      if (dataSocket < 0) {
        Reply(fd, "425 Can't open data connection.\r\n");
        continue;
      }
      {
        std::lock_guard<std::mutex> lk(m_lock);
        m_fds.push_back(dataSocket);
      }
      Conn data{dataSocket};
      const std::string& bytes = file->second;
      size_t from = rest < bytes.size() ? static_cast<size_t>(rest) : bytes.size();
      size_t count = bytes.size() - from;
      bool cut = o.closeAfterBytes >= 0 && static_cast<uint64_t>(o.closeAfterBytes) < count;
      if (cut)
        count = static_cast<size_t>(o.closeAfterBytes);
      if (o.transferRepliesTogether && !cut)
        Reply(fd, "150 Opening BINARY mode data connection.\r\n226 Transfer complete.\r\n");
      else
        Reply(fd, "150 Opening BINARY mode data connection.\r\n");
      if (protectData) {
        data.ssl = SSL_new(m_dataCtx);
        SSL_set_fd(data.ssl, dataSocket);
        if (o.dataTakesOtherGroups) {
          const int settled = SSL_get_negotiated_group(fd.ssl);
          std::vector<int> others;
          for (int g : {NID_X9_62_prime256v1, NID_secp384r1, NID_X25519})
            if (g != settled)
              others.push_back(g);
          SSL_set1_groups(data.ssl, others.data(), others.size());
        }
        if (SSL_accept(data.ssl) != 1) {
          ++m_dataTlsFailures;
          SSL_free(data.ssl);
          ::shutdown(dataSocket, SHUT_RDWR);
          Reply(fd, "522 SSL connection failed.\r\n");
          rest = 0;
          continue;
        }
      }
      bool sent = SendAll(data, bytes.data() + from, count);
      if (data.ssl != nullptr) {
        SSL_shutdown(data.ssl);
        SSL_free(data.ssl);
      }
      ::shutdown(dataSocket, SHUT_RDWR);
      if (cut) {
        Reply(fd, "421 Timeout.\r\n");
        break;
      }
      if (!o.transferRepliesTogether)
        Reply(fd, sent ? "226 Transfer complete.\r\n" : "426 Failure writing network stream.\r\n");
      rest = 0;
      activePort = 0;
    } else if (verb == "QUIT") {
      Reply(fd, "221 Goodbye.\r\n");
      break;
    } else {
      Reply(fd, "500 Unknown command.\r\n");
    }
  }
  if (dataListen >= 0)
    ::close(dataListen);
  if (fd.ssl != nullptr)
    SSL_free(fd.ssl);
  ::shutdown(fd.fd, SHUT_RDWR);
}

}  // namespace http_fakes
