// tavmTaskManager: start and end, create, the per-task operations, the running limit,
// the tick, the duplicate lookups and the settings. Groups are in
// tavmTaskManager_groups.cpp, naming and renaming in tavmTaskManager_naming.cpp.
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/upgrade/tavmUpgrade.h"

#include <ev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "service/downloadlib/zv_download_api.h"
#include "service/tavm/query/tavmQuery.h"
#include "service/tavm/store/tavmSqlite.h"
#include "service/tavm/task/tavmTask.h"
#include "service/tavm/task/tavm_naming.h"
#include "service/tavm/task/tavm_task_state.h"

double tavmTaskManager::ms_tickSeconds = 1.0;

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The tick as a libev timer on the task-layer loop.
class EvTicker : public tavmTicker {
 public:
  EvTicker(struct ev_loop* loop, ThreadHelper::TimerTarget* target) : m_loop(loop) {
    ev_timer_init(&m_timer, &ThreadHelper::TimerProc, 0.0, 0.0);
    m_timer.data = target;
  }
  ~EvTicker() override { stop(); }
  void start(double first_s, double repeat_s) override {
    if (m_loop == nullptr)
      return;
    ev_timer_stop(m_loop, &m_timer);
    ev_timer_set(&m_timer, first_s, repeat_s);
    ev_timer_start(m_loop, &m_timer);
  }
  void stop() override {
    if (m_loop != nullptr && ev_is_active(&m_timer))
      ev_timer_stop(m_loop, &m_timer);
  }
  bool running() const override { return m_loop != nullptr && ev_is_active(&m_timer); }
  void abandon() override { m_loop = nullptr; }

 private:
  struct ev_loop* m_loop;
  ev_timer m_timer;
};

}  // namespace

tavmTaskManager::tavmTaskManager() = default;

tavmTaskManager::~tavmTaskManager() {
  // At process exit the task-layer loop is already gone: the timer is only freed.
  if (m_ticker)
    m_ticker->abandon();
  if (m_answerPoll)
    m_answerPoll->abandon();
  teardown(true);
  m_ticker.reset();
  m_answerPoll.reset();
}

// ---------------------------------------------------------------------------
// Start and end

int tavmTaskManager::init(const tavmManagerSettings& settings, ThreadHelper* helper) {
  dropCopies();
  m_settings = settings;
  m_maxRunning = settings.max_running;
  m_tick = m_storeQuota = m_storeCount = 0;
  m_allowAllResources = true;
  m_blocked.clear();
  std::fill(std::begin(m_kindEnabled), std::end(m_kindEnabled), true);
  // The last id given; a fresh store's first task is 1.
  m_nextId = 0;
  m_inited = true;
  initDB();
  m_query = std::make_unique<tavmQuery>(this, helper);
  if (helper != nullptr && helper->getEvLoop() != nullptr) {
    m_ticker = std::make_unique<EvTicker>(helper->getEvLoop(), static_cast<ThreadHelper::TimerTarget*>(this));
    m_answerPoll = std::make_unique<EvTicker>(helper->getEvLoop(), &m_answerPollTarget);
  }
  // The first tick runs right after the init message.
  if (m_ticker)
    m_ticker->start(0.0, ms_tickSeconds);
  m_userId = 0;
  m_vipType = 1;
  m_vipLevel = 0;
  initVipChannel();
  checkFileAndRestart();
  return 1;
}

void tavmTaskManager::stopTimer() {
  if (m_ticker)
    m_ticker->stop();
  if (m_answerPoll)
    m_answerPoll->stop();
}

namespace {
constexpr double kFirstAnswerPollS = 0.025;
constexpr double kLastAnswerPollS = 0.4;
}  // namespace

void tavmTaskManager::askMemberAnswerPoll() {
  if (!m_answerPoll || m_answerPoll->running())
    return;
  m_answerPollDelay = kFirstAnswerPollS;
  m_answerPoll->start(m_answerPollDelay, 0.0);
}

bool tavmTaskManager::pollMemberAnswers() {
  std::vector<tavmTask*> running;
  for (const auto& [id, task] : m_tasks)
    if (task->m_state == TAVM_STATE_RUNNING)
      running.push_back(task);
  bool waiting = false;
  for (tavmTask* task : running)
    if (task->spurlaneAwaitsAnswer())
      waiting = task->pollSpurlane() || waiting;
  return waiting;
}

void tavmTaskManager::AnswerPoll::onTimer() {
  tavmTaskManager& m = *manager;
  if (!m.pollMemberAnswers() || !m.m_answerPoll)
    return;
  // Waits that outlast the tick are the tick's again: it asks anew after a request.
  m.m_answerPollDelay *= 2;
  if (m.m_answerPollDelay <= kLastAnswerPollS)
    m.m_answerPoll->start(m.m_answerPollDelay, 0.0);
}

