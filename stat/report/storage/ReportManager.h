// ReportManager: ties an instance's storage to its sender. It selects the nodes of a
// report cycle, hands them to the sender and deletes them from the storage once the
// collector acknowledged them. add_report runs on caller threads; everything else on
// the report thread.
//
// A batch that cannot be delivered does not block reporting: a transport failure or
// a refusal keeps the batch and backs off (doubling from the report interval up to
// an hour; an accepted exchange resets it); the same batch refused three times in a
// row is cut to its first half, and a single node refused three times is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "stat/report/sender/ReportSender.h"
#include "stat/report/storage/ReportStorage.h"

namespace zvstat {

class ReportNode;

class ReportManager : public ISendCallbackHandler {
 public:
  static constexpr double kMaxBackoffSeconds = 3600;
  static constexpr int kRefusalsBeforeSplit = 3;
  // A monotonic clock in seconds.
  using Clock = double (*)();

  ReportManager() = default;
  ~ReportManager() override;

  // sender: the instance's; max_send: nodes per exchange; backoff_base: the first
  // back-off (the report interval).
  void init(ReportSender* sender, int32_t max_storage, int32_t max_send, double backoff_base);
  void set_storage_path(const std::string& path) { m_storage.set_report_storage_path(path); }
  // Loads the storage file (once, at start) behind what was tracked meanwhile.
  bool load();
  // Saves when something changed since the last good save; a failed save leaves the
  // flag set so that the next period tries again. True when nothing needed saving or
  // the save succeeded.
  bool save();
  // Queues node (takes its own reference); any thread.
  void add_report(ReportNode* node);
  // One report cycle; current_time in Unix seconds.
  void process_report(uint64_t current_time);
  void set_current_net_type(uint32_t t) { m_net_type.store(t, std::memory_order_relaxed); }
  uint32_t get_current_net_type() const { return m_net_type.load(std::memory_order_relaxed); }
  void on_send_callback(uint32_t result) override;
  // The exchanges whose outcome has been taken (the nodes deleted, or the back-off set
  // from the clock of that moment); any thread.
  uint32_t answered() const { return m_answered.load(std::memory_order_acquire); }

  // Drops the nodes in flight (uninit).
  void release_in_flight();
  bool changed() const { return m_changed.load(std::memory_order_acquire); }
  ReportStorage& storage() { return m_storage; }
  size_t in_flight() const { return m_in_flight.size(); }
  // The monotonic clock of the back-off; null restores steady_clock. Tests only.
  static void set_clock_for_test(Clock clock);

 private:
  static double now();
  void back_off();
  void take_answer(uint32_t result);

  ReportStorage m_storage;
  ReportSender* m_sender = nullptr;
  std::vector<ReportNode*> m_in_flight;  // one reference each; report thread
  std::atomic<uint32_t> m_net_type{1};
  std::atomic<bool> m_changed{false};
  std::atomic<uint32_t> m_answered{0};
  int32_t m_max_send = 200;
  double m_backoff_base = 2;
  double m_backoff = 0;       // seconds of the current back-off; 0: none
  double m_next_attempt = 0;  // monotonic seconds before which nothing is sent
  int m_refusals = 0;         // refusals of the batch in flight in a row
};

}  // namespace zvstat
