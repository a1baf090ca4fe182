#include "vipchannel/VipChannelRegister.h"

#include "service/tavm/task/tavm_vipchannel_hooks.h"
#include "vipchannel/Spurlane.h"
#include "vipchannel/VipChannel.h"

namespace {
ISpurlane* NewDriver(tavmTask* task) { return new Spurlane(task); }
}  // namespace

void vipchannel_register() {
  tavm_vipchannel_hooks hooks;
  hooks.VipChannelInit = &VipChannelInit;
  hooks.VipChannelUninit = &VipChannelUninit;
  hooks.VipChannelUpdateUserInfo = &VipChannelUpdateUserInfo;
  hooks.NewSpurlane = &NewDriver;
  tavm_register_vipchannel(&hooks);
}

void vipchannel_unregister() { tavm_register_vipchannel(nullptr); }
