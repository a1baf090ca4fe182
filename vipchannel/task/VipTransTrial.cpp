#include "vipchannel/task/VipTransTrial.h"

namespace {

// The record of a torrent's file for the trial requests: the torrent URL, the file's
// name and size, the rest as for a URL task. False when the sub-task has no file.
bool FillTrialFile(const TAG_VELMORAZ_FILE_INFO* tf, const std::string& bt_url,
                   VipComUrlFileInfo* file) {
  if (!tf)
    return false;
  file->url = bt_url.c_str();
  file->filename = tf->name;
  file->filesize = static_cast<uint64_t>(tf->size < 0 ? 0 : tf->size);
  return true;
}

}  // namespace

// ---- trial query ----

void VipTransTrialQuery::resetTrans() {
  VipTransBase::resetTrans();
  m_statInfo = VipChannelStatInfo{};
  m_queryResult = nullptr;
}

void VipTransTrialQuery::closeTrans() {
  if (m_handle != 0)
    VipTrial_CloseTrans(m_handle);
  m_handle = 0;
  m_queryResult = nullptr;
}

int VipTransTrialQuery::sendRequest(int sub_index, const char* gcid, const char* cid) {
  const VipTransSubTask* sub = subTask(sub_index);
  if (!sub)
    return finish(3, kVipTransNotStarted);
  VipComUrlFileInfo file{};
  fillUrlFile(*sub, gcid, cid, &file);
  if (m_task->task_type == kVipTaskTorrent) {
    m_btUrl = torrentUrl();
    const TAG_VELMORAZ_FILE_INFO* tf = torrentFile(sub_index);
    if (!FillTrialFile(tf, m_btUrl, &file))
      return finish(3, kVipTransNotStarted);
    return afterSend(VipTrial_ReqQuery(&file, tf->index, m_torrent->folderName, &m_handle));
  }
  return afterSend(VipTrial_ReqQuery(&file, 0, "", &m_handle));
}

int VipTransTrialQuery::checkResponse(int, const char*, const char*) {
  VipChannelStatInfo stat{};
  VipTrialQueryResult* result = nullptr;
  int r = checkVipErrCode(VipTrial_GetQueryResult(m_handle, &stat, &result));
  if (r != kVipTransOk)
    return r;
  m_statInfo = stat;
  m_queryResult = result;
  if ((r = checkChannelInfo(stat)) != kVipTransOk)
    return r;
  if (!result || result->result != 0 || charStringEmpty(result->trial_key))
    return finish(3, kVipTransServiceRefused);
  m_trialKey = result->trial_key;
  return finish(2, kVipTransOk);
}

void VipTransTrialQuery::statOnReq() {
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_TRIAL_HAS_QUERY, 1);
  m_stat->m_trialQueryReqMs = VipTransStat::NowMs();
}

void VipTransTrialQuery::statOnResult() {
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_TRIAL_QUERY_RESULT,
                             getStatResultCode(m_statInfo.error_code, m_queryResult ? m_queryResult->result : 0));
  const uint64_t now_ms = VipTransStat::NowMs();
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_TRIAL_QUERY_COST,
                             now_ms > m_stat->m_trialQueryReqMs ? now_ms - m_stat->m_trialQueryReqMs : 0);
}

// ---- trial commit ----

void VipTransTrialCommit::resetTrans() {
  VipTransBase::resetTrans();
  m_statInfo = VipChannelStatInfo{};
  m_commitResult = nullptr;
}

void VipTransTrialCommit::closeTrans() {
  if (m_handle != 0)
    VipTrial_CloseTrans(m_handle);
  m_handle = 0;
  m_commitResult = nullptr;
}

int VipTransTrialCommit::sendRequest(int sub_index, const char* gcid, const char* cid) {
  const VipTransSubTask* sub = subTask(sub_index);
  if (!sub)
    return finish(3, kVipTransNotStarted);
  VipComUrlFileInfo file{};
  fillUrlFile(*sub, gcid, cid, &file);
  if (m_task->task_type == kVipTaskTorrent) {
    m_btUrl = torrentUrl();
    const TAG_VELMORAZ_FILE_INFO* tf = torrentFile(sub_index);
    if (!FillTrialFile(tf, m_btUrl, &file))
      return finish(3, kVipTransNotStarted);
    return afterSend(VipTrial_ReqCommit(&file, tf->index, m_trialKey.c_str(), &m_handle));
  }
  return afterSend(VipTrial_ReqCommit(&file, 0, m_trialKey.c_str(), &m_handle));
}

