// CommonConnectDispatcher: the connect dispatcher of common and prefetch mode. At
// every tick it works out the pipe maxima of the classes from the file size and the
// settings, closes pipes that are slow, useless or in the way of a player's priority
// ranges, and opens pipes class by class: the origin first, then (only once the
// content's BCID is known) mirrors, the three peer classes, DCDN nodes, offline
// servers, anti-hijack servers and high-speed peers. Every class but the origin and the
// offline servers holds at most one pipe per resource; an offline server that delivers
// gets up to four. Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/http_sources/dispatch/IConnectDispatcher.h"
#include "runtime/types/ResComeFrom.h"

class DcdnControler;
class IDataPipeEvents;
class ResourceManager;

class CommonConnectDispatcher : public IConnectDispatcher {
 public:
  // The pipe budget of one peer class: at most maxPipeCount open, and at most 12
  // opened before the class waits a second.
  class PipeCountLimitedResources {
   public:
    PipeCountLimitedResources(ResComeFrom comeFrom, DispatchClock& clock) : comeFrom(comeFrom), m_clock(clock) {}
    void setMaxPipeCount(uint32_t count) { maxPipeCount = count; }
    bool IsReachPipeCountLimit();

    uint32_t maxPipeCount = 0;
    uint32_t openPipeCount = 0;
    uint32_t recentOpenCount = 0;  // opens not yet paid off by the rate limit
    ResComeFrom comeFrom;
    uint32_t cursor = 0;           // where the next pass over the class starts
    uint64_t lastReliefTime = 0;   // ms

   private:
    DispatchClock& m_clock;
  };

  // Open pipes of the offline servers together, and of one such server.
  static constexpr uint32_t kOfflineMaxPipeCount = 4;

  CommonConnectDispatcher(DispatchInfo& info, ResourceManager& resources, IDataPipeEvents* pipeEvents,
                          uint64_t taskId, uint32_t reportId, DcdnControler* dcdnControler);

  void GetConnectedPipes(std::vector<IDataPipe*>& out) override;
  uint32_t GetOpenPipeCount() override { return static_cast<uint32_t>(m_dispatchInfo.pipeInfos.size()); }
  void BeforeSwapToThisDispatcher() override {}
  void RemoveResource(IResource* resource) override;
  bool OpenPipe(IResource* resource, IDataPipe** out) override;
  void ClosePipe(IDataPipe* pipe) override;
  void UpdateDispatchInfo() override;
  void HandleClosePipe() override;
  void HandleOpenPipe() override;

  virtual void UpdateSpeedInfo();
  virtual void CalcMaxCreatePipeCount();
  // Whether resource may get another pipe now: below maxPipes, openInterval s after
  // its last open, closeInterval s after its last close, and past its failure back-off.
  virtual bool CanOpenPipe(IResource* resource, uint32_t maxPipes, uint32_t openInterval, uint32_t closeInterval);
  // The origin's next pipe as CanOpenPipe allows it (no open or close interval).
  int64_t NextTryMs(IResource* resource) override;
  // The first range the pipe still has to fetch.
  virtual range GetPipeUncompleteRanges(IDataPipe* pipe);

  bool CanCloseOriginFirstPipe();
  uint32_t OriginMaxPipeCount() const { return m_originMaxPipeCount; }
  uint32_t ServerMaxPipeCount() const { return m_serverMaxPipeCount; }
  uint32_t AntiHijackMaxPipeCount() const { return m_antiHijackMaxPipeCount; }
  int32_t OriginConnectTimeout() const { return m_originConnectTimeout; }
  uint64_t ClassSpeed(ResComeFrom c) const;
  PipeCountLimitedResources& PeerClass(ResComeFrom c);

 protected:
  // The first second at which the resource passes the time rules of CanOpenPipe, or -1
  // when its reopen count is spent.
  int64_t EarliestOpenSec(IResource* resource, uint32_t openInterval, uint32_t closeInterval);
  void TryCloseDcdnPipeForSpeedLimitor();
  void TryCloseP2pPipe();
  // Closes each pipe and removes its source (one point off its score first): peers that
  // have nothing the file still lacks.
  void DropUselessPeers(const std::vector<std::pair<IDataPipe*, IResource*>>& useless);
  void TryClosePipeForPriorDispatcher();
  void TryCloseOriginPipeConnectTimeout();
  // Closes the pipes the dispatcher found fetching only what others have or fetch.
  void CloseRedundantPipes() override;
  IDataPipe* GetWorstPipe(uint32_t classMask);
  // The worst pipe of the class is closed unless it carries 1 % of the class's speed.
  void TryCloseLowSpeedClassPipe(ResComeFrom c, bool markLow, bool lowerScore);
  void TryCloseLowSpeedPipe(PipeCountLimitedResources& peers);
  range CalcPriorNeedDownloadRange();
  bool CanClosePipe(IDataPipe* pipe);
  uint32_t TryClosePipeNoIntersectWithPrior();
  uint32_t TryClosePipeNoIntersectWithUnComplete();

  void CommonOpenPipe();
  void QuickOpenPipe();
  void DispatchOriginResource();
  void DispatchMirrorResource();
  void DoDispatchPeerResource(PipeCountLimitedResources& peers);
  void DispatchDcdnResource();
  void DispatchOfflineResource();
  void DispatchAntiHijackCdnResource();
  void DispatchHighResource();
  bool IsAvailableDcdnResource(IResource* resource);
  std::vector<IResource*> ResourcesOf(uint32_t classes, bool byScore);
  void RecordOpenStat(IResource* resource, IDataPipe* pipe);
  // The bookkeeping of a pipe just opened on resource: its record, the open times
  // and counts of its resource and class, the open statistic.
  void EnterOpenedPipe(IResource* resource, IDataPipe* pipe);
  void RecordCloseStat(IResource* resource);

  ResourceManager& m_resources;
  IDataPipeEvents* m_pipeEvents;
  DcdnControler* m_dcdnControler;
  uint64_t m_taskId;
  uint32_t m_reportId;
  IResource* m_originRes = nullptr;
  uint32_t m_originMaxPipeCount = 0;
  uint32_t m_serverMaxPipeCount = 0;
  uint32_t m_antiHijackMaxPipeCount = 0;
  std::map<uint32_t, uint64_t> m_classSpeed;  // class -> summed last speeds of this tick
  int32_t m_originConnectTimeout;
  int32_t m_maxOriginConnectTimeout;
  bool m_highFirstOpenDone = false;
  bool m_cdnFirstOpenDone = false;
  int32_t m_closeP2pPipeInterval;
  PipeCountLimitedResources m_phubResources;
  PipeCountLimitedResources m_dphubResources;
  PipeCountLimitedResources m_trackerResources;
  int32_t m_notClosePipeLastTime;
  int32_t m_notClosePipeWillDownload;
  int32_t m_priorDownloadCacheSize;
};
