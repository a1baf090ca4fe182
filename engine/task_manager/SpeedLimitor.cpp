/*
 * Paces transfers with per-second byte budgets and learns how fast each Wi-Fi network gets. No
 * timer touches the budgets: asking for one in a new second refills it, so callers query before
 * they charge. The history is driven by received bytes: AddDownloadBytes feeds the speed
 * calculator and starts a one-second timer, whose Update either adds a sample to the current
 * network's histogram or switches records when the BSSID has changed. The histograms live in
 * m_image, laid out exactly as the file, so loading and saving move it whole.
 */
#include "engine/task_manager/SpeedLimitor.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/task_manager/ReportBssid.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/speed_calculator.h"
#include "stat/TaskStatModule.h"

namespace {

// Offsets inside one record: 18 bytes of text, 8 of time, then 540 counters of 4 bytes, together
// the 2186 of kRecordBytes. A changed layout of the same total size would pass the size check, so
// only kVersion can tell old files apart.
constexpr size_t kBssidOffset = 0;
constexpr size_t kTimeOffset = 18;  // unaligned in the file and in the image
constexpr size_t kHistogramOffset = 26;
constexpr size_t kMinBssid = 11;
constexpr size_t kMaxBssid = 17;

// The file is little-endian whatever the machine; fields are read and written byte
// by byte, so the unaligned time word needs no aligned access either.
uint64_t ReadLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void WriteLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // end to return.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// The budget of a new second: at most 110 % of the limit, the rest carried over.
int64_t Refill(int64_t limit, int64_t left) {
  // The division test keeps limit * 11 from overflowing. With a limit of 100000 the cap is 110000:
  // 4000 left over gives 104000, 50000 left over gives 110000.
  int64_t cap = limit > std::numeric_limits<int64_t>::max() / 11 ? std::numeric_limits<int64_t>::max() : limit * 11 / 10;
  return std::min(cap, SaturatingAdd(limit, std::max<int64_t>(left, 0)));
}

bool ValidBssidLength(size_t n) { return n >= kMinBssid && n <= kMaxBssid; }

}  // namespace

SpeedLimitor::SpeedLimitor() : SpeedLimitor(Environment{}) {}

SpeedLimitor::SpeedLimitor(Environment env) : m_env(std::move(env)) {
  speed_calculator::Clock clock;
  if (m_env.monotonic_ms)
    clock = m_env.monotonic_ms;
  m_speed = std::make_unique<speed_calculator>(100, 50, clock);
  m_sampleThreshold = task_setting::Int64("wifi", "wifi_max_download_speed_stat_count", 10000);
  LoadDownloadStat();
  m_current = 0;
  // Counted after the load, which fills only the image and leaves m_sampleCount alone.
  m_sampleCount = CalcStatCount(0);
}

SpeedLimitor::~SpeedLimitor() {
  // The timer holds a raw pointer to this object, so it is cancelled before anything is torn down.
  // The save keeps the samples added since the last network switch or restarted record.
  StopUpdateTimer();
  SaveDownloadStat();
}

// ---- Limits and budgets ----

int32_t SpeedLimitor::SetSpeedLimit(int64_t download, int64_t upload) {
  if (download < -1 || upload < -1)
    return ZV_ERR_INVALID_PARAM;
  if (download != -1 && download < task_setting::Int64("speed_limit", "min_download_speed_limit", kMinDownloadLimit))
    return ZV_ERR_SPEED_LIMIT_TOO_LOW;
  if (upload != -1 && upload < task_setting::Int64("speed_limit", "min_upload_speed_limit", 16384))
    return ZV_ERR_SPEED_LIMIT_TOO_LOW;
  // Reached only when both values have passed, so a refused call leaves both directions as they
  // were. Set also makes the full new limit available at once.
  m_download.Set(download);
  m_upload.Set(upload == -1 ? m_maxPureUploadSpeed : upload);
  return ZV_SUCCESS;
}

