// The hub command family: one HSCommand per hub operation (request, get-response and
// destroy of each of the twelve kinds) and the network-type and retry-flag commands.
// A sender method of VipChannelCommandSender builds the command on its caller's stack
// and sends it synchronously; Execute runs on the channel thread and calls one
// operation of the OfflineTaskManager singleton (made on first use).
//
// How a request command holds its record: the seven offline requests copy it whole;
// the high-speed task, flux query and billing requests deep-copy it (every counted
// string into a new buffer of length + 1 bytes ending in a zero; a null text stays
// null); the two trial requests keep the caller's pointer, which outlives the
// synchronous send. The destructor releases what the constructor took.
#pragma once

#include <cstdint>
#include <memory>

#include "vipchannel/channel/HSCommand.h"
#include "vipchannel/hub/OfflineTaskManager.h"

// Deep copies of the records with counted strings, and their release.
TAGSpurlaneParam* DeepCopyHubRecord(const TAGSpurlaneParam& record);
TAGVipFluxQueryParam* DeepCopyHubRecord(const TAGVipFluxQueryParam& record);
TAGVipBillingTaskParam* DeepCopyHubRecord(const TAGVipBillingTaskParam& record);
void FreeHubRecord(TAGSpurlaneParam* record);
void FreeHubRecord(TAGVipFluxQueryParam* record);
void FreeHubRecord(TAGVipBillingTaskParam* record);

template <class Param>
using HubRequestOp = int32_t (OfflineTaskManager::*)(const Param*, uint64_t*);

// The seven offline requests: a whole copy of the record.
template <class Param, HubRequestOp<Param> Op>
class HubWholeCopyRequestCommand : public HSCommand {
 public:
  HubWholeCopyRequestCommand(const Param* param, uint64_t* hub_task_id)
      : m_param(param != nullptr ? std::make_unique<Param>(*param) : nullptr), m_hubTaskId(hub_task_id) {}
  int32_t Execute() override {
    m_result = (OfflineTaskManager::GetInstance()->*Op)(m_param.get(), m_hubTaskId);
    return m_result;
  }

 private:
  std::unique_ptr<Param> m_param;
  uint64_t* m_hubTaskId;
};

// The high-speed task, flux query and billing requests: a deep copy.
template <class Param, HubRequestOp<Param> Op>
class HubDeepCopyRequestCommand : public HSCommand {
 public:
  HubDeepCopyRequestCommand(const Param* param, uint64_t* hub_task_id)
      : m_param(param != nullptr ? DeepCopyHubRecord(*param) : nullptr), m_hubTaskId(hub_task_id) {}
  ~HubDeepCopyRequestCommand() override { FreeHubRecord(m_param); }
  int32_t Execute() override {
    m_result = (OfflineTaskManager::GetInstance()->*Op)(m_param, m_hubTaskId);
    return m_result;
  }
  const Param* record() const { return m_param; }

 private:
  Param* m_param;
  uint64_t* m_hubTaskId;
};

// The trial requests: the caller's record as it is.
template <class Param, HubRequestOp<Param> Op>
class HubKeptPointerRequestCommand : public HSCommand {
 public:
  HubKeptPointerRequestCommand(const Param* param, uint64_t* hub_task_id) : m_param(param), m_hubTaskId(hub_task_id) {}
  int32_t Execute() override {
    m_result = (OfflineTaskManager::GetInstance()->*Op)(m_param, m_hubTaskId);
    return m_result;
  }

 private:
  const Param* m_param;
  uint64_t* m_hubTaskId;
};

template <class Id, class Result>
using HubGetOp = int32_t (OfflineTaskManager::*)(Id, Result*);

template <class Id, class Result, HubGetOp<Id, Result> Op>
class HubGetResponseCommand : public HSCommand {
 public:
  HubGetResponseCommand(Id hub_task_id, Result* result) : m_hubTaskId(hub_task_id), m_resultRecord(result) {}
  int32_t Execute() override {
    m_result = (OfflineTaskManager::GetInstance()->*Op)(m_hubTaskId, m_resultRecord);
    return m_result;
  }

 private:
  Id m_hubTaskId;
  Result* m_resultRecord;
};

