// tavmTaskManager: the user's download list. Every task the host created, its state,
// its place in the queue of running tasks and its stored copy. One instance per
// process, used only on the task-layer thread (the tavm_ functions reach it through
// ThreadHelper messages, its one-second libev timer drives the periodic update), so
// nothing here is locked. The tick runs only while it has work: a running task, or a
// loaded task not yet written back. It stops after a tick that found none and starts
// again with the next report of a task or the next call from a client.
//
// It owns the top-level tasks (ordinary and group tasks) in an id-ordered map, the
// group members in a second map, the task store and the file-size query client, and
// starts and stops engine tasks only through its tasks.
//
// The one exception to "used on the task-layer thread only" is the copies of followed
// tasks (readCopy), which readers on any thread take under their own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/threads/ThreadHelper.h"
#include "service/tavm/records/tavm_records.h"
#include "runtime/platform/wyr_time.h"
#include "service/tavm/tavm.h"

class tavmTask;
class tavmSqlite;
class tavmQuery;

// What fires the manager's tick: the task-layer loop's libev timer, or a clock of the
// tests' own. Used on the task-layer thread only.
class tavmTicker {
 public:
  virtual ~tavmTicker() = default;
  // Arms the repeating tick (again); the first fires first_s seconds from now.
  virtual void start(double first_s, double repeat_s) = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // The loop it runs on is gone (process exit): never touch it again.
  virtual void abandon() {}
};

// What init takes from the init record.
struct tavmManagerSettings {
  std::string config_path, download_path;
  bool restart_running = false;
  int32_t max_running = 3;
  std::string peer_id, platform, app_version, business_type, client_name;
  uint32_t version_code = 0;
  std::string app_key, app_name, guid;
};

class tavmTaskManager : public ThreadHelper::TimerTarget {
 public:
  // The saves made while one lives go to the store as one transaction: a call that
  // saves a task and then starts or stops others waits for the disk once, not per row.
  // Scopes nest; the store is looked up again at the end, so a scope may see it opened
  // or closed meanwhile.
  class StoreBatch {
   public:
    explicit StoreBatch(tavmTaskManager& manager);
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

   private:
    tavmTaskManager& m_manager;
    tavmSqlite* m_began = nullptr;
  };

  tavmTaskManager();
  ~tavmTaskManager();
  tavmTaskManager(const tavmTaskManager&) = delete;
  tavmTaskManager& operator=(const tavmTaskManager&) = delete;

  // Start: store, query client, the one-second timer on helper's loop (helper null:
  // the ticker given with setTicker, else none and the caller ticks by hand;
  // file-size answers are dropped), member channel, settling of stored states. Runs
  // on helper's thread. 1.
  int init(const tavmManagerSettings& settings, ThreadHelper* helper);
  // A ticker for a manager started without a helper (tests); give it before init.
  void setTicker(std::unique_ptr<tavmTicker> ticker) { m_ticker = std::move(ticker); }
  // Stores running tasks, closes the store, destroys every task and the query client,
  // stops the member channel. 1.
  int uninit();

