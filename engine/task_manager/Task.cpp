#include "engine/task_manager/Task.h"

#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/types/LinkWords.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr int32_t kNoMemoryManager = 111041;

// This second's download budget, -1 without a limit (or without a limiter).
int64_t DownloadBudget() {
  SpeedLimitor* limiter = SpeedLimitor::GetInstance();
  return limiter ? limiter->GetDownloadSpeedCache() : -1;
}

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

Task::Task(_ZV_TASK_TYPE type) : m_taskType(type) {
  m_urlQuickInfo.m_state = TaskUrlQuickInfo::kGivenUp;
  std::string name = GetReportIdName(type);
  if (!name.empty())
    m_reportId = static_cast<uint32_t>(zvdownloadlib::TaskStat().GenerateReportId(name));
}

Task::~Task() = default;

std::string Task::GetReportIdName(int32_t type) {
  switch (type) {
    case ZV_TASK_TYPE_URL:
    case ZV_TASK_TYPE_SHORT_VIDEO:
      return "P2spTaskStat";
    case ZV_TASK_TYPE_CID:
      return "CidTaskStat";
    case ZV_TASK_TYPE_BT_SUB:
    case ZV_TASK_TYPE_BT:
      return std::string(link_words::kBtWord) + "TaskStat";
    case ZV_TASK_TYPE_ED2K:
      return std::string(link_words::kEd2kWord) + "TaskStat";
    case ZV_TASK_TYPE_MAGNET:
      return std::string(link_words::kBtWord) + link_words::kMagnetWord + "TaskStat";
    default:
      return std::string();
  }
}

std::string Task::GetTaskStatusName(uint32_t status) {
  static const char kNames[5][20] = {"idle", "downloading", "success", "failure", "stop"};
  return status < 5 ? kNames[status] : "";
}

// ---- Path and name ----

int32_t Task::SetPath(const std::string& path) {
  if (!m_path.empty())
    return ZV_SUCCESS;
  if (!m_fileName.empty() && path.size() + m_fileName.size() > kMaxFullPath)
    return ZV_ERR_FULL_PATH_TOO_LONG;
  // Each step spans from one "/" to the next (or the end), so a component between
  // two slashes may hold 255 bytes.
  size_t pos = 0;
  for (;;) {
    size_t next = path.find('/', pos + 1);
    size_t end = next == std::string::npos ? path.size() : next;
    if (end - pos > kMaxPathComponent)
      return ZV_ERR_PATH_COMPONENT_TOO_LONG;
    if (next == std::string::npos)
      break;
    pos = next;
  }
  // The path names the task's folder: a NUL would cut it short where it becomes a
  // system path, a "." or ".." component would lead somewhere else.
  if (path.find('\0') != std::string::npos)
    return ZV_ERR_INVALID_PARAM;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..")
      return ZV_ERR_INVALID_PARAM;
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  m_path = path;
  return ZV_SUCCESS;
}

int32_t Task::SetFileName(const std::string& name) {
  if (!m_fileName.empty())
    return ZV_SUCCESS;
  if (name.size() > kMaxFileName)
    return ZV_ERR_FILE_NAME_TOO_LONG;
  if (!m_path.empty() && m_path.size() + name.size() > kMaxFullPath)
    return ZV_ERR_FULL_PATH_TOO_LONG;
  // Names come from servers and torrents as they were given: one that is not a plain
  // name in the task's folder is refused.
  if (name == "." || name == "..")
    return ZV_ERR_INVALID_PARAM;
  for (char c : name)
    if (c == '/' || IsControlByte(static_cast<unsigned char>(c)))
      return ZV_ERR_INVALID_PARAM;
  m_fileName = name;
  return ZV_SUCCESS;
}

// ---- Data buffers ----

bool Task::CanAllocDataBuffer(uint32_t length) {
  int64_t budget = DownloadBudget();
  if (budget != -1 && budget < static_cast<int64_t>(length))
    return false;
  TaskDataMemroy* memory = zv_get_thread_task_memory_manager();
  if (!memory)
    return false;
  // The same byte limit AllocDataBuffer applies, so that a yes here is not followed
  // by a refusal there.
  return !memory->IsUseTooMuchMemory(m_taskId, GetDataBufferCount(), GetDataBufferSize());
}

int32_t Task::AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char* file, int32_t line) {
  TaskDataMemroy* memory = zv_get_thread_task_memory_manager();
  if (!memory || !buffer)
    return kNoMemoryManager;
  if (force) {
    // Buffers that must not be refused (and are no download data) count nowhere.
    return memory->AllocMemory(m_taskId, GetDataBufferCount(), GetDataBufferSize(), buffer, length, true, file,
                               line);
  }
  int64_t budget = DownloadBudget();
  if (budget != -1 && budget < static_cast<int64_t>(length))
    return ZV_ERR_DATA_BUDGET;
  // The bytes this task holds (received, not yet written) bound its memory as without
  // a limit. They were taken off the budget when they came; held against what is left
  // of it they were counted twice, and under a limit every read was refused for the
  // rest of a second once a second's worth waited for the disk: the download slowed
  // to what the next seconds' leftovers allowed.
  int32_t rc = memory->AllocMemory(m_taskId, GetDataBufferCount(), GetDataBufferSize(), buffer, length, false,
                                   file, line);
  ++m_allocCount;
  if (rc != 0) {
    ++m_allocFailCount;
    return rc;
  }
  // Negated as a signed 64-bit value: minus an unsigned 32-bit length would wrap to
  // about 4 GiB and raise the budget instead of lowering it.
  if (SpeedLimitor* limiter = SpeedLimitor::GetInstance())
    limiter->UpdateDownloadCache(-static_cast<int64_t>(length));
  return 0;
}

