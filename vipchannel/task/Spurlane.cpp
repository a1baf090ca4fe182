#include "vipchannel/Spurlane.h"

#include <cstdlib>
#include <cstring>

#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/task/tavmTask.h"
#include "vipchannel/task/VipZvEngine.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

constexpr int32_t kEngineDone = 9000;
constexpr int32_t kTorrentRoomTooSmall = 9301;
constexpr uint32_t kFirstTorrentRoom = 10;
constexpr int kSubTaskRunning = 1;  // tavm_task_state

std::string Str(const tavm_str& s) { return s.data ? std::string(s.data, s.len) : std::string(); }

}  // namespace

Spurlane::Spurlane(tavmTask* task)
    : m_task(task),
      m_ownEngine(std::make_unique<VipZvEngine>()),
      m_ownClock(std::make_unique<VipMonotonicClock>()),
      m_engine(m_ownEngine.get()),
      m_clock(m_ownClock.get()) {}

Spurlane::Spurlane(tavmTask* task, VipTransEngine* engine, VipTransClock* clock)
    : m_task(task), m_engine(engine), m_clock(clock) {}

Spurlane::Spurlane(tavmTask* task, VipTransClock* clock)
    : m_task(task), m_ownEngine(std::make_unique<VipZvEngine>()), m_engine(m_ownEngine.get()), m_clock(clock) {}

Spurlane::~Spurlane() {
  stopSpurlane();
  freeTorrentInfo();
}

void Spurlane::freeTorrentInfo() {
  if (m_torrentInfo) {
    delete[] m_torrentInfo->files;
    delete m_torrentInfo;
    m_torrentInfo = nullptr;
  }
}

void Spurlane::refreshView() {
  const tavm_create_task_param* p = m_task->m_param;
  m_view.task_type = p ? p->type : 0;
  m_view.url = p ? Str(p->url) : std::string();
  m_view.file_name = p && p->type != kVipTaskTorrent ? Str(p->file_name) : std::string();
  m_view.refer_url = p ? Str(p->ref_url) : std::string();
  m_view.cookie = p ? Str(p->cookie) : std::string();
  m_view.file_size = m_task->m_fileSize;
  m_view.user_id = m_task->getUserId();
  m_view.jump_key = std::to_string(m_task->getJmpKey());
  m_view.terminal = m_task->getAppTm();
  m_view.version = m_task->getAppVersion();
  m_view.sub_tasks.resize(m_task->m_files.size());
  for (size_t i = 0; i < m_task->m_files.size(); ++i) {
    const tavmSubTask& f = m_task->m_files[i];
    VipTransSubTask& s = m_view.sub_tasks[i];
    s.file_index = f.index;
    s.selected = f.is_select != 0;
    s.engine_task_id = f.engine_task_id;
    s.file_name = f.file_name;
    s.download_speed = f.download_speed;
  }
}

bool Spurlane::getTorrentInfo() {
  if (m_torrentInfo)
    return true;
  const tavm_create_task_param* p = m_task->m_param;
  if (!p || !m_task->m_manager)
    return false;
  const std::string path = tavmTaskManager::getFullFileName("", Str(p->url));
  auto* info = new TAG_VELMORAZ_INFO();
  info->capacity = kFirstTorrentRoom;
  info->files = new TAG_VELMORAZ_FILE_INFO[kFirstTorrentRoom];
  int32_t r = m_engine->GetVelmorazInfo(path, info);
  if (r == kTorrentRoomTooSmall && info->fileCount > 0 &&
      static_cast<uint32_t>(info->fileCount) > info->capacity) {
    const auto need = static_cast<uint32_t>(info->fileCount);
    delete[] info->files;
    *info = TAG_VELMORAZ_INFO();
    info->capacity = need;
    info->files = new TAG_VELMORAZ_FILE_INFO[need];
    r = m_engine->GetVelmorazInfo(path, info);
  }
  if (r != kEngineDone) {
    delete[] info->files;
    delete info;
    return false;
  }
  m_torrentInfo = info;
  return true;
}

std::string Spurlane::getGcid(int i) const {
  const tavm_create_task_param* p = m_task->m_param;
  if (p && p->type == kVipTaskCid && p->info_hash.len)
    return Str(p->info_hash);
  return m_task->m_files[static_cast<size_t>(i)].gcid;
}

