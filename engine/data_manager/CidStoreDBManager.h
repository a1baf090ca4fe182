// CidStoreDBManager: the process-wide store of finished files that peers may still
// fetch by content id (a reference-counted singleton the engine start-up makes and
// the shutdown releases). Download thread.
//
// Declared ahead of the store itself: each call goes to the implementation
// registered with cid_store_set_hooks; without one the store answers as one that was
// never initialised.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

// What the store answers while it was never initialised.
constexpr int32_t kCidStoreNotInit = 119000;

struct CidStoreHooks {
  // Stops serving the file of that content id (text) and size to peers.
  int32_t (*stop_pure_upload)(const std::string& cid, uint64_t fileSize) = nullptr;
};

namespace cid_store_hooks_detail {
inline CidStoreHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void cid_store_set_hooks(const CidStoreHooks* hooks) {
  cid_store_hooks_detail::g_hooks = hooks ? *hooks : CidStoreHooks{};
}
inline const CidStoreHooks& cid_store_hooks() { return cid_store_hooks_detail::g_hooks; }

class CidStoreDBManager : public SingletonEx<CidStoreDBManager> {
 public:
  int32_t StopPureUpload(const std::string& cid, uint64_t fileSize) {
    auto* f = cid_store_hooks().stop_pure_upload;
    return f ? f(cid, fileSize) : kCidStoreNotInit;
  }
};
