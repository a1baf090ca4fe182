// BtSubTaskConnectDispatcher: the connect dispatcher (which pipes exist) of a
// BitTorrent sub-task. Every resource class of an ordinary task keeps the common
// behaviour; the three BitTorrent peer classes (tracker, peer exchange, DHT) share one
// budget of open pipes, setting "BT"/"max_bt_pipe_count" (default 100, read once at
// construction). A peer gets at most one pipe, opened through its resource
// (IResource::CreateDataPipe) and closed and deleted through it; a peer whose pipe
// failed waits as the common rules say for its failure count (IResource::m_errorCount),
// and 5 s after its last pipe closed unless a player's priority range waits.
//
// Pipes to peers that can deliver nothing the file (or its boundary pieces) still need
// are closed and their peers dropped; once the budget is nearly used up (95 %) the
// slowest BitTorrent pipe is replaced, at most one per tick. Ranges of BitTorrent
// pipes are torrent positions, the task's are file positions: GetPipeUncompleteRanges
// converts. Download thread only, driven by the task dispatcher's tick.
#pragma once

#include <cstdint>
#include <set>

#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"

class BtSubTaskConnectDispatcher : public CommonConnectDispatcher {
 public:
  static constexpr uint32_t kDefaultBtPipeBudget = 100;

  BtSubTaskConnectDispatcher(DispatchInfo& info, ResourceManager& resources, IDataPipeEvents* pipeEvents,
                             uint64_t taskId, uint32_t reportId, DcdnControler* dcdnControler);
  ~BtSubTaskConnectDispatcher() override = default;

  bool OpenPipe(IResource* resource, IDataPipe** out) override;
  void ClosePipe(IDataPipe* pipe) override;
  void UpdateDispatchInfo() override;
  void HandleClosePipe() override;
  void HandleOpenPipe() override;
  // For a BitTorrent pipe: (0, 0) when its range starts before the file, else its
  // range moved to file positions (one that ran to the end still does).
  range GetPipeUncompleteRanges(IDataPipe* pipe) override;

  // The open pipes of the three classes reach the budget.
  bool IsReachBtPipeCountLimit() const;
  void ResetBtResourceSpeed();

  uint32_t BtPipeBudget() const { return m_btPipeBudget; }
  uint32_t OpenBtPipeCount() const;
  PipeCountLimitedResources& BtClass(ResComeFrom c);
  // The summed last speeds of the open pipes of a class (bytes per second).
  uint64_t BtClassSpeed(ResComeFrom c) const;

 protected:
  // Normal mode: tracker peers, then peer-exchange peers, then DHT peers, one pipe
  // each, 5 s after the peer's last close, while the budget lasts.
  void CommonOpenBtPipe();
  // Priority mode: all three classes in one pass, no wait after a close.
  void QuickOpenBtPipe();
  void DoDispatchBtResource(uint32_t classMask, uint32_t closeInterval);
  // Closes the pipes whose peers offer nothing still needed, and drops those peers.
  void TryCloseBtPipe();
  // Closes the slowest BitTorrent pipe when the budget is nearly spent and it carries
  // less than an even share of the classes' speed (or nothing).
  void TryCloseLowSpeedBtPipe();
  void UpdateBtSpeedInfo();

  PipeCountLimitedResources m_trackerBtResources;
  PipeCountLimitedResources m_pexResources;
  PipeCountLimitedResources m_dhtResources;
  uint64_t m_trackerSpeed = 0;
  uint64_t m_pexSpeed = 0;
  uint64_t m_dhtSpeed = 0;
  uint32_t m_btPipeBudget;
  // Serials of the peers already counted as having delivered data.
  std::set<uint64_t> m_countedDelivering;
};
