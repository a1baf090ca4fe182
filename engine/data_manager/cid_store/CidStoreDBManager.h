// CidStoreDBManager: the process-wide store of the content ids of finished local
// files (a reference-counted singleton the engine start-up makes and the shutdown
// releases). A single-file task that finished records its file here. Download thread.
//
// Declared ahead of the store itself: each call goes to the registered implementation
// (cid_store_set_hooks, filled when the store is built; tests register fakes); without
// one it is skipped, and a request answers as a store never initialised.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

// What the store answers while it was never initialised.
constexpr int32_t kCidStoreNotInit = 119000;

struct CidStoreHooks {
  void (*add_res)(uint64_t size, const std::string& cid, const std::string& gcid, const std::string& path,
                  int32_t hub_type) = nullptr;
  // Stops serving the file of that content id (text) and size to peers.
  int32_t (*stop_pure_upload)(const std::string& cid, uint64_t fileSize) = nullptr;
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
  int32_t StopPureUpload(const std::string& cid, uint64_t fileSize) {
    auto* f = cid_store_hooks().stop_pure_upload;
    return f ? f(cid, fileSize) : kCidStoreNotInit;
  }
};
