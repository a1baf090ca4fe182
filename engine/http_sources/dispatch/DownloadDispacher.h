// DownloadDispacher: the dispatcher of a single-file task as the task sees it. The
// task starts it with its tick interval, chooses the strategy, forces dispatches,
// drops resources and stops it. Download thread.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/types/range.h"

class IResource;

// Which connect dispatcher and strategy a task uses.
enum DOWNLOAD_STRATEGY : int32_t {
  DOWNLOAD_STRATEGY_BROWSER = 0,
  DOWNLOAD_STRATEGY_COMMON = 1,
  DOWNLOAD_STRATEGY_PREFETCH = 2,
  DOWNLOAD_STRATEGY_TORRENT_FETCH = 4,
  DOWNLOAD_STRATEGY_TASK_PROVIDED = 5,
  DOWNLOAD_STRATEGY_BT_SUB_TASK = 6,
};

class DownloadDispacher {
 public:
  virtual ~DownloadDispacher() = default;
  // Starts the repeating tick of interval ms.
  virtual void StartDispatcher(uint32_t interval) = 0;
  virtual void SetStrategyType(DOWNLOAD_STRATEGY type) = 0;
  // async: posts one forced dispatch; else dispatches now, at most every 200 ms.
  virtual void ForceDispatcher(bool async) = 0;
  virtual void DoDispatch(bool force) = 0;
  // Drops every DCDN, HIGH or OFFLINE resource of the family classKey.
  virtual void DiscardResource(uint32_t classKey) = 0;
  virtual void DiscardResource(const std::vector<IResource*>& resources) = 0;
  // Closes every pipe that delivered bytes of the block.
  virtual void NotifyErrorBlock(const range r) = 0;
  virtual void StopDispatcher() = 0;
  virtual void Reserved() {}
  virtual void DeleteOriginResource() = 0;
};
