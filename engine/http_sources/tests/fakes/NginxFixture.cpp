#include "NginxFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net_tls_util.h"

namespace http_fakes {

namespace {
const char* kNginx = "/usr/sbin/nginx";
const char* kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
}  // namespace

NginxFixture::NginxFixture() {
  char tmpl[] = "/tmp/fw_nginx_XXXXXX";
  if (char* d = ::mkdtemp(tmpl)) m_dir = d;
  // The served files must be readable by whoever nginx runs as.
  ::chmod(m_dir.c_str(), 0755);
}

NginxFixture::~NginxFixture() {
  Stop();
  std::error_code ec;
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

bool NginxFixture::Available(bool echoModule) {
  return ::access(kNginx, X_OK) == 0 && (!echoModule || ::access(kEchoModule, R_OK) == 0);
}

bool NginxFixture::AddFile(const std::string& path, const std::string& bytes, const std::string& root) {
  return WriteAll(m_dir + "/" + (root.empty() ? "www" : root) + path, bytes);
}

std::string NginxFixture::Url(const std::string& path) const {
  return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string NginxFixture::AccessLog() const { return ReadAll(m_dir + "/access.log"); }
std::string NginxFixture::ErrorLog() const { return ReadAll(m_dir + "/error.log"); }

std::vector<std::string> NginxFixture::AccessLines() const {
  std::vector<std::string> lines;
  std::stringstream s(AccessLog());
  std::string line;
  while (std::getline(s, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool NginxFixture::MakeCertificate() {
  net_test::KeyCert ca, leaf;
  net_test::MakeCert(&ca, "Fetchwell Test CA", nullptr, nullptr);
  net_test::MakeCert(&leaf, "127.0.0.1", &ca, "IP:127.0.0.1,DNS:localhost");
  m_caFile = m_dir + "/ca.pem";
  m_certFile = m_dir + "/cert.pem";
  m_keyFile = m_dir + "/key.pem";
  FILE* f = std::fopen(m_caFile.c_str(), "w");
  if (f == nullptr) return false;
  PEM_write_X509(f, ca.cert);
  std::fclose(f);
  f = std::fopen(m_certFile.c_str(), "w");
  if (f == nullptr) return false;
  PEM_write_X509(f, leaf.cert);
  std::fclose(f);
  f = std::fopen(m_keyFile.c_str(), "w");
  if (f == nullptr) return false;
  PEM_write_PrivateKey(f, leaf.key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return true;
}

bool NginxFixture::WriteConfig(const NginxOptions& o) {
  std::ostringstream c;
  if (o.echoModule) c << "load_module " << kEchoModule << ";\n";
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n";
  c << "pid " << m_dir << "/nginx.pid;\nerror_log " << m_dir << "/error.log info;\n";
  c << "events { worker_connections 256; }\n";
  c << "http {\n";
  c << "  default_type application/octet-stream;\n";
  c << "  sendfile on;\n  tcp_nopush on;\n";
  c << "  client_body_temp_path " << m_dir << "/tmp_body;\n";
  c << "  proxy_temp_path " << m_dir << "/tmp_proxy;\n";
  c << "  keepalive_requests " << o.keepaliveRequests << ";\n";
  c << "  keepalive_timeout " << o.keepaliveTimeoutSeconds << "s;\n";
  if (!o.accessLogFormat.empty()) {
    c << "  log_format test '" << o.accessLogFormat << "';\n";
    c << "  access_log " << m_dir << "/access.log test;\n";
  } else {
    c << "  access_log off;\n";
  }
  c << "  server {\n";
  c << "    listen 127.0.0.1:" << m_port << (o.https ? " ssl" : "") << ";\n";
  if (o.https) c << "    ssl_certificate " << m_certFile << ";\n    ssl_certificate_key " << m_keyFile << ";\n";
  c << "    root " << m_dir << "/www;\n";
  int auth = 0;
  for (const NginxLocation& l : o.locations) {
    c << "    location " << l.path << " {\n";
    c << "      root " << m_dir << "/" << (l.root.empty() ? "www" : l.root) << ";\n";
    if (!l.limitRate.empty()) c << "      limit_rate " << l.limitRate << ";\n";
    if (l.maxRanges >= 0) c << "      max_ranges " << l.maxRanges << ";\n";
    if (l.labelGzip) c << "      add_header Content-Encoding gzip;\n";
    if (!l.user.empty()) {
      std::string file = m_dir + "/htpasswd" + std::to_string(auth++);
      if (!WriteAll(file, l.user + ":{PLAIN}" + l.password + "\n")) return false;
      c << "      auth_basic \"test\";\n      auth_basic_user_file " << file << ";\n";
    }
    for (const std::string& d : l.directives) c << "      " << d << "\n";
    c << "    }\n";
  }
  c << "  }\n}\n";
  std::filesystem::create_directories(m_dir + "/www");
  std::filesystem::create_directories(m_dir + "/logs");
  return WriteAll(m_dir + "/nginx.conf", c.str());
}

bool NginxFixture::Start(const NginxOptions& options) {
  if (m_dir.empty() || !Available(options.echoModule)) return false;
  m_https = options.https;
  if (m_https && !MakeCertificate()) return false;
  // A port picked free can be taken by someone else before nginx binds it: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreePort();
    if (!WriteConfig(options)) return false;
    std::string conf = m_dir + "/nginx.conf";
    std::string prefix = m_dir + "/";
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execl(kNginx, kNginx, "-p", prefix.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return false;
    m_pid = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;  // it ended: most likely the port was taken
      }
      if (Accepts(m_port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
  }
  return false;
}

void NginxFixture::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_pid = -1;
}

}  // namespace http_fakes