int32_t SpeedLimitor::SetMaxPureUpoadSpeed(int64_t speed) {
  m_maxPureUploadSpeed = speed;
  return SetSpeedLimit(m_download.limit, speed);
}

void SpeedLimitor::GetLimitSpeed(int64_t& download, int64_t& upload) const {
  download = m_download.limit;
  upload = m_upload.limit;
}

int64_t SpeedLimitor::NowSecond() const {
  uint64_t ms = m_env.monotonic_ms ? m_env.monotonic_ms() : wyr_monotonic_ms();
  return static_cast<int64_t>(ms / 1000);
}

int64_t SpeedLimitor::WallSecond() const {
  return m_env.wall_seconds ? m_env.wall_seconds() : static_cast<int64_t>(::time(nullptr));
}

int64_t SpeedLimitor::Budget::Current(int64_t now) {
  if (limit == -1)
    return -1;
  // Any change of second earns one refill, however long the gap: after ten idle seconds the budget
  // is still at most 110 % of the limit, so a pause cannot save up a burst.
  if (now != second) {
    left = Refill(limit, left);
    second = now;
  }
  return left;
}

int64_t SpeedLimitor::Budget::Add(int64_t delta) {
  if (limit == -1)
    return -1;
  // An overdraft is forgotten, not owed: 1000 left minus 4096 gives 0, and the next refill starts
  // from there.
  left = std::max<int64_t>(0, SaturatingAdd(left, delta));
  return left;
}

int64_t SpeedLimitor::GetDownloadSpeedCache() { return m_download.Current(NowSecond()); }

int32_t SpeedLimitor::GetDownloadCache(int64_t wanted) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (m_download.limit == -1)
    return static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, kMax));
  // This only sizes a read and takes nothing off the budget; Task::AllocDataBuffer charges it
  // through UpdateDownloadCache.
  int64_t n = std::min(wanted, GetDownloadSpeedCache());
  // An exhausted budget still lets a pipe ask for a little, but never more than one
  // second refills: a read of 32 KiB waiting under a 16 KiB/s limit would wait for
  // ever, its buffer never granted.
  if (n <= 0)
    return static_cast<int32_t>(std::min<int64_t>(32768, m_download.limit));
  return static_cast<int32_t>(std::min(n, kMax));
}

void SpeedLimitor::UpdateDownloadCache(int64_t delta) { m_download.Add(delta); }

void SpeedLimitor::ReturnDownloadCache(int64_t bytes) {
  if (m_download.limit == -1 || bytes <= 0)
    return;
  // Refill with the limit itself as the remainder yields the 110 % cap. With a limit of 100000 and
  // 105000 left, returning 8000 gives 110000, not 113000.
  m_download.left = std::min(Refill(m_download.limit, m_download.limit), SaturatingAdd(m_download.left, bytes));
}

int64_t SpeedLimitor::GetUploadSpeedCache() { return m_upload.Current(NowSecond()); }

int64_t SpeedLimitor::UpdateUploadCache(int64_t delta) { return m_upload.Add(delta); }

// ---- Speed history ----

void SpeedLimitor::AddDownloadBytes(uint64_t n) {
  while (n > 0) {
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
    m_speed->add_bytes(part);
    n -= part;
  }
  // A failed start leaves the id 0, so the next bytes try again.
  if (m_timerId == 0)
    StartUpdateTimer();
}

int32_t SpeedLimitor::StartUpdateTimer() {
  zvTimer* timer = m_env.timer ? m_env.timer : zv_get_thread_timer();
  if (!timer)
    return -1;
  // Without this a second start would lose the first timer's id, and two timers would sample each
  // second twice.
  if (m_timerId != 0)
    timer->CancelTimer(m_timerId);
  m_timerId = timer->StartTimer(kUpdateMs, 1, &SpeedLimitor::OnUpdateTimer, this, nullptr);
  return m_timerId == 0 ? -1 : 1;
}

