// tavmTask: one entry of the user's download list. It holds the create record the host
// gave, the files the task produces with their progress as last read from the engine,
// and, while it runs, the engine task that does the work (a torrent's files share
// one). It knows each kind's way to create, start, update and end its engine task and
// maps the engine's status onto the task layer's states.
//
// Owned by tavmTaskManager and used on the task-layer thread only; it calls back into
// its manager for the running limit, storing and reporting. Engine calls block this
// thread until the download thread answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/tavm/records/tavm_records.h"
#include "service/tavm/task/tavmSubTask.h"
#include "service/tavm/task/tavm_vipchannel_hooks.h"
#include "service/tavm/tavm.h"

class tavmTaskManager;
struct tavm_zeednet_info;

// The error code of a task whose engine task could not be created or started.
constexpr int32_t kTavmEngineStartFailed = 99999;
// The error code of a torrent task whose torrent file is gone.
constexpr int32_t kTavmTorrentMissing = 114006;

class tavmTask {
 public:
  // An empty task, filled by the store's load.
  explicit tavmTask(tavmTaskManager* manager);
  // Takes record (freed with the task, also on failure) and runs the kind's create;
  // *error receives 0 or the create's code. id is the id the task will get.
  tavmTask(tavmTaskManager* manager, tavm_create_task_param* record, uint64_t id, int32_t* error);
  ~tavmTask();
  tavmTask(const tavmTask&) = delete;
  tavmTask& operator=(const tavmTask&) = delete;

  // Running-limit check, then the kind's start. 0.
  int32_t startTask();
  // Stops and releases the first file's engine task; the state is not changed.
  void stopTask();
  // Stops and releases file index's engine task, ends member acceleration, finish time now.
  void taskComplete(int32_t index);
  // Releases every engine task and marks the task paused; with remove_files its own
  // files go as well (never anything outside them).
  void cleanTask(bool remove_files);
  // One refresh from the engine (only while running).
  void update();
  // The path of the task folder (-1) or of file index (torrent: file record index).
  std::string getFullName(int32_t index) const;
  bool taskFileExist(int32_t index) const;
  // A completed task's file (a torrent's or group's: always) is still on disk.
  bool completedFileThere() const;
  // Fills a stale play URL: 1 filled, -1 no full name, -2 refused, -3 not stale.
  int32_t getDownloadPlayUrl(int32_t index);
  int32_t addTrackerNodes(const char* nodes);

  void stopSpurlane();
  // One more member-channel step between ticks (only while running with a channel);
  // true while the driver still waits for an answer.
  bool pollSpurlane();
  bool spurlaneAwaitsAnswer() const { return m_spurlane != nullptr && m_spurlane->awaitsAnswer(); }
  void startVipAccelerate();
  void startTrialQuery();
  void startTrialAccelerate();
  void restartTrialAccelerate();
  void trialAccelerateTimeUp();

  // For the member channel.
  uint64_t getUserId() const;
  int32_t getVipType() const;
  std::string getSessionId() const;
  int32_t getJmpKey() const;
  std::string getAppTm() const;
  std::string getAppVersion() const;

  // Information copies; -1 without memory (the record is then left empty).
  int32_t taskInfoDup(tavm_task_info& out) const;
  void taskInfoDup(tavm_group_subtask_info& out) const;
  static void TaskInfoFree(tavm_task_info& info);
  static void taskGroupInfoFree(tavm_group_subtask_info& info);
  static tavm_create_task_param* CreateParamDup(const tavm_create_task_param* source);
  static void FreeParam(tavm_create_task_param* param);

  // The kind, the record's texts and helpers.
  int32_t kind() const { return m_param != nullptr ? m_param->type : -1; }
  bool isMagnet() const { return kind() == TAVM_KIND_MAGNET; }
  std::string downloadPath() const;
  // downloadPath and url without a copy, valid while the create record is.
  std::string_view downloadPathView() const { return m_param != nullptr ? tavm_view(m_param->download_path) : std::string_view(); }
  std::string_view recordFileNameView() const { return m_param != nullptr ? tavm_view(m_param->file_name) : std::string_view(); }
  std::string_view urlView() const { return m_param != nullptr ? tavm_view(m_param->url) : std::string_view(); }
  std::string recordFileName() const;
  std::string url() const;
  // The first file record's name ("" without records).
  std::string firstFileName() const { return m_files.empty() ? std::string() : m_files[0].file_name; }
  // Recomputes the task's size and downloaded totals over the selected files (every
  // file for other kinds than torrent).
  void sumTotals();
  // The disk step: the task's name (torrent folder, else the first file's name) is
  // moved to the first name that exists neither on disk nor as a path too long to make.
  // false when no free name was found.
  bool fileNameConflictProcess();
  // Gives every file record and the task the engine task id (torrent).
  void setEngineTaskId(uint64_t id);
  // Asks a file's play URL once when it is stale (for a handed-out copy).
  void refreshPlayUrls();
  // Group tasks: start up to limit waiting members; the one-second update.
  int32_t startGroupTask(int32_t limit);
  void updateGroup();

  uint64_t m_id = 0;
  uint64_t m_groupId = 0;                   // 0 for a top-level task
  tavm_create_task_param* m_param = nullptr;  // owned
  int32_t m_createTime = 0, m_updateTime = 0, m_finishTime = 0;
  int32_t m_state = TAVM_STATE_QUEUED;
  int32_t m_inRubbish = 0;
  int32_t m_favour = 0;
  int32_t m_priority = 0;                   // not stored
  std::vector<tavmSubTask> m_files;
  uint64_t m_fileSize = 0, m_downloadSize = 0, m_speed = 0;
  uint32_t m_vipState = 0;
  int32_t m_btCreateFlag = 0;               // the torrent's engine task was made once
  bool m_selectChanged = false;             // torrent selection changed (not stored)
  bool m_stored = false;                    // stored since this process started
  bool m_needsProtectedWrite = false;       // loaded with a secret in clear
  uint64_t m_fileCheckMs = 0;               // monotonic ms of the last look for a finished file (0: none)
  // Statistics marks.
  bool m_statReported = false;
  int32_t m_statVipFlag = -1;
  ISpurlane* m_spurlane = nullptr;
  tavmTaskManager* m_manager;

 private:
  void initSpurlane();
  int32_t createUrl();
  int32_t createTorrent(uint64_t id);
  int32_t createEd2k(uint64_t id);
  int32_t createCid(uint64_t id);
  int32_t createMagnet(uint64_t id);
  int32_t createGroup();
  void createFileName(uint64_t id);
  int32_t startP2spTask();
  int32_t start_Xz_Task();
  int32_t startEngineTask(uint64_t engine_id);
  void failStart(int32_t code);
  void updateP2sp();
  void update_Xz();
  void statVipInfoOnUpdate();
  int32_t getFileNameFromTAV(int32_t index);
  bool dataExists() const;
  // The download ended on disk while the task was not told (a service killed between
  // the engine's finish and the task's next update): no record and no partial data
  // beside the file, which has the task's known size.
  bool finishedOnDisk() const;
  void releaseEngineTask(tavmSubTask& file);
  // Removes the task's own files (the folder for a torrent); never a download folder.
  void removeOwnFiles();
};
