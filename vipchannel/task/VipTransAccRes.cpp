#include "vipchannel/task/VipTransAccRes.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "runtime/net/wyr_peer_addr.h"

namespace {

constexpr int32_t kEngineDone = 9000;
constexpr int kMaxRetries = 2;
constexpr uint64_t kDefaultRetryWaitS = 120;
constexpr uint64_t kMinRetryWaitS = 10;
constexpr uint64_t kMaxRetryWaitS = 3600;

const char* Text(const char* t) { return t ? t : ""; }

// An http or https URL with something after the scheme.
bool WebUrl(const char* url) {
  if (!url)
    return false;
  const size_t n = std::strlen(url);
  if (strncasecmp(url, "http://", 7) == 0)
    return n > 7;
  return strncasecmp(url, "https://", 8) == 0 && n > 8;
}

bool PeerAllowed(uint32_t ip, uint16_t tcp_port, uint16_t udp_port) {
  return wyr_peer_address_allowed(ip, tcp_port != 0 ? tcp_port : udp_port);
}

}  // namespace

constexpr uint64_t VipLowSpeedStrategy::RETRY_WAIT_TIME[3];

bool VipLowSpeedStrategy::needRetryOnSpeed(uint64_t speed, uint64_t now) {
  if (level > 2 || start == 0 || now < start + RETRY_WAIT_TIME[level])
    return false;
  if (speed != 0) {
    zeroSince = 0;
    return false;
  }
  if (zeroSince == 0)
    zeroSince = now;
  if (now - zeroSince < kZeroSpeedS)
    return false;
  ++level;
  start = 0;
  zeroSince = 0;
  return true;
}

VipTransAccRes::VipTransAccRes(const VipTransTask* task, const TAG_VELMORAZ_INFO* torrent, VipTransStat* stat,
                               VipTransClock* clock, VipTransEngine* engine)
    : VipTransBase(task, torrent, stat, clock), m_engine(engine) {}

uint32_t VipTransAccRes::getResultCode(const VipAccResResult* result) {
  if (!result)
    return 0;
  if (result->result != 0 || result->task_count == 0 || !result->tasks)
    return result->result;
  return result->tasks[0].result;
}

uint64_t VipTransAccRes::retryWaitSeconds(uint32_t report_time) {
  if (report_time == 0)
    return kDefaultRetryWaitS;
  return std::clamp<uint64_t>(report_time, kMinRetryWaitS, kMaxRetryWaitS);
}

std::string VipTransAccRes::buildVipAuthString(const VipAccResTaskInfo& info, const std::string& terminal,
                                               const std::string& version) {
  const VipAccResPelsoGather& p = info.pelso;
  std::string s = "gcid=";
  s += Text(info.gcid);
  s += "&public_key=";
  s += Text(p.public_key);
  s += "&access_key=";
  s += Text(p.access_key);
  s += "&valid_time=" + std::to_string(p.valid_time);
  s += "&max_speed=" + std::to_string(p.max_speed);
  s += "&cookie=";
  s += Text(p.cookie);
  s += "&access_checkout=";
  s += Text(p.checkout);
  s += "&tm=" + terminal + "&ver=" + version;
  return s;
}

void VipTransAccRes::resetTrans() {
  VipTransBase::resetTrans();
  m_statInfo = VipChannelStatInfo{};
  m_accResult = nullptr;
  m_addedCount = 0;
}

void VipTransAccRes::closeTrans() {
  if (m_handle != 0)
    VipAccRes_CloseTrans(m_handle);
  m_handle = 0;
  m_accResult = nullptr;
}

int VipTransAccRes::sendRequest(int sub_index, const char* gcid, const char* cid) {
  const VipTransSubTask* sub = subTask(sub_index);
  if (!sub)
    return finish(3, kVipTransNotStarted);
  const bool trial = !m_trialKey.empty();
  if (m_task->task_type == kVipTaskTorrent) {
    const TAG_VELMORAZ_FILE_INFO* tf = torrentFile(sub_index);
    if (!tf)
      return finish(3, kVipTransNotStarted);
    m_infoHash = infoHashText();
    VipAccResBtInfo bt{};
    bt.infohash = m_infoHash.c_str();
    bt.bt_title = m_torrent->folderName;
    VipAccResBtFileInfo file{};
    file.gcid = gcid;
    file.cid = cid;
    file.filesize = static_cast<uint64_t>(tf->size < 0 ? 0 : tf->size);
    file.file_index = static_cast<uint32_t>(tf->index);
    file.filename = tf->name;
    file.download_id = nullptr;
    return afterSend(trial ? VipAccRes_ReqByBt_Trial(m_trialKey.c_str(), &bt, &file, 1, &m_handle)
                           : VipAccRes_ReqByBt_Mem(&bt, &file, 1, &m_handle));
  }
  VipComUrlFileInfo file{};
  fillUrlFile(*sub, gcid, cid, &file);
  return afterSend(trial ? VipAccRes_ReqByUrl_Trial(m_trialKey.c_str(), &file, 1, &m_handle)
                         : VipAccRes_ReqByUrl_Mem(&file, 1, &m_handle));
}

