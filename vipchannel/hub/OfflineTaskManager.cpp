#include "vipchannel/hub/OfflineTaskManager.h"

#include <cstring>

#include "vipchannel/channel/VipStatModule.h"
#include "vipchannel/hub/base/offline_string_utils.h"
#include "vipchannel/hub/highspeed/HighSpeedHubClients.h"
#include "vipchannel/hub/offline/OfflineHubClients.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

OfflineTaskManager* OfflineTaskManager::s_instance = nullptr;

namespace {

VipStatModule* stats() { return VipStatModule::HasInstance() ? VipStatModule::GetInstance() : nullptr; }

// A content id for the statistics: at most 40 characters.
std::string id_text(const char* text, size_t length) {
  if (text == nullptr)
    return std::string();
  const std::string s(text, strnlen(text, length));
  return s.substr(0, 40);
}

template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

}  // namespace

OfflineTaskManager* OfflineTaskManager::GetInstance() {
  if (s_instance == nullptr)
    s_instance = new OfflineTaskManager;
  return s_instance;
}

bool OfflineTaskManager::HasInstance() { return s_instance != nullptr; }

void OfflineTaskManager::DestroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

OfflineTaskManager::~OfflineTaskManager() {
  // Ascending id order; nothing is reported at shutdown.
  for (auto& [id, entry] : m_tasks) {
    FreeEntry(entry);
    if (VipStatModule* s = stats())
      s->DeleteReportEventNode(id);
  }
  m_tasks.clear();
}

void OfflineTaskManager::FreeEntry(HubTaskEntry& entry) {
  entry.client.reset();
  entry.reply.reset();
  if (entry.stored != nullptr) {
    wyr_free_vip(entry.stored);
    entry.stored = nullptr;
  }
}

bool OfflineTaskManager::IsRunning(uint64_t hub_task_id) const {
  auto it = m_tasks.find(hub_task_id);
  return it != m_tasks.end() && it->second.client != nullptr;
}

void OfflineTaskManager::StatNumber(uint64_t id, const std::string& name, uint64_t value) {
  if (VipStatModule* s = stats())
    s->AddTaskStatInfo(id, name, value, false);
}

void OfflineTaskManager::StatText(uint64_t id, const std::string& name, const std::string& text) {
  if (VipStatModule* s = stats())
    s->AddTaskStatInfo(id, name, text);
}

void OfflineTaskManager::InitVipStatData(uint64_t id, const std::string& interface_name, uint64_t user_id,
                                         const std::string& event_name) {
  VipStatModule* s = stats();
  if (s == nullptr)
    return;
  if (event_name.empty())
    s->AddReportEventNode(id);
  else
    s->AddReportEventNode(id, event_name);
  s->AddTaskStatInfo(id, "InterfaceName", interface_name);
  s->AddTaskStatInfo(id, "ErrorCode", static_cast<uint64_t>(kHubAnswerPending), false);
  s->AddTaskStatInfo(id, "UserID", user_id, false);
  s->AddTaskStatInfo(id, "MilliSecond", 0, false);
  s->AddTaskStatInfo(id, "NetworkType", get_net_type(), false);
  s->AddTaskStatInfo(id, "ResourceErrCode", 0, false);
  s->AddTaskStatInfo(id, "IsRetry", 0, false);
}

template <class Client, class Info, class Param>
void OfflineTaskManager::Start(uint64_t id, const Param* param, offline_task_req_param* stored) {
  auto client = std::make_unique<Client>(id, this, param);
  auto reply = std::make_unique<Info>();
  client->SetResponseInfo(reply.get());
  HubTaskEntry& entry = m_tasks[id];
  entry.reply = std::move(reply);
  entry.stored = stored;
  entry.start_time = hub_clock_ms();
  entry.client = std::move(client);
  entry.client->QueryResource();
}

template <class Client, class Info, class Param, class Keys>
int32_t OfflineTaskManager::Submit(const Param* param, uint64_t* hub_task_id, const char* interface_name,
                                   const char* event_name, Keys keys) {
  if (param == nullptr || hub_task_id == nullptr)
    return kHubBadArgument;
  const uint64_t id = *hub_task_id = NextId();
  InitVipStatData(id, interface_name, param->user_id, event_name);
  keys(id);
  Start<Client, Info>(id, param);
  return 0;
}