void tavmTaskManager::wakeTick() {
  if (m_inited && m_ticker && !m_ticker->running())
    m_ticker->start(ms_tickSeconds, ms_tickSeconds);
}

void tavmTaskManager::initDB() {
  const std::string path = m_settings.config_path + "/tavm_map.db";
  m_store = std::make_unique<tavmSqlite>(this);
  if (m_store->createOrOpen(path) != 1)
    return;
  uint64_t highest = 0;
  if (m_store->loadAllTask(m_tasks, m_groups, &highest) != 1)
    return;
  m_nextId = std::max<uint64_t>(m_nextId, highest);
  // An old store still in its place was not imported whole (it moves last): import
  // it now, beside what the store holds.
  upgradeOldMacData();
}

int tavmTaskManager::upgradeOldMacData() {
  const std::string& folder = m_settings.config_path;
  const size_t slash = folder.rfind('/');
  const std::string base = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  tavmUpgrade upgrade(this, base + "tavm_task_store.dat");
  // Every imported task is written in one transaction before the old store moves: a
  // stop at any point leaves either all of them stored or the old store to import.
  upgrade.upgrade([this](const std::vector<tavmTask*>& tasks) { return m_store && m_store->saveTasksNow(tasks); });
  return 1;
}

bool tavmTaskManager::addImportedTask(tavmTask* task, uint64_t id) {
  if (task == nullptr || id == 0 || m_tasks.count(id) != 0)
    return false;
  task->m_id = id;
  m_tasks[id] = task;
  m_nextId = std::max(m_nextId, id);
  return true;
}

void tavmTaskManager::initVipChannel() {
  m_vipChannel = false;
  const tavm_vipchannel_hooks& hooks = tavm_vipchannel();
  if (hooks.VipChannelInit == nullptr)
    return;
  VipChannelInitArgs args;
  args.client_name = m_settings.client_name.c_str();
  args.client_version = m_settings.version_code;
  args.peer_id = m_settings.peer_id.c_str();
  args.init_path = m_settings.config_path.c_str();
  args.app_key = m_settings.app_key.c_str();
  args.app_key_len = static_cast<uint32_t>(m_settings.app_key.size());
  args.app_name = m_settings.app_name.c_str();
  args.app_name_len = static_cast<uint32_t>(m_settings.app_name.size());
  args.guid = m_settings.guid.c_str();
  args.guid_len = static_cast<uint32_t>(m_settings.guid.size());
  args.app_version = m_settings.app_version.c_str();
  args.app_version_len = static_cast<uint32_t>(m_settings.app_version.size());
  args.storage_path = m_settings.config_path.c_str();
  args.storage_path_len = static_cast<int32_t>(m_settings.config_path.size());
  m_vipChannel = hooks.VipChannelInit(&args) == 0;
}

void tavmTaskManager::checkFileAndRestart() {
  for (const auto& [id, task] : m_tasks) {
    switch (task->m_state) {
      case TAVM_STATE_QUEUED:
        task->m_state = TAVM_STATE_PAUSED;
        break;
      case TAVM_STATE_COMPLETED:
      case TAVM_STATE_FILE_MISSING: {
        const int32_t index = task->kind() == TAVM_KIND_TORRENT || task->kind() == TAVM_KIND_GROUP ? -1 : 0;
        task->m_state = task->taskFileExist(index) ? TAVM_STATE_COMPLETED : TAVM_STATE_FILE_MISSING;
        break;
      }
      case TAVM_STATE_RUNNING:
        if (std::vector<tavmTask*>* members = groupMembers(id))
          for (tavmTask* m : *members)
            if (m->m_state == TAVM_STATE_RUNNING)
              m->m_state = TAVM_STATE_PAUSED;
        task->m_state = TAVM_STATE_PAUSED;
        if (m_settings.restart_running) {
          task->startTask();
          SaveTaskToDBAndCallback(task);
        }
        break;
      default:
        break;
    }
  }
}

int tavmTaskManager::uninit() { return teardown(false); }

int tavmTaskManager::teardown(bool at_exit) {
  if (!m_inited)
    return 1;
  m_inited = false;
  dropCopies();
  m_startAfterCreate.clear();
  if (m_store) {
    m_store->saveAllTask(m_tasks);
    // Running members keep their progress too.
    m_store->beginBatch();
    for (auto& [gid, members] : m_groups)
      for (tavmTask* m : members)
        if (m->m_state == TAVM_STATE_RUNNING)
          m_store->saveTaskToDB(m);
    m_store->endBatch();
    m_store->close();
    m_store.reset();
  }
  // After the engine's shutdown the releases below are refused and ignored. At process
  // exit the engine, the query module and the channel may be gone already: the tasks
  // are only freed and nothing else is called.
  auto end = [at_exit](tavmTask* task) {
    if (!at_exit)
      task->cleanTask(false);
    delete task;
  };
  for (auto& [id, task] : m_tasks) end(task);
  m_tasks.clear();
  for (auto& [gid, members] : m_groups)
    for (tavmTask* m : members) end(m);
  m_groups.clear();
  if (m_query && at_exit)
    m_query->forgetModule();
  m_query.reset();
  if (!at_exit && m_vipChannel && tavm_vipchannel().VipChannelUninit != nullptr)
    tavm_vipchannel().VipChannelUninit();
  m_vipChannel = false;
  stopTimer();
  return 1;
}

