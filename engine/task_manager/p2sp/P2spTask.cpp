// The single-file task's life cycle: construction, set-up of its collaborators, start,
// the periodic tick and the two waits, the stop and the finish. Download thread.
#include "engine/task_manager/p2sp/P2spTask.h"

#include <algorithm>
#include <cctype>

#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/data_manager/manager/SpecailLogicManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/http/HttpFileNameAdvice.h"
#include "engine/http_sources/http/http_content_type.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/ptl/P2pUploadPipe.h"
#include "engine/res_query/dcdn/DcdnManger.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"
#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"
#include "engine/res_query/query_cmds/ProtocolReportTracker.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/identity/NetworkAliveMonitor.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/Uri.h"
#include "runtime/types/wyr_util.h"
#include "runtime/types/url.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"
#include "stat/TaskStatModule.h"

namespace {

// A text as a header line: its line ends go, so it can neither end the head early nor
// leave a stray break in it.
std::string StripLineEnds(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

}  // namespace

P2spTask::P2spTask(_ZV_TASK_TYPE type) : Task(type) {
  m_highCheckInterval = task_setting::UInt64("high_source", "high_source_check_timerinterval_timeout", 10000);
  m_highSpeedupTime = task_setting::UInt64("high_source", "high_source_speedup_timeout", 100000);
  if (m_highSpeedupTime < m_highCheckInterval)
    m_highSpeedupTime = 100000;
}

P2spTask::~P2spTask() {
  CancelAllTimers();
  m_indexInfo.StopQuery();
  m_indexInfo.SetEvent(nullptr);
  if (m_specialLogic) {
    DetachEvents(m_specialLogic.get());
    m_specialLogic.reset();
  }
  FreeHubCommands();
  m_networkAlive.reset();
  UnInitManager();
}

void P2spTask::SetUrl(const std::string& url) {
  m_url = url;
  if (m_firstUrl.empty())
    m_firstUrl = url;
}

void P2spTask::AttachEvents(IP2spTaskEvents* events) {
  if (events)
    m_events.push_back(events);
}

void P2spTask::DetachEvents(IP2spTaskEvents* events) {
  auto it = std::find(m_events.begin(), m_events.end(), events);
  if (it != m_events.end())
    m_events.erase(it);
}

std::string P2spTask::FullPath() const {
  if (m_path.empty() || m_path.back() == '/')
    return m_path + m_fileName;
  return m_path + "/" + m_fileName;
}

int32_t P2spTask::InitManager() {
  m_indexInfo.SetTaskCreateMode(static_cast<int32_t>(m_createMode));
  m_indexInfo.SetTaskType(m_taskType);
  m_indexInfo.SetTaskId(m_taskId);
  int32_t rc = 0;
  if (m_taskType == ZV_TASK_TYPE_SHORT_VIDEO) {
    Uri uri;
    if (!Uri::ParseUrl(m_url, uri)) {
      rc = ZV_ERR_INVALID_PARAM;
    } else {
      std::string name = m_fileName;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string host =
          task_setting::String(kShortVideoIndexHostSection, kShortVideoIndexHostKey, kShortVideoIndexHostDefault);
      m_indexInfo.SetTaskUrl("http://" + host + "/" + name + "?cdn=" + uri.host, "");
    }
  } else {
    m_indexInfo.SetTaskUrl(m_url, "");
  }
  m_indexInfo.SetReportId(m_reportId);
  m_indexInfo.SetEvent(this);
  CreateDataManager();
  m_dispatcher = std::make_unique<P2spDownloadDispatcher>(*m_dataManager, this, &m_indexInfo, m_taskId, m_reportId,
                                                          std::make_unique<ResourceManager>(m_taskId), *m_clock);
  m_builder = std::make_unique<ResourceBuilder>(this, this, m_dispatcher.get());
  m_uninited = false;
  return rc == 0 ? 0 : rc;
}

void P2spTask::CreateDataManager() {
  m_dataManager =
      std::make_unique<P2spDataManager>(this, m_taskId, static_cast<int32_t>(m_reportId), m_dataManagerFlag != 0,
                                        &m_indexInfo);
  m_dataManager->SetFileNameAdviceTools(HttpFileNameAdviceTools());
  m_dataManager->Init();
}

int32_t P2spTask::UnInitManager() {
  if (m_uninited)
    return 0;
  m_uninited = true;
  m_builder.reset();
  m_dispatcher.reset();
  if (m_dataManager) {
    m_dataManager->Uninit();
    m_dataManager.reset();
  }
  return 0;
}

int32_t P2spTask::LoadCfg() {
  if (!m_dataManager)
    return ZV_ERR_TASK_NOT_STARTED;
  return m_dataManager->LoadCfg(m_taskType != ZV_TASK_TYPE_SHORT_VIDEO);
}

int32_t P2spTask::StartTask() {
  switch (m_status) {
    case ZV_TASK_STATUS_DOWNLOADING:
      return ZV_ERR_TASK_RUNNING;
    case ZV_TASK_STATUS_SUCCESS:
    case ZV_TASK_STATUS_FAILURE:
      return ZV_ERR_TASK_FINISHED;
    case ZV_TASK_STATUS_STOP:
      return ZV_ERR_TASK_STOPPED;
    default:
      break;
  }
  if (!m_dataManager || !m_dispatcher)
    return ZV_ERR_TASK_NOT_STARTED;
  HandleControlInfo();
  m_firstPlay = true;
  m_startTime = NowMs();
  m_networkAlive = std::make_unique<NetworkAliveMonitor>();
  NotifyPreTaskStart();

  m_status = ZV_TASK_STATUS_DOWNLOADING;
  if (TaskCrucialInfo* crucial = TaskCrucialInfo::GetInstance())
    crucial->StartTask(m_reportId);
  zvdownloadlib::TaskStat().StartTask(static_cast<int32_t>(m_reportId), m_appSeqId,
                                      CreateModeName(m_createMode, IsPrefetch()), url::RemoveUserInfo(m_url),
                                      url::RemoveUserInfo(m_refUrl), m_fileName);
  InitTaskStatData();

  m_urlQuickInfo.m_state = TaskUrlQuickInfo::kCollecting;
  m_urlQuickInfo.m_sizeKnown = 0;
  m_urlQuickInfo.m_score = 0;
  m_dataManager->SetUrlQuickInfo(&m_urlQuickInfo);
  m_dispatcher->SetExternalStorage(false);
  StatValue("IsExternalSdCard", 0);
  m_dispatcher->SetContinueTask(m_createMode == ZV_CREATE_TASK_MODE_CONTINUE);

  bool originBuilt = false;
  if (!m_url.empty() && (m_allowedResourceMask & 1) && (m_controlMask & 1)) {
    IResource* origin =
        m_builder->BuildServerResource(m_url, m_refUrl, m_cookie, m_user, m_password, m_userAgent, m_headers);
    if (origin) {
      origin->m_oddResponseBudget = 5;
      origin->m_originRecord = &m_originRecord;
      if (InsertSource(origin, RCF_ORIGIN, -1)) {
        originBuilt = true;
        m_specialLogic = std::make_unique<SpecailLogicManager>(origin, m_dataManager.get(), m_reportId);
        m_specialLogic->SetCidListener(&m_indexInfo);
        AttachEvents(m_specialLogic.get());
      }
    }
  }
  if (!originBuilt)
    m_networkAlive->HandleConnSet(NetworkAliveMonitor::kKindOrigin, false);

  m_dataManager->SetFileName(FullPath());
  m_dataManager->SetOrginalUrl(m_url);

  if (m_createMode == ZV_CREATE_TASK_MODE_CONTINUE) {
    m_dispatcher->SetStrategyType(m_strategyCode);
    m_urlQuickInfo.m_state = TaskUrlQuickInfo::kNotCollecting;
    LoadCfg();
    RangeQueue written;
    m_dataManager->GetWritedRangeQueue(written);
    StatValue("StartFileSize", written.AllRangeLength());
    return ZV_SUCCESS;
  }
  m_dispatcher->SetStrategyType(IsPrefetch() ? DOWNLOAD_STRATEGY_PREFETCH : m_strategyCode);
  StartTimer(kOriginHeadWaitMs, P2SP_TIMER_ORIGIN_HEAD, m_originHeadTimer);
  m_loadCfgTime = NowMs();
  StartTimerAndDispatcher();
  if (!IsOnlyUseOrigin()) {
    uint64_t size = 0;
    if (m_indexInfo.FileSize(size))
      m_dataManager->SetTaskSize(size);
    m_indexInfo.TryDoIndexQuery();
  }
  NotifyTaskStarted();
  return ZV_SUCCESS;
}

void P2spTask::NotifyLoadCfg(int result, bool reset) {
  if (!IsDownloading())
    return;
  m_loadCfgTime = NowMs();
  StatValue("LoadConfigFail", static_cast<uint64_t>(static_cast<int64_t>(result)));
  if (result == 0 || reset) {
    m_dataManager->NotifyLoadCfgSucc();
    PeriodGetDownloadingInfo();
  } else {
    m_dataManager->ResetFileInfo();
    if (result == P2SP_ERR_CONFIG_OPEN) {
      // The data file cannot be opened: waiting would leave the task downloading for
      // ever with nothing to write into.
      FinishTask(P2SP_ERR_CONFIG_OPEN, std::string());
      return;
    }
  }
  StartTimerAndDispatcher();
  if (!IsOnlyUseOrigin())
    m_indexInfo.TryDoIndexQuery();
  NotifyTaskStarted();
}

void P2spTask::StartTimerAndDispatcher() {
  m_dispatcher->StartDispatcher(kDispatcherPeriodMs);
  m_dispatcher->DoDispatch(false);
  if (!m_noTick)
    StartTimer(kTickMs, P2SP_TIMER_TICK, m_tickTimer);
}

// ---- Timers ----

void P2spTask::StartTimer(uint32_t period_ms, uint32_t tag, uint64_t& id) {
  CancelTimer(id);
  zvTimer* timer = zv_get_thread_timer();
  if (!timer)
    return;
  uint64_t out = 0;
  if (timer->start_timer(&P2spTask::HandleTimeOut, this, reinterpret_cast<void*>(static_cast<uintptr_t>(tag)),
                         period_ms, &out) == 0)
    id = out;
}

void P2spTask::CancelTimer(uint64_t& id) {
  if (id == 0)
    return;
  if (zvTimer* timer = zv_get_thread_timer())
    timer->CancelTimer(id);
  id = 0;
}

void P2spTask::CancelAllTimers() {
  CancelTimer(m_kindTimer);
  CancelTimer(m_tickTimer);
  CancelTimer(m_originHeadTimer);
  CancelTimer(m_fileNameTimer);
  CancelTimer(m_serverRetryTimer);
  CancelTimer(m_highCheckTimer);
}

uint64_t P2spTask::TimerId(P2spTaskTimerTag tag) const {
  switch (tag) {
    case P2SP_TIMER_KIND:
      return m_kindTimer;
    case P2SP_TIMER_TICK:
      return m_tickTimer;
    case P2SP_TIMER_SERVER_RETRY:
      return m_serverRetryTimer;
    case P2SP_TIMER_HIGH_CHECK:
      return m_highCheckTimer;
    case P2SP_TIMER_ORIGIN_HEAD:
      return m_originHeadTimer;
    case P2SP_TIMER_FILE_NAME:
      return m_fileNameTimer;
  }
  return 0;
}

void P2spTask::HandleTimeOut(void* task, void* tag) {
  static_cast<P2spTask*>(task)->HandleTimeOut(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tag)));
}

