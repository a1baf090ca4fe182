/*
 * Runs a download that is named by an ed2k link and has no origin URL. StartTask parses the link
 * into m_linkInfo and, for a new task, asks the ed2k hub; a continued task asks from
 * NotifyLoadCfg, once its config record has been compared with the link's size. The reply arrives
 * in OnQuerySuccess or OnQueryFailed, which either go on with the index information or finish the
 * task with an error. At most one hub query exists at a time, in m_hubQuery, and replies to other
 * commands are passed on to P2spTask.
 */
#include "engine/task_manager/kinds/VelmoraeTask.h"

#include <cstring>
#include <vector>

#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/http/http_content_type.h"
#include "engine/res_query/query_cmds/ProtocolQueryVelmoraeInfo.h"
#include "engine/task_manager/TaskErrors.h"
#include "runtime/types/LinkWords.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr size_t kIdBytes = 20;

}  // namespace

VelmoraeTask::VelmoraeTask() : P2spTask(ZV_TASK_TYPE_ED2K) {
  // The destructor releases this record even when no link was parsed, so the pointers must be null
  // and the list initialised from the start.
  std::memset(&m_linkInfo, 0, sizeof(m_linkInfo));
  list_init(&m_linkInfo._peer_addrs);
}

VelmoraeTask::~VelmoraeTask() {
  DestroyHubQuery();
  velmorae_release_link_info(&m_linkInfo);
}

void VelmoraeTask::SetLink(const std::string& link) { m_link = link; }

bool VelmoraeTask::IsUriSchemaSupport(const std::string& url) { return velmorae_is_link_uri(url); }

// Puts the ed2k word between the two parts: "Query" and "HubCount" give "Query", the word, then
// "HubCount".
std::string VelmoraeTask::StatKey(const char* before, const char* after) const {
  return std::string(before) + link_words::kEd2kWord + after;
}

void VelmoraeTask::DestroyHubQuery() {
  delete m_hubQuery;
  m_hubQuery = nullptr;
}

int32_t VelmoraeTask::StartTask() {
  switch (m_status) {
    case ZV_TASK_STATUS_DOWNLOADING:
    case ZV_TASK_STATUS_SUCCESS:
    case ZV_TASK_STATUS_FAILURE:
      return ZV_ERR_TASK_RUNNING;
    case ZV_TASK_STATUS_STOP:
      return ZV_ERR_TASK_STOPPED;
    default:
      break;
  }
  // A longer link is refused rather than cut and parsed as another link.
  if (m_link.size() > kMaxLinkLength)
    return ZV_ERR_INVALID_PARAM;
  // The parser writes into its input, so it gets a terminated copy; m_link itself is still needed
  // for the hub query and the statistics.
  std::vector<char> work(m_link.begin(), m_link.end());
  work.push_back('\0');
  // The parser zeroes the record without freeing it, so what an earlier parse allocated has to go
  // first.
  velmorae_release_link_info(&m_linkInfo);
  m_linkParsed = false;
  if (velmorae_extract_link(work.data(), &m_linkInfo) != 0)
    return ZV_ERR_INVALID_PARAM;
  m_linkParsed = true;
  // Without an origin there is no URL to name the file; the link's size is the task's.
  int32_t rc = P2spTask::StartTask();
  StatValue("FileSize", m_linkInfo._file_size);
  if (rc != ZV_SUCCESS)
    return rc;
  if (m_createMode == ZV_CREATE_TASK_MODE_CONTINUE)
    return ZV_SUCCESS;  // the hub is asked once the config record has loaded
  // A new task loads no record; a continued one sets this time in NotifyLoadCfg.
  m_loadCfgTime = NowMs();
  if (IsOnlyUseOrigin())
    return ZV_SUCCESS;
  DoQueryVelmoraeHub();
  return ZV_SUCCESS;
}

int32_t VelmoraeTask::DoQueryVelmoraeHub() {
  if (m_hubQuery == nullptr) {
    m_hubQuery = new ProtocolQueryVelmoraeInfo(this);
    m_hubQuery->SetReportID(m_reportId);
  }
  StatValue(StatKey("IsQuery", "Hub").c_str(), 1);
  // The hash is raw bytes and may contain zeros, hence the explicit length of 16.
  const std::string hash(reinterpret_cast<const char*>(m_linkInfo._ed2k_hash), sizeof(m_linkInfo._ed2k_hash));
  const int32_t rc = m_hubQuery->QueryResInfo(hash, m_linkInfo._file_size, m_link);
  if (rc == 0)
    StatValue(StatKey("Query", "HubCount").c_str(), 1, 1);
  // Set whatever the send returned; the counter above counts successful sends alone.
  m_indexQueryState = 1;
  return rc;
}