int VipTransTrialCommit::checkResponse(int, const char*, const char*) {
  VipChannelStatInfo stat{};
  VipTrialCommitResult* result = nullptr;
  int r = checkVipErrCode(VipTrial_GetCommitResult(m_handle, &stat, &result));
  if (r != kVipTransOk)
    return r;
  m_statInfo = stat;
  m_commitResult = result;
  if ((r = checkChannelInfo(stat)) != kVipTransOk)
    return r;
  if (!result || result->result != 0 || charStringEmpty(result->trial_verify_info))
    return finish(3, kVipTransServiceRefused);
  m_verifyInfo = result->trial_verify_info;
  return finish(2, kVipTransOk);
}

void VipTransTrialCommit::statOnReq() {
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_TRIAL_HAS_SUBMIT, 1);
  m_stat->m_trialCommitReqMs = VipTransStat::NowMs();
}

void VipTransTrialCommit::statOnResult() {
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_TRIAL_SUBMIT_RESULT,
                             getStatResultCode(m_statInfo.error_code, m_commitResult ? m_commitResult->result : 0));
  const uint64_t now_ms = VipTransStat::NowMs();
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_TRIAL_SUBMIT_COST,
                             now_ms > m_stat->m_trialCommitReqMs ? now_ms - m_stat->m_trialCommitReqMs : 0);
}

// ---- offline submission ----

std::string VipTransOffline::fileIndexList(const VipTransTask& task) {
  std::string list = "[";
  bool first = true;
  for (const VipTransSubTask& s : task.sub_tasks) {
    if (!s.selected)
      continue;
    if (!first)
      list += ',';
    list += std::to_string(s.file_index);
    first = false;
  }
  return list + "]";
}

void VipTransOffline::resetTrans() {
  VipTransBase::resetTrans();
  m_statInfo = VipChannelStatInfo{};
  m_submitResult = nullptr;
}

void VipTransOffline::closeTrans() {
  if (m_handle != 0)
    VipOffline_CloseTrans(m_handle);
  m_handle = 0;
  m_submitResult = nullptr;
}

int VipTransOffline::sendRequest(int sub_index, const char* gcid, const char* cid) {
  const VipTransSubTask* sub = subTask(sub_index < 0 ? 0 : sub_index);
  if (!sub)
    return finish(3, kVipTransNotStarted);
  VipComUrlFileInfo file{};
  if (m_task->task_type == kVipTaskTorrent) {
    if (!m_torrent)
      return finish(3, kVipTransNotStarted);
    m_btUrl = torrentUrl();
    file.url = m_btUrl.c_str();
    file.filename = m_torrent->folderName;
    file.gcid = "";
    file.cid = "";
    file.filesize = 0;
    file.refer_url = m_task->refer_url.c_str();
    file.cookies = m_task->cookie.c_str();
    const std::string list = fileIndexList(*m_task);
    return afterSend(VipOffline_ReqSubmit(&file, list.c_str(), &m_handle));
  }
  fillUrlFile(*sub, gcid, cid, &file);
  return afterSend(VipOffline_ReqSubmit(&file, "", &m_handle));
}

int VipTransOffline::checkResponse(int, const char*, const char*) {
  VipChannelStatInfo stat{};
  VipOfflineSubmitResult* result = nullptr;
  int r = checkVipErrCode(VipOffline_GetSubmitResult(m_handle, &stat, &result));
  if (r != kVipTransOk)
    return r;
  m_statInfo = stat;
  m_submitResult = result;
  if ((r = checkChannelInfo(stat)) != kVipTransOk)
    return r;
  if (!result || result->result != 0)
    return finish(3, kVipTransServiceRefused);
  return finish(2, kVipTransOk);
}

void VipTransOffline::statOnReq() {
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_OFFLINE_HAS_SUBMIT, 1);
  m_stat->m_offlineReqMs = VipTransStat::NowMs();
}

void VipTransOffline::statOnResult() {
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_OFFLINE_SUBMIT_RESULT,
                             getStatResultCode(m_statInfo.error_code, m_submitResult ? m_submitResult->result : 0));
  const uint64_t now_ms = VipTransStat::NowMs();
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_OFFLINE_SUBMIT_COST,
                             now_ms > m_stat->m_offlineReqMs ? now_ms - m_stat->m_offlineReqMs : 0);
}
