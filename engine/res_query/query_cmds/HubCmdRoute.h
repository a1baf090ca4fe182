// HubCmdRoute: how the binary hub commands reach their hub, written once for all of
// them: host and port from their "server" settings, the unified access client only
// for the built-in host with the key "switch" of the command's access section on
// ("zvuagc_hub" for the resource hubs, "zvuagc_phub" for the peer hub), else the hub
// packet transport; the host statistic and the DNS tracking each command asks for;
// the transport settings (AES on, RSA off, the command's version, and the access
// client's service and operation). Also the common reading of their replies.
// Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/HubTypes.h"

class IHubClient;
class IHubProtocol;

// Access-client operations the commands use.
enum HubCmdOperation : uint32_t {
  HUB_CMD_OP_QUERY = 0,
  HUB_CMD_OP_REPORT = 1,
  HUB_CMD_OP_DELETE = 2,
  HUB_CMD_OP_INSERT = 3,
  HUB_CMD_OP_IS_ONLINE = 4,
};

// Access-client hub services.
enum HubCmdService : uint32_t { HUB_CMD_SERVICE_MSHUB = 0, HUB_CMD_SERVICE_PHUB = 1 };

// The access sections whose key "switch" lets a command take the access client.
inline constexpr const char kHubAccessSection[] = "zvuagc_hub";
inline constexpr const char kPeerHubAccessSection[] = "zvuagc_phub";

// One command's server and transport settings.
struct HubCmdServer {
  const char* hostKey;     // section "server"
  const char* portKey;     // section "server"
  const char* builtInHost; // the host key's default
  const char* statKey;     // task statistic naming the hub kind; null for none
  bool trackDns;           // hand the host to the DNS statistics
  uint32_t version;        // protocol version the transport is told
  uint32_t operation;      // HubCmdOperation
  const char* accessSection = kHubAccessSection;  // its key "switch" (default false); null: never
  uint32_t service = HUB_CMD_SERVICE_MSHUB;        // HubCmdService
  int32_t defaultPort = 80;                        // the port key's default
};

// The route of the peer hub's commands: "phub_host" / "phub_port", the built-in peer
// hub, the DNS statistics, "zvuagc_phub" and service "phub", with the given version
// and access-client operation.
HubCmdServer hub_cmd_peer_hub_server(uint32_t version, uint32_t operation);

// This host's UPnP mapping for the peer commands: when the router gave an external
// address and mapped all three ports, *ip and *port take the external address and
// the direct port, the UPnP bit of the peer capability word is set, and true is
// returned; else nothing changes.
bool hub_cmd_take_upnp_mapping(uint32_t* ip, uint16_t* port);

class HubCmdRoute {
 public:
  explicit HubCmdRoute(const HubCmdServer& server) : m_server(server) {}

  // A new transport for the command (its serial number and report id), or null when
  // the port setting lies outside 1-65535 or no transport can be made (Query: 115002).
  IHubClient* GetHubClient(IHubProtocol* command);
  // AES mode 1, RSA header 0, the version; with the access client also the hub
  // service and the operation. 0 or the first SetParam code.
  int32_t InitSetClient(IHubClient* client) const;

  // The host and port the last GetHubClient chose, and whether it chose the access
  // client.
  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }
  bool UsesAccessClient() const { return m_useAccessClient; }

 private:
  HubCmdServer m_server;
  std::string m_host;
  uint16_t m_port = 0;
  bool m_useAccessClient = false;
};

// The common part of a reply: the transport's header check with the reply command and
// the command's ExtraSpecialType flags (special: kExtraSpecialCommands for the
// extended header with control code; EXTRA_SPECIAL_ZERO_IS_SUCCESS for the classic
// header whose non-zero result byte is the code; ...). 0 with *data and *length past
// the header, else the code to post: minus the control code for 115015 when
// minus_control_code is set, the check's code otherwise; a control code 1 with a
// nonzero argument is stored in *retry_delay when given.
int32_t hub_cmd_parse_reply_header(IHubClient* client, const uint8_t** data, uint64_t* length,
                                   uint16_t reply_command, uint32_t special, bool minus_control_code,
                                   uint32_t* retry_delay);
