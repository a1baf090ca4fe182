// DcdnControler: a task's control of its DCDN pipes. The more bytes are left to
// download, the more DCDN pipes may open (one per unit of bytes, between 2 and the
// "max_pipe_count" setting); while DCDN peers have delivered less than the expected
// share of those bytes, the ranges assigned are lengthened by an extra
// percentage (the dispatch strategy asks it for the ranges of DCDN pipes), and once
// the share is reached the DCDN pipe count is also capped at 80.
// Nothing is decided before the file size is known: no DCDN pipe opens and no range
// is lengthened.
//
// Owned by the task's dispatcher, download thread only. Settings come from section
// "dcdn" of the settings store. Header-only so that the HTTP sources below this folder
// make and call it without linking it: everything it calls is inline or lives in the
// libraries the HTTP sources link themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/data_manager/manager/IDataManager.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/types/ResComeFrom.h"
#include "stat/TaskStatModule.h"

class DcdnControler {
 public:
  static constexpr uint32_t kDefaultExpectRate = 30;         // percent
  static constexpr uint32_t kMaxExpectRate = 100;            // above: the default
  static constexpr uint32_t kDefaultExtraRate = 20;          // percent
  static constexpr uint32_t kMaxExtraRate = 400;             // above: the default
  static constexpr uint64_t kDefaultUnitSize = 5242880;      // bytes per DCDN pipe
  static constexpr uint64_t kMinUnitSize = 2097152;          // below: this
  static constexpr uint32_t kDefaultMaxPipeCount = 80;
  static constexpr uint32_t kMinPipeCount = 2;
  static constexpr uint32_t kReachedPipeCap = 80;            // once the share is reached

  DcdnControler(IDataManager* dataManager, ResourceManager* resources, uint32_t reportId)
      : m_dataManager(dataManager), m_resources(resources), m_reportId(reportId) {}
  virtual ~DcdnControler() = default;
  DcdnControler(const DcdnControler&) = delete;
  DcdnControler& operator=(const DcdnControler&) = delete;

  // The dispatcher starts: the bytes to download once the size is known (fixed at the
  // first start that knows it) and the expected rate.
  virtual void Init() {
    uint64_t size = 0, received = 0;
    if (ReadDataInfo(&size, &received) && m_bytesToDownload == 0)
      m_bytesToDownload = size > received ? size - received : 0;
    m_expectRate = ReadExpectRate();
  }
  // The dispatcher stops: the limits are worked out again at the next look.
  virtual void Uninit() { m_initialised = false; }