void P2spTask::HandleTimeOut(uint32_t tag) {
  switch (tag) {
    case P2SP_TIMER_TICK:
      m_tickTimer = 0;
      break;
    case P2SP_TIMER_SERVER_RETRY:
      m_serverRetryTimer = 0;
      break;
    case P2SP_TIMER_HIGH_CHECK:
      m_highCheckTimer = 0;
      break;
    case P2SP_TIMER_ORIGIN_HEAD:
      m_originHeadTimer = 0;
      break;
    case P2SP_TIMER_FILE_NAME:
      m_fileNameTimer = 0;
      break;
    default:
      m_kindTimer = 0;
      break;
  }
  // A timer that fired in the same poll as the finish or the stop does nothing.
  if (!IsDownloading())
    return;
  switch (tag) {
    case P2SP_TIMER_TICK:
      Tick();
      break;
    case P2SP_TIMER_SERVER_RETRY:
      TryQueryServerResource();
      break;
    case P2SP_TIMER_HIGH_CHECK:
      HighSourceCheck();
      break;
    case P2SP_TIMER_ORIGIN_HEAD:
      OriginHeadWait();
      break;
    case P2SP_TIMER_FILE_NAME:
      if (m_fileName.empty())
        FinishTask(ZV_ERR_NO_FILE_NAME, std::string());
      break;
    default:
      break;
  }
}

