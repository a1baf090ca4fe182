// VipChannelCommandSender: the process-wide entry that turns every channel call into a
// command sent to the channel thread.
//
// Init raises the init count (and makes the queue) once the channel thread runs; the
// last UnInit closes the queue with StopAllTaskCommand, which destroys every open
// transaction and the hub task manager on the channel thread, and drops the queue.
// Calls before Init, after UnInit or once the queue is closed answer 7004 at once.
//
// The sender and its queue are shared-owned: a send still blocked on another thread
// (a lookup answer of the access client) keeps both alive while the channel is shut
// down, and is answered 7004 without touching anything freed. GetInstance makes the
// sender; Current only returns the one that exists, so a late caller after
// DestroyInstance never makes a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "unified_access_sdk/zvuagc.h"
#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/CommandListVip.h"
#include "vipchannel/channel/HSCommand.h"

// The channel's result codes used here.
constexpr int kVipChannelOk = 0;
constexpr int kVipChannelBadArgument = 7001;
constexpr int kVipChannelAlreadyStarted = 7003;
constexpr int kVipChannelNotStarted = 7004;

// Records of the hub family (vipchannel/hub/).
struct offline_task_req_param;
struct offline_task_req_response;
struct offline_tasklist_req_param;
struct offline_tasklist_req_response;
struct offline_commit_req_param;
struct offline_commit_req_response;
struct offline_bt_commit_req_param;
struct offline_bt_commit_req_response;
struct offline_delete_req_param;
struct offline_delete_req_response;
struct offline_btlist_req_param;
struct offline_btlist_req_response;
struct offline_userinfo_req_param;
struct offline_Userinfo_req_response;
struct TAGSpurlaneParam;
struct _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT;
struct TAGVipFluxQueryParam;
struct _tag_ZVQVR_FLUX_QUERY_RESULT;
struct TAGVipBillingTaskParam;
struct _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT;
struct TAGVipTryTaskParam;
struct _tag_ZVQVR_HIGH_SPEED_TRY_RESULT;
struct TAGVipTryCommitTaskParam;
struct _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT;

class VipChannelCommandSender {
 public:
  // The sender, made on first use (the channel's start-up makes it).
  static std::shared_ptr<VipChannelCommandSender> GetInstance();
  // The existing sender, null when none.
  static std::shared_ptr<VipChannelCommandSender> Current();
  // UnInit once, then drops the singleton.
  static void DestroyInstance();

  // When the count is 0, makes the queue; raises the count and returns it.
  int Init();
  // Lowers the count; at the last one closes the queue with the closing command (run on
  // the channel thread) and drops it.
  void UnInit();
  int InitCount();

