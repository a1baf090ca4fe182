#include "vipchannel/channel/VipChannelDnsContainer.h"

#include <memory>
#include <mutex>

namespace {

// Function-local statics: the lock is made before the first container and, being
// trivially destructible in use, stays valid for a late caller at process exit.
std::mutex& lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::unique_ptr<VipChannelDnsContainer>& instance() {
  static auto* p = new std::unique_ptr<VipChannelDnsContainer>;
  return *p;
}

}  // namespace

void VipChannelDnsContainer::Add(uint64_t lookup_id, OfflineHttpClient* client) {
  std::lock_guard<std::mutex> lk(lock());
  if (!instance())
    instance() = std::make_unique<VipChannelDnsContainer>();
  instance()->m_clients[lookup_id] = client;
}

OfflineHttpClient* VipChannelDnsContainer::Find(uint64_t lookup_id) {
  std::lock_guard<std::mutex> lk(lock());
  if (!instance())
    return nullptr;
  auto it = instance()->m_clients.find(lookup_id);
  return it != instance()->m_clients.end() ? it->second : nullptr;
}

bool VipChannelDnsContainer::Remove(uint64_t lookup_id) {
  std::lock_guard<std::mutex> lk(lock());
  return instance() && instance()->m_clients.erase(lookup_id) > 0;
}

size_t VipChannelDnsContainer::Count() {
  std::lock_guard<std::mutex> lk(lock());
  return instance() ? instance()->m_clients.size() : 0;
}

bool VipChannelDnsContainer::Exists() {
  std::lock_guard<std::mutex> lk(lock());
  return static_cast<bool>(instance());
}

void VipChannelDnsContainer::DestroyInstance() {
  std::lock_guard<std::mutex> lk(lock());
  instance().reset();
}
