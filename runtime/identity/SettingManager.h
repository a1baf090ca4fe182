// SettingManager: keeps the settings object across restarts in "setting.cfg" and
// refreshes it from the settings server at most once every eight hours.
//
// The file lies in the statistics folder of GlobalInfo and holds the Base64 text of
// the settings object as indented JSON. It is replaced crash-safely (a temporary
// file renamed over it), so a crash while saving leaves the old settings, never an
// empty file. The query goes out through a command made by the registered factory
// (the flow-control command of the hub protocols); one command per manager life:
// while it exists no second query starts.
//
// A reference-counted singleton made and released by the engine start-up and
// shutdown; every operation runs on the download thread, timers on its timing wheel.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "runtime/identity/ISettingQuery.h"
#include "runtime/platform/SingletonEx.h"

class Setting;
class zvTimer;

class SettingManager : public SingletonEx<SettingManager>, public ISettingQueryListener {
 public:
  static constexpr const char* kFileName = "setting.cfg";
  static constexpr int64_t kNeverQueryTick = 987654321;  // a tick that turns the query off
  static constexpr int64_t kQueryIntervalSeconds = 28800;
  static constexpr uint32_t kQueryDelayMs = 3000;          // from TryQueryNewSetting to the request
  static constexpr uint64_t kMaxFileSize = 524288;
  static constexpr const char* kSdkVersion = "4.0907.460.9";

  // The wall clock in seconds, for the stored "last_update_tick".
  using NowSecondsFn = int64_t (*)();

  SettingManager();
  ~SettingManager() override;

  // The factory of query commands (null: no query is ever made). Set by the engine
  // start-up before the manager is used.
  static void SetQueryFactory(SettingQueryFactory factory);
  // The wheel its timer runs on (the calling thread's wheel when never set) and the
  // wall clock it stamps the file with; for tests.
  void SetTimerWheel(zvTimer* timer) { m_timer = timer; }
  void SetNowSeconds(NowSecondsFn now) { m_now = now; }

  // Books the statistics and loads the file. True.
  bool Init();
  // Stops the start timer, deletes the query command and ends the statistics.
  void Uninit();

  // Starts a query when one is due and none was made yet: the command is made now,
  // the request goes out kQueryDelayMs later.
  void TryQueryNewSetting();
  // Stops the start timer and deletes the query command.
  void StopQueryNewSetting();

  // True when the settings were replaced by the file's.
  bool LoadSettingFromFile();
  // Writes the settings object to the file (errors are ignored: the next save
  // tries again). Returns the replacement's result, for tests.
  int SaveSettingsToFile();
  // True when a query is due.
  bool IsNeedQueryNewSetting() const;

  // The full path of the settings file; empty while GlobalInfo has no statistics
  // folder.
  std::string GetSettingFilePath() const;
  const std::string& GetGrayName() const { return m_grayName; }
  bool HasQueryCommand() const { return m_query != nullptr; }
  uint64_t GetStartTimerId() const { return m_startTimerId; }
  int32_t GetReportId() const { return m_reportId; }

  // The request object the query sends.
  Json::Value BuildQueryBody() const;

  void OnQuerySuccess(ISettingQuery* command, const Json::Value* content) override;
  void OnQueryFailed(ISettingQuery* command, int32_t code) override;

 private:
  static void OnStartTimer(void* user1, void* user2);
  void QueryNewSetting();
  void StopStartTimer();
  void DeleteQuery();
  void InitStat();
  void UninitStat();
  void StampAndSave();
  zvTimer* Timer() const;
  int64_t Now() const;
  Setting* Store() const;

  ISettingQuery* m_query = nullptr;  // the running command, owned
  int32_t m_reportId = 0;            // "SettingCtrlStat" report id, 0 when none
  uint64_t m_startTimerId = 0;       // pending query start, 0 when none
  uint64_t m_queryStartMs = 0;       // monotonic time the request went out
  std::string m_grayName;            // "grayinfo" / "name"
  zvTimer* m_timer = nullptr;
  NowSecondsFn m_now = nullptr;
};
