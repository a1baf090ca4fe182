// queryTaskManager: the query module's table of running queries on the query thread.
//
// A repeating libev timer counts one tick per running query; the fifth ends a query
// with whatever it has (a lookup or an exchange that never completed included). A
// query's end is always a posted message carrying its id, so the callback never runs
// inside the HTTP client's own callback. Every operation runs on the query thread.
#pragma once

#include <ev.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/res_query/query/QueryResHubClient.h"
#include "engine/res_query/query/query_module.h"
#include "runtime/threads/ThreadHelper.h"

class queryTaskManager : public queryHubClientEvent, public queryFinishPoster, public ThreadHelper::TimerTarget {
 public:
  static constexpr uint64_t kFirstTaskId = 30000;

  explicit queryTaskManager(ThreadHelper* thread);
  ~queryTaskManager();

  // Arms the tick (first at once) on the query thread's loop.
  int32_t Init(uint32_t tick_ms);
  // Stops the tick and destroys every task without a callback; nothing is taken after.
  int32_t Uninit();
  // Registers one query under the next id and starts its send on a later turn. 0; 1
  // once Uninit ran.
  int32_t CreateQueryResInfoTask(const std::string& url, const std::string& second, QueryResCallback callback,
                                 uint64_t* id);
  void update();
  void DestoryTask(uint64_t id);

  void OnHubTaskFinish(queryHubClient* client, uint64_t id) override;
  void PostFinish(uint64_t id) override;
  void onTimer() override { update(); }

  // The posted steps of a task, by id (nothing when the task is gone).
  void StartTask(uint64_t id);
  void OnHubTaskFinishById(uint64_t id);

  size_t TaskCount() const { return m_tasks.size(); }

 private:

  ThreadHelper* m_thread;
  std::unique_ptr<ThreadHelper::Handler> m_posts;  // made and cleared on the query thread
  uint64_t m_nextId = kFirstTaskId;
  std::map<uint64_t, std::unique_ptr<QueryResHubClient>> m_tasks;
  std::map<uint64_t, QueryResCallback> m_callbacks;
  // Starts or stops the tick (it runs while a query is in flight).
  void ArmTick(bool on);
  ev_timer m_timer{};
  bool m_running = false;
};
