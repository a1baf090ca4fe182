#include "engine/res_query/query_cmds/HubCmdRoute.h"

#include "engine/ptl/PeerCapability.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/net/DnsNewParser.h"
#include "stat/DnsStatInfo.h"

namespace {

constexpr char kSection[] = "server";
constexpr char kHubKind[] = "MSHUB";
constexpr uint32_t kControlRetry = 1;

bool AccessClientSwitch(const char* section) {
  bool on = false;
  if (section == nullptr)
    return false;
  if (Setting* setting = Setting::GetInstance())
    setting->GetBool(section, "switch", on, false);
  return on;
}

}  // namespace

HubCmdServer hub_cmd_peer_hub_server(uint32_t version, uint32_t operation) {
  HubCmdServer server{"phub_host", "phub_port", kPeerHubHost, nullptr, true, version, operation};
  server.accessSection = kPeerHubAccessSection;
  server.service = HUB_CMD_SERVICE_PHUB;
  return server;
}

bool hub_cmd_take_upnp_mapping(uint32_t* ip, uint16_t* port) {
  Upnpc* upnp = Upnpc::GetInstance();
  UpnpTaskInfo info;
  if (upnp == nullptr || !upnp->GetTaskInfo(&info))
    return false;
  if (info.externalIp == 0 || info.tcpDirectPort == 0 || info.udpPort == 0 || info.tcpBrokerPort == 0)
    return false;
  *ip = info.externalIp;
  *port = info.externalPortA;
  PeerCapability_set_upnp(1);
  return true;
}

IHubClient* HubCmdRoute::GetHubClient(IHubProtocol* command) {
  std::string host = m_server.builtInHost;
  int32_t port = m_server.defaultPort;
  if (Setting* setting = Setting::GetInstance()) {
    setting->GetString(kSection, m_server.hostKey, host, m_server.builtInHost);
    setting->GetInt32(kSection, m_server.portKey, port, m_server.defaultPort);
  }
  m_host = host;
  m_useAccessClient = false;
  // A port outside 1-65535 dials nothing: cut to 16 bits it would reach another port.
  if (port < 1 || port > 65535) {
    m_port = 0;
    return nullptr;
  }
  m_port = static_cast<uint16_t>(port);
  if (m_server.statKey != nullptr)
    command->AddHostStatInfo(host, m_server.builtInHost, m_server.statKey, kHubKind);
  if (m_server.trackDns) {
    if (DnsNewParser* dns = DnsNewParser::GetInstance())
      dns->TrackHostForStat(host.c_str());
    DnsStat().TrackHostForStat(host);
  }
  // Only the built-in host, byte for byte, goes through the access client.
  m_useAccessClient = AccessClientSwitch(m_server.accessSection) && host == m_server.builtInHost;
  return HubClientsManager::Get(m_useAccessClient ? HUB_TYPE_ZVUAGC : HUB_TYPE_SHUB, host, m_port,
                                command->GetSerialNumber());
}

int32_t HubCmdRoute::InitSetClient(IHubClient* client) const {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  int32_t rc = client->SetParam(HUB_PARAM_AES, 1);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_RSA, 0);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_PROTOCOL_VERSION, m_server.version);
  if (rc == 0 && m_useAccessClient) {
    rc = client->SetParam(HUB_PARAM_ZVUAGC_SERVICE, m_server.service);
    if (rc == 0)
      rc = client->SetParam(HUB_PARAM_ZVUAGC_OPERATION, m_server.operation);
  }
  return rc;
}

int32_t hub_cmd_parse_reply_header(IHubClient* client, const uint8_t** data, uint64_t* length,
                                   uint16_t reply_command, uint32_t special, bool minus_control_code,
                                   uint32_t* retry_delay) {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  PlainPackCommonField field;
  const int32_t rc = client->ParsePlainPackCommonField(data, length, reply_command, &field, special);
  if (rc == 0)
    return 0;
  if (retry_delay != nullptr && field.control_code == kControlRetry && field.control_arg != 0)
    *retry_delay = field.control_arg;
  if (rc == HUB_ERR_CONTROL_CODE && minus_control_code)
    return -static_cast<int32_t>(field.control_code);
  return rc;
}
