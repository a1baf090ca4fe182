// CidStoreDBManager: the process-wide store of the finished local files this peer
// still holds (size, CID, GCID, path, hub type), from which the upload side serves
// them to other peers after their task is gone (pure upload). A reference-counted
// singleton the engine start-up makes and the shutdown releases; Init starts it once
// (the upload side's start), UnInit ends it. Download thread.
//
// The rows live in memory under their GCID; the SQLite file "CidStore.DB" in the
// statistics configuration folder is their persistent copy (DBOperator). A row is
// answered to the upload side only once it passed this run's checks: a file this
// engine downloaded (a stored row or AddRes) must still exist with its size and
// sampled CID; a file named by the local-resource hub must be a plain path to a
// regular file lying in a folder of one of the store's own files, with its CID and
// GCID computed from the file. With the pure-upload switch on, the store keeps the
// peer hub and the local-resource hub informed through seven hub commands; with it
// off, rows are still stored and loaded and nothing is sent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/data_manager/cid_store/DBOperator.h"
#include "engine/res_query/IQueryHubEvent.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/platform/SingletonEx.h"
#include "runtime/threads/WyrAsynEventManager.h"

class CidStoreJob;
class LocalFileVerifier;
class ProtocolDeleteRC;
class ProtocolInsertRC;
class ProtocolIsRCOnline;
class ProtocolNeedSyncLocalRes;
class ProtocolQueryLocalRes;
class ProtocolReportLocalRes;
class ProtocolReportRCList;

// What the store answers while it was never initialised.
constexpr int32_t kCidStoreNotInit = 119000;
// What StopPureUpload answers once initialised.
constexpr int32_t kCidStoreStopDone = 9000;
// The file name of the store in the statistics configuration folder.
inline constexpr const char kCidStoreFileName[] = "CidStore.DB";

class CidStoreDBManager : public SingletonEx<CidStoreDBManager>, public DBOperatorEvent, public IQueryHubEvent {
 public:
  CidStoreDBManager();
  ~CidStoreDBManager() override;

  // Opens and loads the database and, with the pure-upload switch on, asks the peer
  // hub whether the resource list is wanted. Runs once.
  void Init();
  // Withdraws every check, closes the database, drops the hub commands.
  void UnInit();

  // Records a finished file (size, 20-byte CID and GCID, full path; hub type 0 for a
  // single-file task). Ignored for size 0, ids not of 20 bytes, an empty path, or
  // before Init.
  void AddRes(uint64_t size, const std::string& cid, const std::string& gcid, const std::string& path,
              int32_t hub_type);
  // The file of that path is gone: its row (only when the GCID's row has that path)
  // leaves the store and the peer hub is told.
  void DeleteRes(const std::string& path, uint64_t size, const std::string& cid, const std::string& gcid);
  // A checked row of the GCID.
  bool QueryByGcid(const std::string& gcid, CRcInfo& out) const;
  // The first checked row (in GCID order) of exactly that path and size.
  bool QueryByPathAndSize(const std::string& path, uint64_t size, std::string& cid, std::string& gcid,
                          uint8_t& hub_type) const;
  // Stops serving the file of that path and size: its pure-upload pipes close and its
  // row goes. 9000 whether it was known or not; 119000 before Init.
  int32_t StopPureUpload(const std::string& path, uint64_t size);

  // Pure-upload statistics from the upload side.
  void NotifyTriggerPureUpload();
  void NotifyPureUploadBytes(uint32_t bytes);
  void NotifyPureUploadHandShakeResp();
  void NotifyPureUploadInterestedResp();
  void NotifyPureUpGetRequest();
  void NotifyPureUpHasRequestResp();

