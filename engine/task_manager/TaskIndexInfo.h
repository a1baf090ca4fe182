// TaskIndexInfo: what a single-file task knows about the identity of its content
// (CID, GCID with its level, BCID, file size) and where each value came from. Lives
// inside its task, on the download thread; its timers run on that thread's wheel.
//
// It fills the values from the task's config record (priority 1), from the resource
// hubs' index service (priority 2), which it asks by URL, by CID or, for the BCID
// alone, by GCID, with retries and URL re-encoding, and from values the task gives
// directly (priority 3). It tells its task (ITaskIndexInfoEvent) when the identity
// becomes complete, changes or is lost, and reports each step to the task's
// statistics.
//
// The data side below this folder holds a TaskIndexInfo* and reaches it only through
// the virtual operations marked "data side", so it needs no symbol of this library.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/IQueryHubEvent.h"
#include "engine/task_manager/ITaskIndexInfoEvent.h"
#include "engine/task_manager/IThreeCIDEvent.h"

class ProtocolQueryBcid;
class ProtocolQueryResInfo;
class zvTimer;

// The source of values given to SetIndexInfo.
enum IndexSourcePriority : int32_t {
  INDEX_FROM_CONFIG = 1,  // the task's stored config record
  INDEX_FROM_HUB = 2,     // a hub answer
  INDEX_FROM_TASK = 3,    // given directly by the task
};

// How the ids came: 0 by URL, 1 by CID, 2 BCID by GCID, 3 without a hub query.
enum IndexQueryByWhat : int32_t {
  INDEX_BY_URL = 0,
  INDEX_BY_CID = 1,
  INDEX_BCID_BY_GCID = 2,
  INDEX_READY_WITHOUT_QUERY = 3,
};

// The query state, 0 to 14.
enum IndexQueryState : int32_t {
  INDEX_QUERY_IDLE = 0,             // never queried
  INDEX_QUERY_BY_URL = 1,           // querying by URL
  INDEX_QUERY_BY_CID = 2,           // querying by CID
  INDEX_QUERY_BCID_BY_GCID = 3,     // querying the BCID by GCID
  INDEX_QUERY_WAIT_LOCAL_CID = 4,   // waiting for a locally computed CID (entered by nothing yet)
  INDEX_QUERY_WAIT_LOCAL_CID2 = 5,  // the same, second form (entered by nothing yet)
  INDEX_QUERY_INCOMPLETE = 6,       // the answer lacked ids
  INDEX_QUERY_NO_BCID = 7,          // the BCID answer carried no BCID
  INDEX_QUERY_FAILED = 8,
  INDEX_QUERY_NOT_SENT = 9,         // origin only, or the request could not be sent
  INDEX_QUERY_ORIGIN_SIZE_DIFF = 11,  // the origin's size disagreed during a query
  INDEX_QUERY_STOPPED = 12,
  INDEX_QUERY_IGNORED = 13,         // an answer came but the identity was complete
  INDEX_QUERY_DONE = 14,
};

class TaskIndexInfo : public IQueryHubEvent, public IThreeCIDEvent {
 public:
  // Reads the URL re-encoding switch ("task" / "task_requery_url_switch").
  TaskIndexInfo();
  // Resets: stops any query and timer.
  ~TaskIndexInfo() override;
  // Not copied: each object owns its commands and timers.
  TaskIndexInfo(const TaskIndexInfo&) = delete;
  TaskIndexInfo& operator=(const TaskIndexInfo&) = delete;

  // ---- Set-up, by the task at its start ----
  void SetTaskCreateMode(int32_t mode) { m_continueMode = mode == 1; }
  void SetTaskType(int32_t type) { m_taskType = type; }
  void SetTaskUrl(const std::string& url, const std::string& ref_url);
  void SetReportId(uint32_t report_id) { m_reportId = report_id; }
  void SetTaskId(uint64_t task_id) { m_taskId = task_id; }
  // The receiver of the notices; false for none.
  bool SetEvent(ITaskIndexInfoEvent* event);

  // ---- Queries ----
  // Starts a query when none ever ran; true when it went to the query step.
  bool TryDoIndexQuery();
  // Unless a query runs (states 1 to 5), starts over from state 0.
  bool ActiveIndexQuery();
  // Cancels the pending notices and the retry; states 6 to 12 become 12 (a running
  // query keeps its state); both query objects are destroyed.
  void StopQuery();
  // Forgets everything (values, sizes, flags, state) and stops the query.
  void Reset();

  // ---- Reads (data side: the virtual ones) ----
  virtual std::string CID() const { return m_cid; }
  virtual std::string GCID() const { return m_gcid; }
  // Empty while origin-only.
  virtual std::string BCID() const { return m_originOnly ? std::string() : m_bcid; }
  // 0 while origin-only; 100 marks fully trusted block hashes.
  virtual uint32_t GCIDLevel() const { return m_originOnly ? 0 : m_gcidLevel; }
  virtual uint32_t ControlFlag() const { return m_controlFlag; }
  // Stores the flag only while the control flag is 0.
  virtual void setControlFlag(uint32_t flag);
  virtual bool IsOriginOnly() const { return m_originOnly; }
  // True also stops the index queries.
  virtual void SetOriginOnly(bool origin_only);
  // True with the size when one is known: the hub's unless origin-only.
  virtual bool FileSize(uint64_t& size) const;
  virtual bool HasFileSize() const;
  virtual uint64_t GetFileSize() const;
  // Adopts values from a source (IndexSourcePriority); false when a config record's
  // values conflict with the ones in use (then nothing is taken) or for another
  // priority.
  virtual bool SetIndexInfo(int32_t priority, const std::string& cid, bool has_size, uint64_t size,
                            const std::string& gcid, uint32_t gcid_level, const std::string& bcid);
  // How the complete identity came (IndexQueryByWhat).
  virtual int32_t ReadySource() const { return m_readySource; }

