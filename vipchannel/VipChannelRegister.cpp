#include "vipchannel/VipChannelRegister.h"

#include <atomic>

#include "service/tavm/task/tavm_vipchannel_hooks.h"
#include "vipchannel/Spurlane.h"
#include "vipchannel/VipChannel.h"

namespace {

std::atomic<VipTransClock*> g_clock{nullptr};

ISpurlane* NewDriver(tavmTask* task) {
  VipTransClock* clock = g_clock.load();
  if (clock == nullptr)
    return new Spurlane(task);
  return new Spurlane(task, clock);
}

}  // namespace

void vipchannel_register(VipTransClock* clock) {
  g_clock.store(clock);
  tavm_vipchannel_hooks hooks;
  hooks.VipChannelInit = &VipChannelInit;
  hooks.VipChannelUninit = &VipChannelUninit;
  hooks.VipChannelUpdateUserInfo = &VipChannelUpdateUserInfo;
  hooks.NewSpurlane = &NewDriver;
  tavm_register_vipchannel(&hooks);
}

void vipchannel_unregister() {
  tavm_register_vipchannel(nullptr);
  g_clock.store(nullptr);
}
