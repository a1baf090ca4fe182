#include "vipchannel/channel/protocol/AccResTransactionClient.h"

#include <cstring>

#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/protocol/JsonAssistant.h"
#include "vipchannel/channel/protocol/VipRequestHead.h"

namespace {

// Request keys.
const Json::StaticString kPeerId("peer_id");
const Json::StaticString kInfohash("infohash");
const Json::StaticString kBtTitle("bt_title");
const Json::StaticString kDownloadSpeed("download_speed");
const Json::StaticString kVipSpeed("vip_speed");
const Json::StaticString kDownloadTasksum("download_tasksum");
const Json::StaticString kTaskInfos("task_infos");
const Json::StaticString kUrl("url");
const Json::StaticString kFilename("filename");
const Json::StaticString kGcid("gcid");
const Json::StaticString kCid("cid");
const Json::StaticString kFilesize("filesize");
const Json::StaticString kFileIndex("file_index");
const Json::StaticString kDownloadId("download_id");
const Json::StaticString kReferUrl("refer_url");
const Json::StaticString kCookies("cookies");
const Json::StaticString kNotSecQueryTimes("not_sec_query_times");
const Json::StaticString kMissBlockNum("miss_block_num");
const Json::StaticString kFilePos("file_pos");
const Json::StaticString kLength("length");
// Answer keys.
const Json::StaticString kResult("result");
const Json::StaticString kMessage("message");
const Json::StaticString kSimpleMsg("simple_msg");
const Json::StaticString kFluxCapacity("flux_capacity");
const Json::StaticString kFluxRemain("flux_remain");
const Json::StaticString kFluxNeed("flux_need");
const Json::StaticString kSpeedDuration("speed_duration");
const Json::StaticString kIsSuperPrivilege("is_super_privilege");
const Json::StaticString kClientSequence("client_sequence");
const Json::StaticString kRequeryThreshold("requery_threshold");
const Json::StaticString kRequeryAveragetime("requery_averagetime");
const Json::StaticString kNotSecRequeryInterval("not_sec_requery_interval");
const Json::StaticString kIsFinished("is_finished");
const Json::StaticString kTomrai("tomrai");
const Json::StaticString kPelso("pelso");
const Json::StaticString kDcdnPeer("dcdn_peer");
const Json::StaticString kDcdnHttp("dcdn_http");
const Json::StaticString kPriority("priority");
const Json::StaticString kCookie("cookie");
const Json::StaticString kUrlList("url_list");
const Json::StaticString kResPriority("res_priority");
const Json::StaticString kDownloadInfo("download_info");
const Json::StaticString kPublicKey("public_key");
const Json::StaticString kAccessKey("access_key");
const Json::StaticString kValidTime("valid_time");
const Json::StaticString kMaxSpeed("max_speed");
const Json::StaticString kCheckout("checkout");
const Json::StaticString kPeerList("peer_list");
const Json::StaticString kIpNum("ip_num");
const Json::StaticString kTcpPort("tcp_port");
const Json::StaticString kUdpPort("udp_port");
const Json::StaticString kResLevel("res_level");
const Json::StaticString kPeerAbility("peer_ability");
const Json::StaticString kCdnType("cdn_type");
const Json::StaticString kReportTime("report_time");
const Json::StaticString kNewTaskId("new_task_id");
const Json::StaticString kInternalIp("internal_ip");
const Json::StaticString kCapabilityFlag("capability_flag");

const char* text(const char* s) { return s != nullptr ? s : ""; }

Json::Value u64(uint64_t v) { return Json::Value(static_cast<Json::UInt64>(v)); }
Json::Value u32(uint32_t v) { return Json::Value(static_cast<Json::UInt>(v)); }

VipServiceUrl accelerate_target() {
  VipServiceUrl url;
  if (!vip_parse_service_url(vip_channel_settings().accelerate_url, &url))
    url.host.clear();
  return url;
}

void GenRequeryInfoJson(const VipRequeryInfo& requery, bool requery_form, Json::Value* task) {
  if (!requery_form) {
    (*task)[kNotSecQueryTimes] = u32(requery.not_sec_query_times);
    return;
  }
  (*task)[kDownloadSpeed] = u64(requery.download_speed);
  (*task)[kVipSpeed] = u64(requery.vip_speed);
  Json::Value blocks;  // null without missing blocks
  for (uint32_t i = 0; requery.miss_blocks != nullptr && i < requery.miss_block_count; ++i) {
    Json::Value b(Json::objectValue);
    b[kFilePos] = u64(requery.miss_blocks[i].file_pos);
    b[kLength] = u64(requery.miss_blocks[i].length);
    blocks.append(b);
  }
  (*task)[kMissBlockNum] = blocks;
}

Json::Value GenBtFileTaskJson(const VipAccResBtInfo& bt, const VipAccResBtFileInfo& file, bool requery) {
  Json::Value task(Json::objectValue);
  task[kUrl] = std::string("bt://") + text(bt.infohash) + "/" + std::to_string(file.file_index);
  task[kFilename] = text(file.filename);
  task[kGcid] = text(file.gcid);
  task[kCid] = text(file.cid);
  task[kFilesize] = u64(file.filesize);
  task[kFileIndex] = u32(file.file_index);
  task[kDownloadId] = text(file.download_id);
  GenRequeryInfoJson(file.requery, requery, &task);
  return task;
}

Json::Value GenUrlTaskJson(const VipComUrlFileInfo& file, bool requery) {
  Json::Value task(Json::objectValue);
  task[kUrl] = VipUrlWithoutUserinfo(file.url);
  task[kFilename] = text(file.filename);
  task[kGcid] = text(file.gcid);
  task[kCid] = text(file.cid);
  task[kFilesize] = u64(file.filesize);
  task[kReferUrl] = VipUrlWithoutUserinfo(file.refer_url);
  task[kCookies] = text(file.cookies);
  task[kDownloadId] = text(file.download_id);
  GenRequeryInfoJson(file.requery, requery, &task);
  return task;
}

// The four members every group starts with.
template <typename Gather>
void group_head(const JsonAssistant& a, Gather* out) {
  out->result = a.GetUint32(kResult, 7011);
  out->message = a.GetString(kMessage, VipEmptyText());
  out->simple_msg = a.GetString(kSimpleMsg, VipEmptyText());
  out->priority = a.GetUint32(kPriority, 0);
}

// What both DCDN groups carry after the head.
template <typename Gather>
void dcdn_head(const JsonAssistant& a, Gather* out) {
  out->report_time = a.GetUint32(kReportTime, 0);
  out->new_task_id_text = a.GetString(kNewTaskId, VipEmptyText());
  out->new_task_id = VipLeadingUint64(out->new_task_id_text);
}

// Reads the group's list under key into store, one entry per element by read(element), and
// points the gather's count and items at it (items nullptr when the list is empty or missing).
template <typename T, typename Read>
void read_list(const JsonAssistant& a, const Json::StaticString& key, std::vector<T>& store, uint32_t* count, T** items,
               Read read) {
  bool found = false;
  const Json::Value& list = a.GetArray(key, found);
  store.clear();
  store.reserve(list.size());
  for (const Json::Value& item : list) {
    JsonAssistant e(&item);
    store.push_back(read(e));
  }
  *count = static_cast<uint32_t>(store.size());
  *items = store.empty() ? nullptr : store.data();
}

void zero_group_texts(VipAccResTaskInfo* t) {
  t->message = t->simple_msg = t->download_id = t->gcid = VipEmptyText();
  t->tomrai.message = t->tomrai.simple_msg = t->tomrai.cookie = VipEmptyText();
  t->pelso.message = t->pelso.simple_msg = VipEmptyText();
  t->pelso.public_key = t->pelso.access_key = t->pelso.checkout = t->pelso.cookie = VipEmptyText();
  t->dcdn_peer.message = t->dcdn_peer.simple_msg = t->dcdn_peer.new_task_id_text = VipEmptyText();
  t->dcdn_http.message = t->dcdn_http.simple_msg = t->dcdn_http.new_task_id_text = VipEmptyText();
}

}  // namespace

