#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <strings.h>

#include <new>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_aes_keys.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "engine/res_query/query_cmds/hub_json_text.h"
#include "engine/res_query/transport/HubClientHttpHijackAes.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_time.h"
#include "stat/TaskStatModule.h"
#include "stat/zv_stat_appid.h"

namespace {

ProtocolQueryCdn::ClockFn g_clock = nullptr;

uint64_t Now() { return g_clock != nullptr ? g_clock() : wyr_monotonic_ms(); }

bool IsPeer(const std::string& protocol) { return strcasecmp(protocol.c_str(), "p2p") == 0; }
bool IsHttps(const std::string& protocol) { return strcasecmp(protocol.c_str(), "https") == 0; }

// A JSON integer of 32 bits: a fraction, even one of integral value, is none.
bool ReadInt32(const Json::Value& v, int32_t& out) {
  if ((v.type() != Json::intValue && v.type() != Json::uintValue) || !v.isInt())
    return false;
  out = v.asInt();
  return true;
}

bool ReadText(const Json::Value& v, std::string& out) {
  if (!v.isString())
    return false;
  out = v.asString();
  return true;
}

}  // namespace

std::string BuildQueryCdnRequest(const QueryCdnParam& param, const std::string& device_id,
                                 const std::string& channel) {
  Json::Value root(Json::objectValue);
  Json::Value& header = root["header"];
  header["X-ZV-RETRY-TIMES"] = 0;
  header["X-ZV-DEVICE-ID"] = device_id;
  header["X-ZV-CLIENT-VERSION"] = IHubProtocol::kEngineVersion;
  header["X-ZV-Channel"] = channel;
  Json::Value& body = root["body"];
  body["gcid"] = param.gcid;
  body["peer_capability"] = param.peerCapability;
  if (!param.sessionId.empty())
    body["sessionid"] = param.sessionId;
  if (!param.origin.empty())
    body["origin"] = param.origin;
  return hub_json_styled_text(root);
}

bool CdnEntryNeedsLookup(const CdnInfo& entry) {
  in_addr addr{};
  return IsPeer(entry.protocol) && inet_pton(AF_INET, entry.ip.c_str(), &addr) != 1;
}

int32_t ParseQueryCdnReply(const uint8_t* data, uint64_t length, std::vector<CdnInfo>& entries) {
  entries.clear();
  Json::Value reply;
  if (!hub_json_reply_object(data, length, reply))
    return HUB_ERR_NO_PACKET;
  const Json::Value& list = reply["cdnList"];
  if (!list.isArray())
    return HUB_ERR_NO_PACKET;
  std::vector<CdnInfo> out;
  size_t names = 0;
  for (const Json::Value& element : list) {
    if (!element.isObject())
      return HUB_ERR_NO_PACKET;
    CdnInfo info;
    if (!ReadText(element["ip"], info.ip) || !ReadText(element["protocol"], info.protocol) ||
        !ReadText(element["peerid"], info.peerId) || !ReadInt32(element["peercapability"], info.peerCapability) ||
        !ReadInt32(element["tcpport"], info.tcpPort) || !ReadInt32(element["udpport"], info.udpPort) ||
        !ReadInt32(element["weight"], info.weight))
      return HUB_ERR_NO_PACKET;
    if (IsHttps(info.protocol))
      ReadText(element["url"], info.url);
    if (IsPeer(info.protocol)) {
      // The task keeps the ports in 16 bits: one out of range would reach another.
      if (info.tcpPort < 1 || info.tcpPort > 65535 || info.udpPort < 0 || info.udpPort > 65535)
        continue;
      if (CdnEntryNeedsLookup(info) && ++names > kQueryCdnMaxNameLookups)
        continue;
    }
    out.push_back(std::move(info));
  }
  if (out.empty())
    return HUB_ERR_NO_PACKET;
  entries.swap(out);
  return 0;
}

void ProtocolQueryCdn::SetClock(ClockFn clock) { g_clock = clock; }

ProtocolQueryCdn::ProtocolQueryCdn(IQueryHubEvent* listener)
    : IHubProtocol(PROTOCOL_QUERY_CDN, 0, 0), m_reply(new (std::nothrow) QueryCdnResponse()) {
  m_listener = listener;
}

ProtocolQueryCdn::~ProtocolQueryCdn() {
  CancelLookups();
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

int32_t ProtocolQueryCdn::QueryCdn(const std::string& gcid, int32_t peerCapability, const std::string& sessionId,
                                   const std::string& origin) {
  // The last reply is not finished while its names are looked up.
  if (m_lookupsLeft > 0)
    return HUB_ERR_QUEUED;
  QueryCdnParam param;
  param.gcid = gcid;
  param.peerCapability = peerCapability;
  param.sessionId = sessionId;
  param.origin = origin;
  // A listener may still hold the record of the last success: the next answer gets
  // a new one.
  hub_cmd_renew_reply(m_reply, m_successPosted);
  return Query(&param);
}

const uint8_t* ProtocolQueryCdn::GetPlainPack(uint64_t* out_length) {
  return hub_cmd_plain_pack(m_plainPack, out_length);
}

int32_t ProtocolQueryCdn::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  m_plainPack.clear();
  const GlobalInfo& info = get_global_info();
  try {
    const std::string channel = std::to_string(zv_stat_get_appid(info.GetAppKey().c_str()) & 0xFFFFu);
    const std::string text = BuildQueryCdnRequest(*static_cast<QueryCdnParam*>(base), info.GetGuid(), channel);
    m_plainPack.assign(text.begin(), text.end());
  } catch (const std::bad_alloc&) {
    m_plainPack.clear();
    return -1;
  }
  return 0;
}

