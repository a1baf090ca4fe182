// The member acceleration channel's entries the task layer calls: start, stop and the
// user's identity. The channel fills the task layer's registration record with them
// (tavm_register_vipchannel) when it is linked into the service; until then the task
// layer runs without a channel.
#pragma once

#include "service/tavm/task/tavm_vipchannel_hooks.h"

// Starts the channel and its thread; 0 on success (7001 for null, 7003 when its thread
// cannot start).
int VipChannelInit(VipChannelInitArgs* args);
// Stops the channel and its thread; 0, or 7004 when no thread ran.
int VipChannelUninit();
// Gives the channel the user's identity (user id, session id, user tag, client tag);
// 0, or 7001 for null.
int VipChannelUpdateUserInfo(VipChannelUserInfo* info);