std::string Spurlane::getCid(int i) const {
  const tavm_create_task_param* p = m_task->m_param;
  if (p && p->type == kVipTaskCid && p->url.len)
    return Str(p->url);
  return m_task->m_files[static_cast<size_t>(i)].cid;
}

bool Spurlane::canScheduleSubTask(int i, const std::string& gcid, bool flag) {
  const tavmSubTask& f = m_task->m_files[static_cast<size_t>(i)];
  if (!(f.state == kSubTaskRunning || flag) || gcid.empty())
    return false;
  return m_view.task_type != kVipTaskTorrent || getTorrentInfo();
}

bool Spurlane::canOfflineSubmitSubTask(int i, const std::string& gcid, bool flag) {
  // Only when the service is told to: a user's tasks are not sent off unasked.
  if (!vip_channel_settings().offline_submit || m_view.user_id == 0)
    return false;
  if (!canScheduleSubTask(i, gcid, flag))
    return false;
  if (m_offlineSubTaskIndex == -1)
    m_offlineSubTaskIndex = i;
  return m_offlineSubTaskIndex == i;
}

bool Spurlane::canAccelerateSubTask(int i, const std::string& gcid, bool flag) {
  return m_task->m_files[static_cast<size_t>(i)].vip_state != TAVM_VIP_FAILED && canScheduleSubTask(i, gcid, flag);
}

void Spurlane::scheduleSpurlane() {
  refreshView();
  const int count = static_cast<int>(m_task->m_files.size());
  for (int i = 0; i < count; ++i) {
    const std::string gcid = getGcid(i);
    const std::string cid = getCid(i);
    if (canOfflineSubmitSubTask(i, gcid, m_offlinePending))
      m_offlinePending = processOfflineSubmit(i, gcid, cid) == kVipTransPending;
    auto it = m_subTasks.find(i);
    const bool flag = it != m_subTasks.end() && it->second->pending;
    if (!canAccelerateSubTask(i, gcid, flag))
      continue;
    if (it == m_subTasks.end()) {
      auto sub = std::make_unique<SpurlaneSubTask>();
      sub->stat = std::make_unique<VipTransStat>(&m_view, m_engine, i);
      it = m_subTasks.emplace(i, std::move(sub)).first;
    }
    if (m_task->getVipType() >= 2) {
      it->second->pending = processVipAccelerate(i, gcid, cid) == kVipTransPending;
    } else if (m_trialRestartRequested) {
      processTrialRestart(i);
    } else {
      it->second->pending = processTrialAccelerate(i, gcid, cid) == kVipTransPending;
    }
  }
}

int Spurlane::processOfflineSubmit(int i, const std::string& gcid, const std::string& cid) {
  if (!m_taskStat)
    m_taskStat = std::make_unique<VipTransStat>(&m_view, m_engine, -1);
  if (!m_offline)
    m_offline = std::make_unique<VipTransOffline>(&m_view, m_torrentInfo, m_taskStat.get(), m_clock);
  return m_offline->scheduleTrans(i, gcid.c_str(), cid.c_str());
}

int Spurlane::processVipAccelerate(int i, const std::string& gcid, const std::string& cid) {
  if (!m_vipAccelerateRequested)
    return kVipTransPending;
  const int r = processGetAccResource(i, false, gcid, cid);
  if (r != kVipTransOk)
    return r;
  return m_subTasks[i]->accRes->checkLowSpeedRetry(m_view.sub_tasks[static_cast<size_t>(i)].download_speed);
}