void Task::ReturnDataBudget(uint32_t bytes) {
  if (SpeedLimitor* limiter = SpeedLimitor::GetInstance())
    limiter->ReturnDownloadCache(bytes);
}

uint32_t Task::GetDataBufferCount() { return task_setting::UInt32("P2P", "data_buffer_count", 192); }

uint64_t Task::GetDataBufferSize() { return task_setting::UInt64("P2P", "data_buffer_size", 6291456); }

// ---- Answers of the base ----

int32_t Task::GetUrlQuickInfo(std::string& name, std::string& content_type, int64_t& size) {
  if (m_status != ZV_TASK_STATUS_DOWNLOADING)
    return 0;
  if (m_urlQuickInfo.m_state == TaskUrlQuickInfo::kCollecting)
    return TaskUrlQuickInfo::kCollecting;
  name = m_urlQuickInfo.m_name;
  content_type = m_urlQuickInfo.m_contentType;
  size = m_urlQuickInfo.m_sizeKnown ? static_cast<int64_t>(m_fileSize) : -1;
  return m_urlQuickInfo.m_state;
}

int32_t Task::SetTaskTmState(uint32_t, int32_t) { return ZV_SUCCESS; }
int32_t Task::SetTaskPqState(_HIGH_SPEED_CHANNEL_STATE, int32_t) { return ZV_SUCCESS; }
int32_t Task::StartDcdn(TAG_DCDN_PARAM*, int32_t) { return ZV_SUCCESS; }
int32_t Task::StopDcdn(int32_t) { return ZV_SUCCESS; }
int32_t Task::AddServerResource(std::string, std::string, std::string, uint32_t, RES_USE_STRATEGY, int32_t) {
  return ZV_SUCCESS;
}
int32_t Task::AddPeerResource(P2PResourceInfo*, uint32_t, uint64_t, std::string, std::string, int32_t) {
  return ZV_SUCCESS;
}
int32_t Task::AddBatchDcdnPeerRes(int32_t, uint64_t, std::vector<P2PResourceInfo*>) { return ZV_SUCCESS; }
int32_t Task::RemoveSpecialResources(uint32_t, int32_t) { return ZV_SUCCESS; }
int32_t Task::GetTaskInfoEx(TAG_ZV_TASK_INFO_EEX*) { return ZV_ERR_NOT_SUPPORT; }
int32_t Task::GetTaskCheckInfo(TAG_ZV_TASK_CHECK_INFO*) { return ZV_ERR_NOT_SUPPORT; }
int32_t Task::RemoveTaskCfg() { return ZV_SUCCESS; }

int32_t Task::EnterPrefetchMode() {
  if (!m_path.empty() || !m_fileName.empty())
    return ZV_ERR_PREFETCH_REFUSED;
  m_prefetch = 1;
  return ZV_SUCCESS;
}

void Task::SetCreateMode(uint32_t mode) {
  if (mode == ZV_CREATE_TASK_MODE_PREFETCH) {
    m_prefetch = 1;
    m_createMode = ZV_CREATE_TASK_MODE_NEW;
    return;
  }
  m_createMode = mode;
}

int32_t Task::GetHttpHeadersInfo(uint32_t, TAG_DOWNLOAD_HEADER*) { return ZV_ERR_RUNTIME_NOT_SUPPORT; }
int32_t Task::GetGcid(std::string&) { return ZV_ERR_RUNTIME_NOT_SUPPORT; }

int32_t Task::GetDataWithRange(GetDataListener*, const range&, char** buffer) {
  if (buffer)
    *buffer = nullptr;
  return 0;
}

void Task::CancelReadFileDataMsg(GetDataListener*) {}
int32_t Task::GetCheckedRangeQueue(RangeQueue&) const { return ZV_ERR_RUNTIME_NOT_SUPPORT; }
int32_t Task::GetDownloadRangeInfo(std::string&) { return ZV_ERR_RUNTIME_NOT_SUPPORT; }
int32_t Task::GetInfoForVodTask(RangeQueue&, RangeQueue&, int64_t&) const { return ZV_ERR_RUNTIME_NOT_SUPPORT; }
int32_t Task::DoSessionDownload(ISessionListener*) { return ZV_ERR_RUNTIME_NOT_SUPPORT; }
int32_t Task::OnSessionUninit(ISessionListener*) { return ZV_ERR_RUNTIME_NOT_SUPPORT; }

void Task::RecordLimitSpeed() {
  if (m_status == ZV_TASK_STATUS_DOWNLOADING)
    m_limitSpeed = 1;
}
