// TaskManager: the registry of every engine task, on the download thread.
//
// The engine start-up creates it (a reference-counted singleton) and the shutdown
// releases it after StopAllTask. Each engine API command ends in one of its
// operations. It creates the tasks of each kind from the API's create records, gives
// out 64-bit ids (from 1000, never reused), keeps the tasks in creation order,
// refuses a second task for the same target file, caps the number of tasks, forwards
// every per-task request with its status checks, and starts the engine's shared
// network services after each create and stops them when the last task is gone.
//
// Nothing here is locked: every operation runs on the download thread, one command
// at a time. The static helpers (GetVelmorazInfo, ParserVelmoraUrl,
// GetFileNameFromUrl) hold no state and run on any thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/TaskTypes.h"
#include "engine/task_manager/manager/IGlobalInfo.h"
#include "runtime/platform/SingletonEx.h"

class Task;
struct KeyValue;

class TaskManager : public SingletonEx<TaskManager>, public IGlobalInfo {
 public:
  // The first id given out.
  static constexpr uint64_t kFirstTaskId = 1000;
  // AddBtTrackerNodes with this id sets the process-wide tracker node list.
  static constexpr uint64_t kAllTasksId = ~uint64_t{0};
  // The reason StopAllTask stops running tasks with.
  static constexpr uint32_t kStopAllReason = 903;

  TaskManager();
  // Frees the two lists, not the tasks: the shutdown runs StopAllTask first.
  ~TaskManager() override;
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // ---- IGlobalInfo ----
  uint32_t GetTaskCount() override;
  uint64_t GetLastTaskId() override;

  // ---- Lookup ----
  Task* GetTaskById(uint64_t id) const;
  // A BitTorrent task's running sub-task of the file when subIndex is 0 or more, else
  // the task itself (null for no task).
  Task* GetTaskFromId(uint64_t id, int32_t subIndex) const;

  // ---- Creation: a result code, and on 9000 the new id through taskId ----
  int32_t CreateP2spTask(TAG_TASK_PARAM* param, uint64_t* taskId);
  int32_t CreateCIDTask(TAG_TASK_PARAM_CID* param, uint64_t* taskId);
  int32_t CreateVelmoraeTask(TAG_TASK_PARAM_VELMORAE* param, uint64_t* taskId);
  int32_t CreateXtVelmoramTask(TAG_TASK_PARAM_VELMORAM* param, uint64_t* taskId);
  int32_t CreateXtTask(TAG_TASK_PARAM_XT* param, uint64_t* taskId);
  // Writes the id it takes at once, whatever the answer; read it only on 9000.
  int32_t CreateShortVideoTask(TAG_VIDEO_TASK_PARAM* param, uint64_t* taskId);
  // The checks the content-id, ed2k, magnet and BitTorrent creates share: 9112, 9115,
  // 9111 (not for magnets); on 9000 outName and outPath (ending in "/") are set.
  int32_t CommonCheckForCreateTask(uint32_t createMode, const char* url, uint32_t urlLength, const char* path,
                                   uint32_t pathLength, const char* name, uint32_t nameLength, std::string& outName,
                                   std::string& outPath, _ZV_TASK_TYPE type);
  bool IsSamePathTaskExists(const std::string& identity) const;
  // A task's target identity: its folder followed by its file name.
  static std::string GenTaskIdentify(const std::string& path, const std::string& name) { return path + name; }

  // ---- Life cycle ----
  // mode 1 marks the task as started in that mode; the task layer passes 0.
  int32_t StartTask(uint64_t id, uint32_t mode);
  int32_t StopTask(uint64_t id, uint32_t reason);
  // 9108 while the task downloads: stop it first.
  int32_t ReleaseTask(uint64_t id);
  // The shutdown's last command: stops (reason 903) and releases every task.
  int32_t StopAllTask();
  int32_t RemoveTaskCfg(uint64_t id);
  int32_t EnterPrefetchMode(uint64_t id);

  // ---- Per-task requests ----
  int32_t AddServerResource(uint64_t id, int32_t subIndex, const std::string& url, const std::string& refUrl,
                            const std::string& cookie, uint32_t resType, RES_USE_STRATEGY strategy);
  int32_t AddPeerResource(uint64_t id, int32_t subIndex, const std::string& peerId, uint64_t value,
                          const std::string& text1, const std::string& text2, uint32_t ip, uint16_t tcpPort,
                          uint16_t udpPort, uint8_t value1, uint8_t value2, uint32_t capability, uint32_t resType);
  int32_t AddBatchDcdnPeerRes(uint64_t id, int32_t subIndex, uint64_t dcdnId, _TaskParamDcdnPeerRes* peers,
                              uint32_t count);
  int32_t RemoveSpecialResources(uint64_t id, int32_t subIndex, uint32_t kind);
  int32_t GetHttpHeadersInfo(uint64_t id, uint32_t index, TAG_DOWNLOAD_HEADER* header);
  int32_t GetTaskInfo(uint64_t id, TAG_ZV_TASK_INFO_EX* info);
  int32_t GetTaskInfoEx(uint64_t id, TAG_ZV_TASK_INFO_EEX* info);
  int32_t GetTaskCheckInfo(uint64_t id, TAG_ZV_TASK_CHECK_INFO* info);
  int32_t RequeryIndex(uint64_t id);
  int32_t SwitchOriginToAllResDownload(uint64_t id);
  int32_t SetTaskTmState(uint64_t id, int32_t subIndex, uint32_t state);
  int32_t SetTaskPqState(uint64_t id, int32_t subIndex, _HIGH_SPEED_CHANNEL_STATE state);
  int32_t StartDcdn(uint64_t id, int32_t subIndex, TAG_DCDN_PARAM* param);
  int32_t StopDcdn(uint64_t id, int32_t subIndex);
  int32_t SetAllowUseResource(uint64_t id, _DOWNLOADLIB_RESOURCE_TYPE mask);
  int32_t SetTaskUid(uint64_t id, uint32_t uid);
  int32_t SetOriginUserAgent(uint64_t id, const std::string& userAgent);
  int32_t SetHttpHeaderProperty(uint64_t id, const KeyValue& header);
  int32_t SeDownloadTaskOrigin(uint64_t id, const std::string& origin);
  // Names a task created without path and name: fullPath is folder + "/" + name.
  int32_t SetFileName(uint64_t id, const char* fullPath, uint32_t length);
  int32_t GetUrlQuickInfo(uint64_t id, TAG_URL_QUICK_INFO* info);

