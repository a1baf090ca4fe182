#include "service/fetchwell/program/MemberChannel.h"

#include "vipchannel/VipChannelRegister.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace fwservice {

namespace {
bool g_registered = false;
}  // namespace

bool StartMemberChannel(const MemberSettings& member, std::string* why) {
  if (!member.channel()) return true;
  VipChannelSettings s = vip_channel_settings();
  s.accelerate_url = member.accelerate_url;
  s.trial_url = member.trial_url;
  s.offline_api_url = member.offline_api_url;
  s.billing_hub_url = member.billing_hub_url;
  s.high_speed_hub_url = member.high_speed_hub_url;
  s.trial_hub_url = member.trial_hub_url;
  s.offline_hub_url = member.offline_hub_url;
  if (!member.sign_key.empty()) s.sign_key = member.sign_key;
  s.io_timeout_s = member.io_timeout_s;
  s.offline_submit = member.offline_submit;
  if (!vip_channel_set_settings(s)) {
    if (why != nullptr)
      *why = "member: an address is not an http(s)://host[:port] URL (http on loopback only); no member channel";
    return false;
  }
  vipchannel_register();
  g_registered = true;
  return true;
}

void StopMemberChannel() {
  if (!g_registered) return;
  vipchannel_unregister();
  g_registered = false;
}

bool TakeMemberLogin(const MemberSettings& member, BridgeSettings* bridge, std::string* why) {
  if (!member.present || member.user_id == 0) return true;
  if (member.token_file.empty()) {
    if (why != nullptr) *why = "member: user_id without token_file; not logged in";
    return false;
  }
  std::string token, reason;
  if (!ReadTokenFile(member.token_file, &token, &reason)) {
    if (why != nullptr) *why = "member: " + reason + "; not logged in";
    return false;
  }
  bridge->login_user_id = member.user_id;
  bridge->login_vip_type = member.vip_type;
  bridge->login_token = std::move(token);
  return true;
}

}  // namespace fwservice