int32_t SpeedLimitor::StopUpdateTimer() {
  if (m_timerId != 0) {
    zvTimer* timer = m_env.timer ? m_env.timer : zv_get_thread_timer();
    if (timer)
      timer->CancelTimer(m_timerId);
    m_timerId = 0;
  }
  return 1;
}

void SpeedLimitor::OnUpdateTimer(uint64_t, void* self, void*) { static_cast<SpeedLimitor*>(self)->Update(); }

std::string SpeedLimitor::RecordBssid(int32_t record) const {
  const char* text = reinterpret_cast<const char*>(Record(record) + kBssidOffset);
  // The length is bounded by the slot because a loaded file may fill all 18 bytes without a
  // terminating NUL.
  return std::string(text, strnlen(text, kBssidBytes));
}

int64_t SpeedLimitor::RecordLastUsed(int32_t record) const {
  return static_cast<int64_t>(ReadLE(Record(record) + kTimeOffset, 8));
}

void SpeedLimitor::SetRecordLastUsed(int32_t record, int64_t seconds) {
  WriteLE(Record(record) + kTimeOffset, static_cast<uint64_t>(seconds), 8);
}

uint32_t SpeedLimitor::BucketCount(int32_t record, int32_t bucket) const {
  // Needs record 0..9 and bucket 0..539. Record 2, bucket 3 lies at byte 4 + 2 * 2186 + 26 + 12 =
  // 4414 of the image.
  return static_cast<uint32_t>(ReadLE(Record(record) + kHistogramOffset + 4 * static_cast<size_t>(bucket), 4));
}

void SpeedLimitor::AddSample(int32_t record, int32_t bucket) {
  uint8_t* p = Record(record) + kHistogramOffset + 4 * static_cast<size_t>(bucket);
  uint32_t count = static_cast<uint32_t>(ReadLE(p, 4));
  if (count == std::numeric_limits<uint32_t>::max())
    return;  // a full bucket stays full rather than wrap to 0
  WriteLE(p, count + 1u, 4);
  // Keeps the cached total equal to the histogram sum, so Update need not add up 540 buckets every
  // second.
  if (record == m_current)
    ++m_sampleCount;
}

void SpeedLimitor::Update() {
  GlobalInfo& info = get_global_info();
  if (info.GetNetWorkType() != kWifiNetWorkType)
    return;
  std::string bssid = info.GetWifiBssid(nullptr);
  if (!ValidBssidLength(bssid.size()))
    return;
  if (bssid != RecordBssid(m_current)) {
    SwitchNetwork(bssid);
    return;
  }
  int64_t speed = static_cast<int64_t>(m_speed->speed_value());
  // Idle seconds are not samples: they would swell the total, and with it the 5 % that
  // CalcMaxSpeed skips, and so pull the maximum down.
  if (speed == 0)
    return;
  AddSample(m_current, CalcSubScriptBySpeed(speed));
  if (m_sampleCount < m_sampleThreshold)
    return;
  // The maximum is taken and reported before RestartRecord clears the histogram it comes from. At
  // one sample a second, the default 10000 takes at least about 2 hours 47 minutes of downloading.
  int64_t max_speed = CalcMaxSpeed(m_current);
  ReportWifiStat(bssid, max_speed);
  RestartRecord(max_speed);
}

void SpeedLimitor::ReportWifiStat(const std::string& bssid, int64_t max_speed) {
  zvdownloadlib::TaskStatModule& stat = zvdownloadlib::TaskStat();
  int32_t id = stat.GenerateReportId("WifiStat");
  stat.StartEvent(id);
  // The BSSID locates the user's network: only its salted digest leaves the engine.
  stat.AddTaskStatInfo(id, "Bssid", GetReportBssid(bssid));
  stat.AddTaskStatInfo(id, "MaxDownloadSpeed", static_cast<uint64_t>(max_speed), 0);
  stat.StopEvent(id);
}