// ---------------------------------------------------------------------------
// Create

tavmTaskManager::StoreBatch::StoreBatch(tavmTaskManager& manager) : m_manager(manager) {
  m_began = m_manager.m_store.get();
  if (m_began != nullptr)
    m_began->beginBatch();
}

tavmTaskManager::StoreBatch::~StoreBatch() {
  // Ended only on the store it began on; a store closed meanwhile ended its batches.
  if (m_began != nullptr && m_manager.m_store.get() == m_began)
    m_began->endBatch();
}

int32_t tavmTaskManager::createTask(tavm_create_task_param* record, uint64_t* out_id, uint64_t group_id) {
  StoreBatch batch(*this);
  if (record == nullptr)
    return TAVM_ERR_ARGUMENT;
  if (record->type < 0 || record->type > TAVM_KIND_GROUP || !m_kindEnabled[record->type]) {
    tavm_FreeParam(record);
    return TAVM_ERR_KIND;
  }
  if (tavm_has(record->file_name) && !isSupportSuffix(tavm_text(record->file_name))) {
    tavm_FreeParam(record);
    return TAVM_ERR_SUFFIX;
  }
  // The id is taken only when the create succeeds; names made from it carry it.
  const uint64_t id = m_nextId + 1;
  int32_t rc = TAVM_OK;
  auto* task = new tavmTask(this, record, id, &rc);
  if (rc != TAVM_OK) {
    delete task;
    return rc;
  }
  m_nextId = id;
  task->m_id = id;
  task->m_groupId = group_id;
  if (out_id != nullptr)
    *out_id = id;
  if (group_id != 0) {
    task->m_files[0].is_select = 1;
    m_groups[group_id].push_back(task);
    SaveTaskToDB(task);
    return TAVM_OK;
  }
  m_tasks[id] = task;
  SaveTaskToDBAndCallback(task);
  autoStartOrStop();
  return TAVM_OK;
}

// ---------------------------------------------------------------------------
// Per-task operations

tavmTask* tavmTaskManager::find(uint64_t id) const {
  auto it = m_tasks.find(id);
  return it != m_tasks.end() ? it->second : nullptr;
}

std::vector<tavmTask*>* tavmTaskManager::groupMembers(uint64_t group_id) {
  auto it = m_groups.find(group_id);
  return it != m_groups.end() ? &it->second : nullptr;
}

int32_t tavmTaskManager::startTask(uint64_t id) {
  // The create's own start: the create already started the task, which may have ended
  // since; starting it again would run a failed download a second time.
  if (m_startAfterCreate.erase(id) != 0)
    return TAVM_OK;
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_OK;
  if (task->m_state == TAVM_STATE_QUEUED || task->m_state == TAVM_STATE_RUNNING)
    return TAVM_OK;
  // A completed task is not fetched again while its file is there.
  if (task->m_state == TAVM_STATE_COMPLETED && task->completedFileThere())
    return TAVM_ERR_COMPLETED;
  task->startTask();
  SaveTaskToDBAndCallback(task);
  return TAVM_OK;
}

int32_t tavmTaskManager::stopTask(uint64_t id) {
  m_startAfterCreate.erase(id);
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  // Nothing to pause: the task keeps its state.
  if (task->m_state == TAVM_STATE_COMPLETED)
    return TAVM_ERR_COMPLETED;
  if (std::vector<tavmTask*>* members = groupMembers(id))
    for (tavmTask* m : *members) {
      if (m->m_state == TAVM_STATE_COMPLETED)
        continue;
      m->stopSpurlane();
      m->cleanTask(false);
      SaveTaskToDB(m);
    }
  task->stopSpurlane();
  task->cleanTask(false);
  SaveTaskToDBAndCallback(task);
  return TAVM_OK;
}

void tavmTaskManager::rubbishOne(tavmTask* task) {
  const int32_t before = task->m_state;
  task->stopSpurlane();
  task->cleanTask(false);
  if (before != TAVM_STATE_QUEUED && before != TAVM_STATE_RUNNING)
    task->m_state = before;
  task->m_inRubbish = 1;
}

int32_t tavmTaskManager::rubbishTask(uint64_t id) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (std::vector<tavmTask*>* members = groupMembers(id))
    for (tavmTask* m : *members) {
      rubbishOne(m);
      SaveTaskToDB(m);
    }
  rubbishOne(task);
  SaveTaskToDBAndCallback(task);
  return TAVM_OK;
}

