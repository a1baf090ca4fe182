#include "engine/data_manager/cid_store/CidStoreDBManager.h"

#include <cstring>
#include <functional>

#include "engine/data_manager/cid_store/CidStoreTransfer.h"
#include "engine/data_manager/cid_store/LocalFileVerifier.h"
#include "engine/data_manager/cid_store/cid_store_fs_jobs.h"
#include "engine/ptl/P2pTransferLayerNew.h"
#include "engine/ptl/UploadManager.h"
#include "engine/res_query/local_res/ProtocolDeleteRC.h"
#include "engine/res_query/local_res/ProtocolInsertRC.h"
#include "engine/res_query/local_res/ProtocolIsRCOnline.h"
#include "engine/res_query/local_res/ProtocolNeedSyncLocalRes.h"
#include "engine/res_query/local_res/ProtocolQueryLocalRes.h"
#include "engine/res_query/local_res/ProtocolReportLocalRes.h"
#include "engine/res_query/local_res/ProtocolReportRCList.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/types/wyr_hex.h"
#include "stat/TaskStatModule.h"

namespace {

// Rows above this many go to the local-resource hub gzip-compressed.
constexpr size_t kPlainReportRows = 1000;

const char* const kStatKeys[] = {
    "PrueSwitch",           "TriggerPureUploadCount",  "PureUploadHandshakeRespCount",
    "PureUploadinterestedRespCount", "PureUploadUnchokedCount", "PureUploadHasRequest",
    "PureUploadHasRequestResp",      "PureUploadBytes",         "ZVUAGCPHubSwitch",
    "HTTPDNSSwitch",        "QueryIsRCOnlineCount",    "QueryIsRCOnlineResult",
    "QueryIsRCOnlineSuccTime",       "ReportRCListCount",       "ReportRCListResult",
    "ReportRCListSuccTime", "ReportInsertRCCount",     "ReportInsertRCResult",
    "ReportInsertRCSuccTime",        "ReportDeleteRCCount",     "ReportDeleteRCResult",
    "ReportDeleteRCSuccTime",
};

class Event : public IAsynEvent {
 public:
  explicit Event(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Run() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

bool SettingBool(const char* section, const char* key) {
  bool on = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool(section, key, on, false);
  return on;
}

// A stored row in the form the store keeps; false for ids that are not 40 hex digits.
bool FromNode(const CideNode& node, CRcInfo& out) {
  if (wyr_string_to_cid(node.cid, out.cid) != 0 || wyr_string_to_cid(node.gcid, out.gcid) != 0)
    return false;
  out.file_size = node.file_size;
  out.path = node.path;
  out.hub_type = node.hub_type;
  return true;
}

std::string Ids(const uint8_t* id) { return std::string(reinterpret_cast<const char*>(id), 20); }

}  // namespace

CidStoreDBManager::CidStoreDBManager() = default;

CidStoreDBManager::~CidStoreDBManager() {
  UnInit();
  if (m_reportId != 0)
    zvdownloadlib::TaskStat().StopEvent(static_cast<int32_t>(m_reportId));
}

void CidStoreDBManager::Stat(const char* key, uint64_t value, bool add) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), key, value, add ? 1 : 0);
}

void CidStoreDBManager::Answered(const char* result_key, const char* time_key, uint64_t started) {
  Stat(result_key, 1, true);
  const uint64_t now = wyr_monotonic_ms();
  Stat(time_key, now > started ? now - started : 0, true);
}

void CidStoreDBManager::Init() {
  if (m_initialised)
    return;
  m_initialised = true;
  std::string folder = get_global_info().GetStatCfgSavePath();
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  m_dbPath = folder + kCidStoreFileName;
  m_db = std::make_unique<DBOperator>(m_dbPath, this);
  m_reportId = static_cast<uint32_t>(zvdownloadlib::TaskStat().GenerateReportId("PureUpload"));
  zvdownloadlib::TaskStat().StartEvent(static_cast<int32_t>(m_reportId));
  UploadManager* upload = UploadManager::GetInstance();
  m_pureUploadSwitch = upload != nullptr && upload->GetPureUploadSwitch();
  for (const char* key : kStatKeys)
    Stat(key, 0, false);
  m_loading = true;
  if (m_db->DoOpenDB() != 0)
    OnGetAllInfo(nullptr);
  QueryIsRCOnline();
}