int Spurlane::processGetAccResource(int i, bool trial, const std::string& gcid, const std::string& cid) {
  SpurlaneSubTask& sub = *m_subTasks[i];
  if (!sub.accRes) {
    sub.accRes = std::make_unique<VipTransAccRes>(&m_view, m_torrentInfo, sub.stat.get(), m_clock, m_engine);
    if (trial && sub.trialCommit)
      sub.accRes->setTrialKey(sub.trialCommit->verifyInfo());
  }
  const int r = sub.accRes->scheduleTrans(i, gcid.c_str(), cid.c_str());
  if (trial && r == kVipTransOk && !sub.accRes->dcdnPeers().empty())
    copyDcdnResource(sub.accRes->dcdnTaskId(), sub.accRes->dcdnPeers());
  if (r == kVipTransOk) {
    if (trial)
      sub.trialState = TAVM_VIP_ACCELERATING;
    setVipChannelState(i, TAVM_VIP_ACCELERATING);
  } else if (r == kVipTransPending) {
    setVipChannelState(i, TAVM_VIP_RESOURCES_REQUESTED);
  } else {
    if (trial)
      sub.trialState = TAVM_VIP_FAILED;
    if (!sub.accRes->lowSpeed())
      setVipChannelState(i, TAVM_VIP_FAILED);
  }
  return r;
}

int Spurlane::processTrialAccelerate(int i, const std::string& gcid, const std::string& cid) {
  if (m_trialSubTaskIndex == -1)
    m_trialSubTaskIndex = i;
  if (m_trialSubTaskIndex != i)
    return kVipTransStopped;
  SpurlaneSubTask& sub = *m_subTasks[i];
  switch (sub.trialState) {
    case TAVM_VIP_NONE:
      return m_trialQueryAllowed ? processTrialQuery(i, gcid, cid) : kVipTransPending;
    case TAVM_VIP_TRIAL_QUERY_PENDING:
      return processTrialQuery(i, gcid, cid);
    case TAVM_VIP_TRIAL_QUERY_DONE:
      return m_trialCommitAllowed ? processTrialCommit(i, gcid, cid) : kVipTransPending;
    case TAVM_VIP_TRIAL_COMMIT_PENDING:
      return processTrialCommit(i, gcid, cid);
    case TAVM_VIP_RESOURCES_REQUESTED:
      return processGetAccResource(i, true, gcid, cid);
    case TAVM_VIP_ACCELERATING:
      if (m_trialTimeUp) {
        sub.trialState = TAVM_VIP_TRIAL_OVER;
        setVipChannelState(i, TAVM_VIP_TRIAL_OVER);
        const VipTransSubTask& s = m_view.sub_tasks[static_cast<size_t>(i)];
        m_engine->StopDcdn(s.engine_task_id, s.file_index);
        // The trial's high-speed peers end with its time as well.
        m_engine->RemoveAddedResource(s.engine_task_id, s.file_index, kVipClassPeer);
      }
      return kVipTransOk;
    case TAVM_VIP_TRIAL_OVER:
      return kVipTransOk;
    default:
      return kVipTransStopped;
  }
}

int Spurlane::processTrialQuery(int i, const std::string& gcid, const std::string& cid) {
  SpurlaneSubTask& sub = *m_subTasks[i];
  if (!sub.trialQuery)
    sub.trialQuery = std::make_unique<VipTransTrialQuery>(&m_view, m_torrentInfo, sub.stat.get(), m_clock);
  const int r = sub.trialQuery->scheduleTrans(i, gcid.c_str(), cid.c_str());
  const int state = r == kVipTransOk        ? TAVM_VIP_TRIAL_QUERY_DONE
                    : r == kVipTransPending ? TAVM_VIP_TRIAL_QUERY_PENDING
                                            : TAVM_VIP_FAILED;
  sub.trialState = state;
  setVipChannelState(i, static_cast<uint32_t>(state));
  return r;
}

int Spurlane::processTrialCommit(int i, const std::string& gcid, const std::string& cid) {
  SpurlaneSubTask& sub = *m_subTasks[i];
  if (!sub.trialCommit) {
    sub.trialCommit = std::make_unique<VipTransTrialCommit>(&m_view, m_torrentInfo, sub.stat.get(), m_clock);
    if (sub.trialQuery)
      sub.trialCommit->setTrialKey(sub.trialQuery->trialKey());
  }
  const int r = sub.trialCommit->scheduleTrans(i, gcid.c_str(), cid.c_str());
  if (r == kVipTransOk) {
    sub.trialState = TAVM_VIP_RESOURCES_REQUESTED;
  } else if (r == kVipTransPending) {
    sub.trialState = TAVM_VIP_TRIAL_COMMIT_PENDING;
    setVipChannelState(i, TAVM_VIP_TRIAL_COMMIT_PENDING);
  } else {
    sub.trialState = TAVM_VIP_FAILED;
    setVipChannelState(i, TAVM_VIP_FAILED);
  }
  return r;
}