int32_t VelmoraeTask::StopTask(uint32_t reason) {
  DestroyHubQuery();
  return P2spTask::StopTask(reason);
}

void VelmoraeTask::FinishTask(int32_t error, const std::string& message) {
  P2spTask::FinishTask(error, message);
  // The base class may leave the task downloading, and the query must then live on.
  if (!IsDownloading())
    DestroyHubQuery();
}

void VelmoraeTask::NotifyLoadCfg(int result, bool reset) {
  if (!IsDownloading())
    return;
  uint64_t size = 0;
  // A record of 500 bytes under a link of 700 is dropped; an absent or zero size proves nothing
  // and passes.
  if (result == 0 && m_indexInfo.FileSize(size) && size != 0 && size != m_linkInfo._file_size) {
    // The record is of another file than the link names: start afresh.
    m_indexInfo.Reset();
    if (m_dataManager)
      m_dataManager->ResetFileInfo();
    result = 111124;
  }
  P2spTask::NotifyLoadCfg(result, reset);
  // The base handler can end the task, so the status is read again before the hub is asked.
  if (!IsDownloading())
    return;
  m_loadCfgTime = NowMs();
  DoQueryVelmoraeHub();
}

void VelmoraeTask::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) {
  if (command == nullptr || command != m_hubQuery) {
    P2spTask::OnQuerySuccess(command, response);
    return;
  }
  // Deletes command as well, since both pointers are the same object: it must not be used below.
  DestroyHubQuery();
  if (!IsDownloading())
    return;
  auto* answer = dynamic_cast<QueryVelmoraeInfoResponse*>(response);
  if (answer == nullptr) {
    FinishTask(VELMORAE_ERR_NO_IDENTITY, std::string());
    return;
  }
  if (!SetDownloadStrategy(answer->strategy, answer->errcode) || !IsDownloading())
    return;
  const bool identity = answer->found != 0 && answer->cid.size() == kIdBytes;
  // Without an identity the task can still go on if the index already holds something, for example
  // from the config record.
  if (!identity && m_indexInfo.GetIndexQueryState() == 0) {
    FinishTask(VELMORAE_ERR_NO_IDENTITY, std::string());
    return;
  }
  StatValue(StatKey("Query", "HubSuccTime").c_str(), zvdownloadlib::TaskStat().GetTaskEnduranceTime(
                                                         static_cast<int32_t>(m_reportId)));
  // Only a whole identity replaces what the index holds (an identity loaded from the
  // config record is kept otherwise).
  if (identity && answer->gcid.size() == kIdBytes)
    SetIndexDirect(answer->cid, answer->gcid, std::string(), true, m_linkInfo._file_size, answer->indexValue);
  m_indexInfo.TryDoIndexQuery();
}

void VelmoraeTask::OnQueryFailed(IHubProtocol* command, int32_t code) {
  if (command == nullptr || command != m_hubQuery) {
    P2spTask::OnQueryFailed(command, code);
    return;
  }
  DestroyHubQuery();
  if (!IsDownloading())
    return;
  StatValue(StatKey("Query", "HubError").c_str(), 1);
  // A failed query ends the task just when there is no index information to fall back on.
  if (m_indexInfo.GetIndexQueryState() == 0)
    FinishTask(VELMORAE_ERR_HUB_FAILED, std::string());
}

int32_t VelmoraeTask::GetUrlQuickInfo(std::string& name, std::string& content_type, int64_t& size) {
  // 0 means nothing is known yet; 2 means name, type and size come from the link.
  if (!IsDownloading() || !m_linkParsed)
    return 0;
  name = m_linkInfo._file_name;
  size = static_cast<int64_t>(m_linkInfo._file_size);
  content_type = http_content_type::get_content_type_by_name(name);
  return 2;
}

void VelmoraeTask::InitTaskStatData() {
  StatText(StatKey("ProtocolQuery", "InfoHost").c_str(), std::string());
  for (const char* key : {"IsQuery|Hub", "Query|HubSuccTime", "Query|HubError", "Query|HubCount"}) {
    const std::string k(key);
    // The bar marks where StatKey inserts the ed2k word; these four entries start at 0.
    const size_t bar = k.find('|');
    StatValue(StatKey(k.substr(0, bar).c_str(), k.substr(bar + 1).c_str()).c_str(), 0);
  }
  P2spTask::InitTaskStatData();
  StatText("Url", m_link);
}