uint64_t VipLeadingUint64(const char* s) {
  if (s == nullptr)
    return 0;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const uint64_t digit = static_cast<uint64_t>(*s - '0');
    if (v > (UINT64_MAX - digit) / 10)
      return 0;  // beyond 64 bits: no usable id
    v = v * 10 + digit;
  }
  return v;
}

AccResTransactionClient::AccResTransactionClient(const VipAccResBtInfo& bt, const VipAccResBtFileInfo* files,
                                                 uint64_t count, bool requery, const char* trial_key)
    : m_call(accelerate_target(), true, this), m_r(VipRequestRandom()) {
  std::memset(&m_result.stat, 0, sizeof m_result.stat);
  std::memset(&m_result.result, 0, sizeof m_result.result);
  m_result.result.result = 7011;
  m_result.result.message = m_result.result.simple_msg = VipEmptyText();
  GenerateReqPackage(requery ? kRequeryPath : kSpeedupPath, GenBtQueryJson(bt, files, count, requery), trial_key);
}

AccResTransactionClient::AccResTransactionClient(const VipComUrlFileInfo* files, uint64_t count,
                                                 const VipComUrlRequeryInfo* totals, const char* trial_key)
    : m_call(accelerate_target(), true, this), m_r(VipRequestRandom()) {
  std::memset(&m_result.stat, 0, sizeof m_result.stat);
  std::memset(&m_result.result, 0, sizeof m_result.result);
  m_result.result.result = 7011;
  m_result.result.message = m_result.result.simple_msg = VipEmptyText();
  GenerateReqPackage(totals != nullptr ? kRequeryPath : kSpeedupPath, GenUrlQueryJson(files, count, totals),
                     trial_key);
}