void P2spTask::Tick() {
  PeriodGetDownloadingInfo();
  if (!IsDownloading())
    return;
  StartTimer(kTickMs, P2SP_TIMER_TICK, m_tickTimer);
  if (m_taskType == ZV_TASK_TYPE_TORRENT_FETCH || m_urlQuickInfo.m_state != TaskUrlQuickInfo::kCollecting)
    return;
  const uint64_t since = NowMs() - m_loadCfgTime;
  if (since <= 5000)
    return;
  TaskUrlQuickInfo& q = m_urlQuickInfo;
  if (q.m_score > 10) {
    q.m_state = TaskUrlQuickInfo::kReady;
    if (q.m_contentType.empty())
      q.m_contentType = http_content_type::get_content_type_by_name(q.m_name);
    return;
  }
  if (q.m_score == 10 && q.m_sizeKnown) {
    std::string type = q.m_contentType.empty() ? http_content_type::get_content_type_by_name(q.m_name)
                                               : q.m_contentType;
    if (!type.empty() && type.find("text/") == std::string::npos) {
      q.m_state = TaskUrlQuickInfo::kReady;
      q.m_contentType = type;
      return;
    }
  }
  if (since > 10000)
    q.m_state = TaskUrlQuickInfo::kGivenUp;
}

void P2spTask::PeriodGetDownloadingInfo() {
  const int32_t state = m_indexInfo.GetIndexQueryState();
  if (state != 0)
    m_indexQueryState = state;
  if (!m_dataManager)
    return;
  m_dataManager->GetDownloadDataInfo(m_fileSize, m_recvBytes, m_writeBytes, m_downloadSpeed);
  if (m_fileName.empty() && IsDownloading() && m_errorCode == 0 && m_fileNameTimer == 0 && m_originRecord.state > 1)
    StartTimer(kFileNameWaitMs, P2SP_TIMER_FILE_NAME, m_fileNameTimer);
  if (m_pendingOriginSize != 0 && NowMs() - m_loadCfgTime > 8000) {
    m_dataManager->SetTaskSize(m_pendingOriginSize);
    m_pendingOriginSize = 0;
  }
  if (m_networkAlive)
    m_networkAlive->NoticeTaskSpeed(m_downloadSpeed);
  if (m_indexInfo.IsComplete() && !IsOnlyUseOrigin() && IsDownloading()) {
    const uint64_t now = NowMs();
    TryQueryTracker(now);
    TryQueryP2pRes(now);
  }
  CheckDeadOrigin();
}

