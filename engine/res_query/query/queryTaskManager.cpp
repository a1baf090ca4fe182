/*
 * Keeps each running query as two map entries under one id, the hub client and the caller's
 * callback, and moves it along with messages posted to the query thread. A create call stores both
 * entries and posts START, which sends the request. The end comes as a posted FINISH or from a
 * tick in update(), and both paths meet in OnHubTaskFinish, which calls back and then removes both
 * entries. Init has to run before a query is accepted.
 */
#include "engine/res_query/query/queryTaskManager.h"

#include <vector>

namespace {

// A call to the manager on a later turn of the query thread, by task id.
class TaskMsg : public ThreadHelper::Msg {
 public:
  enum Kind { START, FINISH };
  TaskMsg(queryTaskManager* manager, Kind kind, uint64_t id) : m_manager(manager), m_kind(kind), m_id(id) {}
  void handler() override;

 private:
  queryTaskManager* m_manager;
  Kind m_kind;
  uint64_t m_id;
};

}  // namespace

queryTaskManager::queryTaskManager(ThreadHelper* thread) : m_thread(thread) {}

queryTaskManager::~queryTaskManager() = default;

int32_t queryTaskManager::Init(uint32_t tick_ms) {
  m_posts = std::make_unique<ThreadHelper::Handler>(m_thread);
  // A tick_ms of 0 selects the default, so 500 ms becomes 0.5 s for libev, which counts in
  // seconds.
  const double repeat = (tick_ms == 0 ? kQueryTickMs : tick_ms) / 1000.0;
  // Armed only while a query is in flight: an idle module does not wake its thread.
  ev_timer_init(&m_timer, &ThreadHelper::TimerProc, repeat, repeat);
  m_timer.data = static_cast<ThreadHelper::TimerTarget*>(this);
  m_running = true;
  return 0;
}

void queryTaskManager::ArmTick(bool on) {
  if (on && !ev_is_active(&m_timer)) {
    // The full period is set again on each start, because a stopped timer keeps only its remaining
    // time. A query that joins a timer already running meets its first tick sooner.
    ev_timer_set(&m_timer, m_timer.repeat, m_timer.repeat);
    ev_timer_start(m_thread->getEvLoop(), &m_timer);
  } else if (!on && ev_is_active(&m_timer)) {
    ev_timer_stop(m_thread->getEvLoop(), &m_timer);
  }
}

int32_t queryTaskManager::Uninit() {
  if (m_running)
    ArmTick(false);
  m_running = false;
  if (m_posts)
    m_posts->clear();
  m_posts.reset();
  m_tasks.clear();
  m_callbacks.clear();
  return 0;
}

int32_t queryTaskManager::CreateQueryResInfoTask(const std::string& url, const std::string& second,
                                                 QueryResCallback callback, uint64_t* id) {
  if (!m_running)
    return 1;
  // Ids only count up, so a message left over from a removed task finds no entry instead of
  // hitting a newer query.
  const uint64_t task_id = m_nextId++;
  m_tasks[task_id] = std::make_unique<QueryResHubClient>(task_id, this, url, second, m_thread->getEvLoop());
  m_callbacks[task_id] = callback;
  *id = task_id;
  ArmTick(true);
  // The send (and its name lookup) starts on the next turn: the caller, blocked in
  // its send to this thread, is released first.
  m_posts->post(ThreadHelper::MsgPtr(new TaskMsg(this, TaskMsg::START, task_id)), __FILE__, __LINE__);
  return 0;
}

void queryTaskManager::StartTask(uint64_t id) {
  auto it = m_tasks.find(id);
  if (it != m_tasks.end())
    it->second->Start();
}

void queryTaskManager::update() {
  // Expired ids are collected first because finishing a task erases it from m_tasks, which would
  // invalidate the iterator of the loop above it.
  std::vector<uint64_t> expired;
  for (auto& [id, client] : m_tasks)
    if (client->Tick())
      expired.push_back(id);
  for (uint64_t id : expired) {
    auto it = m_tasks.find(id);
    if (it != m_tasks.end())
      OnHubTaskFinish(it->second.get(), id);
  }
}

void queryTaskManager::PostFinish(uint64_t id) {
  if (m_posts)
    m_posts->post(ThreadHelper::MsgPtr(new TaskMsg(this, TaskMsg::FINISH, id)), __FILE__, __LINE__);
}

void queryTaskManager::OnHubTaskFinish(queryHubClient* client, uint64_t id) {
  auto it = m_tasks.find(id);
  // MarkFinished is asked last, so a stale or foreign client pointer does not mark the task stored
  // under this id.
  if (it == m_tasks.end() || it->second.get() != client || !it->second->MarkFinished())
    return;
  auto cb = m_callbacks.find(id);
  queryResponseInfo* info = client->GetResultInfo();
  // The callback runs before DestoryTask because the result comes from the client that is
  // destroyed there. A null callback or null info skips the call, yet the task is still removed.
  if (cb != m_callbacks.end() && cb->second != nullptr && info != nullptr)
    cb->second(id, info->GetResult());
  DestoryTask(id);
}

void queryTaskManager::OnHubTaskFinishById(uint64_t id) {
  auto it = m_tasks.find(id);
  if (it != m_tasks.end())
    OnHubTaskFinish(it->second.get(), id);
}

void queryTaskManager::DestoryTask(uint64_t id) {
  m_tasks.erase(id);
  m_callbacks.erase(id);
  if (m_tasks.empty())
    ArmTick(false);
}

void TaskMsg::handler() {
  if (m_kind == START) {
    m_manager->StartTask(m_id);
    return;
  }
  m_manager->OnHubTaskFinishById(m_id);
}
