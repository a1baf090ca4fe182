// tavmQuery: the task layer's client of the query module, which asks the resource hub
// for the file size behind a URL without creating a task. One instance, owned by the
// task manager from its init to its uninit, used on the task-layer thread.
//
// The module answers on its own thread; the answer only travels back to the
// task-layer thread as a message with copies, where it is matched to its query by the
// query id and handed to the caller's callback with the URL exactly as it was queried
// (the module's own record keeps at most 2047 bytes of it).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "service/tavm/tavm.h"

class ThreadHelper;
class tavmTaskManager;
struct TAGQueryResResult;

class tavmQuery {
 public:
  // Starts the query module; answers reach helper's thread (null: they are dropped).
  tavmQuery(tavmTaskManager* manager, ThreadHelper* helper);
  // Stops the query module (waits for its thread); later answers are dropped.
  ~tavmQuery();
  tavmQuery(const tavmQuery&) = delete;
  tavmQuery& operator=(const tavmQuery&) = delete;

  // Asks for the size behind url with peer_id; a non-null callback replaces the one
  // kept, which serves every query. 1 accepted, -1 refused (an empty URL is).
  int reqQueryResInfo(tavm_query_callback callback, const std::string& url, const std::string& peer_id);
  int setUserInfo(uint64_t user_id, const std::string& text, int32_t vip_type, uint32_t vip_level);
  int update(void* /*task*/) { return 1; }
  int checkCidGcidFilesize(void* /*task*/, int32_t /*value*/) { return 0; }

  // Runs on the query module's thread: posts the answer to the task-layer thread.
  static int reqQueryResInfoCallback(uint64_t query_id, TAGQueryResResult* result);
  // Task-layer thread: hands the answer of query_id to the callback. 1.
  int respResInfoQuery(uint64_t query_id, int32_t result, uint64_t file_size, const std::string& url);

  // At process exit: the module may already be gone, so the destructor leaves it be.
  void forgetModule() { m_started = false; }

  // Queries asked and not answered yet (tests).
  size_t pending() const { return m_pending.size(); }

  // The live instance; null outside init..uninit. Task-layer thread.
  static tavmQuery* ms_pQuery;

 private:
  tavmTaskManager* m_manager;
  tavm_query_callback m_callback = nullptr;
  std::map<uint64_t, std::string> m_pending;  // query id -> the URL queried
  uint64_t m_userId = 0;
  std::string m_userText;
  int32_t m_vipType = 1;
  uint32_t m_vipLevel = 0;
  bool m_started = false;
};
