#include "stat/report/storage/ReportManager.h"

#include <atomic>
#include <chrono>

#include "stat/report/storage/ReportNode.h"

namespace zvstat {

namespace {
std::atomic<ReportManager::Clock> g_clock{nullptr};
}  // namespace

void ReportManager::set_clock_for_test(Clock clock) { g_clock.store(clock); }

double ReportManager::now() {
  if (Clock c = g_clock.load())
    return c();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ReportManager::~ReportManager() { release_in_flight(); }

void ReportManager::init(ReportSender* sender, int32_t max_storage, int32_t max_send, double backoff_base) {
  m_sender = sender;
  m_storage.init(max_storage);
  m_max_send = max_send > 0 ? max_send : 1;
  m_backoff_base = backoff_base > 0 ? backoff_base : 1;
}

bool ReportManager::load() {
  // The changed flag stays as it is: reports tracked before the load (the caller may
  // track as soon as init returns) are not in the file yet.
  return m_storage.load();
}

bool ReportManager::save() {
  if (!m_changed.exchange(false, std::memory_order_acq_rel))
    return true;
  if (m_storage.save())
    return true;
  // The old file stays; try again at the next period.
  m_changed.store(true, std::memory_order_release);
  return false;
}

void ReportManager::add_report(ReportNode* node) {
  m_changed.store(true, std::memory_order_release);
  m_storage.add_node(node);
}

void ReportManager::process_report(uint64_t current_time) {
  if (m_sender == nullptr)
    return;
  if (m_in_flight.empty()) {
    m_refusals = 0;
    m_storage.load_first_n_report_nodes(&m_in_flight, m_max_send, current_time, get_current_net_type());
  }
  if (m_in_flight.empty() || !m_sender->check_can_send())
    return;
  if (m_backoff > 0 && now() < m_next_attempt)
    return;
  for (ReportNode* n : m_in_flight)
    m_sender->add_report_node(n);
  m_sender->send(this);
}

void ReportManager::back_off() {
  m_backoff = m_backoff == 0 ? m_backoff_base : m_backoff * 2;
  if (m_backoff > kMaxBackoffSeconds)
    m_backoff = kMaxBackoffSeconds;
  m_next_attempt = now() + m_backoff;
}

void ReportManager::on_send_callback(uint32_t result) {
  take_answer(result);
  m_answered.fetch_add(1, std::memory_order_acq_rel);
}

void ReportManager::take_answer(uint32_t result) {
  if (result == SEND_ACCEPTED) {
    for (ReportNode* n : m_in_flight) {
      m_storage.delete_node(n);
      n->release();
    }
    m_in_flight.clear();
    m_changed.store(true, std::memory_order_release);
    m_backoff = 0;
    m_next_attempt = 0;
    m_refusals = 0;
    return;
  }
  back_off();
  if (result != SEND_REFUSED || ++m_refusals < kRefusalsBeforeSplit)
    return;
  m_refusals = 0;
  if (m_in_flight.size() == 1) {
    // One node the collector keeps refusing: give up on it so the rest can go.
    if (m_storage.delete_node(m_in_flight[0]))
      m_changed.store(true, std::memory_order_release);
    m_in_flight[0]->release();
    m_in_flight.clear();
    return;
  }
  // Keep the first half in flight; the other half waits in the storage.
  const size_t keep = m_in_flight.size() / 2;
  for (size_t i = keep; i < m_in_flight.size(); ++i)
    m_in_flight[i]->release();
  m_in_flight.resize(keep);
}

void ReportManager::release_in_flight() {
  for (ReportNode* n : m_in_flight)
    n->release();
  m_in_flight.clear();
}

}  // namespace zvstat
