// CidTask: downloads a file known only by its content identity (CID, GCID, optional
// BCID list and size), without any URL: every byte comes from the sources the hubs
// name for that identity. A P2spTask of type 2 whose creator hands it the identity
// with SetIndexDirect; it adds no state. Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/p2sp/P2spTask.h"

class CidTask : public P2spTask {
 public:
  CidTask() : P2spTask(ZV_TASK_TYPE_CID) {}
  ~CidTask() override = default;

  // The statistics of P2spTask, then "Url" = "zvcid:<CID in upper-case hex>&filesize:<size>".
  void InitTaskStatData() override;
};
