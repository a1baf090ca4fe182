// NetworkAliveMonitor: one per URL task. Combines whether the origin connection
// came up, whether the hub query succeeded and whether the ping server answered
// into a compact history code, records the task speed at 10, 20 and 30 s, pings
// again when the speed drops to zero, and writes it all into the task's statistics
// report when the task stops.
//
// The history code is decimal: the units digit holds the bits of the first
// observations (1 origin connected, 2 query succeeded, 4 ping answered); once all
// three were seen it is copied to digit 8, and each later ping result enters as a
// new digit 8 (4 answered + 2 query flag + 1 origin flag) while the older digits move
// one place down and the tens digit drops out.
//
// Download thread only; timers on its timing wheel, time from the monotonic clock
// (PingAlive's, so tests inject one clock for both).
#pragma once

#include <cstdint>

class NetworkAliveMonitor {
 public:
  static constexpr uint32_t kKindOrigin = 1;
  static constexpr uint32_t kKindQuery = 2;
  static constexpr uint32_t kKindPing = 4;
  static constexpr uint32_t kAllSeen = 7;
  static constexpr uint32_t kLongTimerMs = 48000;
  static constexpr uint32_t kPingWaitMs = 5500;

  NetworkAliveMonitor();
  ~NetworkAliveMonitor();
  NetworkAliveMonitor(const NetworkAliveMonitor&) = delete;
  NetworkAliveMonitor& operator=(const NetworkAliveMonitor&) = delete;

  // The task sets these before it reports the matching observation.
  void SetQueryFlag(bool ok) { m_queryFlag = ok ? 1 : 0; }
  void SetOriginFlag(bool up) { m_originFlag = up ? 1 : 0; }

  // An observation of kind 1 (origin), 2 (hub query) or 4 (ping) and its outcome.
  void HandleConnSet(uint32_t kind, bool ok);
  // The task's current speed, from its periodic timer.
  void NoticeTaskSpeed(uint64_t speed);
  // Writes "NetAlive", "NetAliveDev" (feature on) and the three speeds.
  void DoReport(int32_t report_id);

  uint32_t GetHistoryCode() const { return m_historyCode; }
  uint32_t GetMask() const { return m_mask; }
  uint64_t GetSpeedAt(int mark) const;  // mark 10, 20 or 30
  bool IsLongTimerArmed() const { return m_longTimerId != 0; }
  bool IsPingTimerArmed() const { return m_pingTimerId != 0; }
  // The alive value DoReport writes: 1 answered, 0 not, 2 no ping seen.
  uint32_t GetAliveValue() const;

 private:
  void HandleFirstConnSet(uint32_t kind, bool ok);
  void RecordPing();
  void ArmLong();
  void ArmPingWait();
  void Cancel(uint64_t& id);
  static void OnLongTimer(uint64_t id, void* user1, void* user2);
  static void OnPingWaitTimer(uint64_t id, void* user1, void* user2);

  uint8_t m_queryFlag = 0;
  uint8_t m_originFlag = 0;
  uint32_t m_historyCode = 0;
  uint32_t m_mask = 0;
  uint64_t m_longTimerId = 0;     // 48 s
  uint64_t m_pingTimerId = 0;     // 5.5 s
  uint64_t m_lastSpeed = 0;
  uint64_t m_createMs = 0;
  uint64_t m_speed10 = 0, m_speed20 = 0, m_speed30 = 0;  // speed + 1; 0 while not taken
};