int32_t OfflineTaskManager::OfflineTaskReq(const offline_task_req_param* param, uint64_t* hub_task_id) {
  if (param == nullptr || hub_task_id == nullptr)
    return kHubBadArgument;
  void* copy = nullptr;
  if (wyr_malloc_vip(sizeof(offline_task_req_param), &copy) != 0)
    return kHubBadArgument;
  std::memcpy(copy, param, sizeof(offline_task_req_param));
  const uint64_t id = *hub_task_id = NextId();
  InitVipStatData(id, "OfflineTaskReq", param->user_id, "");
  Start<OfflineTaskReqClient, OfflineTaskReqResponseInfo>(id, param, static_cast<offline_task_req_param*>(copy));
  return 0;
}

int32_t OfflineTaskManager::OfflineTasklistReq(const offline_tasklist_req_param* param, uint64_t* hub_task_id) {
  return Submit<OfflineTasklistReqClient, OfflineTasklistReqResponseInfo>(param, hub_task_id, "OfflineTasklistReq", "",
                                                                          [](uint64_t) {});
}

int32_t OfflineTaskManager::OfflineCommitReq(const offline_commit_req_param* param, uint64_t* hub_task_id) {
  return Submit<OfflineCommitReqClient, OfflineCommitReqResponseInfo>(
      param, hub_task_id, "OfflineCommitReq", "", [&](uint64_t id) {
        const std::string gcid = id_text(param->gcid, sizeof(param->gcid));
        const std::string cid = id_text(param->cid, sizeof(param->cid));
        if (!gcid.empty())
          StatText(id, "Gcid", gcid);
        if (!cid.empty())
          StatText(id, "Cid", cid);
        if (param->file_size != 0)
          StatNumber(id, "FileSize", param->file_size);
        StatText(id, "TmUrl", offline_url_without_userinfo(field(param->url)));
        StatText(id, "FileName", field(param->file_name));
        StatNumber(id, "FileType", param->file_type);
        StatText(id, "ValidUrl", "");
        for (const char* key :
             {"serverId", "TmRespTaskNum", "TmRespTaskID", "TmRespFileType", "TmRespSuffixType", "TmRequestCost"})
          StatNumber(id, key, 0);
      });
}

int32_t OfflineTaskManager::OfflineBtCommitReq(const offline_bt_commit_req_param* param, uint64_t* hub_task_id) {
  return Submit<OfflineBtCommitReqClient, OfflineBtCommitReqResponseInfo>(
      param, hub_task_id, "OfflineBtCommitReq", "", [&](uint64_t id) {
        const size_t hash_len =
            param->info_hash_len < sizeof(param->info_hash) ? param->info_hash_len : sizeof(param->info_hash);
        StatText(id, "InfoHash", std::string(param->info_hash, strnlen(param->info_hash, hash_len)));
        StatText(id, "FileName", field(param->file_name));
        for (const char* key : {"BtTmReqFileNum", "BtTmRespTaskNum", "FileSize", "BtTmRequestCost"})
          StatNumber(id, key, 0);
      });
}

int32_t OfflineTaskManager::OfflineDeleteReq(const offline_delete_req_param* param, uint64_t* hub_task_id) {
  return Submit<OfflineDeleteReqClient, OfflineDeleteReqResponseInfo>(param, hub_task_id, "OfflineDeleteReq", "",
                                                                      [](uint64_t) {});
}

int32_t OfflineTaskManager::OfflineBtlistReq(const offline_btlist_req_param* param, uint64_t* hub_task_id) {
  return Submit<OfflineBtlistReqClient, OfflineBtlistReqResponseInfo>(param, hub_task_id, "OfflineBtlistReq", "",
                                                                      [](uint64_t) {});
}

int32_t OfflineTaskManager::OfflineUserinfoReq(const offline_userinfo_req_param* param, uint64_t* hub_task_id) {
  return Submit<OfflineUserinfoReqClient, OfflineUserinfoReqResponseInfo>(param, hub_task_id, "OfflineUserinfoReq", "",
                                                                          [](uint64_t) {});
}

