// P2spDownloadDispatcher: the per-task heart of downloading for every task built on
// the single-file task. It owns the task's resources, the dispatch bookkeeping and a
// connect dispatcher and strategy chosen by the task's strategy type; a repeating
// tick on the download thread's timing wheel drives both. It receives every resource
// and pipe event of the task, fails the task when it has gone without pipes or data
// too long (111136, 111176; 111149 when the origin says the file does not exist in
// browser mode), asks the task for more sources and feeds the task's statistics.
//
// Pipe events never dispatch inside the callback: a dispatch they need is posted
// (at most one waits at a time). Every second and millisecond is read from the clock
// the owner hands over, so a test clock drives the time-outs. Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/http_sources/model/IResourceEvents.h"
#include "engine/http_sources/dispatch/DispatchInfo.h"
#include "engine/http_sources/dispatch/DownloadDispacher.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/ResComeFrom.h"

class DcdnControler;
class IConnectDispatcher;
class IDataManager;
class ResourceManager;
class IDispatchStrategy;
class IP2spTaskForDispatch;
class TaskIndexInfo;
struct TAG_ZV_TASK_INFO_EEX;

class P2spDownloadDispatcher : public IResourceEvents, public DownloadDispacher, public IDataPipeEvents {
 public:
  // The last failure code of the pipes to each DCDN peer, by peer id.
  class DcdnCodeStat {
   public:
    // Only for peer resources; at most 10 peers are kept.
    bool InsertCode(IResource* resource, int32_t code);
    // "peer:code|peer:code" in peer order while at most 10 are kept.
    std::string Context() const;

   private:
    std::map<std::string, int32_t> m_codes;
  };

  // resources: the task's registry, owned from here on. index: the task's content
  // identity. clock: the task's clock; outlives the dispatcher.
  P2spDownloadDispatcher(IDataManager& dataManager, IP2spTaskForDispatch* task, TaskIndexInfo* index,
                         uint64_t taskId, uint32_t reportId, std::unique_ptr<ResourceManager> resources,
                         DispatchClock& clock = DispatchClock::Monotonic());
  ~P2spDownloadDispatcher() override;
  P2spDownloadDispatcher(const P2spDownloadDispatcher&) = delete;
  P2spDownloadDispatcher& operator=(const P2spDownloadDispatcher&) = delete;

  // DownloadDispacher.
  void StartDispatcher(uint32_t interval) override;
  void SetStrategyType(DOWNLOAD_STRATEGY type) override;
  void ForceDispatcher(bool async) override;
  void DoDispatch(bool force) override;
  void DiscardResource(uint32_t classKey) override;
  void DiscardResource(const std::vector<IResource*>& resources) override;
  void NotifyErrorBlock(const range r) override;
  void StopDispatcher() override;
  void DeleteOriginResource() override;

  // IResourceEvents.
  void OnHttpGetHeader(HttpResource* resource, int32_t status, int32_t error, RCPtr<HttpResponseHeader> head,
                       uint64_t pipeSerial) override;
  void OnOriginPipeConnState(bool connected) override;
  void OnFirstPipeGetResInfo(IResource* resource, bool sizeKnown, uint64_t size, bool sizeFromEnd) override;
  void AbandonResourceExpectOrigin() override;
  void ResetFilesizeByCompress(uint64_t size) override;
  void OnOriginFileChanged(IResource* resource) override;

  // IDataPipeEvents.
  void OnCreatePipe(IDataPipe* pipe) override;
  void OnOpen(IDataPipe* pipe) override;
  void OnFailed(IDataPipe* pipe, int32_t code) override;
  void OnFileNotExist(IDataPipe* pipe) override;
  void OnRecvData(IDataPipe* pipe, const range& block) override;
  void OnAllDataRecved(IDataPipe* pipe, const range& block) override;
  void OnDispatch(IDataPipe* pipe) override { DispachAtPipe(pipe); }