int32_t tavmTaskManager::recoverTask(uint64_t id) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (std::vector<tavmTask*>* members = groupMembers(id))
    for (tavmTask* m : *members)
      if (m->m_inRubbish != 0) {
        m->m_inRubbish = 0;
        SaveTaskToDB(m);
      }
  if (task->m_inRubbish != 0) {
    task->m_inRubbish = 0;
    SaveTaskToDBAndCallback(task);
  }
  return TAVM_OK;
}

void tavmTaskManager::endTask(tavmTask* task, bool remove_files) {
  task->stopSpurlane();
  task->cleanTask(remove_files);
  if (m_store)
    m_store->deleteTaskToDB(task->m_id);
  delete task;
}

int32_t tavmTaskManager::deleteTask(uint64_t id) { return removeTask(id, false); }
int32_t tavmTaskManager::destroyTask(uint64_t id) { return removeTask(id, true); }

int32_t tavmTaskManager::removeTask(uint64_t id, bool remove_files) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (task->kind() == TAVM_KIND_GROUP) {
    if (std::vector<tavmTask*>* members = groupMembers(id)) {
      for (tavmTask* m : *members) endTask(m, remove_files);
      m_groups.erase(id);
    }
    const std::string folder = task->getFullName(-1);
    const bool named = !task->recordFileName().empty();
    m_tasks.erase(id);
    endTask(task, false);
    // The group folder goes only when it is empty and really is the group's own.
    if (remove_files && named && tavm_canClearPath(folder, "", true))
      ::rmdir(folder.c_str());
    return TAVM_OK;
  }
  m_tasks.erase(id);
  endTask(task, remove_files);
  return TAVM_OK;
}

// ---------------------------------------------------------------------------
// Running limit

int32_t tavmTaskManager::getRunningTaskCount() const {
  ++m_stateWalks;
  int32_t n = 0;
  for (const auto& [id, task] : m_tasks)
    if (task->m_state == TAVM_STATE_RUNNING)
      ++n;
  return n;
}

void tavmTaskManager::autoStartOrStop() {
  // A start or a stop reports its task, and refreshing it there may finish it and ask
  // for a pass of its own. That pass runs after this one, from a fresh count, so the
  // count this pass carries stays true.
  if (m_balancing) {
    m_balanceAgain = true;
    return;
  }
  m_balancing = true;
  StoreBatch batch(*this);
  do {
    m_balanceAgain = false;
    balanceRunning();
  } while (m_balanceAgain);
  m_balancing = false;
}

void tavmTaskManager::balanceRunning() {
  // One walk counts what the pass needs; each start or stop then moves the count by
  // what it changed. A recount per task made one create among 10,000 finished tasks
  // cost 10^8 steps.
  ++m_stateWalks;
  int32_t running = 0;
  bool queued = false, queued_magnet = false;
  for (const auto& [id, task] : m_tasks) {
    if (task->m_state == TAVM_STATE_RUNNING) {
      ++running;
    } else if (task->m_state == TAVM_STATE_QUEUED) {
      queued = true;
      queued_magnet = queued_magnet || task->isMagnet();
    }
  }
  const bool over = running > m_maxRunning;
  // Nothing to stop and nothing that may start: the list stays as it is, unsorted.
  if (!over && !queued_magnet && (!queued || running >= m_maxRunning))
    return;
  std::vector<tavmTask*> order;
  order.reserve(m_tasks.size());
  for (const auto& [id, task] : m_tasks)
    if (task->m_state == TAVM_STATE_RUNNING || task->m_state == TAVM_STATE_QUEUED)
      order.push_back(task);
  // A lower priority value runs first; equal values go by ascending id.
  std::stable_sort(order.begin(), order.end(), [over](const tavmTask* a, const tavmTask* b) {
    return over ? a->m_priority > b->m_priority : a->m_priority < b->m_priority;
  });
  for (tavmTask* task : order) {
    if (over && !task->isMagnet())
      StopTaskInternal(task, running);
    else
      StartTaskInternal(task, running);
  }
}

void tavmTaskManager::StartTaskInternal(tavmTask* task, int32_t& running) {
  // The state is looked at first: most tasks of a long list are finished or paused.
  if (task->m_state != TAVM_STATE_QUEUED)
    return;
  if (!task->isMagnet() && running >= m_maxRunning)
    return;
  task->startTask();
  SaveTaskToDBAndCallback(task);
  if (task->m_state == TAVM_STATE_RUNNING)
    ++running;
}

void tavmTaskManager::StopTaskInternal(tavmTask* task, int32_t& running) {
  if (task->m_state != TAVM_STATE_RUNNING || running <= m_maxRunning)
    return;
  task->stopTask();
  task->m_state = TAVM_STATE_QUEUED;
  SaveTaskToDBAndCallback(task);
  if (task->m_state != TAVM_STATE_RUNNING)
    --running;
}

// ---------------------------------------------------------------------------
// Tick, store and report

