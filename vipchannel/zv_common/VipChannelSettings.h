// VipChannelSettings: every value of the member channel that is the deployment's
// choice rather than a wire constant: where its services, hubs and report collector
// are, its signing constants, the pass-phrase cipher's default pass phrase and fixed
// salt, the transport's I/O limit.
//
// Every service and hub address is a URL: "https://host[:port][/]" (the default form:
// TLS, the server's chain and name always checked) or "http://host[:port][/]", which
// the transport only dials on a loopback address (tests). Hosts are names or dotted
// IPv4 addresses of letters, digits and "-._" only, since they enter request heads.
//
// The program sets them once before it starts the channel (vip_channel_set_settings);
// the channel reads a copy whenever it needs one, on any thread. Secrets (the pass
// phrase, the salt, the signing and check-token constants) are never logged, shown or
// stored by the channel.
#pragma once

#include <cstdint>
#include <string>

// A parsed service address.
struct VipServiceUrl {
  bool tls = true;
  std::string host;
  uint16_t port = 443;

  // The request head's Host value: the host, with ":port" when the port is not the
  // scheme's default.
  std::string HostHeader() const;
};

// Parses a service URL as above (no user name or password, no query; a path other than
// "/" is refused). False, *out untouched, for anything else, an empty text included.
bool vip_parse_service_url(const std::string& text, VipServiceUrl* out);
// True for a host of letters, digits and "-._", 1 to 253 bytes.
bool vip_service_host_valid(const std::string& host);

struct VipChannelSettings {
  // Member services: accelerate-resource, trial and offline-task API (URLs, above).
  std::string accelerate_url;
  std::string trial_url;
  std::string offline_api_url;
  // Packet-based member hubs (URLs).
  std::string billing_hub_url;
  std::string high_speed_hub_url;
  std::string trial_hub_url;
  std::string offline_hub_url;
  // Seconds a connection of the transport may pass without moving a byte (connect,
  // handshake, send or receive) before it fails.
  uint32_t io_timeout_s = 30;
  // Whether a logged-in user's tasks go to the offline-download service on their own.
  bool offline_submit = false;
  // Base of the offline-download service's publish address.
  std::string publish_base;
  // The channel's report collector (the "stat" settings every report instance reads):
  // empty means reports wait in storage and nothing is dialled.
  std::string collector_host;
  uint16_t collector_port = 80;
  // Seconds between the channel's report cycles.
  uint32_t report_interval_s = 120;
  // Signing constant of the offline-task API's request line and the check-token
  // constant of the publish address.
  std::string sign_key;
  std::string check_token_key;
  // The pass-phrase cipher's pass phrase when an operation is given an empty one.
  std::string default_pass_phrase = " gReyM0th kiTeF1y";
  // The 8-character salt of the pass-phrase text helpers (encodeAES, decodeAES).
  std::string fixed_salt = "FwVipS01";
};

// Replaces the settings (before the channel starts). False, and nothing changed, when
// a URL that is set does not parse, or the I/O limit is 0.
bool vip_channel_set_settings(const VipChannelSettings& settings);
// A copy of the current settings (the defaults above until set).
VipChannelSettings vip_channel_settings();
