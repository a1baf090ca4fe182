#include "engine/res_query/tracker/ProtocolQueryBtTracker.h"

#include <new>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"

BtTrackerCommand::BtTrackerCommand(ProtocolType type, const Uri& tracker, IQueryHubEvent* listener)
    : IHubProtocol(type, 0, 0), m_tracker(tracker) {
  m_listener = listener;
}

BtTrackerCommand::~BtTrackerCommand() {
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

int32_t BtTrackerCommand::QueryBtTracker(QueryBtTrackerParam* param) {
  hub_cmd_renew_reply(m_reply, m_successPosted);
  return Query(param);
}

const uint8_t* BtTrackerCommand::GetPlainPack(uint64_t* out_length) {
  return hub_cmd_plain_pack(m_plainPack, out_length);
}

void BtTrackerCommand::Finish(int32_t rc) {
  if (rc != 0)
    PostQueryFailed(rc);
  else
    PostQuerySuccess(m_reply);
}

// ---- HTTP ----

ProtocolQueryBtHttpTracker::ProtocolQueryBtHttpTracker(const Uri& tracker, IQueryHubEvent* listener)
    : BtTrackerCommand(PROTOCOL_BT_HTTP_TRACKER, tracker, listener) {}

int32_t ProtocolQueryBtHttpTracker::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  uint32_t key = 0;
  if (!bt_tracker_random(&key))
    return HUB_ERR_SESSION_KEY;
  std::string request;
  const int32_t rc = bt_tracker_build_http_announce(m_tracker, *static_cast<QueryBtTrackerParam*>(base),
                                                    static_cast<int32_t>(key & 0x7FFFFFFFu), &request);
  if (rc != 0)
    return rc;
  m_plainPack.assign(request.begin(), request.end());
  return 0;
}

void ProtocolQueryBtHttpTracker::OnPlainPackage(const uint8_t* data, uint64_t length) {
  if (m_reply == nullptr) {
    PostQueryFailed(HUB_ERR_NO_MEMORY);
    return;
  }
  Finish(bt_tracker_parse_http_reply(reinterpret_cast<const char*>(data), length, *m_reply));
}

IHubClient* ProtocolQueryBtHttpTracker::GetHubClient() {
  if (m_tracker.port <= 0 || m_tracker.port > 65535)
    return nullptr;
  return HubClientsManager::Get(HUB_TYPE_BT_HTTP_TRACKER, m_tracker.host, static_cast<uint16_t>(m_tracker.port),
                                GetSerialNumber());
}

int32_t ProtocolQueryBtHttpTracker::InitSetClient(IHubClient* client) {
  return client->SetParam(HUB_PARAM_USE_HTTPS, m_tracker.schema_type() == SCHEMA_HTTPS ? 1 : 0);
}

// ---- UDP ----

ProtocolQueryBtUdpTracker::ProtocolQueryBtUdpTracker(const Uri& tracker, IQueryHubEvent* listener)
    : BtTrackerCommand(PROTOCOL_BT_UDP_TRACKER, tracker, listener) {}

int32_t ProtocolQueryBtUdpTracker::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  uint32_t key = 0;
  if (!bt_tracker_random(&key))
    return HUB_ERR_SESSION_KEY;
  m_plainPack = bt_tracker_build_udp_announce(*static_cast<QueryBtTrackerParam*>(base), key);
  return 0;
}

void ProtocolQueryBtUdpTracker::OnPlainPackage(const uint8_t* data, uint64_t length) {
  if (m_reply == nullptr) {
    PostQueryFailed(HUB_ERR_NO_MEMORY);
    return;
  }
  Finish(bt_tracker_parse_udp_reply(data, length, *m_reply));
}

IHubClient* ProtocolQueryBtUdpTracker::GetHubClient() {
  if (m_tracker.port <= 0 || m_tracker.port > 65535)
    return nullptr;
  return HubClientsManager::Get(HUB_TYPE_BT_UDP_TRACKER, m_tracker.host, static_cast<uint16_t>(m_tracker.port),
                                GetSerialNumber());
}
