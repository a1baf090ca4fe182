// One file of a user task as the task layer keeps it: the handed-out file record's
// fields, with the texts held as strings and the play URL only as long as it is.
#pragma once

#include <cstdint>
#include <string>

#include "service/tavm/tavm.h"

struct tavmSubTask {
  int32_t index = 0;          // file index within the torrent (0 for other kinds)
  int32_t is_select = 0;      // 1 when the file is to be downloaded
  int32_t failed_code = 0;    // the last engine result for this file (9000 success)
  int32_t errno_code = 0;     // the task's error code (engine code, -16, 99999, 114006)
  int32_t state = 0;          // tavm_task_state
  uint64_t engine_task_id = 0;  // 0 when none
  uint64_t file_size = 0;
  uint64_t download_size = 0;
  uint64_t download_speed = 0;
  tavm_transfer_info transfer[kTavmTransferClasses];
  std::string cid, gcid;      // 40 upper-case hex digits when known
  std::string file_name;      // relative to the task folder (torrent: path inside it)
  uint32_t file_name_type = 0;  // 0 none, 1 given with extension, 2 without, 5 task id, 6 URL/engine
  bool play_url_pending = true;  // the play URL must be asked again
  std::string play_url;
  int32_t file_offset = 0;    // the torrent's own file number
  uint32_t vip_state = 0;     // tavm_vipchannel_state, written by the member-channel driver
  bool stat_reported = false;  // the member flags went to the statistics for this file
  // While the task waits on its origin's last failure: the engine's ms left of that wait
  // (-1 none) as read at wait_read_ms of the monotonic clock.
  int64_t wait_left_ms = -1;
  uint64_t wait_read_ms = 0;

  tavmSubTask() {
    for (int i = 0; i < kTavmTransferClasses; ++i) transfer[i].type = static_cast<uint32_t>(i);
  }
};

// What is left at now_ms (monotonic) of the wait read at wait_read_ms: never below 0,
// -1 when there is no wait.
int64_t tavm_WaitLeftAt(const tavmSubTask& f, uint64_t now_ms);

// The handed-out copy of a file record (the wait aged to now). -1 without memory.
int32_t tavm_SubTaskCopyOut(tavm_sub_task_info& out, const tavmSubTask& in);
