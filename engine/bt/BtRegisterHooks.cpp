#include "engine/bt/BtRegisterHooks.h"

#include <new>

#include "engine/bt/BtHooks.h"
#include "engine/bt/Velmoraz.h"

namespace {

Velmoraz* MakeVelmoraz(const char* path) { return new (std::nothrow) Velmoraz(path); }

}  // namespace

void BtRegisterHooks() {
  BtHooks hooks = bt_hooks();
  hooks.make_velmoraz = &MakeVelmoraz;
  bt_set_hooks(&hooks);
}
