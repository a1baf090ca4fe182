// ITaskIndexInfoEvent: what a task's index info tells its task (the single-file task
// implements it). Called on the download thread, never from inside a call the task
// made into the index info except where a notice says so.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/QueryIndexFailReason.h"

// How the identity changed.
enum IndexChangeType : int32_t {
  INDEX_CHANGE_COMPLETE = 1,          // CID, GCID, BCID and size are all known now
  INDEX_CHANGE_CHANGED = 2,           // known values were replaced
  INDEX_CHANGE_ORIGIN_SIZE_DIFF = 3,  // the origin's size disagrees with the hub's
};

class ITaskIndexInfoEvent {
 public:
  virtual ~ITaskIndexInfoEvent() = default;
  // Whether a hub answer with this download strategy and error code may be used.
  virtual bool SetDownloadStrategy(uint32_t strategy, uint32_t value) = 0;
  virtual void NotifyIndexInfoChange(IndexChangeType type) = 0;
  // A hub answer was taken (by_what: 0 by URL, 1 by CID, 2 BCID by GCID).
  virtual void OnIndexInfoFromHub(const std::string& file_suffix, uint32_t result_status, uint32_t error_code,
                                  uint32_t control_flag, int32_t by_what) = 0;
  virtual void OnIndexInfoFromHubFail(QueryIndexFailReason reason) = 0;
  // A URL answer lacked ids: the sum of 8 (no CID), 4 (no GCID) and 2 (no BCID).
  virtual void OnUrlHubIndexIncomplete(uint32_t flags) = 0;
  // A fully trusted hub size overrode the origin's: the origin's size is not believed.
  virtual void NotifyLoseFaithInOrigin() = 0;
};