std::string AccResTransactionClient::GenBtQueryJson(const VipAccResBtInfo& bt, const VipAccResBtFileInfo* files,
                                                    uint64_t count, bool requery) {
  Json::Value body(Json::objectValue);
  body[kPeerId] = GetClientInfo().peer_id;
  body[kInfohash] = text(bt.infohash);
  body[kBtTitle] = text(bt.bt_title);
  if (requery) {
    body[kDownloadSpeed] = u64(bt.download_speed);
    body[kVipSpeed] = u64(bt.vip_speed);
    body[kDownloadTasksum] = u32(bt.download_tasksum);
  }
  Json::Value tasks;  // null for no files
  for (uint64_t i = 0; files != nullptr && i < count; ++i)
    tasks.append(GenBtFileTaskJson(bt, files[i], requery));
  body[kTaskInfos] = tasks;
  return VipJsonWrite(body);
}

std::string AccResTransactionClient::GenUrlQueryJson(const VipComUrlFileInfo* files, uint64_t count,
                                                     const VipComUrlRequeryInfo* totals) {
  Json::Value body(Json::objectValue);
  body[kPeerId] = GetClientInfo().peer_id;
  Json::Value tasks;
  for (uint64_t i = 0; files != nullptr && i < count; ++i)
    tasks.append(GenUrlTaskJson(files[i], totals != nullptr));
  body[kTaskInfos] = tasks;
  if (totals != nullptr) {
    body[kDownloadSpeed] = u64(totals->download_speed);
    body[kVipSpeed] = u64(totals->vip_speed);
    body[kDownloadTasksum] = u32(totals->download_tasksum);
  }
  return VipJsonWrite(body);
}

void AccResTransactionClient::GenerateReqPackage(const char* path, const std::string& body, const char* trial_key) {
  InitVipChannelAESKey(m_r, m_call.aes());
  const uint32_t length = static_cast<uint32_t>(AESAssistant::CipherLength(body.size()));
  std::string& request = m_call.request();
  const std::string host = m_call.target().HostHeader();
  if (trial_key != nullptr && trial_key[0] != '\0')
    GenAccResTrialHttpHeader(host, path, trial_key, length, m_r, request);
  else
    GenAccResMemHttpHeader(host, path, length, m_r, request);
  m_call.aes().Encrypt(body.data(), body.size(), &request);
}

