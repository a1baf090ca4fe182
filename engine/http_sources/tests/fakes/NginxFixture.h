// NginxFixture: a real nginx on loopback for source tests, the server users meet most.
//
// Everything lives in a temporary folder: the generated configuration, the served
// files, the logs, the certificate of the HTTPS listener and nginx's own temporary
// folders. nginx runs in the foreground as one process (no master, no user switch)
// on a loopback port picked for it, and is stopped and the folder removed with the
// fixture. The configuration comes from options: locations with their own root,
// rate limit, range limit, answers labelled gzip whatever the request asks, chunked
// answers of the echo module, redirects, basic authentication; keep-alive limits; an
// access log in a format the test gives; HTTPS on or off.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace http_fakes {

struct NginxLocation {
  std::string path{};                // the location prefix ("/files/"), or "= /x" for an exact one
  std::string root{};                // served folder relative to the fixture's folder; "" for "www"
  std::string limitRate{};           // "limit_rate" value ("200k"), "" for none
  int maxRanges = -1;                // "max_ranges", -1 for nginx's default
  bool labelGzip = false;            // every answer says "Content-Encoding: gzip" (a stored .gz as servers send it)
  std::string user{}, password{};    // basic authentication when user is not empty
  std::vector<std::string> directives{};  // further lines as written ("return 302 /a;", "echo ...;")
};

struct NginxOptions {
  std::vector<NginxLocation> locations;
  int keepaliveRequests = 100;       // requests per connection
  int keepaliveTimeoutSeconds = 10;
  std::string accessLogFormat;       // e.g. "$request|$http_range|$body_bytes_sent|$connection"; "" no log
  bool https = false;                // the listener speaks TLS with a certificate for 127.0.0.1
  std::vector<std::string> listenAddresses{"127.0.0.1"};  // loopback addresses it listens on (one port)
  bool echoModule = false;           // load the echo module (chunked answers)
};

class NginxFixture {
 public:
  NginxFixture();
  ~NginxFixture();
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  // Whether nginx (and, when asked, the echo module) is installed.
  static bool Available(bool echoModule = false);

  // Writes the configuration and starts nginx; true once it accepts connections.
  bool Start(const NginxOptions& options);
  void Stop();

  // Writes a file below a served root ("" for "www") at path ("/files/a.bin").
  bool AddFile(const std::string& path, const std::string& bytes, const std::string& root = "");
  std::string Url(const std::string& path) const;
  uint16_t port() const { return m_port; }
  const std::string& Dir() const { return m_dir; }
  // The CA certificate that signed the HTTPS listener's certificate (PEM file).
  const std::string& CaFile() const { return m_caFile; }
  std::string AccessLog() const;
  std::string ErrorLog() const;
  // The lines of the access log.
  std::vector<std::string> AccessLines() const;
  // nginx writes a request's line when the request ends, which may be after the client
  // has all it wanted. Waits until done holds for the lines, at most limit; returns
  // whether it held. The limit is a failure bound, not the expected time.
  bool WaitForAccessLines(const std::function<bool(const std::vector<std::string>&)>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  bool WriteConfig(const NginxOptions& options);
  bool MakeCertificate();

  std::string m_dir;
  std::string m_caFile, m_certFile, m_keyFile;
  uint16_t m_port = 0;
  bool m_https = false;
  ServerProcess m_process;
};

}  // namespace http_fakes
