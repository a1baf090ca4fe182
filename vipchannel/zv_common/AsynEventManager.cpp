#include "vipchannel/zv_common/AsynEventManager.h"

#include "vipchannel/zv_common/zv_thread_vip.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace offline_namespace {
namespace {

const AsynEventThreadOps kVipOps = {
    &wyr_msg_alloc_vip,          &wyr_msg_free_vip,           &alloc_msgid_vip,
    &push_msginfo_to_thread_vip, &pop_msginfo_form_thread_vip, &post_message_vip,
};

}  // namespace

const AsynEventThreadOps* vip_asyn_event_ops() { return &kVipOps; }

}  // namespace offline_namespace