  // ---- BitTorrent requests: 9112 for a task of another type ----
  int32_t GetXtSubTaskStatus(uint64_t id, TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count);
  int32_t GetXtSubTaskInfo(uint64_t id, int32_t index, TAG_XT_SUBTASK_DETAIL* detail);
  int32_t XtSelectSubTask(uint64_t id, uint32_t* indices, uint32_t count);
  int32_t XtDeselectSubTask(uint64_t id, uint32_t* indices, uint32_t count);
  int32_t SetXtPriorSubTask(uint64_t id, int32_t index);
  // kAllTasksId sets the process-wide list; any other id forwards to the task.
  int32_t AddBtTrackerNodes(uint64_t id, const std::string& nodes);

  // ---- Statistics ----
  int32_t StatExternalInfo(uint64_t id, int32_t subIndex, const std::string& key, const std::string& value);
  // kind 0 store unless set, 1 store, 2 add, 3 one more sample of an average.
  int32_t StatExternalInfoU64(uint64_t id, int32_t subIndex, const std::string& key, uint64_t value,
                              uint32_t kind);
  int32_t GetDownloadRangeInfo(uint64_t id, int32_t subIndex, std::string& info);

  // ---- Play while downloading ----
  // The play server's URL of a local file; starts the play server on first use.
  int32_t GetLocalUrl(const std::string& filePath, std::string& url);
  int32_t GetSessionInfoByUrl(const std::string& url, uint64_t& value1, uint64_t& value2);

  // ---- Queries over all tasks ----
  uint32_t TaskNumber();
  // A BitTorrent task counts each of its files.
  uint32_t GetTotalTaskCount();
  uint64_t GetAllTaskDownloadSpeed();
  Task* GetTaskByGcid(const std::string& gcid);
  Task* GetTaskFromFileName(const std::string& fullPath);

  // ---- Pass-throughs ----
  static int32_t GetVelmorazInfo(const char* torrentPath, uint32_t length, TAG_VELMORAZ_INFO* info);
  static int32_t ParserVelmoraUrl(const char* link, uint32_t length, TAG_VELMORA_URL_INFO* info);
  static int32_t GetFileNameFromUrl(const char* url, uint32_t length, char* buffer, uint32_t size);
  int32_t GetSettingValue(const std::string& section, const std::string& key, bool& value, bool def);
  int32_t NotifyReportDcdnHub();
  int32_t RecordLimitSpeed();
  int32_t SetReleaseLog(bool on, TAG_SET_RELEASE_LOG_PARAM* param);
  int32_t IsLogTurnOn(bool& on);

  // ---- Shared services ----
  // After every successful create, in this order (each service ignores a start
  // while it runs): the DPhub task count, the P2P transfer layer (unless the
  // permission level asks for pure upload), the upload speed control, the NAT check,
  // the DCDN accounts, the settings query and the report switch (when the level
  // allows network use on task changes), the DHT and the BitTorrent module.
  void OnCreateTask();
  // After a release, with the list empty: the same services stopped, with the speed
  // limiter and the DNS statistics report of the tasks that ran (StopAllTask stops
  // them directly). Nothing while a task remains.
  void OnReleaseTask();

 private:
  // "task_num" / "task_max_num" (20), read on every check.
  bool IsTaskLimitReached() const;
  uint64_t TakeTaskId() { return m_nextTaskId++; }
  // Registers the identity; false (9128) when a task already has it.
  bool RegisterIdentity(const std::string& identity);
  void RemoveIdentity(const std::string& identity);
  // Takes the next id and, when path and name are both given, registers path + name
  // as identity: 9128 when a task has it (the id stays used up).
  int32_t TakeIdAndRegister(const std::string& path, const std::string& name, uint64_t& id,
                            std::string& identity);
  // Name and folder on a new task; the setter's refusal, else 9000.
  static int32_t SetTarget(Task* task, const std::string& path, const std::string& name);
  static int32_t SetUpMade(Task* task, uint64_t id, uint32_t appSeqId, const std::string& path,
                           const std::string& name, uint32_t createMode);
  // A create failed after the id was written: the half-made task goes, its target is
  // free again and the caller reads id 0. Answers rc.
  int32_t AbandonCreate(Task* task, const std::string& identity, uint64_t* taskId, int32_t rc);
  // Appends a made task and starts the shared services; 9000.
  int32_t AddCreated(Task* task);
  // The target a task holds in the identity list: its folder for a BitTorrent task,
  // else path + name once both are set ("" when none).
  static std::string IdentityOf(Task* task);
  // Ends a task that is no longer in the list.
  static void DestroyTask(Task* task);
  // Status checks before forwarding; 9000 when the request may go on.
  static int32_t CheckDownloading(Task* task);
  void StopSharedServices();

  std::list<std::string> m_identities;  // path + name of each target, in insertion order
  std::vector<Task*> m_tasks;           // creation order; the registry owns them
  uint64_t m_nextTaskId = kFirstTaskId;
};