  // ---- Task list ----
  // Takes record (freed on failure). group_id 0 for a top-level task.
  int32_t createTask(tavm_create_task_param* record, uint64_t* out_id, uint64_t group_id);
  // Takes copy (freed here).
  int32_t createTask(tavm_group_param_copy* copy, uint64_t* out_id);
  int32_t createTask(tavm_combine_param_copy* copy, uint64_t* out_id);
  int32_t startTask(uint64_t id);
  // The caller of a create starts the new task at once, but that start comes in a call
  // of its own: the create has queued the task and started it when a slot was free, so
  // the task may have run and failed (or been stopped) before that start arrives. The
  // first start after a create marked here is that start and leaves the task as it is;
  // a stop ends the mark, so a later start resumes as any start does.
  void expectStartAfterCreate(uint64_t id) { m_startAfterCreate.insert(id); }
  int32_t stopTask(uint64_t id);
  int32_t rubbishTask(uint64_t id);
  int32_t recoverTask(uint64_t id);
  int32_t deleteTask(uint64_t id);
  int32_t destroyTask(uint64_t id);
  void autoStartOrStop();
  int32_t getTaskCount() const { return static_cast<int32_t>(m_tasks.size()); }
  // Handed-out copies; a file's stale play URL is asked first.
  tavm_task_list* getTaskList(int32_t max_count);
  // The copies of at most max_count tasks with ids above after_id, in id order; null
  // when there are none.
  tavm_task_list* getTaskListAfter(uint64_t after_id, int32_t max_count);
  tavm_task_info* getTaskInfo(uint64_t id);
  // A finished task whose file (or torrent folder) was deleted by hand while the
  // service runs becomes "file missing", and one whose file came back "completed"
  // again: looked for when the task is read, by its own read at once, by a list's at
  // most once in kListFileCheckMs per task, so a long list read often costs few
  // looks at the disk. A change is told through the event callback.
  static constexpr uint64_t kListFileCheckMs = 30000;
  void noticeFileOnDisk(tavmTask* task, uint64_t min_age_ms);
  // The monotonic clock the looks are spaced by (tests set their own).
  void setClockForTest(uint64_t (*now_ms)()) { m_nowMs = now_ms; }
  // ---- Copies for readers on other threads ----
  // A task read once through getTaskInfo is followed: its copy is kept here and read
  // under a lock, without a call on this thread. The copies are made anew after every
  // call and every tick (refreshCopies) and, for one task, whenever its event is told,
  // so a change made on this thread is in the copy before anyone hears of it. A task
  // nobody read for kFollowMs is no longer followed (dropped by the next refresh), nor
  // one that is gone.
  static constexpr uint64_t kFollowMs = 10000;
  enum class CopyRead {
    kNotFollowed,   // no copy: ask getTaskInfo on this thread
    kTaken,         // *out is the copy
    kTakenRefresh,  // *out is the copy; the reader is to have refreshFollowed run
  };
  // Any thread. *out a new record for tavm_task_info_free (null without memory). A
  // running task's copy asks for the engine's word, a finished one's for a look at its
  // file (once until refreshFollowed ran: the next reader then sees the answer).
  CopyRead readCopy(uint64_t id, tavm_task_info** out);
  // After getTaskInfo handed out info: the task is followed from now on.
  void followTask(const tavm_task_info& info);
  // What a read asked for: a running task from the engine, a finished one's file
  // looked for (as getTaskInfo does), then every copy made anew.
  void refreshFollowed(uint64_t id);
  // A read's refresh that cannot run (the thread stops): the next read asks again.
  void refreshNotRun(uint64_t id);
  void refreshCopies();
  size_t followedCount() const;
  // The engine told that its task engine_task_id ended: the running tasks it belongs
  // to ask the engine now (and tell their change) rather than at the next tick.
  void engineTaskEnded(uint64_t engine_task_id);

  int32_t setFavour(uint64_t id, int32_t value);
  int32_t setPriority(uint64_t id, int32_t value);
  int32_t setUserInfo(uint64_t user_id, int32_t jump_key, int32_t vip_type, int32_t vip_level,
                      const std::string& session_id);
  void setConfig(const tavm_set_config_param& config, const std::set<std::string>& blocked);
  void setCallback(tavm_event_callback callback) { m_callback = callback; }
  int32_t reqQueryHubInfo(tavm_query_callback callback, const std::string& url);
  int32_t addTrackerNodes(uint64_t id, const std::string& nodes);
  int32_t startVipAccelerate(uint64_t id);
  int32_t stopAccelerate(uint64_t id);
  int32_t checkTryAccelerate(uint64_t id);
  int32_t startTryAccelerate(uint64_t id);
  int32_t restartTryAccelerate(uint64_t id);
  int32_t tryAccelerateTimeUp(uint64_t id);
  int32_t change_xz_SubTask(uint64_t id, const std::vector<uint32_t>& indexes);
  int32_t renameForWhenFinishTask(uint64_t id, const std::string& new_name);
  tavm_group_subtask_list* getGroupTaskList(uint64_t group_id, uint32_t max_count);
  void changeGroupSubTaskSelect(uint64_t group_id, const std::vector<uint64_t>& member_ids);
  int32_t getMaxRunning() const { return m_maxRunning; }
  void setMaxRunning(int32_t n) { m_maxRunning = n; }