void tavmTaskManager::update() {
  m_tick = m_tick <= 8 ? m_tick + 1 : 0;
  m_storeQuota = std::min(m_storeQuota + 10, 400);
  m_storeCount = 0;
  std::vector<uint64_t> ids;
  ids.reserve(m_tasks.size());
  for (auto it = m_tasks.rbegin(); it != m_tasks.rend(); ++it) ids.push_back(it->first);
  if (m_store)
    m_store->beginBatch();
  // Whether the next tick has anything to do: a task still runs, or a loaded one
  // still waits for its rewrite. Without either the ticker stops; whatever makes a
  // task run again reports it, and the report starts the ticker.
  bool work_left = false;
  for (uint64_t id : ids) {
    tavmTask* task = find(id);
    if (task == nullptr)
      continue;
    forceSaveTaskToDB(task);
    if (task->m_state == TAVM_STATE_RUNNING) {
      task->update();
      if (task->m_state == TAVM_STATE_RUNNING && m_tick == 0)
        SaveTaskToDB(task);
    }
  }
  if (m_store)
    m_store->endBatch();
  // Looked at after the walk: a task that finished there may have started another.
  for (const auto& [id, task] : m_tasks)
    if (task->m_state == TAVM_STATE_RUNNING || (!task->m_stored && m_store && m_store->isOpen())) {
      work_left = true;
      break;
    }
  if (!work_left)
    stopTimer();
  refreshCopies();
}

void tavmTaskManager::forceSaveTaskToDB(tavmTask* task) {
  if (m_storeCount >= m_storeQuota || task->m_stored)
    return;
  SaveTaskToDB(task);
  ++m_storeCount;
  // Members are written with their group: a loaded member is rewritten once as well.
  if (std::vector<tavmTask*>* members = groupMembers(task->m_id))
    for (tavmTask* m : *members)
      if (!m->m_stored)
        SaveTaskToDB(m);
}

void tavmTaskManager::SaveTaskToDB(tavmTask* task) {
  if (m_store && task != nullptr)
    m_store->saveTaskToDB(task);
}

void tavmTaskManager::SaveTaskToDBAndCallback(tavmTask* task) {
  // Every start, create and change of state comes through here.
  wakeTick();
  task->update();
  SaveTaskToDB(task);
  eventCallback(task, tavm_eventOfState(task->m_state));
}

void tavmTaskManager::eventCallback(tavmTask* task, int32_t event) {
  // Whoever hears of the change and reads the task at once reads it changed.
  if (task != nullptr)
    refreshCopy(task);
  if (m_callback == nullptr || task == nullptr || IsGroupSubTask(task))
    return;
  task->refreshPlayUrls();
  tavm_task_info info;
  task->taskInfoDup(info);
  m_callback(task->m_id, event, &info);
  tavm_TaskInfoClear(info);
}

// ---------------------------------------------------------------------------
// Information

tavm_task_list* tavmTaskManager::getTaskList(int32_t max_count) { return getTaskListAfter(0, max_count); }

tavm_task_list* tavmTaskManager::getTaskListAfter(uint64_t after_id, int32_t max_count) {
  // Ids are never 0, so after 0 is the whole list; a page past the first costs its own
  // tasks and a walk down the tree, not the list before it.
  const auto first = after_id == 0 ? m_tasks.begin() : m_tasks.upper_bound(after_id);
  int32_t n = 0;
  for (auto it = first; it != m_tasks.end() && n < max_count; ++it) ++n;
  if (n <= 0)
    return nullptr;
  // One block: the header, then the records.
  void* block = ::operator new(sizeof(tavm_task_list) + sizeof(tavm_task_info) * static_cast<size_t>(n), std::nothrow);
  if (block == nullptr)
    return nullptr;
  auto* list = new (block) tavm_task_list();
  list->records = reinterpret_cast<tavm_task_info*>(static_cast<char*>(block) + sizeof(tavm_task_list));
  int32_t i = 0;
  for (auto it = first; it != m_tasks.end() && i < n; ++it) {
    tavmTask* task = it->second;
    noticeFileOnDisk(task, kListFileCheckMs);
    new (&list->records[i]) tavm_task_info();
    task->refreshPlayUrls();
    task->taskInfoDup(list->records[i]);
    ++i;
  }
  list->count = i;
  return list;
}

void tavmTaskManager::noticeFileOnDisk(tavmTask* task, uint64_t min_age_ms) {
  if (task->m_state != TAVM_STATE_COMPLETED && task->m_state != TAVM_STATE_FILE_MISSING)
    return;
  const uint64_t now = m_nowMs();
  if (min_age_ms != 0 && task->m_fileCheckMs != 0 && now - task->m_fileCheckMs < min_age_ms)
    return;
  task->m_fileCheckMs = now != 0 ? now : 1;
  const int32_t index = task->kind() == TAVM_KIND_TORRENT || task->kind() == TAVM_KIND_GROUP ? -1 : 0;
  const int32_t state = task->taskFileExist(index) ? TAVM_STATE_COMPLETED : TAVM_STATE_FILE_MISSING;
  if (state == task->m_state)
    return;
  // Not stored: the store keeps "completed", and the look at start-up tells again.
  task->m_state = state;
  eventCallback(task, tavm_eventOfState(state));
}

