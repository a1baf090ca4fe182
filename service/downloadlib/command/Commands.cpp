#include "service/downloadlib/command/Commands.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/bt/DHTManager.h"
#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_string.h"
#include "stat/TaskStatModule.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvdownloadlib {

namespace {
constexpr int32_t kOk = 9000;
constexpr int32_t kNoMaxSpeed = 9130;
constexpr int32_t kBufferSmall = 9601;
constexpr int32_t kNotInit = 9102;

// Commands run only while the engine's task manager exists (made before the command
// notice, released after the last command); the guard keeps a stray run harmless.
TaskManager* Manager() { return TaskManager::GetInstance(); }
}  // namespace

#define ZV_WITH_MANAGER(expr)      \
  do {                             \
    TaskManager* tm = Manager();   \
    m_result = tm ? (expr) : kNotInit; \
  } while (0)

void CreateP2SPTaskCommand::Execute() { ZV_WITH_MANAGER(tm->CreateP2spTask(m_param, m_taskId)); }
void CreateCIDTaskCommand::Execute() { ZV_WITH_MANAGER(tm->CreateCIDTask(m_param, m_taskId)); }
void CreateVelmoraeTaskCommand::Execute() { ZV_WITH_MANAGER(tm->CreateVelmoraeTask(m_param, m_taskId)); }
void CreateXtTaskCommand::Execute() { ZV_WITH_MANAGER(tm->CreateXtTask(m_param, m_taskId)); }
void CreateXtVelmoramTaskCommand::Execute() { ZV_WITH_MANAGER(tm->CreateXtVelmoramTask(m_param, m_taskId)); }
void CreateShortVideoTaskCommand::Execute() { ZV_WITH_MANAGER(tm->CreateShortVideoTask(m_param, m_taskId)); }

void StopAllTaskCommand::Execute() { ZV_WITH_MANAGER(tm->StopAllTask()); }
void ReleaseTaskCommand::Execute() { ZV_WITH_MANAGER(tm->ReleaseTask(m_taskId)); }
void RemoveTaskCfgCommand::Execute() { ZV_WITH_MANAGER(tm->RemoveTaskCfg(m_taskId)); }
void RequeryIndexCommand::Execute() { ZV_WITH_MANAGER(tm->RequeryIndex(m_taskId)); }
void SwitchOriginToAllResDownloadCommand::Execute() { ZV_WITH_MANAGER(tm->SwitchOriginToAllResDownload(m_taskId)); }
void EnterPrefetchModeCommand::Execute() { ZV_WITH_MANAGER(tm->EnterPrefetchMode(m_taskId)); }
void StartTaskCommand::Execute() { ZV_WITH_MANAGER(tm->StartTask(m_taskId, m_flag)); }
void StopTaskCommand::Execute() { ZV_WITH_MANAGER(tm->StopTask(m_taskId, m_reason)); }

void AddServerResCommand::Execute() {
  ZV_WITH_MANAGER(tm->AddServerResource(m_taskId, m_subIndex, m_url, m_ref, m_cookie, m_resType, m_strategy));
}
void AddPeerResCommand::Execute() {
  TaskManager* tm = Manager();
  m_peerResult = tm ? tm->AddPeerResource(m_taskId, m_subIndex, m_peerId, m_value, m_text1, m_text2, m_ip, m_tcpPort,
                                          m_udpPort, m_value1, m_value2, m_capability, m_resType)
                    : kNotInit;
}
void AddDcdnPeerResCommand::Execute() {
  ZV_WITH_MANAGER(tm->AddBatchDcdnPeerRes(m_taskId, m_subIndex, m_value, m_peers, m_count));
}
void RemvoeSpecialResourcesCommand::Execute() {
  ZV_WITH_MANAGER(tm->RemoveSpecialResources(m_taskId, m_subIndex, m_value));
}

void GetTaskInfoCommand::Execute() { ZV_WITH_MANAGER(tm->GetTaskInfo(m_taskId, m_record)); }
void GetTaskInfoCommandEx::Execute() { ZV_WITH_MANAGER(tm->GetTaskInfoEx(m_taskId, m_record)); }
void GetTaskCheckInfoCommand::Execute() { ZV_WITH_MANAGER(tm->GetTaskCheckInfo(m_taskId, m_record)); }
void GetUrlQuickInfoCommand::Execute() { ZV_WITH_MANAGER(tm->GetUrlQuickInfo(m_taskId, m_record)); }
void GetHttpHeaderInfoCommand::Execute() { ZV_WITH_MANAGER(tm->GetHttpHeadersInfo(m_taskId, m_index, m_record)); }

