// What the engine API reads of a single-file task: the progress and check records,
// the origin's response heads, the written ranges and the member-channel states.
// Download thread, inside an API command.
#include <json/json.h>

#include <algorithm>
#include <cstring>

#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "stat/TaskStatModule.h"

namespace {

// Both groups only split the speed and byte figures of GetTaskInfo. RCF_OFFLINE, RCF_DCDN and
// RCF_HIGH, which SetDownloadStrategy restricts along with these classes, belong to neither group.
constexpr uint32_t kServerInfoClasses = RCF_MIRROR | RCF_ANTIHTTPS;                         // 0x802
constexpr uint32_t kPeerInfoClasses = RCF_PHUB | RCF_DPHUB | RCF_TRACKER | RCF_ANTIHACK;   // 0x470

}  // namespace

int32_t P2spTask::GetTaskInfo(TAG_ZV_TASK_INFO_EX* info) {
  if (!info)
    return ZV_ERR_INVALID_PARAM;
  info->status = m_status;
  info->errorCode = m_errorCode;
  // While a download waits, its error code is the origin's last failure since its last
  // data, so the user sees why nothing comes.
  // The wait ends at the origin's next try or the task's time-out.
  info->waitLeftMs = -1;
  // The task's own error code comes first: the origin's failure is shown only while that code is 0
  // and the task runs. With no failure on the origin the wait stays at -1.
  if (m_errorCode == 0 && IsDownloading() && m_dispatcher)
    if (IResource* origin = m_dispatcher->getOriginRes(false)) {
      info->errorCode = origin->m_lastFailCode;
      if (origin->m_lastFailCode != 0)
        info->waitLeftMs = m_dispatcher->WaitLeftMs(origin);
    }
  // The size chosen here is also the one the completion test further down compares the written
  // bytes with.
  if (m_taskType == ZV_TASK_TYPE_CID || m_taskType == ZV_TASK_TYPE_BT_SUB || m_taskType == ZV_TASK_TYPE_ED2K)
    info->fileSize = m_indexInfo.GetFileSize();
  else
    info->fileSize = m_fileSize;
  // The bytes on disk now, not as of the task's last periodic update: a reading between
  // two updates would lag by up to a period's worth, and the progress or a speed
  // measured from outside would move in steps.
  uint64_t written = m_writeBytes;
  // Only the written count is taken from this call; the other three results are dropped. Outside a
  // download m_writeBytes stands.
  if (m_dataManager && IsDownloading()) {
    uint64_t size = 0, received = 0, speed = 0;
    m_dataManager->GetDownloadDataInfo(size, received, written, speed);
  }
  info->downloadedBytes = written;
  info->indexQueryState = m_indexInfo.GetIndexQueryState();
  const std::string cid = m_indexInfo.CID();
  const std::string gcid = m_indexInfo.GCID();
  // An id that is not 20 bytes long is not copied, and the caller's field keeps what it held.
  if (cid.size() == 20)
    std::memcpy(info->cid, cid.data(), 20);
  if (gcid.size() == 20)
    std::memcpy(info->gcid, gcid.data(), 20);
  uint64_t sum = 0;
  if (m_dispatcher) {
    ResourceManager& res = m_dispatcher->Resources();
    res.getTransferInfo(RCF_ORIGIN, &info->originSpeed, &info->originBytes);
    res.getTransferInfo(static_cast<ResComeFrom>(kServerInfoClasses), &info->serverSpeed, &info->serverBytes);
    res.getTransferInfo(static_cast<ResComeFrom>(kPeerInfoClasses), &info->peerSpeed, &info->peerBytes);
    sum = info->originSpeed + info->serverSpeed + info->peerSpeed;
    // The caller owns two parallel arrays of specialCount entries, and both must be present.
    if (info->specialTypes && info->specialResults) {
      for (uint32_t i = 0; i < info->specialCount; ++i) {
        uint64_t speed = 0, bytes = 0;
        m_dispatcher->GetSpecialTypeResTransferInfo(info->specialTypes[i], speed, bytes);
        TAG_ZV_SPECIAL_RES_INFO& out = info->specialResults[i];
        // A BT subtask adds to the entry, so several subtasks can sum into one array: an entry at
        // 100 with 50 from this task becomes 150. Such a caller must zero the entries before the
        // first subtask. Other task types overwrite them.
        if (m_taskType == ZV_TASK_TYPE_BT_SUB) {
          out.speed += speed;
          out.bytes += bytes;
        } else {
          out.speed = speed;
          out.bytes = bytes;
        }
        // The local figure is added, not out.speed, which may already hold the share of other
        // subtasks.
        sum += speed;
      }
    }
  }
  // The larger figure wins, so the total is never below its parts: a task speed of 300 beside
  // parts summing to 450 is reported as 450.
  info->speed = std::max(m_downloadSpeed, sum);
  // The first reading that finds enough bytes stamps the time and later ones keep it. The test for
  // nonzero bytes stops an empty task of size 0 from passing as complete.
  if (m_completionTime == 0 && written != 0 && written >= info->fileSize)
    m_completionTime = NowMs();
  info->highSourceState = static_cast<int32_t>(m_highSourceState);
  return ZV_SUCCESS;
}

int32_t P2spTask::GetTaskInfoEx(TAG_ZV_TASK_INFO_EEX* info) {
  if (!info)
    return ZV_ERR_INVALID_PARAM;
  if (m_dispatcher)
    m_dispatcher->Resources().GetResInfo(info);
  return ZV_SUCCESS;
}

