/*
 * Keeps the process's one registry of running instances, created with its first user and deleted
 * with its last. The public calls reach an instance through enter, which looks the handle up and
 * counts the call in one locked step, while remove takes the handle out before the instance is
 * torn down. One lock covers the registry pointer, the user count, the handle counter and the map.
 */
#include "stat/report/interface/StatisticManager.h"

#include "stat/report/interface/Statistic.h"

namespace zvstat {

namespace {
StatisticManager* g_manager = nullptr;  // under the registry lock
int64_t g_users = 0;
// Process-wide: a registry made again after its last user never hands out an old handle.
uint64_t g_next_handle = 1;
}  // namespace

Mutex& StatisticManager::registry_lock() {
  static Mutex s_lock;
  return s_lock;
}

StatisticManager* StatisticManager::add_user() {
  MutexLocker lock(registry_lock());
  if (g_manager == nullptr) {
    g_manager = new StatisticManager();
    g_users = 0;
  }
  ++g_users;
  return g_manager;
}

void StatisticManager::drop_user() {
  MutexLocker lock(registry_lock());
  if (g_manager == nullptr)
    return;
  if (--g_users > 0)
    return;
  // The entries hold raw pointers, so this destroys no instance or runner.
  delete g_manager;
  g_manager = nullptr;
  g_users = 0;
}

StatisticManager* StatisticManager::instance() {
  MutexLocker lock(registry_lock());
  return g_manager;
}

uint64_t StatisticManager::add(Statistic* stat, LooperRunner* runner) {
  MutexLocker lock(registry_lock());
  const uint64_t handle = g_next_handle++;
  m_instances.emplace(handle, Entry{stat, runner});
  return handle;
}

bool StatisticManager::remove(uint64_t handle, Statistic** stat, LooperRunner** runner) {
  MutexLocker lock(registry_lock());
  auto it = m_instances.find(handle);
  if (it == m_instances.end())
    return false;
  *stat = it->second.stat;
  *runner = it->second.runner;
  m_instances.erase(it);
  return true;
}

Statistic* StatisticManager::enter(uint64_t handle) {
  MutexLocker lock(registry_lock());
  if (g_manager == nullptr)
    return nullptr;
  auto it = g_manager->m_instances.find(handle);
  if (it == g_manager->m_instances.end())
    return nullptr;
  // Counted while the registry lock is still held: a remove either comes first and the lookup
  // fails, or comes later and wait_calls sees this call.
  it->second.stat->enter_call();
  return it->second.stat;
}

}  // namespace zvstat
