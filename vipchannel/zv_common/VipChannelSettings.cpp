#include "vipchannel/zv_common/VipChannelSettings.h"

#include <mutex>

namespace {

std::mutex g_lock;

VipChannelSettings& current() {
  static VipChannelSettings s;
  return s;
}

}  // namespace

void vip_channel_set_settings(const VipChannelSettings& settings) {
  std::lock_guard<std::mutex> lk(g_lock);
  current() = settings;
}

VipChannelSettings vip_channel_settings() {
  std::lock_guard<std::mutex> lk(g_lock);
  return current();
}
