#include "engine/res_query/query/query_module.h"

#include <memory>
#include <mutex>
#include <string>

#include "engine/res_query/query/queryTaskManager.h"
#include "runtime/threads/ThreadHelper.h"

namespace {

// The query thread and its task table; the manager is used on the thread only.
struct QueryModule {
  ThreadHelper thread;
  queryTaskManager manager{&thread};
};

// Guards only the module pointer: the calls themselves run without it, so a callback
// on the query thread never waits on a caller that waits on the query thread.
std::mutex g_lock;
std::shared_ptr<QueryModule> g_module;

std::shared_ptr<QueryModule> CurrentModule() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_module;
}

class InitMsg : public ThreadHelper::Msg {
 public:
  InitMsg(queryTaskManager* manager, uint32_t tick_ms) : m_manager(manager), m_tick(tick_ms) {}
  void handler() override { setResult(m_manager->Init(m_tick)); }

 private:
  queryTaskManager* m_manager;
  uint32_t m_tick;
};

class UninitMsg : public ThreadHelper::Msg {
 public:
  explicit UninitMsg(queryTaskManager* manager) : m_manager(manager) {}
  void handler() override { setResult(m_manager->Uninit()); }

 private:
  queryTaskManager* m_manager;
};

class CreateMsg : public ThreadHelper::Msg {
 public:
  CreateMsg(queryTaskManager* manager, std::string url, std::string second, QueryResCallback callback)
      : m_manager(manager), m_url(std::move(url)), m_second(std::move(second)), m_callback(callback) {}
  void handler() override { setResult(m_manager->CreateQueryResInfoTask(m_url, m_second, m_callback, &m_id)); }
  uint64_t m_id = 0;  // written on the query thread before the sender is released

 private:
  queryTaskManager* m_manager;
  std::string m_url;
  std::string m_second;
  QueryResCallback m_callback;
};

}  // namespace

int query_init(uint32_t tick_ms) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_module)
    return 1;
  auto module = std::make_shared<QueryModule>();
  if (module->thread.init() != 0)
    return 1;
  int result = 1;
  auto* msg = new InitMsg(&module->manager, tick_ms);
  msg->bindResult(&result, 1);
  module->thread.SEND(ThreadHelper::MsgPtr(msg), __FILE__, __LINE__);
  if (result != 0) {
    module->thread.uninit();
    return 1;
  }
  g_module = module;
  return 0;
}

int query_uninit() {
  std::shared_ptr<QueryModule> module;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    module.swap(g_module);
  }
  if (!module)
    return 0;
  int result = 0;
  auto* msg = new UninitMsg(&module->manager);
  msg->bindResult(&result, 0);
  module->thread.SEND(ThreadHelper::MsgPtr(msg), __FILE__, __LINE__);
  module->thread.uninit();
  return 0;
}

int StartQueryResInfo(const TAGQueryResParam* param, QueryResCallback callback, uint64_t* id) {
  if (param == nullptr || param->url == nullptr || param->urlLength <= 0 || id == nullptr ||
      param->peeridLength < 0 || (param->peeridLength > 0 && param->peerid == nullptr) || param->urlInfoLength < 0)
    return 1;
  std::shared_ptr<QueryModule> module = CurrentModule();
  if (!module)
    return 1;
  // The texts are copied now: the caller's buffers are only lent for the call.
  std::string url(param->url, static_cast<size_t>(param->urlLength));
  std::string second;
  if (param->peeridLength > 0)
    second.assign(param->peerid, static_cast<size_t>(param->peeridLength));
  int result = 1;
  auto* msg = new CreateMsg(&module->manager, std::move(url), std::move(second), callback);
  ThreadHelper::MsgPtr ptr(msg);
  msg->bindResult(&result, 1);
  if (module->thread.SEND(ptr, __FILE__, __LINE__) <= 0 || result != 0)
    return 1;
  *id = msg->m_id;
  return 0;
}