tavm_task_info* tavmTaskManager::getTaskInfo(uint64_t id) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return nullptr;
  auto* info = new (std::nothrow) tavm_task_info();
  if (info == nullptr)
    return nullptr;
  // A running task is brought up to date from the engine first, as the tick would:
  // a reader that follows it sees its finish (or failure) when it happened rather
  // than at the next tick, up to a second later.
  // A task the engine finished just now has its file; one finished before is looked for.
  if (task->m_state == TAVM_STATE_RUNNING)
    task->update();
  else
    noticeFileOnDisk(task, 0);
  task->refreshPlayUrls();
  task->taskInfoDup(*info);
  return info;
}

tavmTaskManager::CopyRead tavmTaskManager::readCopy(uint64_t id, tavm_task_info** out) {
  *out = nullptr;
  std::lock_guard<std::mutex> lock(m_copyLock);
  auto it = m_copies.find(id);
  if (it == m_copies.end())
    return CopyRead::kNotFollowed;
  TaskCopy& copy = *it->second;
  copy.readMs = m_nowMs();
  auto* info = new (std::nothrow) tavm_task_info();
  if (info != nullptr && tavm_TaskInfoDup(*info, copy.info) != 0) {
    delete info;
    info = nullptr;
  }
  *out = info;
  const int32_t state = copy.info.state;
  const bool wants = state == TAVM_STATE_RUNNING || state == TAVM_STATE_COMPLETED || state == TAVM_STATE_FILE_MISSING;
  if (!wants || copy.refreshAsked)
    return CopyRead::kTaken;
  copy.refreshAsked = true;
  return CopyRead::kTakenRefresh;
}

void tavmTaskManager::followTask(const tavm_task_info& info) {
  auto copy = std::make_unique<TaskCopy>();
  if (tavm_TaskInfoDup(copy->info, info) != 0)
    return;
  copy->readMs = m_nowMs();
  std::lock_guard<std::mutex> lock(m_copyLock);
  m_copies[info.task_id] = std::move(copy);
}

void tavmTaskManager::refreshFollowed(uint64_t id) {
  refreshNotRun(id);
  if (tavmTask* task = find(id)) {
    if (task->m_state == TAVM_STATE_RUNNING)
      task->update();
    else
      noticeFileOnDisk(task, 0);
  }
  refreshCopies();
}

void tavmTaskManager::engineTaskEnded(uint64_t engine_task_id) {
  // A word posted during the engine's shutdown runs after the teardown: nothing to ask.
  if (!m_inited || engine_task_id == 0)
    return;
  std::vector<uint64_t> ids;
  for (const auto& [id, task] : m_tasks) {
    if (task->m_state != TAVM_STATE_RUNNING)
      continue;
    for (const tavmSubTask& f : task->m_files)
      if (f.engine_task_id == engine_task_id) {
        ids.push_back(id);
        break;
      }
  }
  // Looked up again: one task's end may start or remove another.
  for (uint64_t id : ids)
    if (tavmTask* task = find(id))
      task->update();
  if (!ids.empty())
    refreshCopies();
}

void tavmTaskManager::refreshNotRun(uint64_t id) {
  std::lock_guard<std::mutex> lock(m_copyLock);
  auto it = m_copies.find(id);
  if (it != m_copies.end())
    it->second->refreshAsked = false;
}

void tavmTaskManager::refreshCopies() {
  std::vector<uint64_t> ids;
  {
    const uint64_t now = m_nowMs();
    std::lock_guard<std::mutex> lock(m_copyLock);
    if (m_copies.empty())
      return;
    for (auto it = m_copies.begin(); it != m_copies.end();) {
      // A copy on its way to a refresh is kept: its reader asked a moment ago.
      if (find(it->first) == nullptr || (!it->second->refreshAsked && now - it->second->readMs > kFollowMs)) {
        it = m_copies.erase(it);
        continue;
      }
      ids.push_back(it->first);
      ++it;
    }
  }
  for (uint64_t id : ids)
    if (tavmTask* task = find(id))
      refreshCopy(task);
}

void tavmTaskManager::refreshCopy(tavmTask* task) {
  {
    std::lock_guard<std::mutex> lock(m_copyLock);
    if (m_copies.find(task->m_id) == m_copies.end())
      return;
  }
  // Made outside the lock (a stale play URL asks the engine); only this thread
  // changes the map's entries, so the entry is still there below.
  task->refreshPlayUrls();
  tavm_task_info fresh;
  if (task->taskInfoDup(fresh) != 0) {
    tavm_TaskInfoClear(fresh);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_copyLock);
    auto it = m_copies.find(task->m_id);
    if (it != m_copies.end())
      std::swap(it->second->info, fresh);
  }
  tavm_TaskInfoClear(fresh);
}