int32_t OfflineTaskManager::CreateHightSpeedChannelTask(const TAGSpurlaneParam* param, uint64_t* hub_task_id) {
  if (param == nullptr || hub_task_id == nullptr)
    return kHubBadArgument;
  const uint64_t id = *hub_task_id = NextId();
  InitVipStatData(id, "CreateHightSpeedChannelTask", param->user_id,
                  param->trial_flag != 0 ? kVipStatHighTryEvent : "");
  const std::string gcid = id_text(param->gcid, param->gcid_len);
  const std::string cid = id_text(param->cid, param->cid_len);
  if (!gcid.empty())
    StatText(id, "Gcid", gcid);
  if (!cid.empty())
    StatText(id, "Cid", cid);
  StatNumber(id, "HightSpeedRequestCost", 0);
  StatNumber(id, "FileSize", param->file_size);
  Start<HightSpeedHubClient, HighSpeedResponseInfo>(id, param);
  return 0;
}

int32_t OfflineTaskManager::CreateFluxQueryTask(const TAGVipFluxQueryParam* param, uint64_t* hub_task_id) {
  return Submit<FluxQueryClient, FluxQueryResponseInfo>(
      param, hub_task_id, "CreateFluxQueryTask", "",
      [&](uint64_t id) { StatNumber(id, "FluxBusinessFlag", param->business_flag); });
}

int32_t OfflineTaskManager::HighSpeedBillingTask(const TAGVipBillingTaskParam* param, uint64_t* hub_task_id) {
  if (param == nullptr || hub_task_id == nullptr)
    return kHubBadArgument;
  const uint64_t id = *hub_task_id = NextId();
  InitVipStatData(id, "HighSpeedBillingTask", param->user_id, "");
  const std::string gcid = id_text(param->gcid, param->gcid_len);
  const std::string cid = id_text(param->cid, param->cid_len);
  if (!gcid.empty())
    StatText(id, "Gcid", gcid);
  if (!cid.empty())
    StatText(id, "Cid", cid);
  StatNumber(id, "HightSpeedBillingCost", 0);
  StatNumber(id, "ResType", param->res_type);
  StatNumber(id, "FileSize", param->file_size);
  Start<HightSpeedBillingHubClient, HighSpeedBillingResponseInfo>(id, param);
  StatNumber(id, "ReqBillingFlux", param->file_size);
  return 0;
}

namespace {

template <class Param>
void trial_keys(OfflineTaskManager*, uint64_t id, const Param& p, void (*text)(uint64_t, const std::string&,
                                                                              const std::string&),
                void (*number)(uint64_t, const std::string&, uint64_t)) {
  text(id, "Gcid", field(p.gcid));
  text(id, "Cid", field(p.cid));
  number(id, "ResType", p.res_type);
  number(id, "FileSize", p.file_size);
  number(id, "CurrentSpeed", p.current_speed);
  number(id, "BindWidth", p.bandwidth);
  text(id, "FileName", field(p.file_name));
  text(id, "Url", offline_url_without_userinfo(field(p.url)));
}

void stat_text(uint64_t id, const std::string& name, const std::string& text) {
  if (VipStatModule* s = stats())
    s->AddTaskStatInfo(id, name, text);
}

void stat_number(uint64_t id, const std::string& name, uint64_t value) {
  if (VipStatModule* s = stats())
    s->AddTaskStatInfo(id, name, value, false);
}

}  // namespace

int32_t OfflineTaskManager::CreateHighSpeedTryTask(const TAGVipTryTaskParam* param, uint64_t* hub_task_id) {
  return Submit<HighSpeedTryHubClient, HighSpeedTryResponseInfo>(
      param, hub_task_id, "CreateHighSpeedTryTask", kVipStatHighTryEvent,
      [&](uint64_t id) { trial_keys(this, id, *param, stat_text, stat_number); });
}

int32_t OfflineTaskManager::CreateHighSpeedTryCommitTask(const TAGVipTryCommitTaskParam* param,
                                                         uint64_t* hub_task_id) {
  return Submit<HighSpeedTryCommitHubClient, HighSpeedTryCommitResponseInfo>(
      param, hub_task_id, "CreateHighSpeedTryCommitTask", kVipStatHighTryEvent,
      [&](uint64_t id) { trial_keys(this, id, *param, stat_text, stat_number); });
}

OfflineTaskManager::HubTaskEntry* OfflineTaskManager::Finished(uint64_t id, int32_t* code) {
  auto it = m_tasks.find(id);
  if (it == m_tasks.end()) {
    *code = kHubNoSuchTask;
    return nullptr;
  }
  if (it->second.reply->m_done == 0) {
    StatNumber(id, "ErrorCode", kHubAnswerPending);
    *code = kHubAnswerPending;
    return nullptr;
  }
  return &it->second;
}