void SetAllowUseResourceCommand::Execute() { ZV_WITH_MANAGER(tm->SetAllowUseResource(m_taskId, m_mask)); }
void SetTaskUidCommand::Execute() { ZV_WITH_MANAGER(tm->SetTaskUid(m_taskId, m_uid)); }
void SetOriginUserAgentCommand::Execute() { ZV_WITH_MANAGER(tm->SetOriginUserAgent(m_taskId, m_text)); }
void SetHttpHeaderPropertyCommand::Execute() { ZV_WITH_MANAGER(tm->SetHttpHeaderProperty(m_taskId, m_pair)); }
void SetReleaseLogCommand::Execute() { ZV_WITH_MANAGER(tm->SetReleaseLog(m_on != 0, m_param)); }
void IsLogTurnOnCommand::Execute() {
  bool on = true;
  ZV_WITH_MANAGER(tm->IsLogTurnOn(on));
  if (m_result == kOk)
    *m_out = on ? 1 : 0;
}
void SetFileNameCommand::Execute() { ZV_WITH_MANAGER(tm->SetFileName(m_taskId, m_name, m_length)); }
void SeDownloadTaskOriginCommand::Execute() { ZV_WITH_MANAGER(tm->SeDownloadTaskOrigin(m_taskId, m_text)); }
void SetTaskTmStateCommand::Execute() { ZV_WITH_MANAGER(tm->SetTaskTmState(m_taskId, m_subIndex, m_value)); }
void SetTaskPqStateCommand::Execute() { ZV_WITH_MANAGER(tm->SetTaskPqState(m_taskId, m_subIndex, m_value)); }
void StartDcdnCommand::Execute() { ZV_WITH_MANAGER(tm->StartDcdn(m_taskId, m_subIndex, m_value)); }
void StopDcdnCommand::Execute() { ZV_WITH_MANAGER(tm->StopDcdn(m_taskId, m_subIndex)); }

void GetXtSubTaskStatusCommand::Execute() {
  ZV_WITH_MANAGER(tm->GetXtSubTaskStatus(m_taskId, m_status, m_first, m_count));
}
void GetXtSubTaskInfoCommand::Execute() { ZV_WITH_MANAGER(tm->GetXtSubTaskInfo(m_taskId, m_fileIndex, m_detail)); }
void XtSubTaskDoSelectCommand::Execute() {
  ZV_WITH_MANAGER(m_select ? tm->XtSelectSubTask(m_taskId, m_indexes, m_count)
                           : tm->XtDeselectSubTask(m_taskId, m_indexes, m_count));
}
void AddBtTrackerNodesCommand::Execute() { ZV_WITH_MANAGER(tm->AddBtTrackerNodes(m_taskId, m_text)); }
void SetXtPriorSubTaskCommand::Execute() { ZV_WITH_MANAGER(tm->SetXtPriorSubTask(m_taskId, m_fileIndex)); }

GetLocalUrlCommand::GetLocalUrlCommand(const char* url, int32_t urlLength, char* out, int32_t outSize)
    : m_url(url), m_urlLength(urlLength), m_out(out), m_outSize(outSize) {
  std::memset(m_out, 0, static_cast<size_t>(m_outSize));
}
void GetLocalUrlCommand::Execute() {
  std::string path(m_url ? m_url : "", m_url && m_urlLength > 0 ? static_cast<size_t>(m_urlLength) : 0);
  std::string local;
  ZV_WITH_MANAGER(tm->GetLocalUrl(path, local));
  if (m_result == kOk) {
    size_t n = std::min(local.size(), static_cast<size_t>(m_outSize - 1));
    std::memcpy(m_out, local.data(), n);
  }
}

GetDonwloadRangeInfoCommand::GetDonwloadRangeInfoCommand(uint64_t taskId, int32_t index, char* out, uint32_t outSize)
    : TaskIdCommand(taskId), m_index(index), m_out(out), m_outSize(outSize) {
  if (m_out && m_outSize)
    std::memset(m_out, 0, m_outSize);
}
void GetDonwloadRangeInfoCommand::Execute() {
  std::string text;
  ZV_WITH_MANAGER(tm->GetDownloadRangeInfo(m_taskId, m_index, text));
  if (m_result != kOk)
    return;
  if (m_out == nullptr || text.size() >= m_outSize) {
    m_result = kBufferSmall;
    return;
  }
  std::memcpy(m_out, text.data(), text.size());
}

