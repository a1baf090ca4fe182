#include "engine/res_query/dcdn/DcdnAccountsManager.h"

#include "engine/res_query/neighbour/hub_neighbour_hooks.h"

void DcdnAccountsManager::Init() {
  if (auto* f = hub_neighbour_hooks().dcdn_accounts_init)
    f();
}

void DcdnAccountsManager::Uninit() {
  if (auto* f = hub_neighbour_hooks().dcdn_accounts_uninit)
    f();
}

void DcdnAccountsManager::Report() {
  if (auto* f = hub_neighbour_hooks().dcdn_accounts_report)
    f();
}

void DcdnAccountsManager::AddPeerBytes(const std::string& peerId, uint64_t bytes, uint64_t p2pId,
                                       const std::string& gcid) {
  if (bytes == 0 || gcid.size() != 20)
    return;
  if (auto* f = hub_neighbour_hooks().dcdn_add_peer_bytes)
    f(peerId, bytes, p2pId, gcid);
}
