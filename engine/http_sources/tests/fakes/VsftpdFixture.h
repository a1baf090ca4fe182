// VsftpdFixture: a real vsftpd (Debian's) on 127.0.0.1 for FTP source tests, run by
// the test in a temporary folder on a free port with a configuration of its own:
// anonymous logins chrooted to the folder's root, optionally explicit TLS with a
// certificate made at test time (forced on logins and data, session reuse demanded),
// passive mode refused (so clients must go active), or another passive address.
#pragma once

#include <cstdint>
#include <string>

#include "ServerProcess.h"

namespace http_fakes {

struct VsftpdOptions {
  bool tls = false;          // AUTH TLS, logins and data over TLS, require_ssl_reuse
  bool passive = true;       // false: PASV and EPSV are refused with 550
  std::string pasvAddress;   // the address the 227 names ("" for the server's own)
  bool userLogin = false;    // also a system user of this fixture, chrooted to the root
};

class VsftpdFixture {
 public:
  // The server's folder goes below base ("/dev/shm" for a tmpfs one).
  explicit VsftpdFixture(const std::string& base = "/tmp");
  ~VsftpdFixture();
  VsftpdFixture(const VsftpdFixture&) = delete;
  VsftpdFixture& operator=(const VsftpdFixture&) = delete;

  // Whether vsftpd and the account its anonymous sessions run as are installed (and
  // this is root, which a user login also needs).
  static bool Available();

  // Writes the configuration and starts the server; true once it accepts.
  bool Start(const VsftpdOptions& options);
  void Stop();

  // Writes a file below the anonymous root ("f.bin", "dir/a b.bin").
  bool AddFile(const std::string& name, const std::string& bytes);
  // "ftp://127.0.0.1:port" + path ("ftps://" with TLS).
  std::string Url(const std::string& path) const;
  // The user of userLogin (made by Start, removed with the fixture) and its
  // password, which holds characters a URL must escape.
  const std::string& User() const { return m_user; }
  static std::string Password() { return "p@ss w:rd/%"; }
  // Url with the user and the password in it, percent-encoded.
  std::string UserUrl(const std::string& path) const;
  uint16_t port() const { return m_port; }
  const std::string& Root() const { return m_root; }
  // The CA certificate behind the server's certificate (PEM), with TLS.
  const std::string& CaFile() const { return m_certificate.caFile; }
  // The server's log with the FTP dialogue.
  std::string Log() const;

 private:
  bool WriteConfig(const VsftpdOptions& options);
  bool MakeUser();

  std::string m_dir;
  std::string m_root;
  TestCertificate m_certificate;
  uint16_t m_port = 0;
  bool m_tls = false;
  std::string m_user;  // made by this fixture; "" when none
  ServerProcess m_process;
};

}  // namespace http_fakes