void GetSessionInfoByUrlCommand::Execute() { ZV_WITH_MANAGER(tm->GetSessionInfoByUrl(m_url, m_value1, m_value2)); }
void GetSettingValueCommand::Execute() { ZV_WITH_MANAGER(tm->GetSettingValue(m_section, m_key, m_value, m_default)); }

void SetSpeedLimitCommand::Execute() {
  SpeedLimitor* limiter = SpeedLimitor::GetInstance();
  if (limiter == nullptr) {
    m_result = kNotInit;
    return;
  }
  m_result = limiter->SetSpeedLimit(m_download, m_upload);
  if (m_result == kOk && m_download >= 0) {
    if (TaskManager* tm = Manager())
      tm->RecordLimitSpeed();
  }
}
void GetMaxDownloadSpeedCommand::Execute() {
  SpeedLimitor* limiter = SpeedLimitor::GetInstance();
  int64_t speed = limiter ? limiter->GetMaxDownloadSpeed() : -1;
  if (speed == -1) {
    *m_out = 0;
    m_result = kNoMaxSpeed;
    return;
  }
  *m_out = speed;
  m_result = kOk;
}

void StatExternalInfoCommand::Execute() {
  ZV_WITH_MANAGER(tm->StatExternalInfo(m_taskId, m_subIndex, m_key, m_value));
}
void StatExternalInfoU64Command::Execute() {
  ZV_WITH_MANAGER(tm->StatExternalInfoU64(m_taskId, m_subIndex, m_key, m_value, m_kind));
}
void StopPureUploadCommand::Execute() {
  CidStoreDBManager* store = CidStoreDBManager::GetInstance();
  m_result = store ? store->StopPureUpload(m_path, m_size) : kNotInit;
}

void NotifyNetWorkChangedCommand::Execute() {
  GlobalInfo& info = get_global_info();
  int32_t current = info.GetNetWorkType();
  TaskManager* tm = Manager();
  if (m_type != current && current != GlobalInfo::kNetWorkTypeDefault && m_type != 0 && tm &&
      tm->GetTaskCount() > 0)
    PtlNewNatCheck_start();
  info.SetNetWorkType(m_type);
  TaskStat().SetCurrentNetWorkType(m_type);
  zvuagc_notify_network_type(m_type);
}
void NotifyNetWorkCarrierChangedCommand::Execute() {
  get_global_info().SetNetWorkCarrier(m_carrier);
  zvuagc_notify_network_carrier(m_carrier);
}
void NotifyWifiBSSIDChangedCommand::Execute() {
  get_global_info().SetWifiBssid(m_bssid);
  zvuagc_notify_wifi_bssid(m_bssid.c_str());
}

EngineTextCommand::~EngineTextCommand() { wyr_free(m_text); }
bool EngineTextCommand::Init() {
  if (m_source == nullptr)
    return false;
  m_text = wyr_strndup(m_source, m_length);
  return m_text != nullptr;
}
void SetUserIdCommand::Execute() { get_global_info().SetUserId(m_text, m_length); }
void SetMacCommand::Execute() { get_global_info().SetMac(m_text, m_length); }
void SetImeiCommand::Execute() { get_global_info().SetImei(m_text, m_length); }
void SetUlmoVersionCommand::Execute() { get_global_info().SetUlmoVersion(m_text, m_length); }
void SetStatReportSwitchCommand::Execute() {
  get_global_info().SetStatReportSwitch(m_on);
  TaskStat().SetReportSwitch(m_on);
}
void SetLocalPropertyCommand::Execute() {
  get_global_info().SetLocalProperty(m_key, m_value);
  TaskStat().ReportLocalProperty(m_key, m_value);
}

void InsertDHTNodeCommand::Execute() {
  DHTManager* dht = DHTManager::GetInstance();
  if (dht == nullptr)
    return;
  in_addr addr{};
  if (inet_pton(AF_INET, m_address.c_str(), &addr) != 1)
    return;  // not a dotted IPv4 address: nothing to insert
  tagWYR_SOCKADDR node{};
  node.family = WYR_AF_INET;
  node.port = htons(m_port);
  node.addr.v4 = addr.s_addr;
  dht->InsertDHTNode(reinterpret_cast<const uint8_t*>(m_nodeId.data()), node);
}

}  // namespace zvdownloadlib
