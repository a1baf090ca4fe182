#include "VsftpdFixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace http_fakes {

namespace {

const char* kVsftpd = "/usr/sbin/vsftpd";
// Debian's package makes this account; anonymous sessions run as it.
const char* kFtpAccount = "ftp";

int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

VsftpdFixture::VsftpdFixture(const std::string& base) {
  std::string tmpl = base + "/fw_vsftpd_XXXXXX";
  if (char* d = ::mkdtemp(tmpl.data()))
    m_dir = d;
  m_root = m_dir + "/root";
  // The anonymous account must reach the root; vsftpd refuses a root it could write.
  ::chmod(m_dir.c_str(), 0755);
  std::filesystem::create_directories(m_root);
  std::filesystem::create_directories(m_dir + "/empty");
  ::chmod(m_root.c_str(), 0755);
  ::chmod((m_dir + "/empty").c_str(), 0755);
}

VsftpdFixture::~VsftpdFixture() {
  Stop();
  if (!m_user.empty())
    RunQuiet("userdel " + m_user);
  std::error_code ec;
  if (!m_dir.empty())
    std::filesystem::remove_all(m_dir, ec);
}

bool VsftpdFixture::Available() {
  // vsftpd changes to the account's home before it enters the anonymous root.
  const passwd* account = ::getpwnam(kFtpAccount);
  return ::access(kVsftpd, X_OK) == 0 && ::geteuid() == 0 && account != nullptr && account->pw_dir != nullptr &&
         ::access(account->pw_dir, X_OK) == 0;
}

bool VsftpdFixture::AddFile(const std::string& name, const std::string& bytes) {
  std::string path = m_root + "/" + name;
  if (!WriteFileBytes(path, bytes))
    return false;
  ::chmod(path.c_str(), 0644);
  for (auto p = std::filesystem::path(path).parent_path(); p.string().size() > m_root.size(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  return true;
}

std::string VsftpdFixture::Url(const std::string& path) const {
  return std::string(m_tls ? "ftps" : "ftp") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string VsftpdFixture::UserUrl(const std::string& path) const {
  // "p@ss w:rd/%" escaped by hand: the fixture must not lean on the code under test.
  return std::string(m_tls ? "ftps" : "ftp") + "://" + m_user + ":p%40ss%20w%3Ard%2F%25@127.0.0.1:" +
         std::to_string(m_port) + path;
}

bool VsftpdFixture::MakeUser() {
  if (!m_user.empty())
    return true;
  // One user per process: test programs run side by side.
  std::string user = "fwftp" + std::to_string(::getpid());
  if (RunQuiet("useradd -M -N -d " + m_root + " -s /bin/sh " + user) != 0)
    return false;
  m_user = user;
  std::string set = "echo '" + user + ":" + Password() + "' | chpasswd";
  return RunQuiet(set) == 0;
}

std::string VsftpdFixture::Log() const { return ReadFileBytes(m_dir + "/vsftpd.log"); }

bool VsftpdFixture::WriteConfig(const VsftpdOptions& o) {
  std::ostringstream c;
  c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\n";
  c << "background=NO\n";
  c << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << m_root << "\n";
  c << "ftp_username=" << kFtpAccount << "\n";
  if (o.userLogin)
    c << "local_enable=YES\nlocal_root=" << m_root << "\nchroot_local_user=YES\npam_service_name=vsftpd\n";
  else
    c << "local_enable=NO\n";
  c << "write_enable=NO\n";
  c << "secure_chroot_dir=" << m_dir << "/empty\n";
  // Sandboxes and namespaces that a container may not grant.
  c << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n";
  c << "xferlog_enable=NO\nlog_ftp_protocol=YES\nvsftpd_log_file=" << m_dir << "/vsftpd.log\n";
  c << "max_clients=64\nmax_per_ip=64\nidle_session_timeout=120\ndata_connection_timeout=60\n";
  c << "connect_from_port_20=NO\n";
  if (!o.passive)
    c << "cmds_allowed=USER,PASS,AUTH,PBSZ,PROT,TYPE,SIZE,PORT,EPRT,REST,RETR,QUIT,FEAT,SYST,PWD,CWD,NOOP,OPTS\n";
  if (!o.pasvAddress.empty())
    c << "pasv_address=" << o.pasvAddress << "\n";
  if (o.tls) {
    c << "ssl_enable=YES\nrsa_cert_file=" << m_certificate.certFile << "\nrsa_private_key_file="
      << m_certificate.keyFile << "\n";
    c << "allow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\nrequire_ssl_reuse=YES\n";
  }
  return WriteFileBytes(m_dir + "/vsftpd.conf", c.str());
}

bool VsftpdFixture::Start(const VsftpdOptions& options) {
  if (m_dir.empty() || !Available())
    return false;
  m_tls = options.tls;
  if (m_tls && m_certificate.caFile.empty() && !m_certificate.Write(m_dir))
    return false;
  if (options.userLogin && !MakeUser())
    return false;
  // A port picked free can be taken before vsftpd binds it: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreePort();
    if (!WriteConfig(options))
      return false;
    if (!m_process.Start({kVsftpd, m_dir + "/vsftpd.conf"}))
      return false;
    if (m_process.WaitAccepting(m_port))
      return true;
    m_process.Stop();
  }
  return false;
}

void VsftpdFixture::Stop() { m_process.Stop(); }

}  // namespace http_fakes
