#include "unified_access_sdk/src/http_dns_task/Query.h"

#include <chrono>

namespace zvuagc {

Query::~Query() {
  // An owner that forgot to stop still gets no answer into a dead query's callback.
  if (m_result_msg_id > 0 && m_thread->IsOnThread())
    m_thread->CancelSameThreadMsg(m_result_msg_id);
}

void Query::Stop() {
  if (m_state != E_QUERY_STARTED)
    return;
  m_state = E_QUERY_STOPPED;
  if (m_result_msg_id > 0)
    m_thread->CancelSameThreadMsg(m_result_msg_id);
  m_result_msg_id = -1;
}

void Query::PostResult(const std::vector<std::string>& hosts, const ResultMap& results,
                       int code) {
  // The message holds copies only: the owner may drop the query inside the callback.
  Callback cb = m_callback;
  m_result_msg_id = m_thread->Post(
      [cb, hosts, results, code] {
        if (cb)
          cb(hosts, results, code);
      },
      __FILE__, __LINE__);
}

int64_t Query::NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zvuagc