void SpeedLimitor::RestartRecord(int64_t max_speed) {
  uint8_t* rec = Record(m_current);
  std::memset(rec + kHistogramOffset, 0, kBucketCount * 4);
  SetRecordLastUsed(m_current, WallSecond());
  m_sampleCount = 0;
  // Seeds the emptied histogram with the old maximum, so GetMaxDownloadSpeed still finds a
  // non-empty bucket. It must follow the reset of m_sampleCount, which it raises to 1.
  AddSample(m_current, CalcSubScriptBySpeed(max_speed));
  SaveDownloadStat();
}

void SpeedLimitor::SwitchNetwork(const std::string& bssid) {
  int64_t now = WallSecond();
  SetRecordLastUsed(m_current, now);
  int32_t chosen = -1;
  for (int32_t i = 0; i < kRecordCount && chosen < 0; ++i)
    if (RecordBssid(i) == bssid)
      chosen = i;
  if (chosen < 0) {
    // A slot without a valid BSSID is free. One stamped later than now, as after the wall clock
    // was set back, is reused too; otherwise it would look newest and escape eviction.
    for (int32_t i = 0; i < kRecordCount && chosen < 0; ++i)
      if (!ValidBssidLength(RecordBssid(i).size()) || RecordLastUsed(i) > now)
        chosen = i;
    if (chosen < 0) {
      chosen = 0;
      // Evicts the least recently used record; on equal times the lowest index wins.
      for (int32_t i = 1; i < kRecordCount; ++i)
        if (RecordLastUsed(i) < RecordLastUsed(chosen))
          chosen = i;
    }
    uint8_t* rec = Record(chosen);
    // Clearing the whole record drops the old network's counts and leaves a NUL after the new
    // BSSID.
    std::memset(rec, 0, kRecordBytes);
    std::memcpy(rec + kBssidOffset, bssid.data(), std::min<size_t>(bssid.size(), kBssidBytes));
  }
  SetRecordLastUsed(chosen, now);
  m_current = chosen;
  m_sampleCount = CalcStatCount(chosen);
  SaveDownloadStat();
  // The calculator still holds bytes received on the previous network, which would be counted as
  // this one's speed.
  m_speed->clear();
}

int64_t SpeedLimitor::GetMaxDownloadSpeed() {
  if (get_global_info().GetNetWorkType() != kWifiNetWorkType)
    return -1;
  for (int32_t b = kBucketCount - 1; b >= 0; --b)
    if (BucketCount(m_current, b) != 0)
      return CalcSpeedBySubscript(b);
  return 0;
}

int64_t SpeedLimitor::CalcStatCount(int32_t record) const {
  if (record < 0 || record >= kRecordCount)
    return -1;
  int64_t sum = 0;
  for (int32_t b = 0; b < kBucketCount; ++b) sum += BucketCount(record, b);
  return sum;
}

int64_t SpeedLimitor::CalcMaxSpeed(int32_t record) const {
  int64_t total = CalcStatCount(record);
  if (total <= 0)
    return 0;
  // Walks down from the fastest bucket until more than a twentieth of the samples is covered. With
  // 10000 samples, the bucket holding the 501st fastest decides, so up to 500 outliers are
  // ignored; below 20 samples the allowance is 0 and the fastest decides.
  int64_t twentieth = total / 20;
  int64_t sum = 0;
  for (int32_t b = kBucketCount - 1; b >= 0; --b) {
    sum += BucketCount(record, b);
    if (sum > twentieth)
      return CalcSpeedBySubscript(b);
  }
  return CalcSpeedBySubscript(0);
}

