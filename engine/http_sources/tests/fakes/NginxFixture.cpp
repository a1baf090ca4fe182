#include "NginxFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace http_fakes {

namespace {
const char* kNginx = "/usr/sbin/nginx";
const char* kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";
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
  return WriteFileBytes(m_dir + "/" + (root.empty() ? "www" : root) + path, bytes);
}

std::string NginxFixture::Url(const std::string& path) const {
  return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string NginxFixture::AccessLog() const { return ReadFileBytes(m_dir + "/access.log"); }
std::string NginxFixture::ErrorLog() const { return ReadFileBytes(m_dir + "/error.log"); }

std::vector<std::string> NginxFixture::AccessLines() const {
  std::vector<std::string> lines;
  std::stringstream s(AccessLog());
  std::string line;
  while (std::getline(s, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool NginxFixture::WaitForAccessLines(const std::function<bool(const std::vector<std::string>&)>& done,
                                      std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(AccessLines()))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool NginxFixture::MakeCertificate() {
  TestCertificate certificate;
  if (!certificate.Write(m_dir)) return false;
  m_caFile = certificate.caFile;
  m_certFile = certificate.certFile;
  m_keyFile = certificate.keyFile;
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
  for (const std::string& address : o.listenAddresses)
    c << "    listen " << address << ":" << m_port << (o.https ? " ssl" : "") << ";\n";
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
      if (!WriteFileBytes(file, l.user + ":{PLAIN}" + l.password + "\n")) return false;
      c << "      auth_basic \"test\";\n      auth_basic_user_file " << file << ";\n";
    }
    for (const std::string& d : l.directives) c << "      " << d << "\n";
    c << "    }\n";
  }
  c << "  }\n}\n";
  std::filesystem::create_directories(m_dir + "/www");
  std::filesystem::create_directories(m_dir + "/logs");
  return WriteFileBytes(m_dir + "/nginx.conf", c.str());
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
    if (!m_process.Start({kNginx, "-p", prefix, "-c", conf})) return false;
    // nginx writes its id once it listens: a server of another test that took the
    // port meanwhile also accepts, but is not this one.
    if (m_process.WaitAccepting(m_port) && m_process.WaitOwnPidFile(m_dir + "/nginx.pid")) return true;
    Stop();
  }
  return false;
}

void NginxFixture::Stop() { m_process.Stop(); }

}  // namespace http_fakes