  // Initialises the limits once the data manager knows the file size.
  void UpdateFileSize() {
    if (m_initialised)
      return;
    uint64_t size = 0, received = 0;
    if (!ReadDataInfo(&size, &received))
      return;
    m_initialised = true;
    if (m_bytesToDownload == 0)
      m_bytesToDownload = size > received ? size - received : 0;
    m_maxDcdnPipeCount = CalcMaxDcdnPipeCount(m_bytesToDownload);
    m_extraRate = ReadExtraRate();
    char text[64];
    std::snprintf(text, sizeof(text), "%u,%u,%u,%llu", m_expectRate, GetSettingDcdnPipeCount(), m_extraRate,
                  static_cast<unsigned long long>(m_unitSize));
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), "DcdnControl", std::string(text));
  }

  // One pipe per unit size of bytes, at least 2, at most "max_pipe_count".
  uint32_t CalcMaxDcdnPipeCount(uint64_t bytes) {
    m_unitSize = std::max<uint64_t>(task_setting::UInt64("dcdn", "dcdn_pipe_count_calc_unit_size", kDefaultUnitSize),
                                    kMinUnitSize);
    const uint64_t units = std::max<uint64_t>(bytes / m_unitSize, kMinPipeCount);
    return static_cast<uint32_t>(std::min<uint64_t>(GetSettingDcdnPipeCount(), units));
  }

  // Section "dcdn" key "max_pipe_count".
  virtual uint32_t GetSettingDcdnPipeCount() {
    return task_setting::UInt32("dcdn", "max_pipe_count", kDefaultMaxPipeCount);
  }

  // Whether DCDN peers delivered the expected share of the bytes to download; true
  // while the size is unknown.
  bool IsReachedExpectedRate() {
    if (!m_initialised)
      return true;
    uint64_t speed = 0, bytes = 0;
    if (m_resources != nullptr)
      m_resources->getTransferInfo(RCF_DCDN, &speed, &bytes);
    // In 128 bits: rate x bytes passes 64 bits for files above 160 PiB only, but a
    // wrap would turn "reached" into "far below".
    const unsigned __int128 expected = static_cast<unsigned __int128>(m_expectRate) * m_bytesToDownload / 100;
    return static_cast<unsigned __int128>(bytes) >= expected;
  }

  // Whether another DCDN pipe may open beside count open ones.
  virtual bool IsCanCreateMorePipe(uint32_t count) {
    UpdateFileSize();
    if (IsSpeedLimited())
      return count < std::min(m_maxDcdnPipeCount, get_global_info().GetDcdnMaxPipeCount());
    if (IsReachedExpectedRate())
      return count < std::min(m_maxDcdnPipeCount, kReachedPipeCap);
    return count < m_maxDcdnPipeCount;
  }

  // The length to assign for length bytes: lengthened by the extra rate while DCDN
  // peers are below their share. In 64 bits: a range of 4 GiB or more
  // is lengthened too, and a long one does not wrap (saturates instead).
  virtual uint64_t FixAssignLength(uint64_t length) {
    UpdateFileSize();
    if (IsReachedExpectedRate())
      return length;
    const unsigned __int128 longer =
        static_cast<unsigned __int128>(length) + static_cast<unsigned __int128>(length) * m_extraRate / 100;
    return longer > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(longer);
  }

  // For tests and logs.
  bool IsInitialised() const { return m_initialised; }
  uint32_t MaxDcdnPipeCount() const { return m_maxDcdnPipeCount; }
  uint64_t BytesToDownload() const { return m_bytesToDownload; }
  uint32_t ExpectRate() const { return m_expectRate; }
  uint32_t ExtraRate() const { return m_extraRate; }
  uint64_t UnitSize() const { return m_unitSize; }

 protected:
  // The size and received bytes; false while the size is unknown (0, or all ones as
  // the data file keeps an unknown size).
  bool ReadDataInfo(uint64_t* size, uint64_t* received) {
    if (m_dataManager == nullptr)
      return false;
    uint64_t written = 0, speed = 0;
    m_dataManager->GetDownloadDataInfo(*size, *received, written, speed);
    return *size != 0 && *size != UINT64_MAX;
  }
  static uint32_t ReadExpectRate() {
    const uint32_t v = task_setting::UInt32("dcdn", "expect_rate", kDefaultExpectRate);
    return v > kMaxExpectRate ? kDefaultExpectRate : v;
  }
  static uint32_t ReadExtraRate() {
    const uint32_t v = task_setting::UInt32("dcdn", "res_extra_rate", kDefaultExtraRate);
    return v > kMaxExtraRate ? kDefaultExtraRate : v;
  }
  // GCC's vptr check names SpeedLimitor's typeinfo, which only the task manager's
  // library (not linked by the HTTP sources) defines; IsLimitSpeed only reads a field.
  __attribute__((no_sanitize("vptr"))) static bool IsSpeedLimited() {
    SpeedLimitor* limitor = SpeedLimitor::GetInstance();
    return limitor != nullptr && limitor->IsLimitSpeed();
  }

  IDataManager* m_dataManager;
  ResourceManager* m_resources;
  uint32_t m_reportId;
  uint32_t m_expectRate = kDefaultExpectRate;
  uint32_t m_maxDcdnPipeCount = 0;  // 0 until the size is known
  uint32_t m_extraRate = kDefaultExtraRate;
  uint64_t m_unitSize = kDefaultUnitSize;
  uint64_t m_bytesToDownload = 0;   // fixed once known
  bool m_initialised = false;
};