  bool isNeedVote() const { return (m_controlFlag & 2) != 0; }
  bool GetUrlProcessSwitch() const { return m_requeryUrlSwitch; }
  bool IsComplete() const { return m_complete; }
  int32_t GetQueryState() const { return m_state; }
  // 0 never queried; 1 querying (states 1 to 4); 3 ended without a usable answer
  // (5 to 12); 2 answered (13, 14).
  int32_t GetIndexQueryState() const;
  // True while a query runs whose hub has not been reached so far (refused, not
  // found, silent past its time-out); its transport may still retry.
  bool QueryHubUnreached() const;
  // The detail word of the query ("XIDLE" ... "OSUCC"), "UNKNOW" beyond the table.
  std::string GetQueryIndexDetail() const;
  // Why the query gave nothing, for failure descriptions.
  std::string GetQueryFailDetailSpDesc() const;
  uint32_t GetResultStatus() const { return m_resultStatus; }
  uint32_t GetDownloadStrategy() const { return m_downloadStrategy; }
  const std::string& GetFileSuffix() const { return m_fileSuffix; }

  // The origin's size. True when taken; false when a fully trusted hub size (level
  // 100) disagrees, so the origin's is dropped. A disagreeing size below level 100
  // makes the task origin-only.
  bool SetOriginFileSize(uint64_t size);

  // ---- Hub answers (IQueryHubEvent) ----
  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  // ---- Locally computed CID (IThreeCIDEvent) ----
  void OnGetCidError(int code) override;
  void OnGetCidSuccess(char* cid) override;

  // The wheel the timers run on; null (the default) is the calling engine thread's.
  // Tests set their own; call before any index info starts a timer.
  static void SetTimer(zvTimer* timer);

 protected:
  // The two hub commands, made on first use and kept (tests give them transports of
  // their own).
  virtual ProtocolQueryResInfo* NewIndexQuery();
  virtual ProtocolQueryBcid* NewBcidQuery();

 private:
  static zvTimer* Timer();
  static void OnCompleteTimer(uint64_t id, void* self, void*);
  static void OnRetryTimer(uint64_t id, void* self, void*);

  bool CheckIndexInfoAllReady(bool notify);
  bool SizeForQuery(uint64_t& size) const;
  // The index command, made on first use, with the current report id.
  ProtocolQueryResInfo* IndexQuery();
  bool DoQueryAllByUrl(const std::string& url, const std::string& ref_url);
  bool DoQueryAllByCID(const std::string& cid, uint64_t size, const std::string& gcid, int32_t task_type,
                       const std::string& url, const std::string& url2, const std::string& ref_url);
  bool DoQueryBcidByGcid(const std::string& gcid, uint64_t size);
  void QuerySent(int32_t rc, int32_t state, const char* by);
  bool HandleIndexInfoByQuery(const std::string& cid, const std::string& gcid, const std::string& bcid,
                              uint32_t level, uint64_t size, int32_t kind);
  bool TryEnDeUrlRequery();
  void RetryQuery();
  void CancelTimer(uint64_t& id);
  void DestroyQueries();
  void Notify(IndexChangeType type);
  void Fail(QueryIndexFailReason reason);
  void StatValue(const char* key, uint64_t value, int32_t add = 0);
  void StatText(const char* key, const std::string& value);

  // Task and set-up.
  std::string m_url;
  std::string m_refUrl;
  ITaskIndexInfoEvent* m_event = nullptr;
  uint32_t m_reportId = 0;
  uint64_t m_taskId = 0;
  bool m_continueMode = false;  // the task's create mode is 1
  int32_t m_taskType = 1;
  // The values in use.
  std::string m_cid;   // 20 raw bytes when known
  std::string m_gcid;  // 20 raw bytes when known
  std::string m_bcid;  // concatenated block hashes
  uint32_t m_gcidLevel = 0;
  bool m_hubSizeKnown = false;
  uint64_t m_hubSize = 0;
  bool m_originSizeKnown = false;
  uint64_t m_originSize = 0;
  bool m_originOnly = false;
  bool m_complete = false;  // the four values are known and announced
  int32_t m_readySource = INDEX_READY_WITHOUT_QUERY;
  // Queries.
  int32_t m_state = INDEX_QUERY_IDLE;
  ProtocolQueryResInfo* m_indexQuery = nullptr;  // made on first use, kept
  ProtocolQueryBcid* m_bcidQuery = nullptr;      // made on first use, kept
  uint64_t m_completeTimer = 0;  // the deferred "complete" notice
  uint64_t m_retryTimer = 0;     // the retry the hub asked for
  bool m_directInfo = false;     // a priority-3 SetIndexInfo came
  // The last answer, kept apart from the values in use.
  std::string m_lastCid;
  std::string m_lastGcid;
  std::string m_lastBcid;
  uint64_t m_lastSize = 0;
  bool m_bcidQueryAllowed = true;
  int32_t m_reencodeStage = 0;  // 0 to 3
  // From the last index answer.
  uint32_t m_controlFlag = 0;
  uint32_t m_resultStatus = 0;
  uint32_t m_downloadStrategy = 0;
  std::string m_fileSuffix;
  int32_t m_detailPrefix = 0;  // 0, 5 or 10
  int32_t m_detailStep = 0;    // 0 to 4
  bool m_requeryUrlSwitch = false;
};
