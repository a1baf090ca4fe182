// DownloadManager: the process-wide bridge between the service's methods and the task
// layer. It starts and stops the task layer once per process, turns the clients'
// dictionaries into task-layer records and the records back into dictionaries,
// remembers which task belongs to which source (the task key map), and hands the task
// layer's events and file-size answers to its event delegate.
//
// Command methods run on the connections' executors and may run on several at once;
// the task layer serialises the work on its own thread. The event and file-size
// callbacks run on the task-layer thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "service/fetchwell/TavmApi.h"
#include "service/ipc/IpcValue.h"

namespace fwservice {

using fwipc::IpcArray;
using fwipc::IpcDict;
using fwipc::IpcValue;

// Receives what the task layer reports. Runs on the task-layer thread.
class DSChangeEvent {
 public:
  virtual ~DSChangeEvent() = default;
  virtual void onFileNameChange(uint32_t task_id, const IpcDict& info) = 0;
  virtual void onTaskStateChange(uint32_t task_id, const IpcDict& info) = 0;
  // user_info: {"url": text, "filesize": unsigned 64-bit}.
  virtual void fileSizeDidReturnNotification(const IpcDict& user_info) = 0;
};

// What the service's settings hand to the task layer's start.
struct BridgeSettings {
  std::string app_key = "Qm9vTGFrZVJpdmVyQQ01";
  int32_t restart_running = 0;
  // A member logged in once the task layer has started (user 0: nobody), through the
  // same path as setUserInfo with the token as its session id.
  uint64_t login_user_id = 0;
  int32_t login_vip_type = 0;
  std::string login_token;
};

class DownloadManager {
 public:
  // The process-wide bridge over the given task layer; the first call fixes the table.
  static DownloadManager& sharedManager(const TavmApi* api = nullptr);

  explicit DownloadManager(const TavmApi& api) : api_(api) {}
  // The task layer must have stopped calling back (uninitTAVM, or a task layer that
  // was never started).
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  void setEventDelegate(DSChangeEvent* delegate);
  void setSettings(const BridgeSettings& s) { settings_ = s; }
  bool isTAVMInitialized() const;
  // Whether the task layer has a task running or queued (false before init).
  bool hasActiveTasks();

  // Blocks until the task layer has started; a second caller meanwhile waits for the
  // first and then returns. Always 0.
  int32_t initTAVM(const IpcDict& context);
  void uninitTAVM();
  bool uninitialized() const;  // uninitTAVM was called
  std::string tavmVersion();

  int32_t setMaxDownloadSpeed(int64_t download_bps, int64_t upload_bps);
  int32_t setMaxTasks(uint32_t n);
  int32_t setUserInfo(const IpcDict* info);
  int32_t startTask(uint32_t id);
  int32_t pauseTask(uint32_t id);
  int32_t recoverTask(uint32_t id);
  int32_t trashTask(uint32_t id);
  int32_t destroyTask(uint32_t id, bool remove_file);
  int32_t updateTask(uint32_t id, uint32_t flag);
  int32_t renameTask(uint32_t id, const std::string& name);
  int32_t createTask(const IpcDict& params, uint64_t* task_id);
  int32_t createGroupTask(const IpcDict& params, uint64_t* task_id);
  int32_t combineGroupTask(const IpcDict& params, uint64_t* group_id);
  int32_t changeGroupTaskSeletion(uint64_t group_id, const IpcArray& members);
  int32_t changeBTTaskSeletion(uint32_t id, const IpcArray& indexes);
  bool shouldTryVipAccelerate(uint32_t id);
  int32_t vipTryAccelerate(uint32_t id);
  int32_t vipRestartTryAccelerate(uint32_t id);
  int32_t vipStopTryAccelerate(uint32_t id);
  int32_t vipStartAccelerate(uint32_t id);
  int32_t vipStopAccelerate(uint32_t id);
  // The task layer's answer to the query (0 accepted; the answer comes later through
  // the delegate), or -1 when not initialised.
  int32_t queryFileSizeWithURL(const std::string& url);

  // Queries: null when the task layer has nothing.
  IpcValue getAllTasksInfo();
  // One page of the list: the dictionaries of the tasks with ids above after_id, in id
  // order, at most count of them and, past the first, at most max_bytes of wire form;
  // an empty array past the last task, null before init. Refreshes the key map for
  // the tasks it answers, as getAllTasksInfo does.
  IpcValue getTasksInfoAfter(uint32_t after_id, uint32_t count, size_t max_bytes);
  IpcValue getTaskInfo(uint32_t id);
  IpcValue getGroupTaskInfos(uint64_t group_id);
  IpcValue getTorrentInfo(const std::string& path);
  IpcValue getTaskPlayURLs(uint32_t id, const IpcArray& indexes);
  IpcValue getAllBTSubFileInfo(uint32_t id);

  // Conversions, exposed for the tests.
  static uint32_t VersionCode(const std::string& text);
  static std::string UrlKey(const std::string& url);
  static std::string TaskKey(const tavm_create_task_param& p);
  static IpcDict TaskInfoDict(const tavm_task_info& info);
  static const char* SourceText(int64_t source);
  uint64_t KeyMapLookup(const std::string& key);

 private:
  static int32_t OnEvent(uint64_t task_id, int32_t event, tavm_task_info* info);
  static int32_t OnFileSize(tavm_query_info* info);
  // Enters a listed task's key (a group: its members' URL keys) in the key map.
  void rememberKeys(const tavm_task_info& r);
  void KeyMapPut(const std::string& key, uint64_t id);
  DSChangeEvent* delegate();

  TavmApi api_;
  BridgeSettings settings_;

  mutable std::mutex state_mu_;  // guards the flags below
  bool initialized_ = false;
  bool init_done_ = false;    // tavm_init ran (once per process)
  bool uninit_done_ = false;  // tavm_uninit ran (once per process)
  std::mutex init_mu_;        // held through tavm_init, so a second caller waits

  std::mutex key_mu_;
  std::map<std::string, uint64_t> task_key_maps_;

  std::mutex delegate_mu_;
  DSChangeEvent* event_delegate_ = nullptr;
};

}  // namespace fwservice