template <class Info, class Result, class Copy>
int32_t OfflineTaskManager::GetResponse(uint64_t id, Result* result, Copy copy) {
  if (result == nullptr)
    return kHubBadArgument;
  int32_t code = 0;
  HubTaskEntry* entry = Finished(id, &code);
  if (entry == nullptr)
    return code;
  Info& info = static_cast<Info&>(*entry->reply);
  const uint32_t error = info.GetErrorCode();
  result->error = static_cast<decltype(result->error)>(error);
  StatNumber(id, "ErrorCode", error);
  if (error == 0)
    copy(info, result);
  return 0;
}

template <class Info, class Result, class Copy>
int32_t OfflineTaskManager::GetTrialResponse(uint64_t id, Result* result, Copy copy) {
  if (result == nullptr)
    return kHubBadArgument;
  auto it = m_tasks.find(id);
  if (it == m_tasks.end())
    return kHubNoSuchTask;
  Info& info = static_cast<Info&>(*it->second.reply);
  result->error = info.m_error;
  if (info.m_error == kTrialNotAnswered) {
    StatNumber(id, "ErrorCode", kHubAnswerPending);
    return kHubAnswerPending;
  }
  StatNumber(id, "ErrorCode", static_cast<uint32_t>(info.m_error));
  if (info.m_error == 0)
    copy(info, result);
  return 0;
}

int32_t OfflineTaskManager::GetOfflineTaskResp(uint64_t id, offline_task_req_response* result, bool repeat) {
  if (result == nullptr)
    return kHubBadArgument;
  int32_t code = 0;
  HubTaskEntry* entry = Finished(id, &code);
  if (entry == nullptr)
    return code;
  auto& info = static_cast<OfflineTaskReqResponseInfo&>(*entry->reply);
  result->error = info.m_error;
  StatNumber(id, "ErrorCode", info.m_error);
  if (info.m_error != 0) {
    if (VipStatModule* s = stats()) {
      s->ReportEvent(id);
      s->DeleteReportEventNode(id);
    }
    return 0;
  }
  CopyOfflineTaskResult(info, result);
  if (repeat && entry->stored != nullptr) {
    // The answer is out: ask again under the same id, on the same record.
    if (VipStatModule* s = stats())
      s->ReportEvent(id);
    auto client = std::make_unique<OfflineTaskReqClient>(id, this, entry->stored);
    InitVipStatData(id, "OfflineTaskReq", entry->stored->user_id, "");
    info.ReSet();
    client->SetResponseInfo(&info);
    entry->client = std::move(client);
    entry->start_time = hub_clock_ms();
    entry->client->QueryResource();
  }
  return 0;
}

int32_t OfflineTaskManager::GetOfflineTasklistResp(uint64_t id, offline_tasklist_req_response* result) {
  return GetResponse<OfflineTasklistReqResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyOfflineTasklistResult(info, out);
    StatNumber(id, "OfflineSpaceTaskNum", out->space_task_num);
  });
}

int32_t OfflineTaskManager::GetOfflineCommitResp(uint64_t id, offline_commit_req_response* result) {
  return GetResponse<OfflineCommitReqResponseInfo>(id, result, [&](const auto& info, auto* out) {
    StatNumber(id, "AvailableSpace", info.available_space);
    CopyOfflineCommitResult(info, out);
    uint64_t effective = 0;
    for (uint32_t i = 0; i < out->task_count; ++i)
      effective += out->tasks[i].valid_url[0] != '\0';
    StatNumber(id, "EffectiveTmUrlNum", effective);
    if (out->task_count > 0 && out->tasks[0].entry_value != 0) {
      out->error = out->tasks[0].entry_value;
      StatNumber(id, "ErrorCode", out->error);
    }
  });
}

int32_t OfflineTaskManager::GetOfflineBtCommitResp(uint64_t id, offline_bt_commit_req_response* result) {
  return GetResponse<OfflineBtCommitReqResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyOfflineBtCommitResult(info, out);
    StatNumber(id, "BtMainTaskid", out->main_task_id);
    StatNumber(id, "BtTaskCommitTime", out->commit_time);
  });
}

