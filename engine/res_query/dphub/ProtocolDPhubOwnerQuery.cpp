#include "engine/res_query/dphub/ProtocolDPhubOwnerQuery.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"
#include "stat/DnsStatInfo.h"

int32_t ParseDPhubOwnerQueryBody(const uint8_t* data, uint64_t length, DPhubOwnerQueryResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  // A string whose length passes the body fails the parse.
  if (!r.PopValue(out.regionId) || !r.PopValue(out.ownerId) || !r.PopString(out.ownerHost) ||
      !r.PopValue(out.ownerPort) || !r.PopValue(out.timeStamp) || !r.PopValue(out.queryInterval) ||
      !r.PopValue(out.carried) || !r.PopString(out.carriedText))
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

ProtocolDPhubOwnerQuery::ProtocolDPhubOwnerQuery(IQueryHubEvent* listener)
    : DPhubCommand(PROTOCOL_DPHUB_OWNER_QUERY, listener, kVersion, kReplyCommand) {}

int32_t ProtocolDPhubOwnerQuery::QueryOwnerNode(uint32_t lastQueryStamp) {
  DPhubOwnerQueryParam param;
  param.lastQueryStamp = lastQueryStamp;
  return Run(param);
}

int32_t ProtocolDPhubOwnerQuery::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  const auto& p = *static_cast<DPhubOwnerQueryParam*>(base);
  return dphub_cmd_build(*this, m_plainPack, kVersion, kCommand, 4,
                         [&](PackageHelper& w) { w.PushValue(p.lastQueryStamp); });
}

IHubClient* ProtocolDPhubOwnerQuery::GetHubClient() {
  std::string host = kDphubOwnerQueryHost;
  int32_t port = kHubDefaultPort;
  if (Setting* setting = Setting::GetInstance()) {
    setting->GetString("server", "dphub_owner_query_host", host, kDphubOwnerQueryHost);
    setting->GetInt32("server", "dphub_owner_query_port", port, kHubDefaultPort);
  }
  m_host = host;
  m_portSetting = port;
  if (DnsNewParser* dns = DnsNewParser::GetInstance())
    dns->TrackHostForStat(host.c_str());
  DnsStat().TrackHostForStat(host);
  return DPhubCommand::GetHubClient();
}