void tavmTaskManager::dropCopies() {
  std::map<uint64_t, std::unique_ptr<TaskCopy>> gone;
  std::lock_guard<std::mutex> lock(m_copyLock);
  gone.swap(m_copies);
}

size_t tavmTaskManager::followedCount() const {
  std::lock_guard<std::mutex> lock(m_copyLock);
  return m_copies.size();
}

int32_t tavmTaskManager::setFavour(uint64_t id, int32_t value) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (task->m_favour != value) {
    task->m_favour = value;
    SaveTaskToDB(task);
  }
  return TAVM_OK;
}

int32_t tavmTaskManager::setPriority(uint64_t id, int32_t value) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  task->m_priority = value;
  return TAVM_OK;
}

// ---------------------------------------------------------------------------
// Settings

int32_t tavmTaskManager::setUserInfo(uint64_t user_id, int32_t jump_key, int32_t vip_type, int32_t vip_level,
                                     const std::string& session_id) {
  if (vip_type <= 1 && m_vipType > 1)
    for (const auto& [id, task] : m_tasks) task->stopSpurlane();
  m_userId = user_id;
  m_jumpKey = jump_key;
  m_vipType = vip_type;
  m_vipLevel = static_cast<uint32_t>(vip_level);
  m_sessionId = session_id;
  if (m_query)
    m_query->setUserInfo(user_id, session_id, vip_type, m_vipLevel);
  if (m_vipChannel && tavm_vipchannel().VipChannelUpdateUserInfo != nullptr) {
    const std::string uid = std::to_string(user_id);
    VipChannelUserInfo info;
    info.user_id = user_id;
    info.session_id = user_id == 0 ? "-" : m_sessionId.c_str();
    info.user_tag = user_id == 0 ? "-" : "client";
    info.client_tag = user_id == 0 ? "0" : m_settings.business_type.c_str();
    tavm_vipchannel().VipChannelUpdateUserInfo(&info);
  }
  const std::string text = std::to_string(user_id);
  ZVSetUserId(text.c_str(), static_cast<uint32_t>(text.size()));
  return 1;
}

void tavmTaskManager::setConfig(const tavm_set_config_param& config, const std::set<std::string>& blocked) {
  m_allowAllResources = config.allow_all_resources != 0;
  m_blocked.clear();
  for (const std::string& s : blocked) m_blocked.insert(lower(s));
  for (int i = 0; i < 7; ++i) m_kindEnabled[i] = config.type_enabled[i] != 0;
}

bool tavmTaskManager::isSupportSuffix(const std::string& name) const {
  const size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string::npos || dot + 1 == name.size())
    return true;
  return m_blocked.count(lower(name.substr(dot + 1))) == 0;
}

int32_t tavmTaskManager::reqQueryHubInfo(tavm_query_callback callback, const std::string& url) {
  m_queryUrl = url;
  if (!m_query)
    return -1;
  return m_query->reqQueryResInfo(callback, m_queryUrl, m_settings.peer_id);
}

int32_t tavmTaskManager::addTrackerNodes(uint64_t id, const std::string& nodes) {
  if (id == 0)
    return ZVAddBtTrackerNodes(UINT64_MAX, nodes.c_str()) == ZV_API_SUCCESS ? TAVM_OK : TAVM_ERR_ENGINE;
  tavmTask* task = find(id);
  return task != nullptr ? task->addTrackerNodes(nodes.c_str()) : TAVM_OK;
}

// ---------------------------------------------------------------------------
// Member acceleration

int32_t tavmTaskManager::startVipAccelerate(uint64_t id) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (task->kind() == TAVM_KIND_GROUP) {
    if (std::vector<tavmTask*>* members = groupMembers(id))
      for (tavmTask* m : *members) m->startVipAccelerate();
    return TAVM_OK;
  }
  task->startVipAccelerate();
  return TAVM_OK;
}

int32_t tavmTaskManager::stopAccelerate(uint64_t id) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (task->kind() == TAVM_KIND_GROUP) {
    if (std::vector<tavmTask*>* members = groupMembers(id))
      for (tavmTask* m : *members) m->stopSpurlane();
    return TAVM_OK;
  }
  task->stopSpurlane();
  return TAVM_OK;
}

int32_t tavmTaskManager::trialRequest(uint64_t id, void (tavmTask::*request)(), bool groups_too) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (!groups_too && task->kind() == TAVM_KIND_GROUP)
    return TAVM_ERR_KIND;
  (task->*request)();
  return TAVM_OK;
}

