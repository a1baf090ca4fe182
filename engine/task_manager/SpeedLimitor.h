// SpeedLimitor: the process-wide download and upload limiter of the engine, a
// reference-counted singleton the engine start-up creates and the shutdown releases.
//
// It turns the user's limits (bytes per second) into per-second byte budgets: the
// download budget is taken by the tasks' data-buffer allocation and read by the HTTP
// and FTP pipes when they size a read, the upload budget by the peer upload pipes. On
// Wi-Fi it also keeps, per network (BSSID), a histogram of the total download speed in
// "download_stat.bin" in the statistics folder; from it it answers the highest speed
// seen on the current network and, once enough samples are in, reports a "WifiStat"
// event with a robust maximum.
//
// Everything runs on the download thread; nothing is locked. Budgets count monotonic
// seconds (a wall clock step must not hand out or withhold a second's budget); only the
// last-used times stored in the history file are wall-clock seconds. Tests inject
// both clocks and the timing wheel.
//
// The data managers and the pipes below this folder call AddDownloadBytes,
// GetDownloadCache and IsLimitSpeed on GetInstance() without linking this folder: the
// first two are virtual and IsLimitSpeed reads a field, so their calls need no symbol
// of this library. With no instance they are not called, which counts nothing and
// limits nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/platform/SingletonEx.h"

class speed_calculator;
class zvTimer;

class SpeedLimitor : public SingletonEx<SpeedLimitor> {
 public:
  // What the limiter reads the time from and where its update timer runs.
  struct Environment {
    std::function<uint64_t()> monotonic_ms;  // empty: wyr_monotonic_ms
    std::function<int64_t()> wall_seconds;   // empty: the wall clock
    zvTimer* timer = nullptr;                // null: the calling engine thread's wheel
    std::string history_path;                // empty: GetDownloadStateFileName()
  };

  static constexpr int32_t kVersion = 1;                    // history file version
  static constexpr int32_t kRecordCount = 10;               // networks remembered
  static constexpr int32_t kBssidBytes = 18;                // BSSID text slot of a record
  static constexpr int32_t kBucketCount = 540;              // speed buckets per record
  static constexpr size_t kRecordBytes = 18 + 8 + 540 * 4;  // 2186
  static constexpr size_t kFileBytes = 4 + kRecordCount * kRecordBytes;  // 21864
  static constexpr int32_t kWifiNetWorkType = 9;
  static constexpr uint32_t kUpdateMs = 1000;
  // The lowest download limit taken by default, bytes per second: limits from 16 KiB/s
  // up are held.
  static constexpr int64_t kMinDownloadLimit = 16384;

  // Reads the sample threshold and loads the history (the engine start-up's way).
  SpeedLimitor();
  explicit SpeedLimitor(Environment env);
  // Stops the update timer and saves the history.
  virtual ~SpeedLimitor();
  SpeedLimitor(const SpeedLimitor&) = delete;
  SpeedLimitor& operator=(const SpeedLimitor&) = delete;

  // ---- Limits and budgets ----

  // Limits in bytes per second, -1 for none. 9112 for a value below -1; 9131 for a
  // limit below the configured minimum ("speed_limit" / "min_download_speed_limit",
  // kMinDownloadLimit, and "min_upload_speed_limit", 16384); then nothing changes. An
  // upload of -1 means the pure-upload maximum. 9000.
  int32_t SetSpeedLimit(int64_t download, int64_t upload);
  // Stores the pure-upload maximum, then SetSpeedLimit(current download limit, speed).
  int32_t SetMaxPureUpoadSpeed(int64_t speed);
  void GetLimitSpeed(int64_t& download, int64_t& upload) const;
  // Whether a download speed limit is in force.
  bool IsLimitSpeed() { return m_download.limit != -1; }
  // This second's download budget in bytes, -1 without a limit. A new second refills
  // it to the smaller of 110 % of the limit and the limit plus what was left.
  int64_t GetDownloadSpeedCache();
  // How much a pipe may read now: wanted when no download limit is set; otherwise the
  // smaller of wanted and the budget, and when that is 0 the smaller of 32,768 and the
  // limit (what one refill grants at least).
  virtual int32_t GetDownloadCache(int64_t wanted);
  // budget += delta, never below 0; nothing without a limit.
  void UpdateDownloadCache(int64_t delta);
  // Gives back bytes a grant took but no receive used: budget += bytes, never past
  // 110 % of the limit, so a second never holds more than a refill gives.
  void ReturnDownloadCache(int64_t bytes);
  int64_t GetUploadSpeedCache();
  // The same for upload; answers the new budget (-1 without a limit).
  int64_t UpdateUploadCache(int64_t delta);

