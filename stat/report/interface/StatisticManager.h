// StatisticManager: the registry of report-library instances: counts its users and
// maps handles to instances. A handle is a counter value, never reused, so a stale
// handle can never reach a later instance. The map is guarded by the registry lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "runtime/platform/SingletonEx.h"

namespace zvstat {

class Statistic;
class LooperRunner;

class StatisticManager {
 public:
  // Adds one user, creating the registry with the first.
  static StatisticManager* add_user();
  // Drops one user; the last destroys the registry. Nothing without a registry.
  static void drop_user();
  static StatisticManager* instance();

  // Enters the instance (which owns nothing of runner) and answers its new handle.
  uint64_t add(Statistic* stat, LooperRunner* runner);
  // Removes the handle and hands back what it held; false when unknown.
  bool remove(uint64_t handle, Statistic** stat, LooperRunner** runner);
  // The instance of handle with one call entered on it (leave_call when done), or null.
  static Statistic* enter(uint64_t handle);

 private:
  struct Entry {
    Statistic* stat;
    LooperRunner* runner;
  };
  static Mutex& registry_lock();

  std::map<uint64_t, Entry> m_instances;
};

}  // namespace zvstat