// Every destroy command ends its id the same way.
class HubDestroyCommand : public HSCommand {
 public:
  explicit HubDestroyCommand(uint64_t hub_task_id) : m_hubTaskId(hub_task_id) {}
  int32_t Execute() override {
    m_result = OfflineTaskManager::GetInstance()->DestoryTask(m_hubTaskId);
    return m_result;
  }

 private:
  uint64_t m_hubTaskId;
};

// A named command class over one of the forms above.
#define FW_HUB_COMMAND(Name, ...)        \
  class Name : public __VA_ARGS__ {      \
   public:                               \
    using HubCommandBase = __VA_ARGS__;  \
    using HubCommandBase::HubCommandBase; \
  }

// Offline task query.
FW_HUB_COMMAND(OfflineTaskReqCommand, HubWholeCopyRequestCommand<offline_task_req_param, &OfflineTaskManager::OfflineTaskReq>);
class GetOfflineTaskRespCommand : public HSCommand {
 public:
  GetOfflineTaskRespCommand(uint64_t hub_task_id, offline_task_req_response* result, bool repeat)
      : m_hubTaskId(hub_task_id), m_resultRecord(result), m_repeat(repeat) {}
  int32_t Execute() override {
    m_result = OfflineTaskManager::GetInstance()->GetOfflineTaskResp(m_hubTaskId, m_resultRecord, m_repeat);
    return m_result;
  }

 private:
  uint64_t m_hubTaskId;
  offline_task_req_response* m_resultRecord;
  bool m_repeat;
};
FW_HUB_COMMAND(DestoryOfflineTaskReqCommand, HubDestroyCommand);

// Offline task list.
FW_HUB_COMMAND(OfflineTasklistReqCommand, HubWholeCopyRequestCommand<offline_tasklist_req_param, &OfflineTaskManager::OfflineTasklistReq>);
FW_HUB_COMMAND(GetOfflineTasklistRespCommand, HubGetResponseCommand<uint64_t, offline_tasklist_req_response,
                                      &OfflineTaskManager::GetOfflineTasklistResp>);
FW_HUB_COMMAND(DestoryOfflineTasklistReqCommand, HubDestroyCommand);

// Offline URL commit.
FW_HUB_COMMAND(OfflineCommitReqCommand, HubWholeCopyRequestCommand<offline_commit_req_param, &OfflineTaskManager::OfflineCommitReq>);
FW_HUB_COMMAND(GetOfflineCommitRespCommand, HubGetResponseCommand<uint64_t, offline_commit_req_response,
                                      &OfflineTaskManager::GetOfflineCommitResp>);
FW_HUB_COMMAND(DestoryOfflineCommitReqCommand, HubDestroyCommand);

// Offline torrent commit.
FW_HUB_COMMAND(OfflineBtCommitReqCommand, HubWholeCopyRequestCommand<offline_bt_commit_req_param, &OfflineTaskManager::OfflineBtCommitReq>);
FW_HUB_COMMAND(GetOfflineBtCommitRespCommand, HubGetResponseCommand<uint64_t, offline_bt_commit_req_response,
                                      &OfflineTaskManager::GetOfflineBtCommitResp>);
FW_HUB_COMMAND(DestoryOfflineBtCommitReqCommand, HubDestroyCommand);

// Offline task delete.
FW_HUB_COMMAND(OfflineDeleteReqCommand, HubWholeCopyRequestCommand<offline_delete_req_param, &OfflineTaskManager::OfflineDeleteReq>);
FW_HUB_COMMAND(GetOfflineDeleteRespCommand, HubGetResponseCommand<uint64_t, offline_delete_req_response,
                                      &OfflineTaskManager::GetOfflineDeleteResp>);
FW_HUB_COMMAND(DestoryOfflineDeleteReqCommand, HubDestroyCommand);

// Offline torrent list.
FW_HUB_COMMAND(OfflineBtlistReqCommand, HubWholeCopyRequestCommand<offline_btlist_req_param, &OfflineTaskManager::OfflineBtlistReq>);
FW_HUB_COMMAND(GetOfflineBtlistRespCommand, HubGetResponseCommand<uint64_t, offline_btlist_req_response,
                                      &OfflineTaskManager::GetOfflineBtlistResp>);
FW_HUB_COMMAND(DestoryOfflineBtlistReqCommand, HubDestroyCommand);

