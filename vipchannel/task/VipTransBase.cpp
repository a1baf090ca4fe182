#include "vipchannel/task/VipTransBase.h"

namespace {
constexpr uint64_t kReplyWindowS = 60;
constexpr uint64_t kRetryWaitS = 60;
constexpr int kMaxRetries = 2;  // a retry is made while the count is at most this
}  // namespace

VipTransBase::VipTransBase(const VipTransTask* task, const TAG_VELMORAZ_INFO* torrent, VipTransStat* stat,
                           VipTransClock* clock)
    : m_task(task), m_torrent(torrent), m_stat(stat), m_clock(clock) {}

int VipTransBase::scheduleTrans(int sub_index, const char* gcid, const char* cid) {
  m_subIndex = sub_index;
  switch (m_state) {
    case 3:
      return m_result;
    case 1: {
      const int r = checkResponse(sub_index, gcid, cid);
      if (r == kVipTransPending)
        return r;
      statOnResult();
      closeTrans();
      return r;
    }
    case 2:
      return kVipTransOk;
    default:
      break;
  }
  if (now() < m_nextReqTime)
    return kVipTransPending;
  resetTrans();
  statOnReq();
  const int r = sendRequest(sub_index, gcid, cid);
  if (r == kVipTransPending)
    return r;
  closeTrans();
  return r;
}

void VipTransBase::stopTrans() {
  if (m_state == 2)
    return;
  m_state = 3;
  m_result = kVipTransStopped;
  closeTrans();
  m_nextReqTime = m_reqTime = m_replyDeadline = 0;
}

void VipTransBase::resetTrans() {
  m_lastChannelCode = 0;
  m_state = 0;
  m_result = kVipTransOk;
  closeTrans();
  m_nextReqTime = 0;
  m_reqTime = now();
  m_replyDeadline = m_reqTime + kReplyWindowS;
}

int VipTransBase::finish(int state, int result) {
  m_state = state;
  m_result = result;
  return result;
}

int VipTransBase::checkVipErrCode(int code) {
  m_lastChannelCode = code;
  if (code == 0)
    return kVipTransOk;
  if (code == 7006)
    return updateNextReqTime();
  return finish(3, kVipTransResultRefused);
}

int VipTransBase::checkChannelInfo(const VipChannelStatInfo& stat) {
  if (stat.error_code != 0)
    return finish(3, kVipTransExchangeFailed);
  return kVipTransOk;
}

int VipTransBase::updateNextReqTime() {
  if (now() < m_replyDeadline)
    return kVipTransPending;
  if (m_retryCount > kMaxRetries) {
    m_nextReqTime = 0;
    return finish(3, kVipTransNoAnswer);
  }
  ++m_retryCount;
  m_nextReqTime = now() + kRetryWaitS;
  finish(0, kVipTransOk);
  return kVipTransPending;
}

uint64_t VipTransBase::getStatResultCode(uint32_t transport_error, uint64_t service_code) const {
  if (m_lastChannelCode != 0)
    return static_cast<uint64_t>(static_cast<uint32_t>(m_lastChannelCode));
  if (transport_error != 0)
    return transport_error;
  if (m_result == kVipTransNoAnswer)
    return 0;
  return service_code + 1;
}

int VipTransBase::afterSend(int code) {
  if (code != 0)
    return finish(3, kVipTransNotStarted);
  m_state = 1;
  return kVipTransPending;
}

const VipTransSubTask* VipTransBase::subTask(int sub_index) const {
  if (!m_task || sub_index < 0 || static_cast<size_t>(sub_index) >= m_task->sub_tasks.size())
    return nullptr;
  return &m_task->sub_tasks[static_cast<size_t>(sub_index)];
}

const TAG_VELMORAZ_FILE_INFO* VipTransBase::torrentFile(int sub_index) const {
  const VipTransSubTask* sub = subTask(sub_index);
  if (!sub || !m_torrent || !m_torrent->files || sub->file_index < 0 || m_torrent->fileCount < 0)
    return nullptr;
  const auto at = static_cast<uint32_t>(sub->file_index);
  if (at >= static_cast<uint32_t>(m_torrent->fileCount) || at >= m_torrent->capacity)
    return nullptr;
  return &m_torrent->files[at];
}

std::string VipTransBase::infoHashText() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  if (!m_torrent)
    return text;
  for (uint8_t b : m_torrent->infoHash) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string VipTransBase::torrentUrl() const { return "bt://" + infoHashText(); }

void VipTransBase::fillUrlFile(const VipTransSubTask& sub, const char* gcid, const char* cid,
                               VipComUrlFileInfo* file) const {
  *file = VipComUrlFileInfo{};
  file->url = m_task->url.c_str();
  file->filename = m_task->file_name.empty() ? sub.file_name.c_str() : m_task->file_name.c_str();
  file->gcid = gcid;
  file->cid = cid;
  file->filesize = m_task->file_size;
  file->refer_url = m_task->refer_url.c_str();
  file->cookies = m_task->cookie.c_str();
  file->download_id = nullptr;
  file->trial_switch = 0;
}