  // Sends command and returns its result word, or 7004 when the channel is not started
  // or the queue refused it. Blocks until the command ran on the channel thread.
  int Send(HSCommand& command);
  // The interface's operations: each sends its command (7004 when not started or
  // closed) and returns its result.
  int UpdateUserInfo(const VipChannelUserInfo* info);
  int Trial_ReqQuery(VipComUrlFileInfo* file, int file_index, const char* title, uint64_t* handle);
  int Trial_GetQueryResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialQueryResult** result);
  int Trial_ReqCommit(VipComUrlFileInfo* file, int file_index, const char* trial_key, uint64_t* handle);
  int Trial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialCommitResult** result);
  int Trial_CloseTrans(uint64_t handle);
  int AccRes_ReqByBt_Mem(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count, uint64_t* handle);
  int AccRes_ReqByUrl_Mem(VipComUrlFileInfo* files, uint64_t count, uint64_t* handle);
  int AccRes_ReqByBt_Trial(const char* trial_key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                           uint64_t* handle);
  int AccRes_ReqByUrl_Trial(const char* trial_key, VipComUrlFileInfo* files, uint64_t count, uint64_t* handle);
  int AccRes_ReqByBt_Requery(const char* key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                             uint64_t* handle);
  int AccRes_ReqByUrl_Requery(const char* key, VipComUrlRequeryInfo* totals, VipComUrlFileInfo* files,
                              uint64_t count, uint64_t* handle);
  int AccRes_GetResult(uint64_t handle, VipChannelStatInfo* stat, VipAccResResult** result);
  int AccRes_CloseTrans(uint64_t handle);
  int Offline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list, uint64_t* handle);
  int Offline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat, VipOfflineSubmitResult** result);
  int Offline_CloseTrans(uint64_t handle);

  // A finished lookup from the access client's thread: its callback runs on the
  // channel thread before this returns (on the channel thread itself, on a later turn
  // and this returns 0 at once). Refused (7004), the lookup's registration is removed.
  int NotifyDnsFinish(const char* host, const char* address, zvuagc_addrinfo_cb callback, uint64_t lookup_id,
                      int result);
  // Runs the queued commands; channel thread only.
  void HandleSdkCommand();

  // The hub family (defined in vipchannel/hub/commands/): request, get-response and
  // destroy of each hub operation, then the network type and the retry flag. Each
  // answers 7004 before the channel runs or once it closes, else its command's result.
  int OfflineTaskReq(const offline_task_req_param* param, uint64_t* hub_task_id);
  int GetOfflineTaskResp(uint64_t hub_task_id, offline_task_req_response* result, bool repeat);
  int DestoryOfflineTaskReq(uint64_t hub_task_id);
  int OfflineTasklistReq(const offline_tasklist_req_param* param, uint64_t* hub_task_id);
  int GetOfflineTasklistResp(uint64_t hub_task_id, offline_tasklist_req_response* result);
  int DestoryOfflineTasklistReq(uint64_t hub_task_id);
  int OfflineCommitReq(const offline_commit_req_param* param, uint64_t* hub_task_id);
  int GetOfflineCommitResp(uint64_t hub_task_id, offline_commit_req_response* result);
  int DestoryOfflineCommitReq(uint64_t hub_task_id);
  int OfflineBtCommitReq(const offline_bt_commit_req_param* param, uint64_t* hub_task_id);
  int GetOfflineBtCommitResp(uint64_t hub_task_id, offline_bt_commit_req_response* result);
  int DestoryOfflineBtCommitReq(uint64_t hub_task_id);
  int OfflineDeleteReq(const offline_delete_req_param* param, uint64_t* hub_task_id);
  int GetOfflineDeleteResp(uint64_t hub_task_id, offline_delete_req_response* result);
  int DestoryOfflineDeleteReq(uint64_t hub_task_id);
  int OfflineBtlistReq(const offline_btlist_req_param* param, uint64_t* hub_task_id);
  int GetOfflineBtlistResp(uint64_t hub_task_id, offline_btlist_req_response* result);
  int DestoryOfflineBtlistReq(uint64_t hub_task_id);
  int OfflineUserinfoReq(const offline_userinfo_req_param* param, uint64_t* hub_task_id);
  int GetOfflineUserinfoResp(uint64_t hub_task_id, offline_Userinfo_req_response* result);
  int DestoryOfflineUserinfoReq(uint64_t hub_task_id);
  int CreateHightSpeedTask(const TAGSpurlaneParam* param, uint64_t* hub_task_id);
  int GetHightSpeedTaskResp(uint64_t hub_task_id, _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result);
  int DestoryHighSpeedTask(uint64_t hub_task_id);
  int CreateFluxQueryTask(const TAGVipFluxQueryParam* param, uint64_t* hub_task_id);
  int GetFluxQueryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_FLUX_QUERY_RESULT* result);
  int DestoryFluxQueryTask(uint64_t hub_task_id);
  int CreateHighSpeedBillingTask(const TAGVipBillingTaskParam* param, uint64_t* hub_task_id);
  int GetHighSpeedBillingTaskResp(int64_t hub_task_id, _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result);
  int DestoryHighSpeedBillingTask(uint64_t hub_task_id);
  int CreateHighSpeedTryTask(const TAGVipTryTaskParam* param, uint64_t* hub_task_id);
  int GetHighSpeedTryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* result);
  int DestoryHighSpeedTryTask(uint64_t hub_task_id);
  int CreateHighSpeedTryCommitTask(const TAGVipTryCommitTaskParam* param, uint64_t* hub_task_id);
  int GetHighSpeedTryCommitTaskResp(uint64_t hub_task_id, _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* result);
  int DestoryHighSpeedTryCommitTask(uint64_t hub_task_id);
  int SetNetType(unsigned int type);
  int SetTaskRetryFlag(unsigned long long hub_task_id, unsigned int flag);

  VipChannelCommandSender() = default;

 private:
  std::shared_ptr<CommandListVip> List();

  std::mutex m_lock;  // guards m_list and m_initCount
  std::shared_ptr<CommandListVip> m_list;
  int m_initCount = 0;
};
