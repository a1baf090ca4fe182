#include "stat/report/interface/Statistic.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/fs/wyr_file_replace.h"
#include "stat/report/base/Utility.h"
#include "stat/report/psid/psid.h"
#include "stat/report/storage/ReportNode.h"

namespace zvstat {

namespace {

std::atomic<double> g_save_period{10.0};

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

void Statistic::set_save_period_for_test(double seconds) { g_save_period.store(seconds > 0 ? seconds : 10.0); }

// The watchers are made on the instance's own loop: a watcher made without one would
// create libev's default loop, which takes over SIGCHLD for the whole process.
Statistic::Statistic(LooperRunner* runner, bool report_switch)
    : m_runner(runner),
      m_start(runner->get_ev_loop()),
      m_net(runner->get_ev_loop()),
      m_realtime(runner->get_ev_loop()),
      m_save_wanted(runner->get_ev_loop()),
      m_switch(report_switch) {}

Statistic::~Statistic() {
  m_timer.uninit();
  m_start.stop();
  m_net.stop();
  m_realtime.stop();
  m_save_wanted.stop();
}

bool Statistic::init(const tagZVStatParam& p) {
  if (p.product_key == nullptr || p.product_name == nullptr)
    return false;
  m_product_id = PSID_RegisterKey(p.product_key, p.product_name);
  if (m_product_id == 0)
    return false;
  m_product_version = p.product_version ? p.product_version : "";
  if (p.service_key != nullptr && p.service_name != nullptr) {
    m_service_id = PSID_RegisterKey(p.service_key, p.service_name);
    if (m_service_id == 0)
      return false;
    m_service_version = p.service_version ? p.service_version : "";
  }
  if (p.ext_data)
    m_ext_data = p.ext_data;
  m_peer_id = p.peer_id ? p.peer_id : "";
  if (p.guid)
    m_guid = p.guid;
  if (p.reserved_text1)
    m_reserved1 = p.reserved_text1;
  if (p.reserved_text2)
    m_reserved2 = p.reserved_text2;
  m_delay = p.report_delay < 3 ? 2 : p.report_delay;
  m_interval = p.report_interval < 3 ? 2 : p.report_interval;
  if (p.config_update == 1)
    m_config_update = std::string(kConfigUpdateBase) + "/?appid=" + std::to_string(m_product_id);

  bool loaded = false;
  if (p.config_dir != nullptr) {
    const std::string dir = p.config_dir;
    m_latest_config_path = dir + "/" + kLatestConfigFile;
    m_config_path = dir + "/" + (p.config_file_name ? p.config_file_name : kDefaultConfigFile);
    if (file_exists(m_latest_config_path)) {
      loaded = m_config.load_config_from_file(m_latest_config_path.c_str());
      if (!loaded)
        unlink(m_latest_config_path.c_str());
    }
    if (!loaded && file_exists(m_config_path))
      loaded = m_config.load_config_from_file(m_config_path.c_str());
  }
  if (!loaded && p.config_xml != nullptr)
    loaded = m_config.load_config_from_buffer(p.config_xml);
  if (!loaded)
    return false;

  const std::string stat_dir = p.stat_dir ? p.stat_dir : ".";
  if (!m_config.get_seq_id_file_name().empty())
    m_seq_path = stat_dir + "/" + m_config.get_seq_id_file_name();
  uint32_t seq = 0;
  if (!read_seq_id(&seq)) {
    struct timeval tv{};
    gettimeofday(&tv, nullptr);
    std::srand(static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec) / 1000u);
    seq = static_cast<uint32_t>(std::rand());
  }
  m_seq_id.store(seq);

  Utility::bytebuffer_init();
  SenderIdentity identity;
  identity.product_id = m_product_id;
  identity.product_version = m_product_version;
  identity.service_id = m_service_id;
  identity.service_version = m_service_version;
  identity.peer_id = m_peer_id;
  identity.guid = m_guid;
  identity.user_id = m_user_id;
  identity.ext_data = m_ext_data;
  m_sender.init(m_runner->get_ev_loop(), identity, m_config.get_tcp_host_address(), m_config.get_tcp_port());
  m_sender.set_net_timeout(p.net_timeout);
  m_manager.init(&m_sender, m_config.get_max_storage_record_num(), m_config.get_max_send_record_num(), m_interval);
  m_manager.set_current_net_type(p.net_type);
  m_factory.set_config_manager(&m_config);

  unlink((stat_dir + "/" + kOldStorageFile).c_str());
  m_storage_path =
      stat_dir + "/" + (m_config.get_storage_name().empty() ? kStorageFile : m_config.get_storage_name());
  m_manager.set_storage_path(m_storage_path);

