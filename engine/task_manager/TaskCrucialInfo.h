// TaskCrucialInfo: per running task, whether five milestones of its download were
// reached, packed into one number the task reports when it stops ("CrucialInfo1").
//
// A reference-counted singleton made and released by the engine start-up and
// shutdown; used on the download thread only (the URL task and its dispatcher), so
// nothing is locked. The whole class is inline: the dispatcher below this folder sets
// milestones without linking it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "runtime/platform/SingletonEx.h"

enum CrucialItem : int32_t {
  CRUCIAL_ORIGIN_ADDED = 0,       // the origin source was added
  CRUCIAL_ORIGIN_PIPE_OPENED = 1, // a pipe of the origin source opened
  CRUCIAL_INDEX_FOUND = 2,        // the index hub found the content
  CRUCIAL_OTHER_ADDED = 3,        // a source other than the origin was added
  CRUCIAL_OTHER_PIPE_OPENED = 4,  // a pipe of a source other than the origin opened
};

class TaskCrucialInfo : public SingletonEx<TaskCrucialInfo> {
 public:
  // Key 0 and a key already present do nothing; otherwise an empty entry is added.
  void StartTask(uint64_t key) {
    if (key == 0 || Find(key))
      return;
    auto items = std::make_unique<Items>();
    m_cacheKey = key;
    m_cache = items.get();
    m_tasks.emplace(key, std::move(items));
  }
  // Removes the key's entry (and the cache when it held it).
  void StopTask(uint64_t key) {
    if (key == 0)
      return;
    auto it = m_tasks.find(key);
    if (it == m_tasks.end())
      return;
    if (m_cacheKey == key) {
      m_cacheKey = 0;
      m_cache = nullptr;
    }
    m_tasks.erase(it);
  }
  // Nothing for key 0 or a key without an entry.
  void SetCrucialBoolInfo(uint64_t key, CrucialItem item, bool value) {
    if (Items* items = Find(key))
      (*items)[item] = value;
  }
  // -1 for key 0, a key without an entry or an item never set; else 1 or 0.
  int32_t GetCrucialBoolInfo(uint64_t key, CrucialItem item) {
    Items* items = Find(key);
    if (!items)
      return -1;
    auto it = items->find(item);
    return it == items->end() ? -1 : (it->second ? 1 : 0);
  }
  // 0 for key 0; else bit 4 milestone 2, bit 3 milestone 0, bit 2 milestone 1, bit 1
  // milestone 3, bit 0 milestone 4, each set only for a milestone reached.
  int32_t GetReportResult(uint64_t key) {
    if (key == 0)
      return 0;
    static constexpr CrucialItem kOrder[] = {CRUCIAL_INDEX_FOUND, CRUCIAL_ORIGIN_ADDED, CRUCIAL_ORIGIN_PIPE_OPENED,
                                             CRUCIAL_OTHER_ADDED, CRUCIAL_OTHER_PIPE_OPENED};
    int32_t result = 0;
    for (CrucialItem item : kOrder) result = (result << 1) | (GetCrucialBoolInfo(key, item) == 1 ? 1 : 0);
    return result;
  }

 private:
  using Items = std::map<CrucialItem, bool>;

  // The key's entry, through the one-entry cache; null for key 0 or no entry.
  Items* Find(uint64_t key) {
    if (key == 0)
      return nullptr;
    if (key == m_cacheKey)
      return m_cache;
    auto it = m_tasks.find(key);
    if (it == m_tasks.end())
      return nullptr;
    m_cacheKey = key;
    m_cache = it->second.get();
    return m_cache;
  }

  std::map<uint64_t, std::unique_ptr<Items>> m_tasks;
  uint64_t m_cacheKey = 0;  // 0: the cache is empty
  Items* m_cache = nullptr;
};
