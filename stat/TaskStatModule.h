// TaskStatModule: the engine's door to the report library. It owns the engine's
// report instance, hands out report ids, keeps the figures of every started report id
// (TaskStatInfo) and turns them into heartbeats (tasks) and events (monitored
// activities) when the id stops. DnsStatInfo and P2pStatInfo report through its
// instance (GetStatKey).
//
// A reference-counted singleton made and initialised by the engine start-up on the
// download thread; every operation runs there and takes no lock (the report library
// copies each text it is given, its report thread reads only its own copy). Report id
// 0 stands for "no statistics": every per-id operation ignores it. Code of the engine
// reaches the module through TaskStat(), which works with or without an instance.
//
// The collector is the "stat" setting: "collector_host" (empty: nothing is dialled and
// reports wait in the storage file), "collector_port" (80), "report_interval_s" (120).
// While a test registers its override (TaskStatHooks.h) the figure and report
// operations go there instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "runtime/platform/SingletonEx.h"
#include "stat/StatExtData.h"
#include "stat/TaskStatHooks.h"
#include "stat/TaskStatInfo.h"

namespace zvdownloadlib {

// The version text every report of the engine carries.
inline constexpr char kEngineSdkVersion[] = "4.0907.460.9";
// The product name the engine's instance registers its product key under.
inline constexpr char kEngineProductName[] = "zv_dl_sdk_ios";

class TaskStatModule : public SingletonEx<TaskStatModule> {
 public:
  TaskStatModule();
  ~TaskStatModule();

  // Creates the report instance and the figures; 0, or -1 when the library refused
  // the instance (the figures are made anyway and reports are then dropped).
  int32_t Init();
  // Forgets the report keys and every open record (unreported), ends the instance.
  int32_t Uninit();
  // A new report id recorded under key (the event or heartbeat key it reports
  // with); 0 when the library hands out none.
  int32_t GenerateReportId(const std::string& key);
  // The start heartbeat of a task (mode "new", "continue" or "prefetch") and its
  // record's start; URL and referrer go without their userinfo.
  void StartTask(int32_t report_id, uint32_t app_seq_id, const std::string& mode, const std::string& url,
                 const std::string& ref_url, const std::string& file_name);
  // The end heartbeat with the fixed keys and every figure; then forgets the figures.
  void StopTask(int32_t report_id);
  // Opens / reports and forgets the figures of a monitored activity (one event).
  void StartEvent(int32_t report_id);
  void StopEvent(int32_t report_id);
  void AddTaskStatInfo(int32_t report_id, const std::string& key, const std::string& value);
  // add non-zero adds value to the key's number, 0 replaces it.
  void AddTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t add);
  // Sets the number when absent; replaces it only when overwrite is non-zero.
  void SetTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t overwrite);
  // One sample of an average; a non-zero first flag on the key's first call registers
  // it with value as the starting sum.
  void AddTaskStatAvgValue(int32_t report_id, const std::string& key, int64_t value, int32_t first);
  // Milliseconds since the id's start (monotonic clock); 0 without one.
  uint64_t GetTaskEnduranceTime(int32_t report_id);
  // The id's start time (monotonic milliseconds); 0 without a record.
  uint64_t GetTaskStartTime(int32_t report_id);
  // A track heartbeat with the figures so far, which stay.
  void ReportTaskTrack(int32_t report_id);
  // Online heartbeats of the engine itself; the track and end forms carry OnlineTime,
  // the seconds since the last online heartbeat (or Init).
  void StartSDK(int32_t report_id);
  void ReportSDKTrack(int32_t report_id);
  void StopSDK(int32_t report_id);
  // A "LocalProperty" event, for the name "Guid" only.
  void ReportLocalProperty(const std::string& name, const std::string& value);
  // Hands the library the network type for the engine's NetWorkType.
  void SetCurrentNetWorkType(int32_t type);
  // The library's network type for an engine NetWorkType: only 9 (2) lets reports go.
  static uint32_t ChangeStatNetWorkType(int32_t type);
  // The handle of the engine's report instance (0 without one).
  uint64_t GetStatKey() const { return m_statHandle; }
  void SetReportSwitch(bool on);
  // The key an id reports under (empty for an id never generated).
  std::string GetReportKey(int32_t report_id);

  // The built-in report configuration for a collector.
  static std::string BuildConfigXml(const std::string& host, uint32_t port);

 private:
  bool Open(int32_t report_id) const { return report_id != 0 && m_info != nullptr; }
  // OSVersion and PhoneModel, the start of both task heartbeats.
  static void AddDeviceKeys(StatExtData& ext);

  uint64_t m_statHandle = 0;
  // Monotonic seconds of the last online heartbeat (OnlineTime is an interval).
  uint32_t m_lastOnlineTime = 0;
  std::unique_ptr<TaskStatInfo> m_info;
  std::map<int32_t, std::string> m_reportKeys;
};

// The module the start-up made, or a stand-in without an instance or figures (every
// call then does nothing, unless a test's override is registered).
inline TaskStatModule& TaskStat() {
  if (TaskStatModule* m = TaskStatModule::GetInstance())
    return *m;
  static TaskStatModule stand_in;
  return stand_in;
}

// The "StrategyName" every engine report carries: setting "strategy" / "name".
std::string StatStrategyName();

}  // namespace zvdownloadlib