void CidStoreDBManager::UnInit() {
  for (const auto& job : m_jobs)
    job->Cancel();
  m_jobs.clear();
  m_checks.clear();
  m_verifier.reset();
  m_events.Clear();
  m_verifierDone.reset();
  m_db.reset();
  m_isOnline.reset();
  m_reportList.reset();
  m_insert.reset();
  m_delete.reset();
  m_needSync.reset();
  m_queryLocal.reset();
  m_reportLocal.reset();
  if (!m_initialised)
    return;
  if (m_pureUploadSwitch && get_permission_ctrl().ActiveMacOSPureUpload())
    Stat("PrueSwitch", 1, false);
  Stat("ZVUAGCPHubSwitch", SettingBool("zvuagc_phub", "switch") ? 1 : 0, false);
  Stat("HTTPDNSSwitch", SettingBool("http_dns", "switch") ? 1 : 0, false);
  m_initialised = false;
  m_loading = false;
}

bool CidStoreDBManager::IsChecking() const {
  return m_loading || m_applyingList || m_verifier != nullptr || !m_checks.empty() || !m_jobs.empty();
}

// ---- Loading ----

void CidStoreDBManager::OnGetAllInfo(CideNodeList* list) {
  std::vector<CRcInfo> rows;
  if (list != nullptr)
    for (const CideNode* n = list->first; n != nullptr; n = n->next) {
      CRcInfo row;
      if (FromNode(*n, row))
        rows.push_back(std::move(row));
    }
  // Files finished while the open was on its way.
  if (!m_insertAfterOpen.empty()) {
    InsertRows(m_insertAfterOpen);
    m_insertAfterOpen.clear();
  }
  CheckLoadedRows(std::move(rows));
}

void CidStoreDBManager::CheckLoadedRows(std::vector<CRcInfo> rows) {
  if (rows.empty()) {
    FinishLoad();
    return;
  }
  auto files = std::make_shared<std::vector<CidStoreFileCheck>>();
  for (const CRcInfo& r : rows)
    files->push_back({r.path, r.file_size});
  auto ok = std::make_shared<std::vector<bool>>();
  auto kept = std::make_shared<std::vector<CRcInfo>>(std::move(rows));
  std::shared_ptr<CidStoreJob> job;
  job = CidStoreJob::Post([files, ok] { *ok = cid_store_check_own_files(*files); },
                          [this, kept, ok](bool ran) {
                            std::vector<bool> result = ran ? *ok : std::vector<bool>(kept->size(), false);
                            // Not run (the thread stopping): nothing is known, nothing is deleted.
                            if (!ran) {
                              FinishLoad();
                              return;
                            }
                            LoadedRowsChecked(*kept, result);
                          });
  if (!job) {
    FinishLoad();
    return;
  }
  // Kept for a cancel; the answer comes on a later turn.
  m_jobs.insert(job);
}

void CidStoreDBManager::LoadedRowsChecked(const std::vector<CRcInfo>& rows, const std::vector<bool>& ok) {
  // The job that answered is done: forget every finished handle.
  m_jobs.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i >= ok.size() || !ok[i]) {
      m_stalePaths.push_back(rows[i].path);
      continue;
    }
    const std::string key = Key(rows[i].gcid);
    auto it = m_rows.find(key);
    // A row AddRes made while loading is newer than the stored one.
    if (it != m_rows.end() && it->second.own)
      continue;
    m_rows[key] = Row{rows[i], false, true};
  }
  for (const auto& [key, row] : m_rows)
    if (!row.checked && row.own) {
      QueueCheck(row.info, CheckFor::kLoad);
      ++m_loadChecksLeft;
    }
  if (m_loadChecksLeft == 0)
    FinishLoad();
}

void CidStoreDBManager::FinishLoad() {
  if (!m_loading)
    return;
  m_loading = false;
  DeleteLastFileFromDB();
}

