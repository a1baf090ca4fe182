// tavmUpgrade: the one-time import of an earlier release's task list, the binary
// store "tavm_task_store.dat", and of each unfinished file's progress record beside
// its data file (P + ".td.cfg"), which becomes the engine's old binary config record
// (P + ".cfg") that the engine migrates at the task's next start.
//
// Everything here reads bytes from disk that may be truncated, damaged or made up:
// every length is checked against the record it belongs to, names and folders must
// name a file inside the folder, and nothing is renamed over an existing file.
// Runs on the task-layer thread during tavm_init; the file steps block on the disk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/types/range.h"

class tavmTask;
class tavmTaskManager;

// Bytes before the first record of the old store.
constexpr uint64_t kTavmOldStoreHeader = 262220;
// The smallest body of a record: its fixed fields end 80 bytes after its start.
constexpr uint32_t kTavmOldRecordMinBody = 72;
// The buffer the engine's old config record had to fit.
constexpr size_t kTavmOldCfgMax = 4194304;

// One task of the old store.
struct em_task {
  uint64_t record_start = 0;  // offset in the store
  uint32_t task_id = 0;
  uint32_t kind = 0;          // old kind, 0 to 15
  uint32_t state = 0;         // old state, 0 to 15
  bool trash = false;
  uint64_t file_size = 0;
  uint64_t downloaded = 0;
  uint32_t create_time = 0;   // seconds since 1970
  uint32_t finish_time = 0;
  std::string folder;
  std::string file_name;
  std::string url;            // the URL, or an old kind-7 task's magnet link
  std::string text4;
  std::string text5;          // the fifth text, or a torrent's user data
  std::string cid;            // 40 hexadecimal digits (old kinds 2, 3 and 6)
  std::string seed_path;      // the .torrent file of torrent kinds
  std::vector<uint16_t> selected;                 // selected file numbers
  std::vector<std::array<uint8_t, 24>> entries;   // one per selected file
};

// The old progress record, as far as it is carried over.
struct EM_OLD_TAV_CFG {
  uint64_t file_size = 0;
  std::string url;
  std::string cid;
  std::vector<range> ranges;  // written byte ranges, clipped to the file size
};

class tavmUpgrade {
 public:
  tavmUpgrade(tavmTaskManager* manager, std::string store_path)
      : m_manager(manager), m_path(std::move(store_path)) {}

  // Reads the store; when it could be read, imports its tasks into the manager and
  // moves it to its path with ".tavm" appended (whatever the records held), once
  // commit, when given, has stored the imported tasks (it answers false when it could
  // not: the store stays, and the next start imports it again). The number of tasks
  // imported.
  int32_t upgrade(const std::function<bool(const std::vector<tavmTask*>&)>& commit = {});
  // Imports every task of tasks in ascending old id and empties it; the number
  // imported.
  int32_t createNewTask(std::map<uint32_t, em_task>& tasks);

  // 1 and the whole file; -1 it cannot be opened, -2 no memory, -3 it was read short.
  static int32_t getFileBuffer(const std::string& path, std::string& out);
  // Reads the records of a store into tasks (by old id). -1 for a wrong version
  // word (nothing read); else 1. A record that overruns itself or the file ends the
  // walk; one with an unsafe folder or name, or a CID that is not hexadecimal, is
  // skipped.
  static int32_t parse(const uint8_t* buffer, uint64_t size, std::map<uint32_t, em_task>& tasks);
  // The bytes of the user-data entry with key, or empty.
  static std::string getValueFromUserData(const std::string& user_data, uint16_t key);
  // The old state as a task-layer state, with the trash flag.
  static int32_t getNewStateFormOld(uint32_t old_state, bool trash);

  // The progress record's fields; false when it is of an unknown version or its range
  // list does not fit in it.
  static bool decodeOldTaskCfg(const std::string& bytes, EM_OLD_TAV_CFG& out);
  // The engine's old config record (separate-file form) for cfg; false when it would
  // not fit kTavmOldCfgMax bytes.
  static bool encodeNewTaskCfg(const EM_OLD_TAV_CFG& cfg, std::string& out);
  // Brings the file P over: P + ".td" is renamed to P (never over an existing P),
  // P + ".td.cfg" becomes P + ".cfg" and is deleted. 0; 1 when both P + ".td" and P
  // exist (both are left alone and the task is not imported).
  static int32_t upgradeTaskFile(const std::string& path);

 private:
  // One old task as a task-layer task, or null when it is not imported.
  class tavmTask* makeTask(const em_task& old);

  tavmTaskManager* m_manager;
  std::string m_path;
  std::vector<tavmTask*> m_imported;  // the tasks the last upgrade handed to the manager
};
