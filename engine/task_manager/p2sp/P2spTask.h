// P2spTask: the engine task that downloads one file from one URL and, beside that
// origin, from every further source the hubs name for the same content (server
// mirrors, peers, DCDN, anti-hijack sources). It is also the base of the kinds that
// download one file another way (content id, ed2k link, short video, a file of a
// torrent, a torrent by its info hash): they pass their own type to the constructor.
//
// Everything runs on the download thread: the task manager creates it, calls its
// operations from the API commands and releases it; its data manager, dispatcher, hub
// commands and own timers call back into it on the same thread. The task owns its
// data manager, dispatcher, resource builder, the origin's special-logic observer,
// its network-alive monitor and one instance of each hub command it uses; reports it
// hands to the hub clients' manager, which frees them.
//
// Life cycle: idle after construction; StartTask makes it downloading; a finish makes
// it success or failure; StopTask makes it stop. Only a downloading task finishes,
// and a finished or stopped task never starts again (a resume is a new task in create
// mode 1). Every interval is read from one clock (SetClock), which the task also hands
// to its dispatcher, so one test clock drives both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/data_manager/manager/IDataManagerEvent.h"
#include "engine/http_sources/dispatch/DispatchClock.h"
#include "engine/http_sources/dispatch/DownloadDispacher.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/res_query/IQueryHubEvent.h"
#include "engine/res_query/dcdn/DcdnEvent.h"
#include "engine/task_manager/IP2spTaskEvents.h"
#include "engine/task_manager/IP2spTaskForDispatch.h"
#include "engine/task_manager/ITaskIndexInfoEvent.h"
#include "engine/task_manager/Task.h"
#include "runtime/types/KeyValue.h"
#include "runtime/types/RangeQueue.h"

class DcdnManger;
class NetworkAliveMonitor;
class P2spDataManager;
class P2spDownloadDispatcher;
class ProtocolQueryCdn;
class ProtocolQueryP2pRes;
class ProtocolQueryServerRes;
class ProtocolQueryTracker;
class ProtocolReportTracker;
struct CdnInfo;
struct DPhubPeerRcInfo;
struct P2PResourceInfo;
struct PeerResource;
class ResourceBuilder;
class SpecailLogicManager;
class TaskManager;
class Uri;
struct ServerResource;

// The task's own timers (the second user value of each).
enum P2spTaskTimerTag : uint32_t {
  P2SP_TIMER_KIND = 5,             // reserved for the kinds built on this task
  P2SP_TIMER_TICK = 15,            // the periodic tick, 400 ms
  P2SP_TIMER_SERVER_RETRY = 25,    // the server query again, after its failure
  P2SP_TIMER_HIGH_CHECK = 30,      // the high-speed peers' progress check
  P2SP_TIMER_ORIGIN_HEAD = 35,     // the wait for the origin's first head, 30 s
  P2SP_TIMER_FILE_NAME = 108,      // the wait for a file name after the head, 15 s
};

// Finish codes the single-file task raises itself.
enum : int32_t {
  P2SP_ERR_NO_PIPE = 111136,          // no source left that can deliver (dead origin)
  P2SP_ERR_NO_DATA = 111176,          // the dispatcher's sources delivered nothing for too long
  P2SP_ERR_INDEX_FAILED = 111148,     // the index query failed and no URL to fall back on
  P2SP_ERR_ORIGIN_MISSING_BROWSER = 111149,
  P2SP_ERR_ALL_RESTRICTED = 111151,   // every source restricted; 111152 to 111156 by reason
  P2SP_ERR_CONFIG_OPEN = 111128,      // the data file cannot be opened at resume
};

