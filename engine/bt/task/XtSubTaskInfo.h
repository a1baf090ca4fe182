// XtSubTaskInfo: the BitTorrent task's record of one file of its torrent. The task
// owns one per file; the task config (XtTaskConfig) reads and writes the fields below.
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

struct XtSubTaskInfo {
  int32_t status = 0;             // the file's status; 2 = complete
  uint32_t indexInfoMask = 0;     // 1 CID known, 2 GCID known, 4 BCID known, 8 always set once asked
  int32_t indexState = 0;         // 2 when both CID and GCID are known
  std::string cid;                // 20 bytes, or empty when not known
  std::string gcid;               // 20 bytes, or empty
  std::string bcid;               // 20 bytes per block, or empty
  uint64_t fileSize = 0;          // bytes of the file
  uint64_t downloadedSize = 0;    // bytes of it downloaded
  uint32_t strategy = 0;          // the hub's download strategy flags
  uint32_t errcode = 0;           // the hub's restriction kind (not a failure code of the file)
  uint32_t startAttempts = 0;     // starts of the file so far
  bool completedLastRun = false;  // the file was complete when the config was saved
};
