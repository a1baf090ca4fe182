#include "engine/data_manager/cid_store/CidStoreDBManager.h"

namespace {

CidStoreHooks& Hooks() {
  static CidStoreHooks hooks;
  return hooks;
}

}  // namespace

void cid_store_set_hooks(const CidStoreHooks* hooks) { Hooks() = hooks ? *hooks : CidStoreHooks{}; }

const CidStoreHooks& cid_store_hooks() { return Hooks(); }