void AccResTransactionClient::OnSessionFinished(uint32_t code, const std::string& body) {
  m_done = true;
  m_result.stat.error_code = code;
  FillVipChannelHttpStat(m_call.stat(), m_result.stat);
  if (code == 0)
    m_result.stat.error_code = ResloveResponseMsgJson(body, &m_result);
  if (m_listener != nullptr)
    m_listener->OnAccResResponse(this, &m_result, m_user);
}

uint32_t AccResTransactionClient::ResloveResponseMsgJson(const std::string& body, AccResTransResult* out) {
  if (!VipJsonRead(body, &m_answer))
    return 7011;
  JsonAssistant a(&m_answer);
  VipAccResResult& r = out->result;
  r.result = a.GetUint32(kResult, 7011);
  r.message = a.GetString(kMessage, VipEmptyText());
  r.simple_msg = a.GetString(kSimpleMsg, VipEmptyText());
  r.flux_capacity = a.GetUint64(kFluxCapacity, 0);
  r.flux_remain = a.GetUint64(kFluxRemain, 0);
  r.flux_need = a.GetUint64(kFluxNeed, 0);
  r.speed_duration = a.GetUint32(kSpeedDuration, 0);
  r.is_super_privilege = a.GetUint32(kIsSuperPrivilege, 0);
  (void)a.GetUint32(kClientSequence, 0);  // read, not kept
  bool found = false;
  const Json::Value& tasks = a.GetArray(kTaskInfos, found);
  out->tasks.clear();
  out->aux.clear();
  // Sized before the loop: the records point into these vectors.
  out->tasks.resize(tasks.size());
  out->aux.resize(tasks.size());
  for (Json::ArrayIndex i = 0; i < tasks.size(); ++i) {
    std::memset(&out->tasks[i], 0, sizeof out->tasks[i]);
    zero_group_texts(&out->tasks[i]);
    ResloveRspTaskInfo(tasks[i], &out->tasks[i], &out->aux[i]);
  }
  r.task_count = static_cast<uint32_t>(out->tasks.size());
  r.tasks = out->tasks.empty() ? nullptr : out->tasks.data();
  return 0;
}

void AccResTransactionClient::ResloveRspTaskInfo(const Json::Value& task, VipAccResTaskInfo* info,
                                                 AuxRespTaskInfo* aux) {
  JsonAssistant a(&task);
  info->result = a.GetUint32(kResult, 7011);
  info->message = a.GetString(kMessage, VipEmptyText());
  info->simple_msg = a.GetString(kSimpleMsg, VipEmptyText());
  info->download_id = a.GetString(kDownloadId, VipEmptyText());
  info->gcid = a.GetString(kGcid, VipEmptyText());
  info->requery_threshold = a.GetUint64(kRequeryThreshold, 0);
  info->requery_averagetime = a.GetUint64(kRequeryAveragetime, 0);
  info->not_sec_requery_interval = a.GetUint32(kNotSecRequeryInterval, 0);
  info->miss_block_num = a.GetUint32(kMissBlockNum, 0);
  info->is_finished = a.GetUint32(kIsFinished, 0);
  bool found = false;
  const Json::Value& tomrai = a.GetMap(kTomrai, found);
  if (found)
    ResloveTomrai(tomrai, &info->tomrai, aux);
  const Json::Value& pelso = a.GetMap(kPelso, found);
  if (found)
    ReslovePelsoPeer(pelso, &info->pelso, aux);
  const Json::Value& dcdn_peer = a.GetMap(kDcdnPeer, found);
  if (found)
    ResloveDcdnPeer(dcdn_peer, &info->dcdn_peer, aux);
  const Json::Value& dcdn_http = a.GetMap(kDcdnHttp, found);
  if (found)
    ResloveDcdnHttp(dcdn_http, &info->dcdn_http, aux);
}

