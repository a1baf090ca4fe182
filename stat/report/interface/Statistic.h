// Statistic: one report-library instance: its configuration, queue and storage file,
// sender, sequence-id file and report thread (a LooperRunner with a private libev
// loop; its Timer has the report timer 1000 and the save timer 1003). The save timer
// runs only while something waits to be saved: a change arms it (a save at most one
// period after the change), and an expiry that leaves nothing to save stops it, so an
// idle instance is not woken to find nothing.
//
// Track calls, the setters and drawing sequence ids run on caller threads and only
// touch atomics and the storage under its lock; the start, net-type and realtime
// wake-ups, both timers and the whole exchange with the collector run on the report
// thread; init and uninit run on the owner's thread while the report thread is not
// running.
#pragma once

#include <ev++.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "stat/report/config/ConfigManager.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/report/looper/LooperRunner.h"
#include "stat/report/looper/Timer.h"
#include "stat/report/sender/ReportSender.h"
#include "stat/report/storage/ReportFactory.h"
#include "stat/report/storage/ReportManager.h"

namespace zvstat {

class Statistic : public ITimerHandler {
 public:
  static constexpr uint32_t kReportTimer = 1000;
  static constexpr uint32_t kSaveTimer = 1003;
  static constexpr size_t kMaxExtData = 64 * 1024;
  static constexpr const char* kStorageFile = "statstorage_v5.xml";
  static constexpr const char* kOldStorageFile = "statstorage_v4.xml";
  static constexpr const char* kLatestConfigFile = "latest_stat_config.xml";
  static constexpr const char* kDefaultConfigFile = "stat_config.xml";
  // Where a configuration update would be asked for; nothing fetches from it.
  static constexpr const char* kConfigUpdateBase = "https://stat-config.fetchwell.invalid";

  Statistic(LooperRunner* runner, bool report_switch);
  ~Statistic() override;

  // Owner's thread, before the report thread runs; false when the record is
  // incomplete, a key does not decode or no configuration loads.
  bool init(const tagZVStatParam& param);
  // Owner's thread, after the report thread was joined: timers stopped, the queue
  // saved when changed, the sequence id written, the sender reset.
  void uninit();
  // Wakes the report thread to load the storage and arm the timers.
  void send_start_wakeup() { m_start.send(); }

  int track_event(const char* key, const char* a1, const char* a2, uint32_t c1, uint32_t c2, uint32_t c3,
                  uint32_t c4, const char* ext);
  int track_heartbeat(const char* key, uint32_t seq_id, HeartbeatStatus status, const char* ext);
  uint32_t generate_seq_id();
  void set_net_timeout(uint32_t seconds) { m_sender.set_net_timeout(seconds); }
  void set_current_net_type(uint32_t net_type);
  void realtime_report() { m_realtime.send(); }
  void set_report_switch(bool on) { m_switch.store(on, std::memory_order_relaxed); }

  void on_timer(uint32_t id) override;

  const ConfigManager& config() const { return m_config; }
  uint16_t product_id() const { return m_product_id; }
  uint16_t service_id() const { return m_service_id; }
  const std::string& config_update_address() const { return m_config_update; }
  const std::string& seq_id_path() const { return m_seq_path; }
  const std::string& storage_path() const { return m_storage_path; }
  uint32_t report_delay() const { return m_delay; }
  uint32_t report_interval() const { return m_interval; }
  // The exchanges with the collector whose outcome has been taken.
  uint32_t exchanges_answered() const { return m_manager.answered(); }

  // Calls in progress with this instance's handle; uninit waits for them.
  void enter_call();
  void leave_call();
  void wait_calls();

  // The save timer's period in seconds (10); tests shorten it. Read at each arming.
  static void set_save_period_for_test(double seconds);
  // Whether a save is armed (or asked of the report thread); any thread.
  bool save_pending() const { return m_save_pending.load(std::memory_order_acquire); }

 private:
  void on_start(ev::async& w, int revents);
  void on_net_type(ev::async& w, int revents);
  void on_realtime(ev::async& w, int revents);
  void on_save_wanted(ev::async& w, int revents);
  // Any thread: something changed; the report thread arms the save timer.
  void want_save();
  // Report thread: the save timer armed for one period unless it is.
  void arm_save();
  void start_once();
  void report_cycle();
  bool read_seq_id(uint32_t* id) const;
  bool write_seq_id(uint32_t id) const;

  LooperRunner* m_runner;
  Timer m_timer;
  ConfigManager m_config;
  ReportFactory m_factory;
  ReportSender m_sender;
  ReportManager m_manager;
  ev::async m_start;
  ev::async m_net;
  ev::async m_realtime;
  ev::async m_save_wanted;
  bool m_started = false;     // report thread
  bool m_save_armed = false;  // report thread: the save timer runs
  std::atomic<bool> m_save_pending{false};

  uint16_t m_product_id = 0;
  std::string m_product_version;
  uint16_t m_service_id = 0;
  std::string m_service_version;
  std::string m_ext_data, m_peer_id, m_guid, m_reserved1, m_reserved2;
  uint32_t m_delay = 2;
  uint32_t m_interval = 2;
  std::string m_config_update;
  std::string m_config_path;
  std::string m_latest_config_path;
  std::string m_seq_path;  // empty: the configuration names no sequence-id file
  std::string m_storage_path;
  std::atomic<uint32_t> m_seq_id{0};
  std::atomic<bool> m_seq_changed{false};
  uint32_t m_user_id = 0;
  int64_t m_time_offset = 0;
  std::atomic<bool> m_switch{true};

  std::mutex m_calls_lock;
  std::condition_variable m_calls_cv;
  int m_calls = 0;
};

}  // namespace zvstat
