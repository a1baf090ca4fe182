// XtTask: the BitTorrent task (type 10), one sub-task per selected file of a torrent.
// Made through the BitTorrent registration (BtHooks.h) and owned by the task manager;
// download thread only.
//
// The task manager reaches what is particular to a torrent only through the virtual
// operations below, so it links nothing of the BitTorrent subsystem; the subsystem's
// task class implements them. A file index selects one file of the torrent.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bt/BtHooks.h"
#include "engine/task_manager/Task.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/TaskErrors.h"

class XtTask : public Task {
 public:
  // runFileCount: files downloaded at once (0 means 1).
  explicit XtTask(uint32_t runFileCount) : Task(ZV_TASK_TYPE_BT), m_runFileCount(runFileCount ? runFileCount : 1) {}

  // Whether the task takes the torrent path. Without a BitTorrent module every path
  // passes (the create's later checks run, and the make answers 9121).
  static bool IsUriSchemaSupport(const std::string& torrentPath) {
    auto* f = bt_hooks().xt_scheme_supported;
    return f ? f(torrentPath) : true;
  }
  // Parses a local .torrent into the caller's record: 9000; 9301 when info's room is
  // below the file count (count and info hash written); 9302 when the file cannot be
  // parsed (and without a BitTorrent module); 9304 for a name it cannot read.
  static int32_t GetVelmorazInfo(const char* torrentPath, uint32_t length, TAG_VELMORAZ_INFO* info) {
    auto* f = bt_hooks().get_velmoraz_info;
    return f ? f(torrentPath, length, info) : ZV_ERR_TORRENT_UNREADABLE;
  }

  // The running sub-task of the file, or null.
  virtual Task* GetSubTask(int32_t index) = 0;
  // The running sub-task whose folder followed by its file name is fullPath, or null.
  virtual Task* GetSubTaskFromFileName(const std::string& fullPath) = 0;
  // Fills status[first] .. status[first + count - 1] with the files' statuses.
  virtual int32_t GetXtSubTaskStatus(TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count) = 0;
  virtual int32_t GetXtSubTaskInfo(int32_t index, TAG_XT_SUBTASK_DETAIL* detail) = 0;
  // Selects (select true) or deselects the files of the index array.
  virtual int32_t XtDoSelectSubTask(uint32_t* indices, uint32_t count, bool select) = 0;
  // The file downloaded before the others; -1 for none.
  virtual int32_t SetPriorSubTask(int32_t index) = 0;
  virtual int32_t AddBtTrackerNodes(const std::string& nodes) = 0;
  // The number of files of the torrent.
  virtual uint32_t GetFileCount() const = 0;
  // The .torrent file the task reads at its set-up.
  virtual void SetTorrentPath(const std::string& path) = 0;
  // A result that ends the whole task when its files keep failing with it.
  virtual void AddFatalErrorCode(int32_t code) = 0;

  // A name given after the creation is ignored: the torrent names its files.
  int32_t SetFileNameLater(const char*, uint32_t) override { return ZV_SUCCESS; }

  uint32_t GetRunFileCount() const { return m_runFileCount; }

 protected:
  uint32_t m_runFileCount;
};