int VipTransAccRes::checkResponse(int sub_index, const char*, const char*) {
  VipChannelStatInfo stat{};
  VipAccResResult* result = nullptr;
  int r = checkVipErrCode(VipAccRes_GetResult(m_handle, &stat, &result));
  if (r != kVipTransOk)
    return r;
  m_statInfo = stat;
  m_accResult = result;
  if ((r = checkChannelInfo(stat)) != kVipTransOk)
    return r;
  const VipTransSubTask* sub = subTask(sub_index);
  if (!result || !sub)
    return finish(3, kVipTransServiceRefused);
  const uint32_t count = result->tasks ? result->task_count : 0;
  if (result->result == 0) {
    // A new answer replaces the sources of the one before (a slow-download re-request).
    if (m_addedAny)
      discardResource(sub_index);
    const std::string access = count ? buildVipAuthString(result->tasks[0], m_task->terminal, m_task->version) : "";
    bool refused = false;
    for (uint32_t i = 0; i < count; ++i) {
      const VipAccResTaskInfo& info = result->tasks[i];
      if (info.result != 0) {
        refused = true;
        break;
      }
      if (m_trialKey.empty())
        addTomraiRes(*sub, info);
      addPelsoRes(*sub, info, access);
      addDcdnPeerRes(*sub, info);
    }
    if (!refused)
      return finish(2, kVipTransOk);
  }
  const bool retryable = needRetryOnCode(result->result) || (count > 0 && needRetryOnCode(result->tasks[0].result));
  if (retryable && m_retryCount <= kMaxRetries) {
    statOnResult();
    ++m_retryCount;
    m_nextReqTime = now() + retryWaitSeconds(count > 0 ? result->tasks[0].dcdn_peer.report_time : 0);
    finish(0, kVipTransOk);
    return kVipTransPending;
  }
  m_nextReqTime = 0;
  return finish(3, kVipTransServiceRefused);
}

void VipTransAccRes::addTomraiRes(const VipTransSubTask& sub, const VipAccResTaskInfo& info) {
  const VipAccResTomraiGather& g = info.tomrai;
  if (!g.urls)
    return;
  const std::string cookie = Text(g.cookie);
  size_t taken = 0;
  for (uint32_t i = 0; i < g.url_count && taken < kVipMaxSourcesPerGroup; ++i) {
    const char* url = g.urls[i].url;
    if (!WebUrl(url))
      continue;
    ++taken;
    if (m_engine->AddServerResource(sub.engine_task_id, sub.file_index, url, "", cookie, kVipClassServer, 0) ==
        kEngineDone) {
      ++m_addedCount;
      m_addedAny = true;
    }
  }
}

void VipTransAccRes::addPelsoRes(const VipTransSubTask& sub, const VipAccResTaskInfo& info,
                                 const std::string& access) {
  const VipAccResPelsoGather& g = info.pelso;
  if (!g.peers)
    return;
  size_t taken = 0;
  for (uint32_t i = 0; i < g.peer_count && taken < kVipMaxSourcesPerGroup; ++i) {
    const VipAccResPelsoPeer& p = g.peers[i];
    if (!PeerAllowed(p.ip_num, p.tcp_port, p.udp_port))
      continue;
    ++taken;
    if (m_engine->AddPeerResource(sub.engine_task_id, sub.file_index, Text(p.peer_id), m_task->user_id,
                                  m_task->jump_key, access, p.ip_num, p.tcp_port, p.udp_port,
                                  static_cast<uint8_t>(p.res_level), static_cast<uint8_t>(p.res_priority),
                                  p.peer_ability, kVipClassPeer) == kEngineDone) {
      ++m_addedCount;
      m_addedAny = true;
    }
  }
}