void CidStoreDBManager::DeleteLastFileFromDB() {
  if (!m_stalePaths.empty() && IsDatabaseOpen()) {
    m_db->DoDeleteFormDB(m_stalePaths);
    // A path deleted as stale may also hold a row that passed (the file now holds
    // another stored GCID): that row goes back in.
    std::set<std::string> stale(m_stalePaths.begin(), m_stalePaths.end());
    std::vector<CRcInfo> keep;
    for (const auto& [key, row] : m_rows)
      if (row.checked && stale.count(row.info.path) != 0)
        keep.push_back(row.info);
    InsertRows(keep);
  }
  m_stalePaths.clear();
  bool any = false;
  for (const auto& [key, row] : m_rows)
    any = any || row.checked;
  if (any) {
    m_ready = true;
    TryReportRcList();
  }
  QueryNeedSyncCidStore();
}

void CidStoreDBManager::InsertRows(const std::vector<CRcInfo>& rows) {
  std::vector<CRcInfo> fit;
  // A path the table cannot hold whole stays in memory only: cut, it would name
  // another file at the next load.
  for (const CRcInfo& r : rows)
    if (r.path.size() <= ZV_CIDE_PATH_STORED)
      fit.push_back(r);
  if (fit.empty())
    return;
  if (IsDatabaseOpen())
    m_db->DoInsertIntoDB(fit);
  else if (m_db != nullptr && m_db->IsOpening())
    m_insertAfterOpen.insert(m_insertAfterOpen.end(), fit.begin(), fit.end());
}

// ---- Content-id checks ----

void CidStoreDBManager::QueueCheck(const CRcInfo& info, CheckFor purpose) {
  m_checks.push_back(PendingCheck{info, purpose});
  if (m_verifier == nullptr && m_events.EventCount() == 0)
    NextCheck();
}

void CidStoreDBManager::NextCheck() {
  m_verifierDone.reset();
  if (m_verifier != nullptr || m_checks.empty())
    return;
  m_checking = m_checks.front();
  m_checks.pop_front();
  const LocalFileVerifier::Mode mode =
      m_checking.purpose == CheckFor::kListed ? LocalFileVerifier::kFull : LocalFileVerifier::kCidOnly;
  m_verifier = std::make_unique<LocalFileVerifier>(m_checking.info.path, m_checking.info.file_size,
                                                   Ids(m_checking.info.cid), Ids(m_checking.info.gcid), mode,
                                                   [this](bool match) { CheckDone(match); });
  m_verifier->Start();
}

void CidStoreDBManager::CheckDone(bool match) {
  // The verifier is inside its own event: it goes on a later turn.
  m_verifierDone = std::move(m_verifier);
  auto* next = new Event([this] { NextCheck(); });
  if (m_events.BindEvent(next) != 0)
    delete next;
  const CRcInfo& info = m_checking.info;
  const std::string key = Key(info.gcid);
  auto it = m_rows.find(key);
  const bool same = it != m_rows.end() && it->second.info.path == info.path;
  switch (m_checking.purpose) {
    case CheckFor::kLoad:
      if (same) {
        if (match)
          it->second.checked = true;
        else
          m_rows.erase(it);
      }
      if (!match)
        m_stalePaths.push_back(info.path);
      if (m_loadChecksLeft > 0 && --m_loadChecksLeft == 0)
        FinishLoad();
      break;
    case CheckFor::kAdd:
      if (!same)
        break;
      if (match) {
        it->second.checked = true;
        m_pendingInserts.push_back(info);
        TryReportAddRes();
      } else {
        m_rows.erase(it);
        if (IsDatabaseOpen())
          m_db->DoDeleteFormDB({info.path});
      }
      break;
    case CheckFor::kListed:
      if (match && it == m_rows.end()) {
        m_rows[key] = Row{info, true, false};
        m_listedTaken.push_back(info);
      }
      if (m_listedChecksLeft > 0 && --m_listedChecksLeft == 0)
        FinishListed();
      break;
  }
}

// ---- Local changes ----

void CidStoreDBManager::AddRes(uint64_t size, const std::string& cid, const std::string& gcid,
                               const std::string& path, int32_t hub_type) {
  if (size == 0 || !m_initialised || cid.size() != 20 || gcid.size() != 20 || path.empty())
    return;
  CRcInfo row;
  row.file_size = size;
  memcpy(row.cid, cid.data(), 20);
  memcpy(row.gcid, gcid.data(), 20);
  row.path = path;
  row.hub_type = static_cast<uint8_t>(hub_type);
  m_rows[gcid] = Row{row, false, true};
  InsertRows({row});
  QueueCheck(row, CheckFor::kAdd);
}

