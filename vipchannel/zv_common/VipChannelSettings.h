// VipChannelSettings: every value of the member channel that is the deployment's
// choice rather than a wire constant: where its services, hubs and report collector
// are, its signing constants, the pass-phrase cipher's default pass phrase and fixed
// salt. (The transport's time limits join them with the transport.)
//
// The program sets them once before it starts the channel (vip_channel_set_settings);
// the channel reads a copy whenever it needs one, on any thread. Secrets (the pass
// phrase, the salt, the signing and check-token constants) are never logged, shown or
// stored by the channel.
#pragma once

#include <cstdint>
#include <string>

struct VipChannelSettings {
  // Member services (HTTP, plain TCP): accelerate-resource, trial and offline-task API.
  std::string accelerate_host;
  std::string trial_host;
  std::string offline_api_host;
  uint16_t service_port = 80;
  // Packet-based member hubs.
  std::string billing_hub_host;
  std::string high_speed_hub_host;
  std::string trial_hub_host;
  std::string offline_hub_host;
  uint16_t hub_port = 80;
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

// Replaces the settings (before the channel starts).
void vip_channel_set_settings(const VipChannelSettings& settings);
// A copy of the current settings (the defaults above until set).
VipChannelSettings vip_channel_settings();