void VipTransAccRes::addDcdnPeerRes(const VipTransSubTask& sub, const VipAccResTaskInfo& info) {
  const VipAccResDcdnPeerGather& g = info.dcdn_peer;
  if (g.peer_count == 0 || !g.peers)
    return;
  std::vector<VipDcdnPeerCopy> batch;
  for (uint32_t i = 0; i < g.peer_count && batch.size() < kVipMaxSourcesPerGroup; ++i) {
    const VipAccResDcdnPeer& p = g.peers[i];
    if (!PeerAllowed(p.internal_ip, p.tcp_port, p.udp_port))
      continue;
    VipDcdnPeerCopy c;
    c.peer_id = Text(p.peer_id);
    c.record.ip = p.internal_ip;
    c.record.tcpPort = p.tcp_port;
    c.record.udpPort = p.udp_port;
    c.record.value1 = static_cast<uint8_t>(p.res_level);
    c.record.value2 = static_cast<uint8_t>(p.res_priority);
    c.record.capability = p.capability_flag;
    std::memcpy(c.record.extra, &p.file_pos, 8);
    std::memcpy(c.record.extra + 8, &p.length, 8);
    batch.push_back(std::move(c));
  }
  if (batch.empty())
    return;
  std::vector<_TaskParamDcdnPeerRes> records;
  records.reserve(batch.size());
  for (VipDcdnPeerCopy& c : batch) {
    c.record.peerId = c.peer_id.c_str();
    c.record.text = "";
    records.push_back(c.record);
  }
  if (m_engine->AddBatchDcdnPeerRes(sub.engine_task_id, sub.file_index, g.new_task_id, records.data(),
                                    static_cast<uint32_t>(records.size())) != kEngineDone)
    return;
  m_addedCount += static_cast<int>(records.size());
  m_addedAny = true;
  // The latest batch only (a restarted trial adds it again).
  m_dcdnTaskId = g.new_task_id;
  m_dcdnPeers = std::move(batch);
  for (VipDcdnPeerCopy& c : m_dcdnPeers) {
    c.record.peerId = c.peer_id.c_str();
    c.record.text = "";
  }
}

void VipTransAccRes::discardResource(int sub_index) {
  const VipTransSubTask* sub = subTask(sub_index);
  if (!sub || sub->engine_task_id == 0 || !m_addedAny)
    return;
  m_engine->RemoveAddedResource(sub->engine_task_id, sub->file_index, kVipClassPeer);
  m_engine->RemoveAddedResource(sub->engine_task_id, sub->file_index, kVipClassServer);
  m_engine->StopDcdn(sub->engine_task_id, sub->file_index);
  m_addedCount = 0;
  m_addedAny = false;
}

int VipTransAccRes::checkLowSpeedRetry(uint64_t speed) {
  if (!m_strategy)
    m_strategy = std::make_unique<VipLowSpeedStrategy>();
  if (m_strategy->start == 0)
    m_strategy->start = now();
  if (!m_strategy->needRetryOnSpeed(speed, now()))
    return kVipTransOk;
  m_state = 0;
  m_result = kVipTransOk;
  m_lowSpeed = 1;
  return kVipTransPending;
}

void VipTransAccRes::statOnReq() {
  if (m_lowSpeed) {
    m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_DCDN_LOW_SPEED_QUERY_TIMES,
                               static_cast<uint64_t>(m_strategy ? m_strategy->level : 0));
    return;
  }
  if (const VipTransSubTask* sub = subTask(m_subIndex); sub && sub->engine_task_id != 0)
    m_engine->SetTaskPqState(sub->engine_task_id, sub->file_index, m_trialKey.empty() ? 1 : 2);
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_DCDN_QUERY_TIMES, static_cast<uint64_t>(m_retryCount) + 1);
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_DCDN_HAS_QUERY, 1);
  m_stat->m_accResReqMs = VipTransStat::NowMs();
}

void VipTransAccRes::statOnResult() {
  if (m_lowSpeed)
    return;
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_DCDN_QUERY_RESULT,
                             getStatResultCode(m_statInfo.error_code, getResultCode(m_accResult)));
  const uint64_t now_ms = VipTransStat::NowMs();
  m_stat->addSubTaskStatInfo(VipTransStat::VIP_STAT_DCDN_QUERY_COST,
                             now_ms > m_stat->m_accResReqMs ? now_ms - m_stat->m_accResReqMs : 0);
}