void CidStoreDBManager::DeleteRes(const std::string& path, uint64_t size, const std::string& cid,
                                  const std::string& gcid) {
  if (size == 0 || !m_initialised || cid.size() != 20 || gcid.size() != 20 || path.empty())
    return;
  if (IsDatabaseOpen())
    m_db->DoDeleteFormDB({path});
  auto it = m_rows.find(gcid);
  // Another copy of the content stays served and known.
  if (it == m_rows.end() || it->second.info.path != path)
    return;
  m_rows.erase(it);
  TryReportDeleteRes(size, cid, gcid);
}

bool CidStoreDBManager::QueryByGcid(const std::string& gcid, CRcInfo& out) const {
  auto it = m_rows.find(gcid);
  if (it == m_rows.end() || !it->second.checked)
    return false;
  out = it->second.info;
  return true;
}

bool CidStoreDBManager::QueryByPathAndSize(const std::string& path, uint64_t size, std::string& cid,
                                           std::string& gcid, uint8_t& hub_type) const {
  for (const auto& [key, row] : m_rows)
    if (row.checked && row.info.path == path && row.info.file_size == size) {
      cid = Ids(row.info.cid);
      gcid = key;
      hub_type = row.info.hub_type;
      return true;
    }
  return false;
}

int32_t CidStoreDBManager::StopPureUpload(const std::string& path, uint64_t size) {
  if (!m_initialised)
    return kCidStoreNotInit;
  for (const auto& [key, row] : m_rows)
    if (row.info.path == path && row.info.file_size == size) {
      const std::string gcid = key;
      const std::string cid = Ids(row.info.cid);
      P2pPassive_delete_pure_upload_pipe(row.info.gcid, size);
      DeleteRes(path, size, cid, gcid);
      break;
    }
  return kCidStoreStopDone;
}

void CidStoreDBManager::NotifyTriggerPureUpload() { Stat("TriggerPureUploadCount", 1, true); }
void CidStoreDBManager::NotifyPureUploadBytes(uint32_t bytes) { Stat("PureUploadBytes", bytes, true); }
void CidStoreDBManager::NotifyPureUploadHandShakeResp() { Stat("PureUploadHandshakeRespCount", 1, true); }
void CidStoreDBManager::NotifyPureUploadInterestedResp() { Stat("PureUploadinterestedRespCount", 1, true); }
void CidStoreDBManager::NotifyPureUpGetRequest() { Stat("PureUploadHasRequest", 1, false); }
void CidStoreDBManager::NotifyPureUpHasRequestResp() { Stat("PureUploadHasRequestResp", 1, false); }

std::vector<CRcInfo> CidStoreDBManager::CheckedRows() const {
  std::vector<CRcInfo> out;
  for (const auto& [key, row] : m_rows)
    if (row.checked)
      out.push_back(row.info);
  return out;
}

// ---- The hub's list ----

void CidStoreDBManager::QueryCidStoreCallBack(const std::string& list, uint8_t format) {
  std::vector<CRcInfo> rows;
  if (!list.empty() && CidStoreTransfer::UnMarshal(list, rows, format) == 0 && !rows.empty()) {
    CheckLocalFileByServerInfo(rows);
    return;
  }
  if (m_needReport)
    ReportCidStore();
}

void CidStoreDBManager::CheckLocalFileByServerInfo(const std::vector<CRcInfo>& rows) {
  std::set<std::string> folders;
  for (const auto& [key, row] : m_rows)
    if (row.own && row.checked)
      folders.insert(cid_store_folder(row.info.path));
  auto candidates = std::make_shared<std::vector<CRcInfo>>();
  std::set<std::string> seen;
  for (const CRcInfo& r : rows) {
    const std::string key = Key(r.gcid);
    if (r.file_size == 0 || m_rows.count(key) != 0 || !seen.insert(key).second)
      continue;
    candidates->push_back(r);
  }
  m_applyingList = true;
  m_listedTaken.clear();
  if (candidates->empty() || folders.empty()) {
    FinishListed();
    return;
  }
  auto files = std::make_shared<std::vector<CidStoreFileCheck>>();
  for (const CRcInfo& r : *candidates)
    files->push_back({r.path, r.file_size});
  auto ok = std::make_shared<std::vector<bool>>();
  auto job = CidStoreJob::Post([files, folders, ok] { *ok = cid_store_check_listed_files(*files, folders); },
                               [this, candidates, ok](bool ran) {
                                 m_jobs.clear();
                                 ListedRowsChecked(*candidates, ran ? *ok : std::vector<bool>());
                               });
  if (!job) {
    FinishListed();
    return;
  }
  m_jobs.insert(job);
}

