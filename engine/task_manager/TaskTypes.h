// The kinds of engine task and their statuses. Values cross the engine API to the task
// layer (which maps the status to its own states), so they never change.
#pragma once

#include <cstdint>

// The kind of an engine task, fixed at construction. 0 and 5 to 8 name no kind.
enum _ZV_TASK_TYPE : int32_t {
  ZV_TASK_TYPE_URL = 1,            // HTTP, HTTPS or FTP origin (P2spTask)
  ZV_TASK_TYPE_CID = 2,            // content-id task (CidTask)
  ZV_TASK_TYPE_BT_SUB = 3,         // one file of a torrent (XtSubTask)
  ZV_TASK_TYPE_ED2K = 4,           // ed2k link task (VelmoraeTask)
  ZV_TASK_TYPE_MAGNET = 9,         // magnet task (XtVelmoramTask)
  ZV_TASK_TYPE_BT = 10,            // BitTorrent task (XtTask)
  ZV_TASK_TYPE_TORRENT_FETCH = 11, // fetches a .torrent by info hash (VelmorazTask)
  ZV_TASK_TYPE_SHORT_VIDEO = 12,   // short-video task (ShortVideoTask or a plain P2spTask)
};

// The status of an engine task. A stopped or finished task never starts again:
// resuming means a new task with create mode 1.
enum _ZV_TASK_STATUS : int32_t {
  ZV_TASK_STATUS_IDLE = 0,         // from construction until StartTask succeeds
  ZV_TASK_STATUS_DOWNLOADING = 1,  // until it finishes or is stopped
  ZV_TASK_STATUS_SUCCESS = 2,      // finished, error code 0
  ZV_TASK_STATUS_FAILURE = 3,      // finished, the error code says why
  ZV_TASK_STATUS_STOP = 4,         // after StopTask
};