  // ---- Speed history ----

  // Counts bytes the data managers wrote; starts the update timer when it is off.
  virtual void AddDownloadBytes(uint64_t n);
  // Starts the repeating one-second update timer. 1, or -1 without a timing wheel.
  int32_t StartUpdateTimer();
  // Cancels it if it runs. 1.
  int32_t StopUpdateTimer();
  // The task manager calls it when the last task is gone; new bytes restart the timer.
  int32_t Stop() { return StopUpdateTimer(); }
  // The one-second history step.
  void Update();
  // -1 off Wi-Fi; else the speed of the highest non-empty bucket of the current
  // record, 0 for an empty one.
  int64_t GetMaxDownloadSpeed();
  // The speed that no more than 5 % of the record's samples exceeded; 0 when empty.
  int64_t CalcMaxSpeed(int32_t record) const;
  // The record's sample total; -1 for an index outside 0..9.
  int64_t CalcStatCount(int32_t record) const;
  static int64_t CalcSpeedBySubscript(int32_t bucket);
  static int32_t CalcSubScriptBySpeed(int64_t speed);

  // 0, or -1 (cannot open), -2 (size unreadable), -3 (size not 21864), -4 (seek),
  // -5 (short read), -6 (version not 1). On failure the history starts empty.
  int32_t LoadDownloadStat();
  // Replaces the file whole, so an interrupted save leaves the old history: 0, -1 when
  // the file cannot be created or renamed into place, -3 when it cannot be written.
  int32_t SaveDownloadStat();
  // The statistics folder followed directly by "download_stat.bin".
  static std::string GetDownloadStateFileName();

  // ---- Reads of the history image (tests, statistics) ----
  int32_t CurrentRecord() const { return m_current; }
  int64_t CurrentSampleCount() const { return m_sampleCount; }
  std::string RecordBssid(int32_t record) const;
  int64_t RecordLastUsed(int32_t record) const;
  uint32_t BucketCount(int32_t record, int32_t bucket) const;
  uint64_t UpdateTimerId() const { return m_timerId; }

 private:
  static void OnUpdateTimer(uint64_t id, void* self, void*);
  int64_t NowSecond() const;
  int64_t WallSecond() const;
  uint8_t* Record(int32_t record) { return m_image.data() + 4 + static_cast<size_t>(record) * kRecordBytes; }
  const uint8_t* Record(int32_t record) const {
    return m_image.data() + 4 + static_cast<size_t>(record) * kRecordBytes;
  }
  void SetRecordLastUsed(int32_t record, int64_t seconds);
  void AddSample(int32_t record, int32_t bucket);
  void SwitchNetwork(const std::string& bssid);
  void RestartRecord(int64_t max_speed);
  void ReportWifiStat(const std::string& bssid, int64_t max_speed);
  std::string HistoryPath() const;

  // One direction's limit and what is left of this second's bytes.
  struct Budget {
    int64_t limit = -1;  // bytes per second; -1 none
    int64_t second = 0;  // of the last refill
    int64_t left = -1;   // bytes
    void Set(int64_t value) { limit = left = value; }
    // This second's budget (refilled when now is another second); -1 without a limit.
    int64_t Current(int64_t now);
    // left += delta, never below 0; -1 without a limit.
    int64_t Add(int64_t delta);
  };

  Environment m_env;
  Budget m_download;
  Budget m_upload;
  int64_t m_maxPureUploadSpeed = -1;
  uint64_t m_timerId = 0;  // 0 while the update timer is off
  std::unique_ptr<speed_calculator> m_speed;  // 100 x 50 ms of written bytes
  int32_t m_current = 0;                      // current record, 0..9
  int64_t m_sampleCount = 0;                  // histogram sum of the current record
  int64_t m_sampleThreshold = 10000;          // "wifi" / "wifi_max_download_speed_stat_count"
  std::array<uint8_t, kFileBytes> m_image{};  // the history file's contents
};