void P2spTask::OriginHeadWait() {
  if (m_originRecord.state != 0 || !m_dispatcher)
    return;
  IResource* origin = m_dispatcher->getOriginRes(false);
  if (!origin)
    return;
  if (m_indexInfo.IsComplete() && !m_indexInfo.IsOriginOnly()) {
    std::string head;
    make_http_respone(head, m_indexInfo.GetFileSize());
    m_originRecord.heads.push_back(head);
    m_originRecord.state = 2;
    return;
  }
  m_originRecord.state = 3;
  const std::string text = StripLineEnds(m_indexInfo.GetQueryFailDetailSpDesc());
  if (origin->m_curState == RES_STATE_4XX_5XX) {
    if (m_originRecord.heads.empty())
      return;
    std::string& last = m_originRecord.heads.back();
    size_t end = last.find("\r\n\r\n");
    if (end != std::string::npos)
      last.replace(end, 4, "\r\n" + text + "\r\n\r\n");
    return;
  }
  int32_t state = origin->m_curState;
  if (state < 0 || state > 5)
    state = 0;
  // The text is one header line: it gets its own line end, and the head its blank
  // line, also without a text.
  const std::string line = IResource::s_curStateToHttpLine[state];
  std::string head;
  make_error_http_header(head, line, text.empty() ? std::string() : text + "\r\n");
  if (head.empty())
    head = line + "\r\n\r\n";
  m_originRecord.heads.push_back(head);
}

// ---- Stop and finish ----