class P2spTask : public Task,
                 public IDataManagerWriteData,
                 public IDataManagerEvent,
                 public IQueryHubEvent,
                 public DcdnEvent,
                 public ITaskIndexInfoEvent,
                 public IP2spTaskForDispatch {
 public:
  // Periods of the own timers, ms.
  static constexpr uint32_t kTickMs = 400;
  static constexpr uint32_t kOriginHeadWaitMs = 30000;
  static constexpr uint32_t kFileNameWaitMs = 15000;
  static constexpr uint32_t kDispatcherPeriodMs = 1000;
  // The shortest wait between two peer hub queries, and the tracker's default.
  static constexpr uint64_t kPeerQueryMinIntervalMs = 60000;
  static constexpr uint64_t kTrackerQueryIntervalMs = 40000;
  // Files above this size are also asked of the DPhub.
  static constexpr uint64_t kDphubMinSize = 0xa00000;
  // DCDN: the source type value of its peers; files from this size on query by range.
  static constexpr uint32_t kDcdnSourceType = 5;
  static constexpr uint64_t kDcdnRangeMinSize = 0x600000;
  // The setting and default of the short-video index URL's pseudo-host: a name under
  // ".invalid" that never resolves, so the synthetic URL can only reach the hub.
  static constexpr const char* kShortVideoIndexHostSection = "short_video";
  static constexpr const char* kShortVideoIndexHostKey = "index_host";
  static constexpr const char* kShortVideoIndexHostDefault = "shortvideo.index.invalid";

  explicit P2spTask(_ZV_TASK_TYPE type = ZV_TASK_TYPE_URL);
  // Cancels every timer and frees what a stop or UnInitManager left.
  ~P2spTask() override;

  // ---- Set-up by the creator, before InitManager ----
  void SetUrl(const std::string& url);
  void SetRefUrl(const std::string& ref) { m_refUrl = ref; }
  void SetCookie(const std::string& cookie) { m_cookie = cookie; }
  void SetUserAndPassword(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
  }
  void SetOriginUserAgent(const std::string& ua) { m_userAgent = ua; }
  void AddHttpHeader(const std::string& key, const std::string& value) { m_headers.push_back({key, value}); }
  void SetTaskUid(uint32_t uid) { m_userId = uid; }
  void SetAllowUseResource(uint32_t mask) { m_allowedResourceMask = mask; }
  void SetTaskManager(TaskManager* manager) { m_taskManager = manager; }
  // The clock of every interval of the task and of its dispatcher; outlives the task.
  void SetClock(DispatchClock& clock) { m_clock = &clock; }
  // The task does not start its 400 ms tick (the BitTorrent sub-task).
  void SetNoTick(bool no_tick) { m_noTick = no_tick; }
  const std::string& GetUrl() const { return m_url; }

  // ---- Observers ----
  void AttachEvents(IP2spTaskEvents* events);
  void DetachEvents(IP2spTaskEvents* events);

  // ---- Task ----
  void SetDownloadTaskOrigin(const std::string& origin) override;
  int32_t SetFileNameLater(const char* name, uint32_t length) override;
  int32_t SetTaskTmState(uint32_t state, int32_t flag) override;
  int32_t SetTaskPqState(_HIGH_SPEED_CHANNEL_STATE state, int32_t flag) override;
  int32_t SwitchOriginToAllResDownload() override;
  int32_t AddServerResource(std::string url, std::string ref_url, std::string cookie, uint32_t res_type,
                            RES_USE_STRATEGY strategy, int32_t flag) override;
  int32_t RemoveSpecialResources(uint32_t type, int32_t flag) override;
  int32_t GetTaskInfo(TAG_ZV_TASK_INFO_EX* info) override;
  int32_t GetTaskInfoEx(TAG_ZV_TASK_INFO_EEX* info) override;
  int32_t GetTaskCheckInfo(TAG_ZV_TASK_CHECK_INFO* info) override;
  uint64_t GetTaskDownLoadSpeed() override { return m_downloadSpeed; }
  int32_t RequeryIndex() override;
  int32_t StopTask(uint32_t reason) override;
  int32_t RemoveTaskCfg() override;
  int32_t StartTask() override;
  int32_t InitManager() override;
  int32_t UnInitManager() override;
  int32_t GetHttpHeadersInfo(uint32_t index, TAG_DOWNLOAD_HEADER* header) override;
  int32_t GetGcid(std::string& gcid) override;
  int32_t GetDataWithRange(GetDataListener* listener, const range& r, char** buffer) override;
  void CancelReadFileDataMsg(GetDataListener* listener) override;
  int32_t GetCheckedRangeQueue(RangeQueue& ranges) const override;
  int32_t GetDownloadRangeInfo(std::string& info) override;
  int32_t GetInfoForVodTask(RangeQueue& received, RangeQueue& checked, int64_t& size) const override;
  int32_t DoSessionDownload(ISessionListener* session) override;
  int32_t OnSessionUninit(ISessionListener* session) override;

  // ---- Its own operations ----
  virtual bool SetDownloadStrategy(uint32_t mask, uint32_t error_code) override;
  virtual bool IsRestrictAllResource();
  virtual void InitTaskStatData();
  virtual void PeriodGetDownloadingInfo();
  virtual int32_t LoadCfg();
  virtual void CreateDataManager();
  // Ends a downloading task: success for 0, else failure with that code. Does nothing
  // in any other status.
  virtual void FinishTask(int32_t error, const std::string& message);
  bool IsTaskFinished() const { return m_status == ZV_TASK_STATUS_SUCCESS || m_status == ZV_TASK_STATUS_FAILURE; }
  // The masks and the index info leave only the origin.
  bool IsOnlyUseOrigin();
  std::string GetSuffixName();
  // Gives the index info a content identity directly (priority 3).
  void SetIndexDirect(const std::string& cid, const std::string& gcid, const std::string& bcid, bool has_size,
                      uint64_t size, uint32_t gcid_level);

  // The URL parses and its scheme is "http://", "https://", "ftp://" or "ftps://".
  static bool IsUriSchemaSupport(const std::string& url);
  // The host is in the setting "special_domain" / key (';'-separated host patterns).
  static bool IsUriHostInSpecialSet(const Uri& uri, const std::string& key);
  // The statistics' name of a create mode ("new", "continue" or "prefetch").
  static const char* CreateModeName(uint32_t mode, bool prefetch);
  // The report form of a Wi-Fi BSSID (salted MD5, upper-case hex; "" for "").
  static std::string GetReportBssid(const std::string& bssid);

  // ---- IDataManagerEvent ----
  // The data manager's end of the file job (0: complete).
  void NotifyTaskFinish(int error, std::string message) override { FinishTask(error, message); }
  void NotifyLoadCfg(int result, bool reset) override;
  void NotifyTaskInfoChanged(int) override {}
  void NotifyErrorBlock(IResource* source, const range& block) override;
  bool NotifyWholeOriginBlockError() override;
  void NotifyHasErrorBlock() override;
  void NotifyOriginErrorTooMuch() override;

  // ---- IDataManagerWriteData ----
  int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position,
                                     uint32_t length) override;
  virtual int32_t OutputVelmorazFile() { return 0; }

  // ---- IQueryHubEvent ----
  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  // ---- ITaskIndexInfoEvent ----
  void NotifyIndexInfoChange(IndexChangeType change) override;
  void OnIndexInfoFromHub(const std::string& suffix, uint32_t result_status, uint32_t error_code,
                          uint32_t control_flag, int32_t by_what) override;
  void OnIndexInfoFromHubFail(QueryIndexFailReason reason) override;
  void OnUrlHubIndexIncomplete(uint32_t flags) override;
  void NotifyLoseFaithInOrigin() override;

  // ---- IP2spTaskForDispatch ----
  using Task::GetTaskType;
  int32_t GetTaskType() override { return m_taskType; }
  void NotifyTaskFinish(int32_t code, const std::string& message) override { FinishTask(code, message); }
  void OnNeedMoreResource() override;
  void RetryQueryDcdnResource() override { TryQueryDcdn(); }
  void OnRecvBytes(IResource* resource, const range& block) override;
  void OnSourceFailed(IResource* resource, int32_t code) override;
  void OnOriginFirstResponse(IResource* resource, bool ok, uint64_t size, bool flag) override;
  void OnOriginPipeConnState(bool connected) override;
  void OnHttpGetHeader(uint64_t) override {}
  void AbandonResourceExpectOrigin() override;
  void ResetFilesizeByCompress(uint64_t size) override;
  // Starts over on the new file from the origin alone: its pipes (fetching the old
  // file's bytes) are closed, every other source and all data are dropped.
  void OnOriginFileChanged(IResource* resource) override;

  // ---- Source acquisition ----
  int32_t TryQueryServerResource(uint64_t now = 0);
  int32_t DoQueryServerResource(const std::string& url, const std::string& ref, const std::string& cid,
                                const std::string& gcid, uint64_t size);
  void QueryServerResourceCallBack(int32_t code, const std::vector<ServerResource>& servers);
  void TryQueryAntiResource();
  int32_t DoQueryAntiResource();
  void QueryAntiResourceCallBack(int32_t code, const std::vector<CdnInfo>& answers);
  int32_t TryQueryP2pRes(uint64_t now = 0);
  int32_t DoQueryP2pRes(const std::string& cid, const std::string& gcid, uint64_t size, uint64_t now);
  void QueryP2pResourceCallBack(int32_t code, const std::vector<P2PResourceInfo>& peers);
  void QueryDPhubResourceCallBack(int32_t code, const std::vector<DPhubPeerRcInfo>& peers);
  int32_t TryQueryTracker(uint64_t now = 0);
  int32_t DoQueryTracker(const std::string& cid, const std::string& gcid, uint64_t size, uint64_t now);
  void QueryTrackerCallBack(int32_t code, const std::vector<PeerResource>& peers);
  int32_t TryReportTracker();
  int32_t DoReportTracker(const std::string& cid, const std::string& gcid, uint64_t size);
  // ---- Distributed CDN ----
  int32_t StartDcdn(TAG_DCDN_PARAM* param, int32_t flag) override;
  int32_t StopDcdn(int32_t flag) override;
  void TryStartDcdn();
  void TryStopDcdn() { m_dcdnStarted = false; }
  void TryQueryDcdn();
  int32_t AddBatchDcdnPeerRes(int32_t flag, uint64_t dcdn_id, std::vector<P2PResourceInfo*> peers) override;
  void QueryDcdnCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers, const std::string& gcid,
                         uint64_t size, uint64_t dcdn_id) override;
  bool IsDcdnStarted() const { return m_dcdnStarted; }
  bool GetDcdnRangeFlag() const { return m_dcdnRangeFlag; }
  int32_t AddPeerResource(P2PResourceInfo* peer, uint32_t come_from, uint64_t value, std::string text1,
                          std::string text2, int32_t flag) override;

  // ---- Reads for tests and the task manager ----
  P2spDataManager* GetDataManager() { return m_dataManager.get(); }
  P2spDownloadDispatcher* GetDispatcher() { return m_dispatcher.get(); }
  const OriginResponseRecord& OriginRecord() const { return m_originRecord; }
  uint32_t GetControlMask() const { return m_controlMask; }
  uint32_t GetRestrictionMask() const { return m_restrictionMask; }
  uint32_t GetAllowedMask() const { return m_allowedResourceMask; }
  DOWNLOAD_STRATEGY GetStrategyCode() const { return m_strategyCode; }
  uint32_t GetInsertFlags() const { return m_insertFlags; }
  uint64_t GetPendingOriginSize() const { return m_pendingOriginSize; }
  int32_t GetAntiState() const { return m_antiState; }
  const std::string& GetControlStrategy() const { return m_controlStrategy; }
  uint64_t NextPeerQueryTime() const { return m_nextPeerQueryTime; }
  uint64_t NextTrackerQueryTime() const { return m_nextTrackerQueryTime; }
  uint32_t GetHighSourceState() const { return m_highSourceState; }
  // Ids of the armed own timers (0 when not armed).
  uint64_t TimerId(P2spTaskTimerTag tag) const;
  size_t ObserverCount() const { return m_events.size(); }

 protected:
  // Runs one expiry of an own timer.
  virtual void HandleTimeOut(uint32_t tag);
  static void HandleTimeOut(void* task, void* tag);
  void StartTimer(uint32_t period_ms, uint32_t tag, uint64_t& id);
  void CancelTimer(uint64_t& id);
  void CancelAllTimers();
  void StartTimerAndDispatcher();
  void InnerStop();
  uint64_t NowMs() const { return m_clock->NowMs(); }
  std::string FullPath() const;
  bool IsDownloading() const { return m_status == ZV_TASK_STATUS_DOWNLOADING; }
  void Tick();
  void OriginHeadWait();
  void HandleControlInfo();
  void ApplyPendingOriginSize(bool from_hub, uint64_t hub_size);
  // Drops every source but the origin, their data and multi-source data.
  void KeepOnlyOrigin(bool invalidate_multi);
  // Compares the origin's validators with those the data was fetched under (kept in
  // the config record) and starts afresh when they differ; false when the task ended.
  bool CheckOriginValidator(IResource* resource);
  // The origin is known missing, or its last result is final (SourceResults.h), and
  // nothing else can deliver: finish at once, with the origin's code.
  void CheckDeadOrigin();
  // The code to finish with when the origin cannot deliver any more, else 0.
  int32_t OriginFinalCode();
  // A hub query is still under way that may name a source (a hub that could not be
  // reached counts as one that named nothing).
  bool HubsCanAddSource();
  // Source set-up before insertion; false (and the source destroyed) when refused.
  bool InsertSource(IResource* source, ResComeFrom from, int32_t level);
  void StatValue(const char* key, uint64_t value, int32_t add = 0);
  void StatText(const char* key, const std::string& text);
  void DoStatOnStop(uint32_t reason);
  void DoStatBSSID();
  void InitBSSIDStat();
  void ReportSHubAfterDownload();
  // After a success: the file's content ids, size and URL to the collector.
  void ReportCollectorAfterDownload();
  // At stop, with a known identity: the hub's mirrors that sent bad data, and how the
  // others performed.
  void ReportUrlChg2WhenStop();
  void ReportRcQualityWhenStop();
  // The hub mirrors (abandoned ones too) to report, HTTP or FTP, bad or good.
  std::vector<IResource*> ReportedMirrors(bool bad);
  void FreeHubCommands();
  // Peer sources: the peer kinds are allowed by the masks and not restricted; the
  // content identity a peer query needs; the NAT statistic of an inserted peer.
  bool PeerKindsAllowed() const;
  bool ContentIdentity(std::string& cid, std::string& gcid, uint64_t& size) const;
  bool PeerAnswerUsable(int32_t code, std::string& gcid, uint64_t& size) const;
  void NatStat(uint32_t capability);
  void OnPeerQueryAnswered(uint32_t hub_interval_s);
  template <class Peer, class Build>
  uint32_t InsertPeers(const std::vector<Peer>& peers, ResComeFrom from, int32_t level, Build build);
  void HighSourceCheck();
  // DCDN: the range of the next query (false: none), its decision, the insertion
  // of an answer's peers and the booking of a DCDN block.
  bool SetDcdnQueryRange(bool size_known, uint64_t size);
  bool GetDcdnQueryRange(uint64_t size, range& out);
  void InsertDcdnPeers(std::vector<P2PResourceInfo> peers, const std::string& gcid, uint64_t size, uint64_t dcdn_id);
  void BookDcdnBytes(IResource* resource, const range& block);

  // Observer notices.
  void NotifyPreTaskStart();
  void NotifyTaskStarted();
  void NotifyPreTaskStop();
  void NotifyTaskStopped();
  void NotifyPreTaskSuccess();
  void NotifyTaskSuccessed();
  void NotifyPreTaskFail();
  void NotifyTaskFailed();
  void NotifyOriginGetFileSize(uint64_t size, bool flag);
  void NotifyQueryIndexFail(QueryIndexFailReason reason);
  void NotifyBeginQueryMirrorResource();
  void NotfiyQueryMirrorResourceFail(int code);

  // Origin and request set-up.
  std::string m_url;
  std::string m_firstUrl;
  std::string m_refUrl;
  std::string m_cookie;
  std::string m_user;
  std::string m_password;
  std::string m_userAgent;
  std::vector<KeyValue> m_headers;
  TaskManager* m_taskManager = nullptr;
  DispatchClock* m_clock = &DispatchClock::Monotonic();
  bool m_noTick = false;

  // Collaborators.
  std::unique_ptr<P2spDataManager> m_dataManager;
  std::unique_ptr<P2spDownloadDispatcher> m_dispatcher;
  std::unique_ptr<ResourceBuilder> m_builder;
  std::unique_ptr<SpecailLogicManager> m_specialLogic;
  std::unique_ptr<NetworkAliveMonitor> m_networkAlive;
  std::unique_ptr<DcdnManger> m_dcdn;
  ProtocolQueryServerRes* m_queryServerRes = nullptr;
  ProtocolQueryP2pRes* m_queryP2pRes = nullptr;
  ProtocolQueryTracker* m_queryTracker = nullptr;
  ProtocolReportTracker* m_reportTracker = nullptr;
  ProtocolQueryCdn* m_queryCdn = nullptr;
  std::vector<IP2spTaskEvents*> m_events;

  // Timer ids, 0 while not armed.
  uint64_t m_kindTimer = 0;
  uint64_t m_tickTimer = 0;
  uint64_t m_serverRetryTimer = 0;
  uint64_t m_highCheckTimer = 0;
  uint64_t m_originHeadTimer = 0;
  uint64_t m_fileNameTimer = 0;

  // Queries.
  uint64_t m_nextPeerQueryTime = 0;     // ms
  uint64_t m_nextTrackerQueryTime = 0;  // ms
  uint64_t m_serverQueryStart = 0;      // ms
  uint64_t m_peerQueryStart = 0;        // ms
  uint64_t m_antiQueryStart = 0;        // ms
  int32_t m_antiState = 3;  // 3 initial, 2 armed, 1 wanted, 4 querying, 5/6 answered, 0 not wanted
  bool m_serverQueryAnswered = false;   // the server query answered (either way) or was never sent
  bool m_peerQueryOutstanding = false;     // a peer hub query went out and has not answered yet
  bool m_trackerQueryOutstanding = false;  // a tracker query went out and has not answered yet

  // Origin.
  OriginResponseRecord m_originRecord;  // the head state and the origin's response heads
  DOWNLOAD_STRATEGY m_strategyCode = DOWNLOAD_STRATEGY_COMMON;
  std::string m_controlStrategy = "p2sp";
  uint64_t m_pendingOriginSize = 0;
  uint32_t m_insertFlags = 0;  // the insert report's flag word

  // Distributed CDN.
  bool m_dcdnStarted = false;
  bool m_dcdnRangeFlag = false;
  RangeQueue m_dcdnRequested;  // ranges already asked of the DCDN
  std::string m_dcdnAccounts[3];

  // Member channels and high-speed peers.
  uint32_t m_tmState = 0;
  int32_t m_pqState = 0;
  uint32_t m_highSourceState = 0;
  uint64_t m_highCheckInterval = 10000;
  uint64_t m_highSpeedupTime = 100000;
  uint32_t m_cdnServerCount = 0;
  uint32_t m_highPeerCount = 0;
  uint64_t m_highBytes = 0;          // bytes of the high-speed peers
  uint64_t m_highBytesAtCheck = 0;   // their value at the last check
  uint64_t m_highNoProgress = 0;     // checks in a row without progress
  uint64_t m_highCheckRestart = 0;   // ms; the last restart of the check

  // Times and statistics.
  uint64_t m_startTime = 0;       // ms
  uint64_t m_completionTime = 0;  // ms; 0 until the written bytes reach the size
  bool m_firstPlay = true;
  std::string m_bssid;
  uint32_t m_bssidIndex = 0;
  bool m_triedAnti = false;
  bool m_uninited = false;
};
