// XtTaskConfig: what a BitTorrent task remembers between runs about each file of its
// torrent (downloaded bytes, completion, content ids, the hub's strategy flags and
// restriction kind). It is a hidden file in the task's save folder, "." + the info
// hash in upper-case hexadecimal + ".js", holding Base64 of compact JSON (plain JSON
// is read too) and replaced whole on every save. A file of the same name without
// ".js", written by older engines in a binary layout, is read once on resume and
// deleted.
//
// Owned by its task, which is its ISinkForTaskConfig. Download thread only; the file
// calls block. Content ids found in the older file reach the sink through events
// posted on this object's event manager, which are dropped when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bt/task/XtSubTaskInfo.h"
#include "runtime/threads/WyrAsynEventManager.h"

class ISinkForTaskConfig {
 public:
  virtual ~ISinkForTaskConfig() = default;
  // The record of file index (0 to count - 1), or null.
  virtual XtSubTaskInfo* GetSubTaskInfo(uint32_t index) = 0;
  // The content ids of file index were (or were not) found in the older file; mask as
  // XtSubTaskInfo::indexInfoMask.
  virtual void OnSubTaskIndexInfo(uint32_t index, bool found, uint32_t mask) = 0;
};

class XtTaskConfig {
 public:
  // Results beyond 0.
  static constexpr int kErrNoMemory = 111026;
  static constexpr int kErrOldLayout = 111123;   // older file of another kind or version, or bad lengths
  static constexpr int kErrOpen = 111128;
  static constexpr int kErrOldTooShort = 111129;  // older file below 20 bytes
  static constexpr int kErrOtherTask = 111131;    // other number of files or info hash
  static constexpr int kErrRead = 111132;
  static constexpr int kErrOldTruncated = 111142; // older file shorter than its header and units

  XtTaskConfig() = default;
  XtTaskConfig(const XtTaskConfig&) = delete;
  XtTaskConfig& operator=(const XtTaskConfig&) = delete;

  // Sets up the names under savePath (which ends with '/'). fresh: deletes an existing
  // JSON file and reads nothing. Otherwise reads the older file if there is one
  // (LoadOldCfg) and deletes it whatever that returned, then the JSON file if there
  // is one (LoadCfg). The result of the last read; 0 when nothing was read.
  int init(ISinkForTaskConfig* sink, bool fresh, uint32_t fileCount, const std::string& savePath,
           const uint8_t infoHash[20]);
  // Reads the JSON file into the sink's records: 0; 111131 for another task's file; a
  // load failure of JsonHelper::Load.
  int LoadCfg();
  // Writes the JSON file from the sink's records; JsonHelper::Save's result.
  int SaveCfg();
  // Reads the older binary file at path into the sink's records.
  int LoadOldCfg(const std::string& path);
  // Forgets the sink; with del, deletes the JSON file when it exists.
  void CloseConfig(bool del);
  // Content ids come only from the loads above.
  bool GetSubTaskIndexInfo(uint32_t) { return false; }

  const std::string& ConfigPath() const { return m_path; }
  const std::string& OldConfigPath() const { return m_oldPath; }
  // Index events posted and not yet run.
  size_t PendingEvents() const { return m_events.EventCount(); }

 private:
  int LoadUnits(const std::string& image, uint32_t fd, uint64_t fileSize);

  ISinkForTaskConfig* m_sink = nullptr;
  uint32_t m_fileCount = 0;
  uint8_t m_infoHash[20] = {};
  std::string m_infoHashHex;  // 40 upper-case digits
  std::string m_path;         // the JSON file
  std::string m_oldPath;      // the older binary file
  // The older layout while it is read.
  uint32_t m_kind = 1;
  uint32_t m_version = 2;
  uint32_t m_headerLength = 40;
  uint32_t m_unitLength = 32;
  WyrAsynEventManager m_events;
};
