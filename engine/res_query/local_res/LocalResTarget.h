// LocalResTarget: where the local-resource hub's commands go: the host and port of
// the settings "server"/"cidstore_host" (the built-in local-resource hub by default)
// and "server"/"cidstore_port" (80), or the target a need-sync answer redirected them
// to. Always the hub packet transport, never the access client, with AES on and
// protocol version 68. Download thread.
#pragma once

#include <cstdint>
#include <string>

class IHubClient;
class IHubProtocol;

class LocalResTarget {
 public:
  static constexpr uint32_t kVersion = 68;

  // Reads the settings.
  LocalResTarget() { ReadSettings(); }

  // Takes the host and port of the settings again (a port outside 1-65535 leaves port
  // 0, which dials nothing).
  void ReadSettings();
  // Replaces the target. An empty host or a port outside 1-65535 leaves it as it is
  // (cut to 16 bits such a port would reach another one); false then.
  bool Redirect(const std::string& host, uint32_t port);

  // A new transport for the target, or null when its port is 0.
  IHubClient* MakeClient(IHubProtocol* command) const;
  // AES 1, RSA 0, version 68 and, for a report, no reply awaited. 0 or the first code.
  static int32_t InitClient(IHubClient* client, bool no_reply);

  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }

 private:
  std::string m_host;
  uint16_t m_port = 0;
};