  void OnGetAllInfo(CideNodeList* rows) override;
  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* reply) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  // State, for the engine's status and the tests.
  bool IsInitialised() const { return m_initialised; }
  bool IsReady() const { return m_ready; }
  // True from Init until the stored rows were loaded and checked.
  bool IsLoading() const { return m_loading; }
  // True while files are being checked or a list from the hub is applied.
  bool IsChecking() const;
  bool IsDatabaseOpen() const { return m_db != nullptr && m_db->IsOpened(); }
  const std::string& DatabasePath() const { return m_dbPath; }
  size_t RowCount() const { return m_rows.size(); }
  uint32_t ReportId() const { return m_reportId; }
  // The hub's answers (successes and failures) taken of one command type
  // (a ProtocolType).
  uint32_t AnswersTaken(int32_t protocol_type) const {
    auto it = m_answersTaken.find(protocol_type);
    return it == m_answersTaken.end() ? 0 : it->second;
  }
  // The rows that passed this run's checks, in GCID order.
  std::vector<CRcInfo> CheckedRows() const;

 private:
  struct Row {
    CRcInfo info;
    bool checked = false;  // passed this run's checks
    bool own = true;       // downloaded by this engine (else named by the hub)
  };
  // A file waiting for its content-id check.
  enum class CheckFor { kLoad, kAdd, kListed };
  struct PendingCheck {
    CRcInfo info;
    CheckFor purpose;
  };

  static std::string Key(const uint8_t* gcid) { return std::string(reinterpret_cast<const char*>(gcid), 20); }
  void Stat(const char* key, uint64_t value, bool add);
  void Answered(const char* result_key, const char* time_key, uint64_t started);

  // Loading.
  void CheckLoadedRows(std::vector<CRcInfo> rows);
  void LoadedRowsChecked(const std::vector<CRcInfo>& rows, const std::vector<bool>& ok);
  void FinishLoad();
  void DeleteLastFileFromDB();
  void InsertRows(const std::vector<CRcInfo>& rows);

  // Content-id checks, one file at a time.
  void QueueCheck(const CRcInfo& info, CheckFor purpose);
  void NextCheck();
  void CheckDone(bool match);

  // The hub's list.
  void QueryCidStoreCallBack(const std::string& list, uint8_t format);
  void CheckLocalFileByServerInfo(const std::vector<CRcInfo>& rows);
  void ListedRowsChecked(const std::vector<CRcInfo>& rows, const std::vector<bool>& ok);
  void FinishListed();

  // Hub commands.
  void QueryIsRCOnline();
  void TryReportRcList();
  void QueryNeedSyncCidStore();
  void QueryCidStore();
  void ReportCidStore();
  void TryReportAddRes();
  void TryReportDeleteRes(uint64_t size, const std::string& cid, const std::string& gcid);

  bool m_ready = false;
  bool m_listWanted = false;
  bool m_initialised = false;
  bool m_loading = false;
  std::string m_dbPath;
  std::vector<std::string> m_stalePaths;
  std::map<std::string, Row> m_rows;  // GCID (20 bytes) -> row
  std::unique_ptr<DBOperator> m_db;
  std::vector<CRcInfo> m_insertAfterOpen;  // AddRes while the open was on its way
  bool m_listReportInFlight = false;
  std::string m_redirectHost;
  uint32_t m_redirectPort = 0;
  bool m_needReport = false;
  bool m_needQuery = false;
  std::unique_ptr<ProtocolIsRCOnline> m_isOnline;
  std::unique_ptr<ProtocolReportRCList> m_reportList;
  std::unique_ptr<ProtocolInsertRC> m_insert;
  std::unique_ptr<ProtocolDeleteRC> m_delete;
  std::unique_ptr<ProtocolNeedSyncLocalRes> m_needSync;
  std::unique_ptr<ProtocolQueryLocalRes> m_queryLocal;
  std::unique_ptr<ProtocolReportLocalRes> m_reportLocal;
  bool m_insertReportInFlight = false;
  std::deque<CRcInfo> m_pendingInserts;
  uint64_t m_onlineStart = 0, m_deleteStart = 0, m_insertStart = 0, m_listStart = 0;
  uint32_t m_reportId = 0;
  bool m_pureUploadSwitch = false;

  // Checks in progress.
  std::set<std::shared_ptr<CidStoreJob>> m_jobs;
  std::deque<PendingCheck> m_checks;
  std::unique_ptr<LocalFileVerifier> m_verifier;
  std::unique_ptr<LocalFileVerifier> m_verifierDone;  // dropped at the next check
  PendingCheck m_checking;
  size_t m_loadChecksLeft = 0;
  size_t m_listedChecksLeft = 0;
  bool m_applyingList = false;
  std::map<int32_t, uint32_t> m_answersTaken;
  std::vector<CRcInfo> m_listedTaken;
  WyrAsynEventManager m_events;  // the next check, on a later turn
};
