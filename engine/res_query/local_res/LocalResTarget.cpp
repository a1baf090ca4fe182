#include "engine/res_query/local_res/LocalResTarget.h"

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/Setting.h"

void LocalResTarget::ReadSettings() {
  std::string host = kLocalResHubHost;
  int32_t port = kHubDefaultPort;
  if (Setting* setting = Setting::GetInstance()) {
    setting->GetString("server", "cidstore_host", host, kLocalResHubHost);
    setting->GetInt32("server", "cidstore_port", port, kHubDefaultPort);
  }
  m_host = host;
  m_port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

bool LocalResTarget::Redirect(const std::string& host, uint32_t port) {
  if (host.empty() || port < 1 || port > 65535)
    return false;
  m_host = host;
  m_port = static_cast<uint16_t>(port);
  return true;
}

IHubClient* LocalResTarget::MakeClient(IHubProtocol* command) const {
  if (m_port == 0 || m_host.empty())
    return nullptr;
  return HubClientsManager::Get(HUB_TYPE_SHUB, m_host, m_port, command->GetSerialNumber());
}

int32_t LocalResTarget::InitClient(IHubClient* client, bool no_reply) {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  int32_t rc = client->SetParam(HUB_PARAM_AES, 1);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_RSA, 0);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_PROTOCOL_VERSION, kVersion);
  if (rc == 0 && no_reply)
    rc = client->SetParam(HUB_PARAM_NO_REPLY, 1);
  return rc;
}
