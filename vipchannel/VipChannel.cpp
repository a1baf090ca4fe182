#include "vipchannel/VipChannel.h"

#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/vip_channel_thread.h"

int VipChannelInit(VipChannelInitArgs* args) {
  if (args == nullptr)
    return kVipChannelBadArgument;
  bool running = false;
  get_main_thread_id(&running);
  // A second start changes nothing of the running channel: neither its client
  // information nor its init count, so its uninit still closes the queue.
  if (running)
    return kVipChannelAlreadyStarted;
  VipChannelInitArgs copy = *args;
  if (copy.client_name == nullptr)
    copy.client_name = "";
  if (copy.peer_id == nullptr)
    copy.peer_id = "";
  if (copy.init_path == nullptr)
    copy.init_path = "";
  InitClientInfo(&copy);
  std::shared_ptr<VipChannelCommandSender> sender = VipChannelCommandSender::GetInstance();
  const int rc = OfflineChannelInit(copy.init_path);
  // The count rises only for a thread that started.
  if (rc == kVipChannelOk)
    sender->Init();
  return rc;
}

int VipChannelUninit() { return OfflineChannelUninit(); }