// Six bands of 90 buckets, each with about ten times the step of the one before: bucket 0 stands
// for 1024, 90 for 10240, 180 for 102400, 270 for 1048576. Indexes past 539 answer 1 GiB.
int64_t SpeedLimitor::CalcSpeedBySubscript(int32_t n) {
  int64_t b = n;
  if (b < 0)
    return 1024;
  if (b <= 89)
    return 1024 + b * 102;
  if (b <= 179)
    return b * 1024 - 81920;
  if (b <= 269)
    return (b - 180) * 10240 + 102400;
  if (b <= 359)
    return (b - 270) * 104857 + 1048576;
  if (b <= 449)
    return b * 1048576 - 367001600;
  if (b <= 539)
    return (b - 450) * 10485760 + 104857600;
  return 1073741824;
}

// Speeds are scaled by ten so that a step of 102.4 bytes stays a whole number. For 5000000:
// (50000000 - 10485760) / 1048576 gives 37, plus 270 is bucket 307.
int32_t SpeedLimitor::CalcSubScriptBySpeed(int64_t s) {
  // 64-bit throughout: 10 x s leaves 32 bits above about 214 MB/s.
  if (s < 1024)
    return 0;
  if (s <= 10239)
    return static_cast<int32_t>((10 * s - 10240) / 1024);
  if (s <= 102399)
    return static_cast<int32_t>((10 * s - 102400) / 10240 + 90);
  if (s <= 1013759)
    return static_cast<int32_t>((10 * s - 1024000) / 102400 + 180);
  // The band's formula would run past its 90 buckets here, giving 272 for 1048575, so the rest of
  // the band shares its last bucket.
  if (s < 1048576)
    return 269;
  if (s <= 10485759)
    return static_cast<int32_t>((10 * s - 10485760) / 1048576 + 270);
  if (s <= 104857599)
    return static_cast<int32_t>((10 * s - 104857600) / 10485760 + 360);
  if (s <= 1038090239)
    return static_cast<int32_t>((10 * s - 1048576000) / 104857600 + 450);
  // The top bucket is open-ended and takes every higher speed.
  return 539;
}

std::string SpeedLimitor::GetDownloadStateFileName() {
  return get_global_info().GetStatSavePath() + "download_stat.bin";
}

std::string SpeedLimitor::HistoryPath() const {
  return m_env.history_path.empty() ? GetDownloadStateFileName() : m_env.history_path;
}

int32_t SpeedLimitor::LoadDownloadStat() {
  std::string path = HistoryPath();
  uint32_t fd = 0;
  int32_t rc = 0;
  if (wyr_open_ex(path.c_str(), O_RDONLY, &fd) != 0) {
    rc = -1;
  } else {
    uint64_t size = 0;
    uint32_t got = 0;
    if (wyr_filesize(fd, &size) != 0)
      rc = -2;
    else if (size != kFileBytes)
      rc = -3;
    else if (wyr_setfilepos(fd, 0) != 0)
      rc = -4;
    else {
      // One read may come back short; read until the whole image or the end.
      size_t filled = 0;
      while (filled < kFileBytes &&
             wyr_read(fd, m_image.data() + filled, static_cast<uint32_t>(kFileBytes - filled), &got) == 0 && got > 0)
        filled += got;
      if (filled < kFileBytes)
        rc = -5;
      else if (static_cast<int32_t>(ReadLE(m_image.data(), 4)) != kVersion)
        rc = -6;
    }
    wyr_close_ex(fd);
  }
  // A failed read may have filled part of the image. All zeros means ten free slots, since an
  // empty BSSID is not valid.
  if (rc != 0)
    m_image.fill(0);
  return rc;
}

int32_t SpeedLimitor::SaveDownloadStat() {
  // Written on every save because an image reset by a failed load carries no version.
  WriteLE(m_image.data(), static_cast<uint32_t>(kVersion), 4);
  // Replaced whole through a temporary file: a crash or a full disk mid-save leaves
  // the previous history, never a truncated file that the next start would drop.
  int rc = wyr_replace_file(HistoryPath().c_str(), m_image.data(), m_image.size());
  if (rc == 0)
    return 0;
  return rc == 111133 ? -3 : -1;
}