  // Task requests.
  bool InsertResource(IResource* resource);
  void RemoveResource(IResource* resource);
  // Closes every pipe of the resource (it stays in use).
  void CloseResourcePipes(IResource* resource);
  IConnectDispatcher* GetConnectDispatcher();
  IDispatchStrategy* GetDispatchStrategy();
  IResource* getOriginRes(bool withAbandoned);
  // The active resources of the classes, appended in class order. Returns 0.
  int32_t getResource(ResComeFrom classMask, std::vector<IResource*>& out);
  // Summed speeds and received bytes of the classes' resources.
  void getTransferInfo(ResComeFrom classMask, uint64_t* speed, uint64_t* bytes);
  // The resource counters and the origin state: 9000, or 9102 without resources.
  int32_t GetTaskInfoEx(TAG_ZV_TASK_INFO_EEX* info);
  void GetResourceExpectOrigin(std::vector<IResource*>& out);
  void GetSpecialTypeResTransferInfo(uint32_t classKey, uint64_t& speed, uint64_t& bytes);
  uint64_t GetRecvBytes() const { return m_totalRecvBytes; }
  void SetExternalStorage(bool external) { m_externalStorage = external; }
  void SetDcdnRequeryAllowed() { m_dcdnRequeryAllowed = true; }
  // The task resumes an earlier download (its create mode is 1).
  void SetContinueTask(bool resume) { m_dispatchInfo.continueTask = resume; }

  // The time-out in seconds for base, grown by the file's size and received share.
  uint32_t CalcTimeoutTime(int32_t base);
  void UpdateTimeoutTime();
  // Whether to dispatch now; fails the task on its time-outs.
  bool IsNeedDispatch();
  // How long the task waits on a resource without a pipe before something changes:
  // until the connect dispatcher's next pipe to it or the task's no-pipe or no-data
  // time-out, whichever comes first (ms, 0 when due at the next tick). While the
  // resource has a pipe, only the time-outs count. -1 when neither bound is known.
  int64_t WaitLeftMs(IResource* resource);
  void UpdateDispatchInfo();

  DispatchInfo& Info() { return m_dispatchInfo; }
  ResourceManager& Resources() { return *m_resourceManager; }
  int32_t NoPipeTimeout() const { return m_noPipeTimeout; }
  int32_t NoRecvTimeout() const { return m_noRecvTimeout; }
  DOWNLOAD_STRATEGY StrategyType() const { return m_strategyType; }
  bool Stopped() const { return m_stopped; }

 private:
  class AsynForceDispatcher;
  class AsynDispatcher;

  void SelectConnectAndStrategy();
  void DeletePair();
  void DispachAtPipe(IDataPipe* pipe);
  void PostAsynDispatcher();
  // Whether the pipe, which just delivered block, only fetches what others have or fetch.
  bool IsRedundant(IDataPipe* pipe, const PipeDispatchInfo& info, const range& block) const;
  void RetryQueryDcdnResource();
  void SetCrucial(int32_t item);
  void RecordOpenStat(IResource* resource, IDataPipe* pipe);
  void RecordFailStat(IResource* resource, IDataPipe* pipe, int32_t code);
  void RecordRecvStat(IResource* resource, IDataPipe* pipe, uint64_t length);
  static void OnTimer(uint64_t id, void* self, void*);

  IDataManager& m_dataManager;
  IP2spTaskForDispatch* m_task;
  uint64_t m_taskId;
  uint32_t m_reportId;
  DispatchInfo m_dispatchInfo;
  std::unique_ptr<ResourceManager> m_resourceManager;
  std::unique_ptr<DcdnControler> m_dcdnControler;
  DcdnCodeStat m_dcdnCodeStat;
  IConnectDispatcher* m_connectDispatcher = nullptr;
  IDispatchStrategy* m_dispatchStrategy = nullptr;
  DOWNLOAD_STRATEGY m_strategyType = DOWNLOAD_STRATEGY_COMMON;
  uint64_t m_dispatchTimer = 0;
  uint32_t m_dispatchInterval = 1000;
  uint64_t m_lastDispatchTime = 0;  // ms
  uint64_t m_lastForceTime = 0;     // ms
  bool m_stopped = false;
  uint64_t m_timeoutFileSize = 0;
  int32_t m_noPipeTimeout = 60;
  int32_t m_noRecvTimeout = 180;
  int32_t m_noPipeTimeoutBase = 60;
  int32_t m_noRecvTimeoutBase = 180;
  int32_t m_noPipeTimeoutForBt = 300;
  int32_t m_noRecvTimeoutForBt = 300;
  uint64_t m_totalRecvBytes = 0;
  bool m_forceEventReady = true;
  bool m_dcdnRequeryAllowed = false;
  RangeQueue m_dcdnCanDownloadRanges;
  bool m_externalStorage = false;
  bool m_firstCdnOpen = false, m_firstHighOpen = false, m_firstCdnData = false, m_firstHighData = false;
  bool m_firstData = false;
  // Last member: its events, which call back into this object, go first.
  WyrAsynEventManager m_eventManager;
};