int32_t OfflineTaskManager::GetOfflineDeleteResp(uint64_t id, offline_delete_req_response* result) {
  return GetResponse<OfflineDeleteReqResponseInfo>(
      id, result, [](const auto& info, auto* out) { CopyOfflineDeleteResult(info, out); });
}

int32_t OfflineTaskManager::GetOfflineBtlistResp(uint64_t id, offline_btlist_req_response* result) {
  return GetResponse<OfflineBtlistReqResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyOfflineBtlistResult(info, out);
    StatNumber(id, "BtListTotalTaskNum", out->total_task_num);
  });
}

int32_t OfflineTaskManager::GetOfflineUserinfoResp(uint64_t id, offline_Userinfo_req_response* result) {
  return GetResponse<OfflineUserinfoReqResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyOfflineUserinfoResult(info, out);
    StatNumber(id, "AvailableSpace", out->fields.available_space);
    StatNumber(id, "TotalTaskNum", out->fields.total_task_num);
    StatNumber(id, "UserType", out->fields.user_type);
  });
}

int32_t OfflineTaskManager::GetHighSpeedChannelTaskResp(uint64_t id, _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result) {
  return GetResponse<HighSpeedResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyQueryVipResourceResult(info, out);
    StatNumber(id, "HighSpeedPeerResNum", out->peer_count);
  });
}

int32_t OfflineTaskManager::GetFluxQueryTaskResp(uint64_t id, _tag_ZVQVR_FLUX_QUERY_RESULT* result) {
  return GetResponse<FluxQueryResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyFluxQueryResult(info, out);
    StatNumber(id, "RemainFlux", out->remain_flux);
  });
}

int32_t OfflineTaskManager::GetHighSpeedBillingTaskResp(int64_t hub_task_id,
                                                        _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result) {
  const uint64_t id = static_cast<uint64_t>(hub_task_id);
  return GetResponse<HighSpeedBillingResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyBillingResult(info, out);
    StatNumber(id, "ServerBillingFlux", out->billed_flux);
  });
}

int32_t OfflineTaskManager::GetHighSpeedTryTaskResp(uint64_t id, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* result) {
  return GetTrialResponse<HighSpeedTryResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyHighSpeedTryResult(info, out);
    StatNumber(id, "HasTrial", static_cast<uint32_t>(out->has_trial));
    StatNumber(id, "TrialRemain", static_cast<uint32_t>(out->trial_remain));
  });
}

int32_t OfflineTaskManager::GetHighSpeedTryCommitTaskResp(uint64_t id,
                                                          _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* result) {
  return GetTrialResponse<HighSpeedTryCommitResponseInfo>(id, result, [&](const auto& info, auto* out) {
    CopyHighSpeedTryCommitResult(info, out);
    StatNumber(id, "TrialDuration", static_cast<uint32_t>(out->trial_duration));
  });
}

int32_t OfflineTaskManager::DestoryTask(uint64_t hub_task_id) {
  auto it = m_tasks.find(hub_task_id);
  if (it == m_tasks.end())
    return kHubNoSuchTask;
  FreeEntry(it->second);
  m_tasks.erase(it);
  if (VipStatModule* s = stats()) {
    s->ReportEvent(hub_task_id);
    s->DeleteReportEventNode(hub_task_id);
  }
  return 0;
}

int32_t OfflineTaskManager::SetNetType(uint32_t type) {
  if (VipStatModule* s = stats())
    s->SetCurrentNetWorkType(type);
  else
    wyr_set_net_type(type);
  return 0;
}

int32_t OfflineTaskManager::SetTaskRetryFlag(uint64_t hub_task_id, uint32_t flag) {
  StatNumber(hub_task_id, "IsRetry", flag != 0 ? 1 : 0);
  return 0;
}

void OfflineTaskManager::OnHubTaskFinish(OfflineHubClient* client, unsigned long long hub_task_id) {
  ResponseInfo* reply = client->GetResponseInfo();
  if (reply != nullptr)
    reply->m_done = 1;
  auto it = m_tasks.find(hub_task_id);
  if (it == m_tasks.end() || it->second.client.get() != client)
    return;
  StatNumber(hub_task_id, "MilliSecond", hub_clock_ms() - it->second.start_time);
  StatNumber(hub_task_id, "ErrorCode", reply != nullptr ? reply->GetErrorCode() : 0);
  // Runs inside the client's own finish event, which touches nothing afterwards.
  it->second.client.reset();
}