  // The one-second tick. A tick that finds no running task and nothing left to write
  // back stops the ticker.
  void update();
  void onTimer() override { update(); }
  // Starts the stopped ticker again, first tick one interval from now: a task may run
  // or be queued from here on. Cheap when it runs already.
  void wakeTick();
  bool tickRunning() const { return m_ticker && m_ticker->running(); }
  // A task's member-channel driver waits for an answer to a request it just sent: the
  // drivers are stepped again within the tick, after 25 ms and then at doubling
  // intervals up to 400 ms, while one still waits (pollMemberAnswers). Needs the
  // task-layer loop; without it (tests) the caller polls by hand.
  void askMemberAnswerPoll();
  // Steps the drivers of running tasks that wait for an answer; true while one still
  // waits.
  bool pollMemberAnswers();

  // ---- Services for the tasks ----
  int32_t getRunningTaskCount() const;
  // How many times the task map was walked to count running tasks, by
  // getRunningTaskCount or a running-limit pass: the cost of a long list.
  uint64_t stateWalks() const { return m_stateWalks; }
  void SaveTaskToDB(tavmTask* task);
  void SaveTaskToDBAndCallback(tavmTask* task);
  void eventCallback(tavmTask* task, int32_t event);
  bool isSupportSuffix(const std::string& name) const;
  tavmTask* getTaskByUrl(const std::string& url) const;
  tavmTask* getTaskBy_xz_hash(const std::string& hash) const;
  tavmTask* getTaskByEd2k(const std::string& url) const;
  tavmTask* getTaskByCid(const std::string& cid) const;
  tavmTask* getTaskByMagnet(const std::string& url) const;
  static bool IsGroupSubTask(const tavmTask* task);
  // Makes the task's name unique among the tasks and free on disk; false when no free
  // name was found.
  bool setTaskFileName(tavmTask* task);
  static std::string getFullFileName(const std::string& folder, const std::string& name);
  void dispatchGroupSubTask(uint64_t group_id);
  std::vector<tavmTask*>* groupMembers(uint64_t group_id);
  uint64_t getUserId() const { return m_userId; }
  int32_t getVipType() const { return m_vipType; }
  const std::string& getSessionId() const { return m_sessionId; }
  int32_t getJmpKey() const { return m_jumpKey; }
  const std::string& getPlatform() const { return m_settings.platform; }
  const std::string& getAppVersion() const { return m_settings.app_version; }
  const std::string& getPeerId() const { return m_settings.peer_id; }
  bool allowAllResources() const { return m_allowAllResources; }
  bool vipChannelRunning() const { return m_vipChannel; }
  tavmSqlite* store() { return m_store.get(); }
  const std::map<uint64_t, tavmTask*>& tasks() const { return m_tasks; }
  // Imports the earlier release's task store beside the configuration folder (its
  // text up to and including its last '/', then "tavm_task_store.dat"). 1.
  int upgradeOldMacData();
  // Takes an imported task under its old id; false (the caller keeps it) when the id
  // is taken.
  bool addImportedTask(tavmTask* task, uint64_t id);
  uint64_t nextTaskId() const { return m_nextId; }

  // The tick interval in seconds (tests shorten it before init).
  static double ms_tickSeconds;

