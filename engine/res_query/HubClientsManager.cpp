#include "engine/res_query/HubClientsManager.h"

#include <vector>

#include "engine/res_query/IHubClient.h"
#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/transport/hub_transport_factory.h"
#include "runtime/identity/Setting.h"

HubClientsManager::~HubClientsManager() {
  std::set<IHubProtocol*> held;
  held.swap(m_delegated);
  for (IHubProtocol* command : held)
    delete command;
}

IHubClient* HubClientsManager::get(int32_t type, const std::string& host, uint16_t port, uint64_t identifier) {
  return hub_make_transport(type, host, port, identifier);
}

IHubClient* HubClientsManager::GetFromSettings(int32_t type, const char* hostKey, const char* portKey,
                                               const std::string& defaultHost, int32_t defaultPort,
                                               uint64_t identifier) {
  std::string host = defaultHost;
  int32_t port = defaultPort;
  if (Setting* setting = Setting::GetInstance()) {
    setting->GetString("server", hostKey, host, defaultHost);
    setting->GetInt32("server", portKey, port, defaultPort);
  }
  if (port < 1 || port > 65535)
    return nullptr;
  return Get(type, host, static_cast<uint16_t>(port), identifier);
}

void HubClientsManager::back(IHubClient* client) { delete client; }

void HubClientsManager::DelegateSent(IHubProtocol* command, int32_t rc) {
  HubClientsManager* manager = GetInstance();
  if (rc != 0 || manager == nullptr) {
    delete command;
    return;
  }
  manager->delegate(command);
}

bool HubClientsManager::delegate(IHubProtocol* command) {
  if (command == nullptr || !m_delegated.insert(command).second)
    return true;
  command->SetCallback(this);
  return true;
}

void HubClientsManager::Forget(IHubProtocol* command) {
  if (m_delegated.erase(command) > 0)
    delete command;
}

void HubClientsManager::OnQuerySuccess(IHubProtocol* command, ProtocolResponse*) { Forget(command); }

void HubClientsManager::OnQueryFailed(IHubProtocol* command, int32_t) { Forget(command); }

IHubClient* HubClientsManager::Get(int32_t type, const std::string& host, uint16_t port, uint64_t identifier) {
  if (HubClientsManager* m = GetInstance())
    return m->get(type, host, port, identifier);
  return hub_make_transport(type, host, port, identifier);
}

void HubClientsManager::Back(IHubClient* client) {
  if (HubClientsManager* m = GetInstance())
    m->back(client);
  else
    delete client;
}

size_t HubClientsManager::DelegatedCount(int32_t type) const {
  size_t n = 0;
  for (IHubProtocol* command : m_delegated)
    if (command->GetProtocolType() == type)
      ++n;
  return n;
}
