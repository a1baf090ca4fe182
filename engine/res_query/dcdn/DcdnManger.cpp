#include "engine/res_query/dcdn/DcdnManger.h"

#include "engine/res_query/dcdn/ProtocolDcdnPeerQuery.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "stat/TaskStatModule.h"

DcdnManger::DcdnManger(DcdnEvent* listener, uint32_t report_id) : m_listener(listener), m_reportId(report_id) {}

DcdnManger::~DcdnManger() = default;

void DcdnManger::StarQueryDcdn(const DcdnPeerQueryParam& param) {
  m_param.cid = param.cid;
  m_param.gcid = param.gcid;
  m_param.fileSize = param.fileSize;
  m_param.typeCode = param.typeCode;
  m_param.account1 = param.account1;
  m_param.account2 = param.account2;
  m_param.account3 = param.account3;
  m_param.url = param.url;
  m_param.fileName = param.fileName;
  DoQueryDcdnHub();
}

bool DcdnManger::SetQueryRange(uint64_t start, uint64_t length) {
  if (length == 0)
    return false;
  m_param.rangeStart = start;
  m_param.rangeLength = length;
  return true;
}

void DcdnManger::DoQueryDcdnHub() {
  if (!m_query)
    m_query = std::make_unique<ProtocolDcdnPeerQuery>(this, m_reportId);
  const bool range = m_param.rangeLength != 0;
  const HubCmdServer server = ProtocolDcdnPeerQuery::Server(range);
  std::string host = server.builtInHost;
  if (Setting* setting = Setting::GetInstance())
    setting->GetString("server", server.hostKey, host, server.builtInHost);
  const int32_t id = static_cast<int32_t>(m_reportId);
  zvdownloadlib::TaskStatModule& stat = zvdownloadlib::TaskStat();
  stat.AddTaskStatInfo(id, "QueryDcdnHost", host);
  stat.AddTaskStatInfo(id, "DcdnHasQuery", std::string("1"));
  stat.AddTaskStatInfo(id, "DcdnQueryTime", stat.GetTaskEnduranceTime(id), 0);
  m_queryStartMs = wyr_monotonic_ms();
  // A query that does not start ends like a failed one: no answer is coming.
  const int32_t rc = m_query->PeerQuery(m_param);
  if (rc != 0 && rc != HUB_ERR_QUEUED)
    QueryDcdnResourceCallBack(rc, {}, 0);
}

void DcdnManger::QueryDcdnResourceCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers,
                                           uint64_t dcdnId) {
  m_query.reset();
  const int32_t id = static_cast<int32_t>(m_reportId);
  zvdownloadlib::TaskStatModule& stat = zvdownloadlib::TaskStat();
  stat.AddTaskStatInfo(id, "DcdnQueryCost", std::to_string(wyr_monotonic_ms() - m_queryStartMs));
  stat.AddTaskStatInfo(id, "DcdnQueryResult", std::to_string(static_cast<int64_t>(result) + 1));
  if (result != 0 || m_listener == nullptr)
    return;
  m_listener->QueryDcdnCallBack(0, peers, m_param.gcid, m_param.fileSize, dcdnId);
}

void DcdnManger::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* reply) {
  if (command == nullptr || command->GetProtocolType() != PROTOCOL_QUERY_DCDN_PEER)
    return;
  auto* answer = dynamic_cast<DcdnPeerQueryResponse*>(reply);
  if (answer == nullptr) {
    QueryDcdnResourceCallBack(HUB_ERR_NO_MEMORY, {}, 0);
    return;
  }
  // Copied: the callback deletes the command and its reply.
  const std::vector<P2PResourceInfo> peers = answer->peers;
  const uint64_t dcdnId = answer->dcdnId;
  QueryDcdnResourceCallBack(0, peers, dcdnId);
}

void DcdnManger::OnQueryFailed(IHubProtocol* command, int32_t code) {
  if (command == nullptr || command->GetProtocolType() != PROTOCOL_QUERY_DCDN_PEER)
    return;
  QueryDcdnResourceCallBack(code, {}, 0);
}
