// CidStoreDBManager: the process-wide store of the content ids of finished local
// files (a reference-counted singleton the engine start-up makes and the shutdown
// releases). A single-file task that finished records its file here. Download thread.
//
// Declared ahead of the store itself: each call goes to the registered implementation
// (cid_store_set_hooks, filled when the store is built; tests register fakes); without
// one it is skipped.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

struct CidStoreHooks {
  void (*add_res)(uint64_t size, const std::string& cid, const std::string& gcid, const std::string& path,
                  int32_t hub_type) = nullptr;
};

// Replaces the registered implementation; null clears it.
void cid_store_set_hooks(const CidStoreHooks* hooks);
const CidStoreHooks& cid_store_hooks();

class CidStoreDBManager : public SingletonEx<CidStoreDBManager> {
 public:
  // Records a finished file (its size, 20-byte CID and GCID, full path; hub type 0 for
  // a single-file task).
  void AddRes(uint64_t size, const std::string& cid, const std::string& gcid, const std::string& path,
              int32_t hub_type) {
    if (auto* f = cid_store_hooks().add_res)
      f(size, cid, gcid, path, hub_type);
  }
};