IHubClient* ProtocolQueryCdn::GetHubClient() {
  return HubClientsManager::GetFromSettings(HUB_TYPE_HTTP_HIJACK_AES, "query_cdn_aes_host", "query_cdn_aes_port",
                                            kQueryCdnHost, kDefaultPort, GetSerialNumber());
}

int32_t ProtocolQueryCdn::InitSetClient(IHubClient* client) {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  uint8_t key[16];
  if (!hub_cmd_read_aes_key(kQueryCdnAesKeyName, kQueryCdnAesKeyHex, key))
    return HUB_ERR_AES_ENCRYPT;
  auto* aes = static_cast<HubClientHttpHijackAes*>(client);
  aes->SetAesKey(key);
  aes->SetPath(kPath);
  // The retry count stays at the transport's default.
  return aes->SetParam(HUB_PARAM_TIMEOUT, kTimeoutSeconds);
}

void ProtocolQueryCdn::OnPlainPackage(const uint8_t* data, uint64_t length) {
  if (data == nullptr || length == 0 || m_reply == nullptr) {
    PostQueryFailed(-1);
    return;
  }
  PlainPackCommonField field;
  const int32_t rc = m_client != nullptr ? m_client->ParsePlainPackCommonField(&data, &length, 0, &field, 9) : 0;
  if (rc == HUB_ERR_CONTROL_CODE) {
    PostQueryFailed(static_cast<int32_t>(field.control_code));
    return;
  }
  if (rc != 0) {
    PostQueryFailed(rc);
    return;
  }
  const int32_t parsed = ParseQueryCdnReply(data, length, m_reply->cdnList);
  if (parsed != 0) {
    PostQueryFailed(parsed);
    return;
  }
  m_lookupStartMs = Now();
  if (!StartLookups())
    Finish();
}

void ProtocolQueryCdn::OnQueryFailed(int32_t code) { PostQueryFailed(code); }

bool ProtocolQueryCdn::StartLookups() {
  m_lookups.clear();
  m_lookupsLeft = 0;
  DnsNewParser* dns = DnsNewParser::GetInstance();
  const std::vector<CdnInfo>& list = m_reply->cdnList;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!CdnEntryNeedsLookup(list[i]))
      continue;
    auto lookup = std::make_unique<NameLookup>();
    lookup->owner = this;
    lookup->entry = i;
    // Urgent: every name gets a lookup worker of its own at once instead of waiting
    // behind the names before it.
    if (dns != nullptr && dns->Parse(list[i].ip.c_str(), &ProtocolQueryCdn::OnLookupDone, lookup.get(), true,
                                     &lookup->id) == 0) {
      lookup->pending = true;
      ++m_lookupsLeft;
    }
    m_lookups.push_back(std::move(lookup));
  }
  return m_lookupsLeft > 0;
}

void ProtocolQueryCdn::OnLookupDone(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data) {
  auto* lookup = static_cast<NameLookup*>(user);
  ProtocolQueryCdn* self = lookup->owner;
  if (!lookup->pending)
    return;
  lookup->pending = false;
  if (result == 0 && data != nullptr) {
    for (int32_t i = 0; i < data->_count && i < static_cast<int32_t>(DNS_MAX_ADDRESSES); ++i) {
      if (data->_addrs[i].family == WYR_AF_INET) {
        self->m_reply->cdnList[lookup->entry].ip = IpAddrToString(data->_addrs[i]);
        lookup->resolved = true;
        break;
      }
    }
  }
  if (--self->m_lookupsLeft == 0)
    self->Finish();
}

void ProtocolQueryCdn::CancelLookups() {
  DnsNewParser* dns = DnsNewParser::GetInstance();
  for (const auto& lookup : m_lookups) {
    if (lookup->pending && dns != nullptr)
      dns->Cancel(lookup->id);
    lookup->pending = false;
  }
  m_lookups.clear();
  m_lookupsLeft = 0;
}

void ProtocolQueryCdn::Finish() {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(GetReportID()), kStatDnsTime,
                                            Now() - m_lookupStartMs, 0);
  std::vector<CdnInfo>& list = m_reply->cdnList;
  // Entries that named a host keep it only when it resolved to an IPv4 address.
  std::vector<bool> drop(list.size(), false);
  for (const auto& lookup : m_lookups)
    if (!lookup->resolved)
      drop[lookup->entry] = true;
  m_lookups.clear();
  std::vector<CdnInfo> kept;
  for (size_t i = 0; i < list.size(); ++i)
    if (!drop[i])
      kept.push_back(std::move(list[i]));
  list.swap(kept);
  if (list.empty()) {
    PostQueryFailed(HUB_ERR_NO_PACKET);
    return;
  }
  PostQuerySuccess(m_reply);
}
