// TaskChecker: the per-task driver of the hash checkers (single-file tasks through
// P2spTaskChecker; the BitTorrent sub-task's checker derives from it too). It turns
// the checkers' digests into events for the data manager and retries on a 300 ms
// tick. Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/data_manager/check/ICheckerEvent.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/WyrAsynEventManager.h"

class ICheckFile;

class TaskChecker : public ICheckerEvent {
 public:
  TaskChecker(ICheckFile* file, ITaskCheckerEvent* target, uint32_t statId);
  ~TaskChecker() override;
  TaskChecker(const TaskChecker&) = delete;
  TaskChecker& operator=(const TaskChecker&) = delete;

  // Calculates what it can and arms the 300 ms tick.
  virtual void Start();
  // Cancels all work; nothing is hashed or reported afterwards.
  virtual void Stop();
  virtual bool TryToCalc() = 0;
  virtual void TryToCheck() {}
  virtual void CancelCalc() {}
  // After data of a source was discarded: the calculated and checked sets keep only
  // whole blocks that are still written.
  virtual void CheckErrorClearInfo() = 0;
  // The task size changed: every calculated and checked block is forgotten.
  virtual void ResetCheckInfo() = 0;
  virtual bool IsChecking() = 0;
  // A write reached the data file; the checker may take over its buffers.
  virtual void OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset, uint64_t length) = 0;
  // Bytes of r left the written set (and perhaps were cached again).
  virtual void OnRangeDropped(const range& /*r*/) {}

  static std::string GetCheckTypeName(int type);
  // The 300 ms tick (also called by tests that drive time themselves).
  void OnTick();
  bool IsStopped() const { return m_stopped != 0; }

 protected:
  void StartTimer(uint32_t ms);
  void CancelTimer();
  static void OnTimer(void* user1, void* user2);

  uint64_t m_timerId = 0;
  uint32_t m_statId;
  int32_t m_stopped = 0;
  ICheckFile* m_file;
  ITaskCheckerEvent* m_target;
  WyrAsynEventManager m_events;  // verification results for the next turn
};
