// OfflineTaskManager: the channel thread's registry of member hub exchanges.
//
// Every hub request gets a hub task id (from 50000 up, one sequence for all twelve
// kinds, never reused while the process lives), one hub client started with the
// caller's request record (the client copies what it needs) and a reply record kept
// under the id until the caller destroys the id. Get-response calls copy a finished
// reply into the caller's result record, whose arrays and texts are new allocations
// the caller owns. Each id has one statistics event of the channel's statistics
// module, filled during the exchange and reported when the id is destroyed.
//
// An id is running (a client, no answer yet), then finished (client gone, reply kept),
// then destroyed (7005 from then on); the repeated offline task query goes from
// finished back to running under the same id. Codes: 0, 7002 (answer not in yet),
// 7005 (no such id); a hub failure is not the manager's: it reaches the result
// record's error field and the call answers 0. No exchange outlives the transport's
// I/O limit: a silent hub ends as a connection error. A singleton of the channel
// thread: made by the first hub command, destroyed by the channel's closing command
// (every id freed, nothing reported). Channel thread only, no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vipchannel/hub/base/OfflineHubClient.h"
#include "vipchannel/hub/highspeed/HighSpeedRecords.h"
#include "vipchannel/hub/offline/OfflineRecords.h"

// The hub operations' own codes.
constexpr int32_t kHubAnswerPending = 7002;
constexpr int32_t kHubNoSuchTask = 7005;
constexpr int32_t kHubBadArgument = 7001;
// The first hub task id.
constexpr uint64_t kFirstHubTaskId = 50000;

class OfflineTaskManager : public OfflineHubClientEvent {
 public:
  // Channel thread only: the instance, made on first use.
  static OfflineTaskManager* GetInstance();
  static bool HasInstance();
  // Frees every id without reporting; nothing when there is no instance.
  static void DestroyInstance();

  // Requests: 0 and the new id in *hub_task_id (7001 for a null argument).
  int32_t OfflineTaskReq(const offline_task_req_param* param, uint64_t* hub_task_id);
  int32_t OfflineTasklistReq(const offline_tasklist_req_param* param, uint64_t* hub_task_id);
  int32_t OfflineCommitReq(const offline_commit_req_param* param, uint64_t* hub_task_id);
  int32_t OfflineBtCommitReq(const offline_bt_commit_req_param* param, uint64_t* hub_task_id);
  int32_t OfflineDeleteReq(const offline_delete_req_param* param, uint64_t* hub_task_id);
  int32_t OfflineBtlistReq(const offline_btlist_req_param* param, uint64_t* hub_task_id);
  int32_t OfflineUserinfoReq(const offline_userinfo_req_param* param, uint64_t* hub_task_id);
  int32_t CreateHightSpeedChannelTask(const TAGSpurlaneParam* param, uint64_t* hub_task_id);
  int32_t CreateFluxQueryTask(const TAGVipFluxQueryParam* param, uint64_t* hub_task_id);
  int32_t HighSpeedBillingTask(const TAGVipBillingTaskParam* param, uint64_t* hub_task_id);
  int32_t CreateHighSpeedTryTask(const TAGVipTryTaskParam* param, uint64_t* hub_task_id);
  int32_t CreateHighSpeedTryCommitTask(const TAGVipTryCommitTaskParam* param, uint64_t* hub_task_id);

  // Get-responses: 0 (result filled; a non-zero error field means only it was
  // copied), 7002, 7005 (7001 for a null result).
  int32_t GetOfflineTaskResp(uint64_t hub_task_id, offline_task_req_response* result, bool repeat);
  int32_t GetOfflineTasklistResp(uint64_t hub_task_id, offline_tasklist_req_response* result);
  int32_t GetOfflineCommitResp(uint64_t hub_task_id, offline_commit_req_response* result);
  int32_t GetOfflineBtCommitResp(uint64_t hub_task_id, offline_bt_commit_req_response* result);
  int32_t GetOfflineDeleteResp(uint64_t hub_task_id, offline_delete_req_response* result);
  int32_t GetOfflineBtlistResp(uint64_t hub_task_id, offline_btlist_req_response* result);
  int32_t GetOfflineUserinfoResp(uint64_t hub_task_id, offline_Userinfo_req_response* result);
  int32_t GetHighSpeedChannelTaskResp(uint64_t hub_task_id, _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result);
  int32_t GetFluxQueryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_FLUX_QUERY_RESULT* result);
  int32_t GetHighSpeedBillingTaskResp(int64_t hub_task_id, _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result);
  int32_t GetHighSpeedTryTaskResp(uint64_t hub_task_id, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* result);
  int32_t GetHighSpeedTryCommitTaskResp(uint64_t hub_task_id, _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* result);

  // Ends an exchange still running, frees the id and reports its event: 0 or 7005.
  int32_t DestoryTask(uint64_t hub_task_id);
  // The statistics' and the hub headers' network type; 0.
  int32_t SetNetType(uint32_t type);
  // "IsRetry" of the id's event (nothing for an id without one); 0.
  int32_t SetTaskRetryFlag(uint64_t hub_task_id, uint32_t flag);

  void OnHubTaskFinish(OfflineHubClient* client, unsigned long long hub_task_id) override;

  // Ids in the table and whether one still runs (tests).
  size_t TaskCount() const { return m_tasks.size(); }
  bool IsRunning(uint64_t hub_task_id) const;

 private:
  struct HubTaskEntry {
    std::unique_ptr<OfflineHubClient> client;  // null once finished
    std::unique_ptr<ResponseInfo> reply;
    offline_task_req_param* stored = nullptr;  // the offline task query's request (wyr_malloc_vip)
    uint64_t start_time = 0;
  };

  OfflineTaskManager() = default;
  ~OfflineTaskManager() override;

  uint64_t NextId() { return m_nextHubTaskId++; }
  void InitVipStatData(uint64_t id, const std::string& interface_name, uint64_t user_id,
                       const std::string& event_name);
  template <class Client, class Info, class Param>
  void Start(uint64_t id, const Param* param, offline_task_req_param* stored = nullptr);
  // Refuses a missing argument (7001), else hands out the next id, opens its statistics,
  // adds the request's own keys (keys(id)) and starts the client.
  template <class Client, class Info, class Param, class Keys>
  int32_t Submit(const Param* param, uint64_t* hub_task_id, const char* interface_name, const char* event_name,
                 Keys keys);
  // The entry of a finished id, or the code to answer (7005, 7002).
  HubTaskEntry* Finished(uint64_t id, int32_t* code);
  void StatNumber(uint64_t id, const std::string& name, uint64_t value);
  void StatText(uint64_t id, const std::string& name, const std::string& text);
  void FreeEntry(HubTaskEntry& entry);
  template <class Info, class Result, class Copy>
  int32_t GetResponse(uint64_t id, Result* result, Copy copy);
  template <class Info, class Result, class Copy>
  int32_t GetTrialResponse(uint64_t id, Result* result, Copy copy);

  uint64_t m_nextHubTaskId = kFirstHubTaskId;
  std::map<uint64_t, HubTaskEntry> m_tasks;
  static OfflineTaskManager* s_instance;
};
