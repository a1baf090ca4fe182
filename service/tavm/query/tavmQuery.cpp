#include "service/tavm/query/tavmQuery.h"

#include <cstring>

#include "engine/res_query/query/query_module.h"
#include "runtime/threads/ThreadHelper.h"

tavmQuery* tavmQuery::ms_pQuery = nullptr;

namespace {

// The thread answers go to. Set before the module starts and cleared after it stopped
// (query_uninit joins its thread), so the module's thread only ever reads it.
ThreadHelper* g_answerThread = nullptr;

// One answer on its way to the task-layer thread; it carries copies only.
class QueryAnswerMsg : public ThreadHelper::Msg {
 public:
  QueryAnswerMsg(uint64_t id, int32_t result, uint64_t size, std::string url)
      : m_queryId(id), m_result(result), m_size(size), m_url(std::move(url)) {}
  void handler() override {
    if (tavmQuery::ms_pQuery != nullptr)
      tavmQuery::ms_pQuery->respResInfoQuery(m_queryId, m_result, m_size, m_url);
  }

 private:
  uint64_t m_queryId;
  int32_t m_result;
  uint64_t m_size;
  std::string m_url;
};

}  // namespace

tavmQuery::tavmQuery(tavmTaskManager* manager, ThreadHelper* helper) : m_manager(manager) {
  ms_pQuery = this;
  g_answerThread = helper;
  m_started = query_init() == 0;
}

tavmQuery::~tavmQuery() {
  if (m_started)
    query_uninit();
  g_answerThread = nullptr;
  ms_pQuery = nullptr;
}

int tavmQuery::reqQueryResInfo(tavm_query_callback callback, const std::string& url, const std::string& peer_id) {
  if (callback != nullptr)
    m_callback = callback;
  TAGQueryResParam p{};
  p.urlInfoLength = static_cast<int32_t>(url.size() + 24);
  p.urlLength = static_cast<int32_t>(url.size());
  p.url = url.data();
  p.peeridLength = static_cast<int32_t>(peer_id.size());
  p.peerid = peer_id.data();
  uint64_t id = 0;
  if (url.empty() || StartQueryResInfo(&p, &tavmQuery::reqQueryResInfoCallback, &id) != 0)
    return -1;
  m_pending[id] = url;
  return 1;
}

int tavmQuery::setUserInfo(uint64_t user_id, const std::string& text, int32_t vip_type, uint32_t vip_level) {
  m_userId = user_id;
  m_userText = text;
  m_vipType = vip_type;
  m_vipLevel = vip_level;
  return 1;
}

int tavmQuery::reqQueryResInfoCallback(uint64_t query_id, TAGQueryResResult* result) {
  ThreadHelper* helper = g_answerThread;
  if (helper == nullptr || result == nullptr)
    return 0;
  result->url[sizeof(result->url) - 1] = '\0';
  ThreadHelper::MsgPtr msg(new QueryAnswerMsg(query_id, result->status, result->fileSize, result->url));
  helper->POST(msg, __FILE__, __LINE__);
  return 0;
}

int tavmQuery::respResInfoQuery(uint64_t query_id, int32_t /*result*/, uint64_t file_size, const std::string& url) {
  tavm_query_info info;
  info.file_size = file_size;
  // The URL as it was queried: the module's record may hold only its first 2047 bytes.
  auto it = m_pending.find(query_id);
  const std::string& queried = it != m_pending.end() ? it->second : url;
  std::memcpy(info.url, queried.data(), std::min(queried.size(), sizeof(info.url) - 1));
  if (it != m_pending.end())
    m_pending.erase(it);
  if (m_callback != nullptr)
    m_callback(&info);
  return 1;
}
