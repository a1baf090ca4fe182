// The engine's settings file as a test writes it before the engine starts: base64 of
// its JSON text, whose sections lie under "content" (read at start as "setting.cfg"
// in the statistics folder).
//
// Every engine a test starts runs the peer-to-peer stack, so every file written here
// carries the test baseline under the test's own keys: UPnP at a gateway of the test
// ("upnp"/"root_desc_url": the FakeIgd the fixture registered with EngineTestIgdUrl,
// else a loopback address nobody answers, so that no SSDP search leaves the host),
// free port bases for the three listeners ("P2P"/"udp_port", "tcp_broker_port",
// "tcp_direct_port"), peers on loopback allowed ("P2P"/"allow_loopback_peers") and a
// DHT without routers ("dht"/"routers" empty: a test names the nodes it runs).
//
// No engine a test runs may send a name lookup off the machine: an engine running in
// the test's process is guarded by an EngineLookupGuard (below), a service started
// through fakes::ServiceHome by the record file it names in FETCHWELL_LOOKUP_RECORD.
// Both resolve only the machine's own names and the test's, refuse the rest and
// record them; the fixture checks the record is empty.
#pragma once

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/net/DnsLocalLookup.h"

// A port that was free a moment ago (0 when none could be had), of type SOCK_STREAM
// or SOCK_DGRAM, drawn from 20000-31999: below the range the system hands out for
// outgoing connections and port 0, so that other tests' connections do not take it
// meanwhile. The stack tries the following ports when it is taken all the same.
inline uint16_t EngineTestFreePort(int type) {
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(20000 + rng() % 12000);
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    if (free)
      return port;
  }
  return 0;
}

// The description URL of the fixture's gateway (empty: none registered).
inline std::string& EngineTestIgdUrl() {
  static std::string url;
  return url;
}

inline Json::Value EngineTestBaseline() {
  Json::Value b;
  const std::string igd = EngineTestIgdUrl();
  b["upnp"]["root_desc_url"] = igd.empty() ? "http://127.0.0.1:9/rootDesc.xml" : igd;
  b["P2P"]["udp_port"] = EngineTestFreePort(SOCK_DGRAM);
  b["P2P"]["tcp_broker_port"] = EngineTestFreePort(SOCK_STREAM);
  b["P2P"]["tcp_direct_port"] = EngineTestFreePort(SOCK_STREAM);
  b["P2P"]["allow_loopback_peers"] = true;
  b["dht"]["routers"] = "";
  return b;
}

inline bool WriteEngineSettings(const std::string& path, const Json::Value& content) {
  // The test's keys go over the baseline's.
  Json::Value merged = EngineTestBaseline();
  if (content.isObject()) {
    for (const std::string& section : content.getMemberNames()) {
      const Json::Value& keys = content[section];
      if (keys.isObject() && merged[section].isObject()) {
        for (const std::string& key : keys.getMemberNames())
          merged[section][key] = keys[key];
      } else {
        merged[section] = keys;
      }
    }
  }
  Json::Value settings;
  settings["content"] = merged;
  const std::string json = settings.toStyledString();
  // Base64 (RFC 4648) by hand: header-only users link no crypto library.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (size_t i = 0; i < json.size(); i += 3) {
    const uint32_t a = static_cast<uint8_t>(json[i]);
    const uint32_t b = i + 1 < json.size() ? static_cast<uint8_t>(json[i + 1]) : 0;
    const uint32_t c = i + 2 < json.size() ? static_cast<uint8_t>(json[i + 2]) : 0;
    const uint32_t v = (a << 16) | (b << 8) | c;
    base64 += kAlphabet[(v >> 18) & 63];
    base64 += kAlphabet[(v >> 12) & 63];
    base64 += i + 1 < json.size() ? kAlphabet[(v >> 6) & 63] : '=';
    base64 += i + 2 < json.size() ? kAlphabet[v & 63] : '=';
  }
  std::ofstream out(path, std::ios::binary);
  out << base64;
  return static_cast<bool>(out);
}

// Writes the baseline alone when the test wrote no settings file of its own.
inline bool EnsureEngineSettings(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    return true;
  return WriteEngineSettings(path, Json::Value(Json::objectValue));
}

// While it lives, the engine's lookups in this process resolve only the machine's own
// names (literals, "localhost") and those given here or to Allow; other names fail and
// are recorded. A fixture holds one from before its engine starts and expects
// Refused() to be empty once the engine has stopped.
class EngineLookupGuard {
 public:
  explicit EngineLookupGuard(const std::vector<std::string>& own = {}) { dns_restrict_lookups(own, ""); }
  ~EngineLookupGuard() { dns_unrestrict_lookups(); }
  EngineLookupGuard(const EngineLookupGuard&) = delete;
  EngineLookupGuard& operator=(const EngineLookupGuard&) = delete;
  void Allow(const std::string& name) { dns_allow_lookup(name); }
  // The refused names, one per line (empty: none).
  std::string Refused() const {
    std::string text;
    for (const std::string& name : dns_refused_lookups())
      text += name + "\n";
    return text;
  }
};