// Offline user info.
FW_HUB_COMMAND(OfflineUserinfoReqCommand, HubWholeCopyRequestCommand<offline_userinfo_req_param, &OfflineTaskManager::OfflineUserinfoReq>);
FW_HUB_COMMAND(GetOfflineUserinfoRespCommand, HubGetResponseCommand<uint64_t, offline_Userinfo_req_response,
                                      &OfflineTaskManager::GetOfflineUserinfoResp>);
FW_HUB_COMMAND(DestoryOfflineUserinfoReqCommand, HubDestroyCommand);

// High-speed channel task.
FW_HUB_COMMAND(CreateHighSpeedTaskCommand, HubDeepCopyRequestCommand<TAGSpurlaneParam, &OfflineTaskManager::CreateHightSpeedChannelTask>);
FW_HUB_COMMAND(GetHightSpeedTaskRespCommand, HubGetResponseCommand<uint64_t, _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT,
                                      &OfflineTaskManager::GetHighSpeedChannelTaskResp>);
FW_HUB_COMMAND(DestoryHighSpeedTaskCommand, HubDestroyCommand);

// Flux query.
FW_HUB_COMMAND(CreateFluxQueryCommand, HubDeepCopyRequestCommand<TAGVipFluxQueryParam, &OfflineTaskManager::CreateFluxQueryTask>);
FW_HUB_COMMAND(GetFluxQueryTaskRespCommand, HubGetResponseCommand<uint64_t, _tag_ZVQVR_FLUX_QUERY_RESULT,
                                      &OfflineTaskManager::GetFluxQueryTaskResp>);
FW_HUB_COMMAND(DestoryFluxQueryCommand, HubDestroyCommand);

// High-speed billing.
FW_HUB_COMMAND(HighSpeedBillingTaskCommand, HubDeepCopyRequestCommand<TAGVipBillingTaskParam, &OfflineTaskManager::HighSpeedBillingTask>);
FW_HUB_COMMAND(GetHighSpeedBillingTaskRespCommand, HubGetResponseCommand<int64_t, _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT,
                                      &OfflineTaskManager::GetHighSpeedBillingTaskResp>);
FW_HUB_COMMAND(DestoryHighSpeedBillingTaskCommand, HubDestroyCommand);

// High-speed trial query and commit.
FW_HUB_COMMAND(CreateHighSpeedTryTaskCommand, HubKeptPointerRequestCommand<TAGVipTryTaskParam, &OfflineTaskManager::CreateHighSpeedTryTask>);
FW_HUB_COMMAND(GetHighSpeedTryTaskRespCommand, HubGetResponseCommand<uint64_t, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT,
                                      &OfflineTaskManager::GetHighSpeedTryTaskResp>);
FW_HUB_COMMAND(DestoryHighSpeedTryTaskCommand, HubDestroyCommand);
FW_HUB_COMMAND(CreateHighSpeedTryCommitTaskCommand, HubKeptPointerRequestCommand<TAGVipTryCommitTaskParam,
                                             &OfflineTaskManager::CreateHighSpeedTryCommitTask>);
FW_HUB_COMMAND(GetHighSpeedTryCommitTaskRespCommand, HubGetResponseCommand<uint64_t, _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT,
                                      &OfflineTaskManager::GetHighSpeedTryCommitTaskResp>);
FW_HUB_COMMAND(DestoryHighSpeedTryCommitTaskCommand, HubDestroyCommand);

#undef FW_HUB_COMMAND

class SetNetTypeCommand : public HSCommand {
 public:
  explicit SetNetTypeCommand(uint32_t type) : m_type(type) {}
  int32_t Execute() override {
    m_result = OfflineTaskManager::GetInstance()->SetNetType(m_type);
    return m_result;
  }

 private:
  uint32_t m_type;
};

class SetTaskRetryFlagCommand : public HSCommand {
 public:
  SetTaskRetryFlagCommand(uint64_t hub_task_id, uint32_t flag) : m_hubTaskId(hub_task_id), m_flag(flag) {}
  int32_t Execute() override {
    m_result = OfflineTaskManager::GetInstance()->SetTaskRetryFlag(m_hubTaskId, m_flag);
    return m_result;
  }

 private:
  uint64_t m_hubTaskId;
  uint32_t m_flag;
};