int32_t tavmTaskManager::checkTryAccelerate(uint64_t id) { return trialRequest(id, &tavmTask::startTrialQuery, false); }
int32_t tavmTaskManager::startTryAccelerate(uint64_t id) {
  return trialRequest(id, &tavmTask::startTrialAccelerate, false);
}
int32_t tavmTaskManager::restartTryAccelerate(uint64_t id) {
  return trialRequest(id, &tavmTask::restartTrialAccelerate, false);
}
int32_t tavmTaskManager::tryAccelerateTimeUp(uint64_t id) {
  return trialRequest(id, &tavmTask::trialAccelerateTimeUp, true);
}

// ---------------------------------------------------------------------------
// Torrent selection

int32_t tavmTaskManager::change_xz_SubTask(uint64_t id, const std::vector<uint32_t>& indexes) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (task->kind() != TAVM_KIND_TORRENT)
    return TAVM_ERR_ARGUMENT;
  tavm_create_task_param* p = task->m_param;
  const uint32_t files = static_cast<uint32_t>(task->m_files.size());
  std::set<uint32_t> now, wanted;
  for (int32_t i = 0; p->select_set != nullptr && i < p->select_count; ++i) now.insert(p->select_set[i]);
  for (uint32_t i : indexes)
    if (i < files)
      wanted.insert(i);
  std::vector<uint32_t> off, on;
  for (uint32_t i : now)
    if (wanted.count(i) == 0)
      off.push_back(i);
  for (uint32_t i : wanted)
    if (now.count(i) == 0)
      on.push_back(i);
  const uint64_t engine_id = task->m_files.empty() ? 0 : task->m_files[0].engine_task_id;
  if (engine_id != 0 && !off.empty() &&
      ZVXtDeselectSubTask(engine_id, off.data(), static_cast<uint32_t>(off.size())) != ZV_API_SUCCESS)
    return TAVM_ERR_ENGINE;
  if (engine_id != 0 && !on.empty() &&
      ZVXtSelectSubTask(engine_id, on.data(), static_cast<uint32_t>(on.size())) != ZV_API_SUCCESS)
    return TAVM_ERR_ENGINE;
  const bool changed = !off.empty() || !on.empty();
  if (changed)
    task->m_selectChanged = true;
  if (!(task->m_state == TAVM_STATE_COMPLETED && !changed)) {
    auto* set = wanted.empty() ? nullptr : new (std::nothrow) uint32_t[wanted.size()];
    if (!wanted.empty() && set == nullptr)
      return TAVM_ERR_NO_MEMORY;
    delete[] p->select_set;
    p->select_set = set;
    p->select_count = 0;
    for (uint32_t i : wanted) p->select_set[p->select_count++] = i;
    for (tavmSubTask& f : task->m_files) f.is_select = wanted.count(static_cast<uint32_t>(f.index)) != 0 ? 1 : 0;
    task->m_finishTime = 0;
    task->sumTotals();
  }
  SaveTaskToDB(task);
  return TAVM_OK;
}

// ---------------------------------------------------------------------------
// Duplicate lookups

bool tavmTaskManager::IsGroupSubTask(const tavmTask* task) { return task != nullptr && task->m_groupId != 0; }

template <typename F>
tavmTask* tavmTaskManager::firstMatch(bool with_members, int32_t kind, F match) const {
  tavmTask* best = nullptr;
  auto consider = [&](tavmTask* t) {
    if (t->kind() == kind && match(t) && (best == nullptr || t->m_id < best->m_id))
      best = t;
  };
  for (const auto& [id, task] : m_tasks) consider(task);
  if (with_members)
    for (const auto& [gid, members] : m_groups)
      for (tavmTask* m : members) consider(m);
  return best;
}

tavmTask* tavmTaskManager::getTaskByUrl(const std::string& url) const {
  return firstMatch(true, TAVM_KIND_URL, [&](tavmTask* t) { return t->urlView() == url; });
}

tavmTask* tavmTaskManager::getTaskBy_xz_hash(const std::string& hash) const {
  return firstMatch(false, TAVM_KIND_TORRENT, [&](tavmTask* t) { return tavm_view(t->m_param->info_hash) == hash; });
}

tavmTask* tavmTaskManager::getTaskByEd2k(const std::string& url) const {
  const std::string hash = tavm_getHashFromUrl(url);
  if (hash.empty())
    return nullptr;
  return firstMatch(true, TAVM_KIND_ED2K, [&](tavmTask* t) { return tavm_getHashFromUrl(t->url()) == hash; });
}

tavmTask* tavmTaskManager::getTaskByCid(const std::string& cid) const {
  return firstMatch(false, TAVM_KIND_CID, [&](tavmTask* t) { return t->urlView() == cid; });
}

tavmTask* tavmTaskManager::getTaskByMagnet(const std::string& url) const {
  const std::string hash = tavm_getHashFromUrl(url);
  if (hash.empty())
    return nullptr;
  return firstMatch(false, TAVM_KIND_MAGNET, [&](tavmTask* t) { return tavm_getHashFromUrl(t->url()) == hash; });
}
