// The command sender's hub methods: each builds its command on the caller's stack and
// sends it to the channel thread (7004 before the channel runs or once it closes;
// then nothing is sent and no out-argument written).
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/hub/commands/HubCommands.h"

#define FW_HUB_SEND(Command, ...) \
  do {                            \
    Command command(__VA_ARGS__); \
    return Send(command);         \
  } while (0)

int VipChannelCommandSender::OfflineTaskReq(const offline_task_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineTaskReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineTaskResp(uint64_t hub_task_id, offline_task_req_response* result,
                                                bool repeat) {
  FW_HUB_SEND(GetOfflineTaskRespCommand, hub_task_id, result, repeat);
}
int VipChannelCommandSender::DestoryOfflineTaskReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineTaskReqCommand, hub_task_id);
}

int VipChannelCommandSender::OfflineTasklistReq(const offline_tasklist_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineTasklistReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineTasklistResp(uint64_t hub_task_id, offline_tasklist_req_response* result) {
  FW_HUB_SEND(GetOfflineTasklistRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineTasklistReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineTasklistReqCommand, hub_task_id);
}

int VipChannelCommandSender::OfflineCommitReq(const offline_commit_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineCommitReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineCommitResp(uint64_t hub_task_id, offline_commit_req_response* result) {
  FW_HUB_SEND(GetOfflineCommitRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineCommitReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineCommitReqCommand, hub_task_id);
}

int VipChannelCommandSender::OfflineBtCommitReq(const offline_bt_commit_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineBtCommitReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineBtCommitResp(uint64_t hub_task_id, offline_bt_commit_req_response* result) {
  FW_HUB_SEND(GetOfflineBtCommitRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineBtCommitReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineBtCommitReqCommand, hub_task_id);
}

int VipChannelCommandSender::OfflineDeleteReq(const offline_delete_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineDeleteReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineDeleteResp(uint64_t hub_task_id, offline_delete_req_response* result) {
  FW_HUB_SEND(GetOfflineDeleteRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineDeleteReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineDeleteReqCommand, hub_task_id);
}

int VipChannelCommandSender::OfflineBtlistReq(const offline_btlist_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineBtlistReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineBtlistResp(uint64_t hub_task_id, offline_btlist_req_response* result) {
  FW_HUB_SEND(GetOfflineBtlistRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineBtlistReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineBtlistReqCommand, hub_task_id);
}

int VipChannelCommandSender::OfflineUserinfoReq(const offline_userinfo_req_param* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(OfflineUserinfoReqCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineUserinfoResp(uint64_t hub_task_id, offline_Userinfo_req_response* result) {
  FW_HUB_SEND(GetOfflineUserinfoRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineUserinfoReq(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryOfflineUserinfoReqCommand, hub_task_id);
}

int VipChannelCommandSender::CreateHightSpeedTask(const TAGSpurlaneParam* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(CreateHighSpeedTaskCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetHightSpeedTaskResp(uint64_t hub_task_id,
                                                   _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result) {
  FW_HUB_SEND(GetHightSpeedTaskRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedTask(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryHighSpeedTaskCommand, hub_task_id);
}

int VipChannelCommandSender::CreateFluxQueryTask(const TAGVipFluxQueryParam* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(CreateFluxQueryCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetFluxQueryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_FLUX_QUERY_RESULT* result) {
  FW_HUB_SEND(GetFluxQueryTaskRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryFluxQueryTask(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryFluxQueryCommand, hub_task_id);
}

int VipChannelCommandSender::CreateHighSpeedBillingTask(const TAGVipBillingTaskParam* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(HighSpeedBillingTaskCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetHighSpeedBillingTaskResp(int64_t hub_task_id,
                                                         _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result) {
  FW_HUB_SEND(GetHighSpeedBillingTaskRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedBillingTask(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryHighSpeedBillingTaskCommand, hub_task_id);
}

int VipChannelCommandSender::CreateHighSpeedTryTask(const TAGVipTryTaskParam* param, uint64_t* hub_task_id) {
  FW_HUB_SEND(CreateHighSpeedTryTaskCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetHighSpeedTryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* result) {
  FW_HUB_SEND(GetHighSpeedTryTaskRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedTryTask(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryHighSpeedTryTaskCommand, hub_task_id);
}

int VipChannelCommandSender::CreateHighSpeedTryCommitTask(const TAGVipTryCommitTaskParam* param,
                                                          uint64_t* hub_task_id) {
  FW_HUB_SEND(CreateHighSpeedTryCommitTaskCommand, param, hub_task_id);
}
int VipChannelCommandSender::GetHighSpeedTryCommitTaskResp(uint64_t hub_task_id,
                                                           _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* result) {
  FW_HUB_SEND(GetHighSpeedTryCommitTaskRespCommand, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedTryCommitTask(uint64_t hub_task_id) {
  FW_HUB_SEND(DestoryHighSpeedTryCommitTaskCommand, hub_task_id);
}

int VipChannelCommandSender::SetNetType(unsigned int type) { FW_HUB_SEND(SetNetTypeCommand, type); }
int VipChannelCommandSender::SetTaskRetryFlag(unsigned long long hub_task_id, unsigned int flag) {
  FW_HUB_SEND(SetTaskRetryFlagCommand, hub_task_id, flag);
}

#undef FW_HUB_SEND
