// FakeLibrary: the report library as the access client's statistics module sees it,
// in memory: what the module created and handed it. One process-wide table; tests
// install it with StatHelper::SetLibrary and read its records on their own thread once
// the access client thread is idle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/StatHelper.h"

namespace zvuagc {

// A report library in memory: what the module handed it.
struct FakeLibrary {
  struct Event {
    std::string key, attribute1, attribute2, ext;
  };
  static inline std::vector<Event> events;
  static inline std::vector<uint32_t> net_types;
  static inline StatInitParams last_init;
  static inline uint32_t next_id = 999;
  static inline bool refuse = false;
  static inline int live = 0;

  static StatLibrary Table() {
    StatLibrary t;
    t.init = [](const StatInitParams& p, uint64_t* handle) {
      last_init = p;
      if (refuse)
        return false;
      ++live;
      *handle = 77;
      return true;
    };
    t.uninit = [](uint64_t) { --live; };
    t.generate_seq_id = [](uint64_t handle, uint32_t* id) {
      *id = handle == 77 ? ++next_id : 0;
      return handle == 77;
    };
    t.track_event = [](uint64_t, const char* key, const char* a1, const char* a2, uint32_t, uint32_t, uint32_t,
                       uint32_t, const char* ext) {
      events.push_back({key, a1, a2, ext});
      return 1;
    };
    t.set_current_net_type = [](uint64_t, uint32_t type) { net_types.push_back(type); };
    return t;
  }
};

}  // namespace zvuagc