  struct ev_loop* loop = m_runner->get_ev_loop();
  m_timer.init(loop, this);
  m_start.set<Statistic, &Statistic::on_start>(this);
  m_net.set<Statistic, &Statistic::on_net_type>(this);
  m_realtime.set<Statistic, &Statistic::on_realtime>(this);
  m_save_wanted.set<Statistic, &Statistic::on_save_wanted>(this);
  m_start.start();
  m_net.start();
  m_realtime.start();
  m_save_wanted.start();
  return true;
}

void Statistic::start_once() {
  if (m_started)
    return;
  m_started = true;
  m_start.stop();
  m_manager.load();
  m_timer.start(kReportTimer, m_delay, m_interval);
  // The first period as ever: what was tracked before the start is saved then.
  arm_save();
}

void Statistic::want_save() {
  if (!m_save_pending.exchange(true, std::memory_order_acq_rel))
    m_save_wanted.send();
}

void Statistic::on_save_wanted(ev::async&, int) { arm_save(); }

void Statistic::arm_save() {
  // Before the start the storage is not loaded yet: a save then would drop the file's
  // nodes. The start arms it.
  if (!m_started || m_save_armed)
    return;
  m_save_armed = true;
  m_save_pending.store(true, std::memory_order_release);
  m_timer.start(kSaveTimer, g_save_period.load(), 0);
}

void Statistic::on_start(ev::async&, int) { start_once(); }

void Statistic::on_net_type(ev::async&, int) {
  start_once();
  report_cycle();
}

void Statistic::on_realtime(ev::async&, int) {
  start_once();
  report_cycle();
}

void Statistic::report_cycle() {
  if (m_switch.load(std::memory_order_relaxed))
    m_manager.process_report(Utility::get_current_time_by_seconds());
}

void Statistic::on_timer(uint32_t id) {
  if (id == kReportTimer) {
    report_cycle();
    // An exchange's answer deletes what the collector took: that is saved too.
    if (m_manager.changed())
      arm_save();
  } else if (id == kSaveTimer) {
    // Cleared before the save: a change from here on asks again.
    m_save_armed = false;
    m_save_pending.store(false, std::memory_order_release);
    m_manager.save();
    if (m_seq_changed.exchange(false) && !write_seq_id(m_seq_id.load()))
      m_seq_changed.store(true);
    // A failed save, or a change the save did not take: another period.
    if (m_manager.changed() || m_seq_changed.load())
      arm_save();
  }
}

void Statistic::uninit() {
  m_timer.uninit();
  m_start.stop();
  m_net.stop();
  m_realtime.stop();
  m_save_wanted.stop();
  m_manager.save();
  write_seq_id(m_seq_id.load());
  m_sender.uninit();
  m_manager.release_in_flight();
}

int Statistic::track_event(const char* key, const char* a1, const char* a2, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, const char* ext) {
  if (ext != nullptr && std::strlen(ext) > kMaxExtData)
    return 0;
  ReportNode* node =
      m_factory.create_event_node(key, a1, a2, c1, c2, c3, c4, ext, Utility::get_current_time_by_seconds());
  if (node == nullptr)
    return 0;
  m_manager.add_report(node);
  node->release();
  want_save();
  return 1;
}

int Statistic::track_heartbeat(const char* key, uint32_t seq_id, HeartbeatStatus status, const char* ext) {
  if (ext != nullptr && std::strlen(ext) > kMaxExtData)
    return 0;
  ReportNode* node = m_factory.create_heartbeat_node(key, seq_id, status, ext, Utility::get_current_time_by_seconds());
  if (node == nullptr)
    return 0;
  m_manager.add_report(node);
  node->release();
  want_save();
  return 1;
}

uint32_t Statistic::generate_seq_id() {
  // One atomic step: two threads never draw the same id.
  uint32_t cur = m_seq_id.load();
  uint32_t next;
  do {
    next = cur + 1;
    if (next <= 1000)
      next = 1000;
  } while (!m_seq_id.compare_exchange_weak(cur, next));
  m_seq_changed.store(true);
  want_save();
  return next;
}

void Statistic::set_current_net_type(uint32_t net_type) {
  const uint32_t old = m_manager.get_current_net_type();
  m_manager.set_current_net_type(net_type);
  if (old != 2 && net_type == 2)
    m_net.send();
}

bool Statistic::read_seq_id(uint32_t* id) const {
  if (m_seq_path.empty())
    return false;
  FILE* f = std::fopen(m_seq_path.c_str(), "rb");
  if (f == nullptr)
    return false;
  uint8_t b[4];
  const size_t n = std::fread(b, 1, 4, f);
  std::fclose(f);
  if (n != 4)
    return false;
  *id = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
        (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool Statistic::write_seq_id(uint32_t id) const {
  if (m_seq_path.empty())
    return false;
  const uint8_t b[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                        static_cast<uint8_t>(id >> 24)};
  return wyr_replace_file(m_seq_path.c_str(), b, sizeof b) == 0;
}

void Statistic::enter_call() {
  std::lock_guard<std::mutex> lock(m_calls_lock);
  ++m_calls;
}

void Statistic::leave_call() {
  std::lock_guard<std::mutex> lock(m_calls_lock);
  if (--m_calls == 0)
    m_calls_cv.notify_all();
}

void Statistic::wait_calls() {
  std::unique_lock<std::mutex> lock(m_calls_lock);
  m_calls_cv.wait(lock, [this] { return m_calls == 0; });
}

}  // namespace zvstat
