// OpenTracker: a real BitTorrent tracker (Debian's opentracker) for tests, started in
// a temporary folder on a free port that it takes for both TCP (HTTP announces) and
// UDP (BEP 15) on 127.0.0.1. Debian builds it with a whitelist: only the info hashes
// given here are served, others get a "failure reason". As root it drops to nobody,
// so its folder and list are world-readable. It is ready once its whitelist is read.
// Its announce interval varies from
// answer to answer. Stopped, with its folder removed, by the destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace fake_hub {

class OpenTracker {
 public:
  // info_hashes: raw 20-byte hashes the tracker serves.
  explicit OpenTracker(const std::vector<std::string>& info_hashes);
  ~OpenTracker();
  OpenTracker(const OpenTracker&) = delete;
  OpenTracker& operator=(const OpenTracker&) = delete;

  // Whether the program is installed.
  static bool Installed();
  // Whether it started and answers on its port.
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:P/announce" and "udp://HOST:P/announce".
  std::string HttpUrl() const;
  std::string UdpUrl(const std::string& host = "127.0.0.1") const;

 private:
  std::string dir_;
  uint16_t port_ = 0;
  bool ok_ = false;
  http_fakes::ServerProcess process_;
};

}  // namespace fake_hub