int32_t P2spTask::StopTask(uint32_t reason) {
  if (m_status == ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_NOT_STARTED;
  if (m_status == ZV_TASK_STATUS_STOP)
    return ZV_ERR_TASK_STOPPED;
  NotifyPreTaskStop();
  ReportUrlChg2WhenStop();
  ReportRcQualityWhenStop();
  m_indexInfo.StopQuery();
  InnerStop();
  if (!IsTaskFinished())
    DoStatBSSID();
  DoStatOnStop(reason);
  if (m_networkAlive) {
    m_networkAlive->DoReport(static_cast<int32_t>(m_reportId));
    m_networkAlive.reset();
  }
  if (m_specialLogic) {
    DetachEvents(m_specialLogic.get());
    m_specialLogic.reset();
  }
  FreeHubCommands();
  CancelAllTimers();
  zvdownloadlib::TaskStat().StopTask(static_cast<int32_t>(m_reportId));
  if (TaskCrucialInfo* crucial = TaskCrucialInfo::GetInstance())
    crucial->StopTask(m_reportId);
  P2pStat().ReportP2pStatTask(m_reportId);
  DnsStat().ReportDnsStatTask(m_reportId);
  NotifyTaskStopped();
  m_status = ZV_TASK_STATUS_STOP;
  return ZV_SUCCESS;
}

void P2spTask::InnerStop() {
  if (m_dispatcher)
    m_dispatcher->StopDispatcher();
  // The pipes leave the set themselves (on a later loop turn); the statistics of the
  // stop read it first.
  for (const auto& [pipe, id] : m_uploadPipes)
    pipe->Close();
  m_uploadPipeInfo.clear();
  if (m_dataManager)
    m_dataManager->Stop();
}

void P2spTask::FreeHubCommands() {
  delete m_queryServerRes;
  m_queryServerRes = nullptr;
  delete m_queryP2pRes;
  m_queryP2pRes = nullptr;
  m_peerQueryOutstanding = false;
  delete m_queryTracker;
  m_queryTracker = nullptr;
  m_trackerQueryOutstanding = false;
  delete m_reportTracker;
  m_reportTracker = nullptr;
  delete m_queryCdn;
  m_queryCdn = nullptr;
  if (DPhubManager* dphub = DPhubManager::GetInstance())
    dphub->CancelDphubQuery(this);
  m_dcdn.reset();
}

void P2spTask::FinishTask(int32_t error, const std::string& message) {
  // Only a downloading task finishes: a late answer of the data file (after a stop, or
  // after an earlier finish) must neither turn the task over nor store it twice.
  if (!IsDownloading())
    return;
  m_errorCode = error;
  m_status = error != 0 ? ZV_TASK_STATUS_FAILURE : ZV_TASK_STATUS_SUCCESS;
  if (error != 0 && !message.empty())
    StatText("SystemErrInfo", message);
  DoStatBSSID();
  PeriodGetDownloadingInfo();
  CancelAllTimers();
  if (error != 0)
    NotifyPreTaskFail();
  else
    NotifyPreTaskSuccess();
  StatValue("ErrorCode", static_cast<uint64_t>(static_cast<int64_t>(error)));
  StatText("Status", GetTaskStatusName(static_cast<uint32_t>(m_status)));
  // No completion time yet (the file completed between two polls): 0, not the clock.
  const uint64_t now = NowMs();
  StatValue("TaskFinishTime", m_completionTime != 0 && now > m_completionTime ? (now - m_completionTime) / 1000 : 0);
  if (m_triedAnti)
    StatValue(error != 0 ? "AntiTaskFail" : "AntiTaskSuccess", 1);
  m_indexInfo.StopQuery();
  InnerStop();
  if (error != 0) {
    NotifyTaskFailed();
    wyr_host_task_ended(GetTaskId());
    return;
  }
  if (!m_url.empty() && m_dispatcher && m_dispatcher->GetRecvBytes() != 0)
    ReportSHubAfterDownload();
  ReportCollectorAfterDownload();
  NotifyTaskSuccessed();
  if (m_dataManager) {
    uint64_t size = 0;
    std::string cid, gcid, path;
    m_dataManager->GetTaskLocalFileInfo(size, cid, gcid, path);
    if (CidStoreDBManager* store = CidStoreDBManager::GetInstance())
      store->AddRes(size, cid, gcid, path, 0);
  }
  // Last: the host's look at the task (queued behind this turn) sees it ended.
  wyr_host_task_ended(GetTaskId());
}

int32_t P2spTask::RemoveTaskCfg() {
  if (m_status != ZV_TASK_STATUS_STOP)
    return ZV_ERR_TASK_NOT_STOPPED;
  if (m_path.empty())
    return ZV_SUCCESS;
  if (!m_fileName.empty()) {
    const std::string cfg = FullPath() + ".cfg";
    if (wyr_file_exist(cfg.c_str()))
      wyr_delete_file(cfg.c_str());
  }
  return ZV_SUCCESS;
}

// ---- Small operations ----

int32_t P2spTask::OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) {
  m_dataManager->ComiteWriteOperator(source, buffer, position, length);
  return 0;
}