 private:
  tavmTask* find(uint64_t id) const;
  // The followed task's copy made anew (nothing when it is not followed).
  void refreshCopy(tavmTask* task);
  void dropCopies();
  void initDB();
  void checkFileAndRestart();
  void forceSaveTaskToDB(tavmTask* task);
  // One running-limit pass; autoStartOrStop repeats it while a pass asked for another.
  void balanceRunning();
  // Offer one task a start or a stop; running is the pass's count of running tasks and
  // follows what the offer changed.
  void StartTaskInternal(tavmTask* task, int32_t& running);
  void StopTaskInternal(tavmTask* task, int32_t& running);
  void initVipChannel();
  void stopTimer();
  // uninit's work; at_exit (the process ends without uninit) calls nothing outside the
  // task layer.
  int teardown(bool at_exit);
  void rubbishOne(tavmTask* task);
  // Releases the task's engine tasks (files removed with remove_files), deletes its row
  // and the object.
  void endTask(tavmTask* task, bool remove_files);
  int32_t removeTask(uint64_t id, bool remove_files);
  int32_t trialRequest(uint64_t id, void (tavmTask::*request)(), bool groups_too);
  // A candidate name conflicts with another task in the same folder.
  bool nameTaken(const tavmTask* task, const std::string& candidate) const;
  // The tasks in ascending id order, members of groups included.
  template <typename F>
  tavmTask* firstMatch(bool with_members, int32_t kind, F match) const;
  // Group forms.
  void startMember(tavmTask* member);

  tavmManagerSettings m_settings;
  bool m_inited = false;
  std::map<uint64_t, tavmTask*> m_tasks;
  uint64_t (*m_nowMs)() = wyr_monotonic_ms;
  std::map<uint64_t, std::vector<tavmTask*>> m_groups;
  uint64_t m_nextId = 0;  // the last id given (0: none yet)
  int32_t m_maxRunning = 3;
  bool m_balancing = false;     // a running-limit pass is under way
  bool m_balanceAgain = false;  // a pass was asked for during it
  mutable uint64_t m_stateWalks = 0;
  bool m_allowAllResources = true;
  bool m_kindEnabled[7] = {true, true, true, true, true, true, true};
  std::set<std::string> m_blocked;
  std::set<uint64_t> m_startAfterCreate;  // created ids whose creator's start has not come
  uint64_t m_userId = 0;
  int32_t m_jumpKey = 0;
  int32_t m_vipType = 1;
  uint32_t m_vipLevel = 0;
  std::string m_sessionId;
  bool m_vipChannel = false;
  tavm_event_callback m_callback = nullptr;
  std::string m_queryUrl;
  int32_t m_tick = 0;
  int32_t m_storeQuota = 0;
  int32_t m_storeCount = 0;
  std::unique_ptr<tavmSqlite> m_store;
  std::unique_ptr<tavmQuery> m_query;
  std::unique_ptr<tavmTicker> m_ticker;
  // The member-answer poll: a one-shot timer armed again while drivers wait.
  struct AnswerPoll : ThreadHelper::TimerTarget {
    explicit AnswerPoll(tavmTaskManager* m) : manager(m) {}
    void onTimer() override;
    tavmTaskManager* manager;
  };
  AnswerPoll m_answerPollTarget{this};
  std::unique_ptr<tavmTicker> m_answerPoll;
  double m_answerPollDelay = 0;

  struct TaskCopy {
    TaskCopy() = default;
    ~TaskCopy() { tavm_TaskInfoClear(info); }
    TaskCopy(const TaskCopy&) = delete;
    TaskCopy& operator=(const TaskCopy&) = delete;
    tavm_task_info info;
    uint64_t readMs = 0;        // m_nowMs of the last read
    bool refreshAsked = false;  // a reader's refreshFollowed is on its way
  };
  mutable std::mutex m_copyLock;
  std::map<uint64_t, std::unique_ptr<TaskCopy>> m_copies;  // under m_copyLock
};