int Spurlane::processTrialRestart(int i) {
  if (i != m_trialSubTaskIndex)
    return kVipTransStopped;
  m_trialRestartRequested = false;
  SpurlaneSubTask& sub = *m_subTasks[i];
  std::vector<_TaskParamDcdnPeerRes> records;
  records.reserve(m_dcdnPeers.size());
  for (VipDcdnPeerCopy& c : m_dcdnPeers) {
    c.record.peerId = c.peer_id.c_str();
    c.record.text = "";
    records.push_back(c.record);
  }
  const VipTransSubTask& s = m_view.sub_tasks[static_cast<size_t>(i)];
  if (!records.empty() && m_engine->AddBatchDcdnPeerRes(s.engine_task_id, s.file_index, m_dcdnTaskId, records.data(),
                                                        static_cast<uint32_t>(records.size())) == kEngineDone) {
    setVipChannelState(i, TAVM_VIP_ACCELERATING);
    sub.trialState = TAVM_VIP_ACCELERATING;
    return kVipTransOk;
  }
  sub.trialState = TAVM_VIP_FAILED;
  return kVipTransStopped;
}

void Spurlane::copyDcdnResource(uint64_t dcdn_task_id, const std::vector<VipDcdnPeerCopy>& peers) {
  // The latest batch replaces the one before: a restart adds what the trial has now.
  m_dcdnTaskId = dcdn_task_id;
  m_dcdnPeers = peers;
  for (VipDcdnPeerCopy& c : m_dcdnPeers) {
    c.record.peerId = c.peer_id.c_str();
    c.record.text = "";
  }
}

void Spurlane::setVipChannelState(int sub_index, uint32_t state) {
  if (sub_index < 0 || static_cast<size_t>(sub_index) >= m_task->m_files.size())
    return;
  m_task->m_files[static_cast<size_t>(sub_index)].vip_state = state;
  const uint32_t t = m_task->m_vipState;
  if (state == TAVM_VIP_FAILED || (t != TAVM_VIP_FAILED && t >= state)) {
    int running = 0, agreeing = 0;
    for (const tavmSubTask& f : m_task->m_files) {
      if (f.state != kSubTaskRunning)
        continue;
      ++running;
      agreeing += f.vip_state == state;
    }
    if (running == agreeing)
      m_task->m_vipState = state;
    return;
  }
  m_task->m_vipState = state;
}

bool Spurlane::awaitsAnswer() const {
  if (m_offline && m_offline->justSent())
    return true;
  for (const auto& [i, sub] : m_subTasks)
    if ((sub->trialQuery && sub->trialQuery->justSent()) || (sub->trialCommit && sub->trialCommit->justSent()) ||
        (sub->accRes && sub->accRes->justSent()))
      return true;
  return false;
}

void Spurlane::stopSpurlane() {
  refreshView();
  m_taskStat.reset();
  if (m_offline)
    m_offline->stopTrans();
  m_offline.reset();
  for (auto& [i, sub] : m_subTasks) {
    if (sub->trialQuery)
      sub->trialQuery->stopTrans();
    if (sub->trialCommit)
      sub->trialCommit->stopTrans();
    if (sub->accRes) {
      sub->accRes->stopTrans();
      sub->accRes->discardResource(i);
    }
    if (i == m_trialSubTaskIndex && sub->trialState == TAVM_VIP_ACCELERATING &&
        static_cast<size_t>(i) < m_view.sub_tasks.size()) {
      const VipTransSubTask& s = m_view.sub_tasks[static_cast<size_t>(i)];
      m_engine->StopDcdn(s.engine_task_id, s.file_index);
    }
  }
  m_subTasks.clear();
  m_offlinePending = false;
  m_vipAccelerateRequested = m_trialQueryAllowed = m_trialCommitAllowed = false;
  m_trialRestartRequested = m_trialTimeUp = false;
  m_offlineSubTaskIndex = -1;
  for (size_t i = 0; i < m_task->m_files.size(); ++i)
    setVipChannelState(static_cast<int>(i), TAVM_VIP_NONE);
}