// The check state tells the caller how far the copy got: 1 when there is no check record, 3 when
// the GCID does not match the index, 2 when the BCID buffer is missing or too small, 0 when all
// was copied. The return value is success in all four cases.
int32_t P2spTask::GetTaskCheckInfo(TAG_ZV_TASK_CHECK_INFO* info) {
  if (!info)
    return ZV_ERR_INVALID_PARAM;
  info->status = m_status;
  info->checkState = 1;
  info->fileSize = m_fileSize;
  info->blockSize = DownloadFile::GetBlockSizeFromFileSize(m_fileSize);
  std::string cid, gcid, bcid;
  if (!m_dataManager || m_dataManager->GetCheckInfo(cid, gcid, bcid) != 0)
    return ZV_SUCCESS;
  info->checkState = 0;
  if (cid.size() == 20)
    std::memcpy(info->cid, cid.data(), 20);
  if (gcid.size() == 20)
    std::memcpy(info->gcid, gcid.data(), 20);
  const std::string indexGcid = m_indexInfo.GCID();
  // Once the index holds a GCID, a missing GCID in the check record counts as a mismatch too.
  // Without one in the index the comparison is skipped.
  if (indexGcid.size() == 20 && (gcid.size() != 20 || gcid != indexGcid)) {
    info->checkState = 3;
    return ZV_SUCCESS;
  }
  // The length is written before the capacity test, so a caller told 2 knows what to bring: 60
  // bytes against a capacity of 40 gives length 60 and state 2.
  info->bcidLength = bcid.size();
  if (info->bcidCapacity < bcid.size() || (!info->bcidBuffer && !bcid.empty())) {
    info->checkState = 2;
    return ZV_SUCCESS;
  }
  if (!bcid.empty())
    std::memcpy(info->bcidBuffer, bcid.data(), bcid.size());
  return ZV_SUCCESS;
}

// Index 0 is the newest head and higher indexes go back in time: with three heads, index 1 reads
// heads[1] and index 2 reads heads[0].
int32_t P2spTask::GetHttpHeadersInfo(uint32_t index, TAG_DOWNLOAD_HEADER* header) {
  if (!header)
    return ZV_ERR_INVALID_PARAM;
  // Terminated first, so the early returns below leave an empty string and not the caller's old
  // text.
  header->header[0] = '\0';
  const std::vector<std::string>& heads = m_originRecord.heads;
  const std::string* head = nullptr;
  if (index == 0) {
    if (IsDownloading())
      StatValue("StatusWhenGetHeader", static_cast<uint64_t>(m_originRecord.state + 10));
    header->state = m_originRecord.state;
    if (m_originRecord.state < 2 || heads.empty())
      return ZV_SUCCESS;
    head = &heads.back();
  } else {
    // Older heads are given only in state 2; in any other state, or past the oldest head, the
    // caller gets state 3.
    if (index >= heads.size() || m_originRecord.state != 2) {
      header->state = 3;
      return ZV_SUCCESS;
    }
    header->state = 2;
    head = &heads[heads.size() - 1 - index];
  }
  // A longer head is cut to leave room for the terminator.
  const size_t n = std::min(head->size(), static_cast<size_t>(TAG_DOWNLOAD_HEADER::kTextSize - 1));
  std::memcpy(header->header, head->data(), n);
  header->header[n] = '\0';
  return ZV_SUCCESS;
}

// Writes one line of JSON with a [position, length] pair per written range, such as
// {"RangeInfo":[[0,1024],[4096,512]]}. With no ranges the document stays null and the text is
// "null". Without a data manager the caller's string is left alone.
int32_t P2spTask::GetDownloadRangeInfo(std::string& info) {
  if (!m_dataManager)
    return ZV_SUCCESS;
  RangeQueue written;
  m_dataManager->GetWritedRangeQueue(written);
  Json::Value doc;
  for (uint32_t i = 0; i < written.RangeQueueSize(); ++i) {
    Json::Value pair(Json::arrayValue);
    pair.append(Json::UInt64(written.Ranges()[i].pos));
    pair.append(Json::UInt64(written.Ranges()[i].length));
    doc["RangeInfo"].append(pair);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  info = Json::writeString(builder, doc) + "\n";
  return ZV_SUCCESS;
}

int32_t P2spTask::GetGcid(std::string& gcid) {
  gcid = m_indexInfo.GCID();
  return 0;
}

int32_t P2spTask::SetTaskTmState(uint32_t state, int32_t) {
  if (!IsDownloading())
    return ZV_ERR_TASK_NOT_STARTED;
  // Only the first nonzero state is kept, so the entry time is recorded once: after 2, a call with
  // 3 changes nothing.
  if (state != 0 && m_tmState == 0) {
    m_tmState = state;
    StatValue("CDNAccEnterTime", zvdownloadlib::TaskStat().GetTaskEnduranceTime(static_cast<int32_t>(m_reportId)));
  }
  return ZV_SUCCESS;
}

int32_t P2spTask::SetTaskPqState(_HIGH_SPEED_CHANNEL_STATE state, int32_t) {
  if (!IsDownloading())
    return ZV_ERR_TASK_NOT_STARTED;
  // Here the latest state replaces the one before. The three states below also record the running
  // time at which they were set.
  m_pqState = state;
  const uint64_t running = zvdownloadlib::TaskStat().GetTaskEnduranceTime(static_cast<int32_t>(m_reportId));
  switch (state) {
    case HIGH_SPEED_CHANNEL_ACC:
      StatValue("HighAccEnterTime", running);
      break;
    case HIGH_SPEED_CHANNEL_TRY:
      StatValue("HighTryEnterTime", running);
      break;
    case HIGH_SPEED_CHANNEL_QUICK_BIRD:
      StatValue("HighQuickBirdEnterTime", running);
      break;
    default:
      break;
  }
  return ZV_SUCCESS;
}
