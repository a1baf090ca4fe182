// The engine's settings file as a test writes it before the engine starts: base64 of
// its JSON text, whose sections lie under "content" (read at start as "setting.cfg"
// in the statistics folder).
//
// Every engine a test starts runs the peer-to-peer stack, so every file written here
// carries the test baseline under the test's own keys: UPnP at a gateway of the test
// ("upnp"/"root_desc_url": the FakeIgd the fixture registered with EngineTestIgdUrl,
// else a loopback address nobody answers, so that no SSDP search leaves the host),
// free port bases for the three listeners ("P2P"/"udp_port", "tcp_broker_port",
// "tcp_direct_port") and peers on loopback allowed ("P2P"/"allow_loopback_peers").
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