void CidStoreDBManager::ListedRowsChecked(const std::vector<CRcInfo>& rows, const std::vector<bool>& ok) {
  for (size_t i = 0; i < rows.size() && i < ok.size(); ++i)
    if (ok[i]) {
      QueueCheck(rows[i], CheckFor::kListed);
      ++m_listedChecksLeft;
    }
  if (m_listedChecksLeft == 0)
    FinishListed();
}

void CidStoreDBManager::FinishListed() {
  m_applyingList = false;
  m_ready = true;
  if (!m_listedTaken.empty()) {
    InsertRows(m_listedTaken);
    m_listedTaken.clear();
    TryReportRcList();
  }
  if (m_needReport)
    ReportCidStore();
}

// ---- Hub commands ----

void CidStoreDBManager::QueryIsRCOnline() {
  if (!m_pureUploadSwitch)
    return;
  if (!m_isOnline) {
    m_isOnline = std::make_unique<ProtocolIsRCOnline>(this);
    m_isOnline->SetReportID(m_reportId);
  }
  if (m_isOnline->IsRCOnline() == 0) {
    m_onlineStart = wyr_monotonic_ms();
    Stat("QueryIsRCOnlineCount", 1, true);
  }
}

void CidStoreDBManager::TryReportRcList() {
  if (!m_pureUploadSwitch || !m_ready || !m_listWanted || m_listReportInFlight)
    return;
  std::vector<PeerRC> list;
  for (const auto& [key, row] : m_rows)
    if (row.checked)
      list.push_back(PeerRC{Ids(row.info.cid), row.info.file_size, key});
  if (list.empty())
    return;
  if (!m_reportList) {
    m_reportList = std::make_unique<ProtocolReportRCList>(this);
    m_reportList->SetReportID(m_reportId);
  }
  if (m_reportList->ReportRCList(list) == 0) {
    m_listReportInFlight = true;
    m_listStart = wyr_monotonic_ms();
    Stat("ReportRCListCount", 1, true);
  }
}

void CidStoreDBManager::QueryNeedSyncCidStore() {
  if (!m_pureUploadSwitch)
    return;
  if (!m_needSync) {
    m_needSync = std::make_unique<ProtocolNeedSyncLocalRes>(this);
    m_needSync->SetReportID(m_reportId);
  }
  m_needSync->NeedSyncLocalRes(static_cast<unsigned>(CheckedRows().size()));
}

void CidStoreDBManager::QueryCidStore() {
  if (!m_pureUploadSwitch)
    return;
  if (!m_queryLocal) {
    m_queryLocal = std::make_unique<ProtocolQueryLocalRes>(this);
    m_queryLocal->SetReportID(m_reportId);
  }
  if (!m_redirectHost.empty())
    m_queryLocal->DoRedirect(m_redirectHost, m_redirectPort);
  // A query that cannot start counts as an empty answer.
  if (m_queryLocal->QueryLocalRes() != 0)
    QueryCidStoreCallBack(std::string(), 0);
}

void CidStoreDBManager::ReportCidStore() {
  if (!m_pureUploadSwitch)
    return;
  const std::vector<CRcInfo> rows = CheckedRows();
  if (rows.empty())
    return;
  if (!m_reportLocal) {
    m_reportLocal = std::make_unique<ProtocolReportLocalRes>(this);
    m_reportLocal->SetReportID(m_reportId);
  }
  if (!m_redirectHost.empty())
    m_reportLocal->DoRedirect(m_redirectHost, m_redirectPort);
  const uint8_t format = rows.size() > kPlainReportRows ? CidStoreTransfer::kGzip : CidStoreTransfer::kPlain;
  std::string blob;
  if (CidStoreTransfer::Marshal(rows, blob, format) != 0)
    return;
  m_reportLocal->ReportLocalRes(format, blob, static_cast<unsigned>(rows.size()));
}

