// FakeEngine: the engine API as the task layer's tests see it. Every ZV function the
// task layer calls is defined here and works on a scripted table of engine tasks
// (status, sizes, names the origin proposes, torrent summaries, per-file answers), so
// the task layer runs end to end without the download engine. Thread-safe: the
// task-layer thread calls it while the test thread scripts and reads it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/downloadlib/zv_download_api.h"

namespace fake_engine {

// Which create made an engine task.
enum Kind { P2SP, CID, ED2K, XT, MAGNET };

struct Task {
  uint64_t id = 0;
  Kind kind = P2SP;
  uint32_t seq = 0;          // the low 32 bits of the user task's id
  uint32_t createMode = 0;
  std::string url, folder, fileName, torrent, origin, cookie, password;
  bool started = false, stopped = false, released = false;
  int32_t allowResource = 0;
  TAG_ZV_TASK_INFO_EX info;   // what ZVGetTaskInfo answers (status, sizes, errors)
  TAG_URL_QUICK_INFO quick;   // what ZVGetUrlQuickInfo answers
  std::map<int32_t, TAG_XT_SUBTASK_DETAIL> files;  // torrent files by index
  std::vector<uint32_t> deselected, selected;
  std::vector<std::string> setNames;  // full paths given through ZVSetFileName
};

struct Torrent {
  std::string title;
  uint8_t hash[20] = {};
  std::vector<TAG_VELMORAZ_FILE_INFO> files;
};

class FakeEngine {
 public:
  static FakeEngine& Get();
  // Forgets every task and script; results back to success.
  void Reset();

  // A torrent summary for path: files "name" in "sub" of size each.
  void AddTorrent(const std::string& path, const std::string& title, uint8_t hash_byte,
                  const std::vector<std::pair<std::string, std::string>>& sub_and_name, int64_t size);

  // The live (not released) engine task of a user task, or null; call under Lock().
  Task* Live(uint64_t user_task_id);
  // Sets the status of the live engine task of a user task (and every file of a torrent).
  void SetStatus(uint64_t user_task_id, int32_t status, uint64_t size = 0, uint64_t done = 0);
  // The origin's name proposal of the live engine task.
  void SetQuick(uint64_t user_task_id, uint32_t state, const std::string& name, const std::string& type);
  int LiveCount();
  int CreateCount();
  std::vector<std::string> Cleared();
  std::vector<Task> All();

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_lock); }

  // Scripted results (under Lock()).
  int32_t initResult = ZV_API_SUCCESS;
  int32_t createResult = ZV_API_SUCCESS;
  int32_t startResult = ZV_API_SUCCESS;
  int32_t velmoraResult = ZV_API_SUCCESS;
  std::string velmoraUrl;
  std::map<std::string, std::string> urlNames;  // ZVGetFileNameFromUrl answers
  std::string userId;
  int32_t netType = -1;
  bool inited = false;
  std::vector<std::string> stats;  // "task/sub key=value"
  // The member channel's source calls, one line each, in order:
  //   "server TASK/FILE URL ref=R cookie=C class=K strategy=S"
  //   "peer TASK/FILE PEERID user=U session=S ip=I tcp=T udp=P class=K" (access text in accesses)
  //   "remove TASK/FILE class=K", "dcdn TASK/FILE id=D PEER@IP:TCP ...", "stopdcdn TASK/FILE",
  //   "pq TASK/FILE state=N"
  std::vector<std::string> sources;
  std::vector<std::string> accesses;
  // Their results by the line's first word (ZV_API_SUCCESS when absent).
  std::map<std::string, int32_t> sourceResults;
  // The lines of sources starting with word (under Lock()).
  std::vector<std::string> Sources(const std::string& word) const;

  // Engine side (called by the ZV functions).
  std::mutex m_lock;
  std::map<uint64_t, Task> m_tasks;
  uint64_t m_nextId = 1000;
  std::map<std::string, Torrent> m_torrents;
  std::vector<std::string> m_cleared;
  int m_creates = 0;
};

}  // namespace fake_engine