void AccResTransactionClient::ResloveTomrai(const Json::Value& group, VipAccResTomraiGather* out,
                                            AuxRespTaskInfo* aux) {
  JsonAssistant a(&group);
  group_head(a, out);
  out->cookie = a.GetString(kCookie, VipEmptyText());
  read_list(a, kUrlList, aux->tomrai_urls, &out->url_count, &out->urls, [](const JsonAssistant& u) {
    return VipAccResUrl{u.GetString(kUrl, VipEmptyText()), u.GetUint32(kResPriority, 0)};
  });
}

void AccResTransactionClient::ReslovePelsoPeer(const Json::Value& group, VipAccResPelsoGather* out,
                                               AuxRespTaskInfo* aux) {
  JsonAssistant a(&group);
  group_head(a, out);
  bool found = false;
  const Json::Value& grant = a.GetMap(kDownloadInfo, found);
  if (!found)
    return;  // no grant: its peers are of no use
  JsonAssistant g(&grant);
  out->public_key = g.GetString(kPublicKey, VipEmptyText());
  out->access_key = g.GetString(kAccessKey, VipEmptyText());
  out->valid_time = g.GetUint64(kValidTime, 0);
  out->max_speed = g.GetUint32(kMaxSpeed, 0);
  out->checkout = g.GetString(kCheckout, VipEmptyText());
  out->cookie = g.GetString(kCookie, VipEmptyText());
  read_list(a, kPeerList, aux->pelso_peers, &out->peer_count, &out->peers, [](const JsonAssistant& p) {
    VipAccResPelsoPeer peer{};
    peer.peer_id = p.GetString(kPeerId, VipEmptyText());
    peer.ip_num = p.GetUint32(kIpNum, 0);
    peer.tcp_port = static_cast<uint16_t>(p.GetUint32(kTcpPort, 0));
    peer.udp_port = static_cast<uint16_t>(p.GetUint32(kUdpPort, 0));
    peer.res_level = p.GetUint32(kResLevel, 0);
    peer.res_priority = p.GetUint32(kResPriority, 0);
    peer.peer_ability = p.GetUint32(kPeerAbility, 0);
    peer.cdn_type = p.GetUint32(kCdnType, 0);
    return peer;
  });
}

void AccResTransactionClient::ResloveDcdnPeer(const Json::Value& group, VipAccResDcdnPeerGather* out,
                                              AuxRespTaskInfo* aux) {
  JsonAssistant a(&group);
  group_head(a, out);
  dcdn_head(a, out);
  read_list(a, kPeerList, aux->dcdn_peers, &out->peer_count, &out->peers, [](const JsonAssistant& p) {
    VipAccResDcdnPeer peer{};
    peer.peer_id = p.GetString(kPeerId, VipEmptyText());
    uint32_t ip = 0;
    ipv4_str2int(p.GetString(kInternalIp, ""), &ip);
    peer.internal_ip = ip;
    peer.tcp_port = static_cast<uint16_t>(p.GetUint32(kTcpPort, 0));
    peer.udp_port = static_cast<uint16_t>(p.GetUint32(kUdpPort, 0));
    peer.res_level = p.GetUint32(kResLevel, 0);
    peer.res_priority = p.GetUint32(kResPriority, 0);
    peer.capability_flag = p.GetUint32(kCapabilityFlag, 0);
    peer.file_pos = p.GetUint64(kFilePos, 0);
    peer.length = p.GetUint64(kLength, 0);
    return peer;
  });
}

void AccResTransactionClient::ResloveDcdnHttp(const Json::Value& group, VipAccResDcdnHttpGather* out,
                                              AuxRespTaskInfo* aux) {
  JsonAssistant a(&group);
  group_head(a, out);
  dcdn_head(a, out);
  read_list(a, kUrlList, aux->dcdn_urls, &out->url_count, &out->urls,
            [](const JsonAssistant& u) { return u.GetString(kUrl, VipEmptyText()); });
}