void CidStoreDBManager::TryReportAddRes() {
  if (m_insertReportInFlight)
    return;
  if (!m_pureUploadSwitch) {
    m_pendingInserts.clear();
    return;
  }
  if (!m_insert && !m_pendingInserts.empty()) {
    m_insert = std::make_unique<ProtocolInsertRC>(this);
    m_insert->SetReportID(m_reportId);
  }
  while (!m_pendingInserts.empty()) {
    const CRcInfo row = m_pendingInserts.front();
    m_pendingInserts.pop_front();
    if (m_insert->InsertRC(Ids(row.cid), row.file_size, Ids(row.gcid)) == 0) {
      m_insertReportInFlight = true;
      m_insertStart = wyr_monotonic_ms();
      Stat("ReportInsertRCCount", 1, true);
      return;
    }
  }
}

void CidStoreDBManager::TryReportDeleteRes(uint64_t size, const std::string& cid, const std::string& gcid) {
  if (size == 0 || cid.size() != 20 || gcid.size() != 20 || !m_pureUploadSwitch)
    return;
  if (!m_delete) {
    m_delete = std::make_unique<ProtocolDeleteRC>(this);
    m_delete->SetReportID(m_reportId);
  }
  if (m_delete->DeleteRC(cid, size, gcid) == 0) {
    m_deleteStart = wyr_monotonic_ms();
    Stat("ReportDeleteRCCount", 1, true);
  }
}

void CidStoreDBManager::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* reply) {
  ++m_answersTaken[command->GetProtocolType()];
  switch (command->GetProtocolType()) {
    case PROTOCOL_RES_LIST_ONLINE: {
      Answered("QueryIsRCOnlineResult", "QueryIsRCOnlineSuccTime", m_onlineStart);
      auto* r = static_cast<IsRCOnlineResponse*>(reply);
      if (r != nullptr && r->m_shouldReportRCList >= 1) {
        m_listWanted = true;
        TryReportRcList();
      }
      break;
    }
    case PROTOCOL_RES_LIST_REPORT:
      m_listReportInFlight = false;
      Answered("ReportRCListResult", "ReportRCListSuccTime", m_listStart);
      break;
    case PROTOCOL_LOCAL_RES_INSERT:
      m_insertReportInFlight = false;
      Answered("ReportInsertRCResult", "ReportInsertRCSuccTime", m_insertStart);
      TryReportAddRes();
      break;
    case PROTOCOL_LOCAL_RES_DELETE:
      Answered("ReportDeleteRCResult", "ReportDeleteRCSuccTime", m_deleteStart);
      break;
    case PROTOCOL_LOCAL_RES_NEED_SYNC: {
      auto* r = static_cast<NeedSyncLocalResResponse*>(reply);
      if (r == nullptr)
        break;
      m_needReport = (r->m_controlFlag & 1) != 0;
      m_needQuery = (r->m_controlFlag & 2) != 0;
      m_redirectHost = r->m_host;
      m_redirectPort = r->m_port;
      if (m_needQuery)
        QueryCidStore();
      else if (m_needReport)
        ReportCidStore();
      break;
    }
    case PROTOCOL_LOCAL_RES_QUERY: {
      auto* r = static_cast<QueryLocalResResponse*>(reply);
      if (r != nullptr && r->m_result == 1)
        QueryCidStoreCallBack(r->m_list, r->m_fileFormat);
      else
        QueryCidStoreCallBack(std::string(), 0);
      break;
    }
    default:
      break;
  }
}

void CidStoreDBManager::OnQueryFailed(IHubProtocol* command, int32_t) {
  ++m_answersTaken[command->GetProtocolType()];
  switch (command->GetProtocolType()) {
    case PROTOCOL_RES_LIST_REPORT:
      m_listReportInFlight = false;
      break;
    case PROTOCOL_LOCAL_RES_INSERT:
      m_insertReportInFlight = false;
      TryReportAddRes();
      break;
    case PROTOCOL_LOCAL_RES_QUERY:
      QueryCidStoreCallBack(std::string(), 0);
      break;
    default:
      break;
  }
}
