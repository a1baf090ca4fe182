// The member channel's part of the service's start: the "member" section's addresses
// and constants become the channel's settings and the channel is registered with the
// task layer (before the task layer starts); the member's token is read from its file
// for the bridge to log in once the task layer runs.
#pragma once

#include <string>

#include "service/fetchwell/ServiceDelegate.h"

namespace fwservice {

// Sets the channel's settings and registers the channel when the section names the
// three member services. False, nothing registered, with the reason in why, when the
// channel's settings refuse a value; true (nothing done) without the services.
bool StartMemberChannel(const MemberSettings& member, std::string* why);
// Withdraws the channel again (after the task layer stopped).
void StopMemberChannel();
// The login the bridge applies after the task layer's start: the section's user with
// the token of its token file. False, the bridge untouched, with the reason in why,
// when a user is named but the token file is missing or refused.
bool TakeMemberLogin(const MemberSettings& member, BridgeSettings* bridge, std::string* why);

}  // namespace fwservice