int32_t P2spTask::SetFileNameLater(const char* name, uint32_t length) {
  if (!name || length == 0)
    return ZV_ERR_INVALID_PARAM;
  // The name goes through the task's own checks; the data manager gets the checked
  // path and name, never the caller's raw text.
  int32_t rc = SetFileName(std::string(name, length));
  if (rc != ZV_SUCCESS)
    return rc;
  if (m_prefetch && m_dispatcher)
    m_dispatcher->SetStrategyType(m_strategyCode);
  if (m_dataManager) {
    m_dataManager->SetFileName(FullPath());
    m_dataManager->OpenFile();
  }
  return ZV_SUCCESS;
}

void P2spTask::SetDownloadTaskOrigin(const std::string& origin) {
  m_origin = origin;
  if (IsDownloading())
    StatText("TaskOrigin", origin);
}

int32_t P2spTask::DoSessionDownload(ISessionListener* session) {
  if (!IsDownloading() || !m_dataManager)
    return -1;
  if (m_firstPlay) {
    StatValue("FirstDoPlayPeriod", NowMs() - m_startTime);
    m_firstPlay = false;
  }
  int32_t rc = m_dataManager->DoSessionDownload(session);
  m_dispatcher->ForceDispatcher(true);
  return rc;
}

int32_t P2spTask::OnSessionUninit(ISessionListener* session) {
  return m_dataManager ? m_dataManager->OnSessionUninit(session) : 0;
}

int32_t P2spTask::GetDataWithRange(GetDataListener* listener, const range& r, char** buffer) {
  if (!m_dataManager) {
    *buffer = nullptr;
    return 0;
  }
  return m_dataManager->GetDataWithRange(listener, r, buffer) ? 1 : 0;
}

void P2spTask::CancelReadFileDataMsg(GetDataListener* listener) {
  if (m_dataManager)
    m_dataManager->CancelReadFileDataMsg(listener);
}

int32_t P2spTask::GetCheckedRangeQueue(RangeQueue& ranges) const {
  if (m_dataManager)
    m_dataManager->GetCheckedRangeQueue(ranges);
  return ZV_SUCCESS;
}

int32_t P2spTask::GetInfoForVodTask(RangeQueue& received, RangeQueue& checked, int64_t& size) const {
  if (!m_dataManager)
    return ZV_SUCCESS;
  long long tail = 0;
  m_dataManager->GetInfoForVodTask(received, checked, tail);
  size = tail;
  return ZV_SUCCESS;
}

std::string P2spTask::GetSuffixName() { return m_dataManager ? m_dataManager->GetSuffixName() : std::string(); }

// ---- Observers ----

void P2spTask::NotifyPreTaskStart() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events))
    e->OnPreTaskStart(static_cast<_ZV_CREATE_TASK_MODE>(m_createMode), m_url);
}
void P2spTask::NotifyTaskStarted() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events))
    e->OnTaskStarted(static_cast<_ZV_CREATE_TASK_MODE>(m_createMode));
}
void P2spTask::NotifyPreTaskStop() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnPreTaskStop();
}
void P2spTask::NotifyTaskStopped() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnTaskStopped();
}
void P2spTask::NotifyPreTaskSuccess() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnPreTaskSuccess();
}
void P2spTask::NotifyTaskSuccessed() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnTaskSuccess();
}
void P2spTask::NotifyPreTaskFail() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnPreTaskFail();
}
void P2spTask::NotifyTaskFailed() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnTaskFailed();
}
void P2spTask::NotifyOriginGetFileSize(uint64_t size, bool flag) {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnOriginGetFileSize(size, flag);
}
void P2spTask::NotifyQueryIndexFail(QueryIndexFailReason reason) {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnQueryIndexFail(reason);
}
void P2spTask::NotifyBeginQueryMirrorResource() {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnBeginQueryMirrorResource();
}
void P2spTask::NotfiyQueryMirrorResourceFail(int code) {
  for (IP2spTaskEvents* e : std::vector<IP2spTaskEvents*>(m_events)) e->OnQueryMirrorResourceFail(code);
}

// ---- Statistics helpers ----

void P2spTask::StatValue(const char* key, uint64_t value, int32_t add) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), key, value, add);
}

void P2spTask::StatText(const char* key, const std::string& text) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), key, text);
}
