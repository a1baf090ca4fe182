// The command sender's hub methods: each builds its command on the caller's stack and
// sends it to the channel thread (7004 before the channel runs or once it closes;
// then nothing is sent and no out-argument written).
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/hub/commands/HubCommands.h"

namespace {

// Builds the command on the caller's stack from the method's arguments and sends it.
template <class Command, class... Args>
int send_hub_command(VipChannelCommandSender& sender, Args... args) {
  Command command(args...);
  return sender.Send(command);
}

}  // namespace

int VipChannelCommandSender::OfflineTaskReq(const offline_task_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineTaskReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineTaskResp(uint64_t hub_task_id, offline_task_req_response* result,
                                                bool repeat) {
  return send_hub_command<GetOfflineTaskRespCommand>(*this, hub_task_id, result, repeat);
}
int VipChannelCommandSender::DestoryOfflineTaskReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineTaskReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::OfflineTasklistReq(const offline_tasklist_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineTasklistReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineTasklistResp(uint64_t hub_task_id, offline_tasklist_req_response* result) {
  return send_hub_command<GetOfflineTasklistRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineTasklistReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineTasklistReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::OfflineCommitReq(const offline_commit_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineCommitReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineCommitResp(uint64_t hub_task_id, offline_commit_req_response* result) {
  return send_hub_command<GetOfflineCommitRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineCommitReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineCommitReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::OfflineBtCommitReq(const offline_bt_commit_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineBtCommitReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineBtCommitResp(uint64_t hub_task_id, offline_bt_commit_req_response* result) {
  return send_hub_command<GetOfflineBtCommitRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineBtCommitReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineBtCommitReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::OfflineDeleteReq(const offline_delete_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineDeleteReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineDeleteResp(uint64_t hub_task_id, offline_delete_req_response* result) {
  return send_hub_command<GetOfflineDeleteRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineDeleteReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineDeleteReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::OfflineBtlistReq(const offline_btlist_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineBtlistReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineBtlistResp(uint64_t hub_task_id, offline_btlist_req_response* result) {
  return send_hub_command<GetOfflineBtlistRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineBtlistReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineBtlistReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::OfflineUserinfoReq(const offline_userinfo_req_param* param, uint64_t* hub_task_id) {
  return send_hub_command<OfflineUserinfoReqCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetOfflineUserinfoResp(uint64_t hub_task_id, offline_Userinfo_req_response* result) {
  return send_hub_command<GetOfflineUserinfoRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryOfflineUserinfoReq(uint64_t hub_task_id) {
  return send_hub_command<DestoryOfflineUserinfoReqCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::CreateHightSpeedTask(const TAGSpurlaneParam* param, uint64_t* hub_task_id) {
  return send_hub_command<CreateHighSpeedTaskCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetHightSpeedTaskResp(uint64_t hub_task_id,
                                                   _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result) {
  return send_hub_command<GetHightSpeedTaskRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedTask(uint64_t hub_task_id) {
  return send_hub_command<DestoryHighSpeedTaskCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::CreateFluxQueryTask(const TAGVipFluxQueryParam* param, uint64_t* hub_task_id) {
  return send_hub_command<CreateFluxQueryCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetFluxQueryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_FLUX_QUERY_RESULT* result) {
  return send_hub_command<GetFluxQueryTaskRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryFluxQueryTask(uint64_t hub_task_id) {
  return send_hub_command<DestoryFluxQueryCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::CreateHighSpeedBillingTask(const TAGVipBillingTaskParam* param, uint64_t* hub_task_id) {
  return send_hub_command<HighSpeedBillingTaskCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetHighSpeedBillingTaskResp(int64_t hub_task_id,
                                                         _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result) {
  return send_hub_command<GetHighSpeedBillingTaskRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedBillingTask(uint64_t hub_task_id) {
  return send_hub_command<DestoryHighSpeedBillingTaskCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::CreateHighSpeedTryTask(const TAGVipTryTaskParam* param, uint64_t* hub_task_id) {
  return send_hub_command<CreateHighSpeedTryTaskCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetHighSpeedTryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* result) {
  return send_hub_command<GetHighSpeedTryTaskRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedTryTask(uint64_t hub_task_id) {
  return send_hub_command<DestoryHighSpeedTryTaskCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::CreateHighSpeedTryCommitTask(const TAGVipTryCommitTaskParam* param,
                                                          uint64_t* hub_task_id) {
  return send_hub_command<CreateHighSpeedTryCommitTaskCommand>(*this, param, hub_task_id);
}
int VipChannelCommandSender::GetHighSpeedTryCommitTaskResp(uint64_t hub_task_id,
                                                           _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* result) {
  return send_hub_command<GetHighSpeedTryCommitTaskRespCommand>(*this, hub_task_id, result);
}
int VipChannelCommandSender::DestoryHighSpeedTryCommitTask(uint64_t hub_task_id) {
  return send_hub_command<DestoryHighSpeedTryCommitTaskCommand>(*this, hub_task_id);
}

int VipChannelCommandSender::SetNetType(unsigned int type) { return send_hub_command<SetNetTypeCommand>(*this, type); }
int VipChannelCommandSender::SetTaskRetryFlag(unsigned long long hub_task_id, unsigned int flag) {
  return send_hub_command<SetTaskRetryFlagCommand>(*this, hub_task_id, flag);
}
