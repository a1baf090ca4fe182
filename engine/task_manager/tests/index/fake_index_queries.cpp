#include "index/fake_index_queries.h"

#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"

// ---- ProtocolQueryResInfo ----

ProtocolQueryResInfo::ProtocolQueryResInfo(IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id)
    : IHubProtocol(PROTOCOL_QUERY_RES_INFO, report_id, task_id) {
  SetCallback(listener);
  ++FakeIndexQueries::live_res_info;
  FakeIndexQueries::last_res_info = this;
}
ProtocolQueryResInfo::~ProtocolQueryResInfo() {
  if (m_reply)
    m_reply->Release();
  --FakeIndexQueries::live_res_info;
  if (FakeIndexQueries::last_res_info == this)
    FakeIndexQueries::last_res_info = nullptr;
}
const uint8_t* ProtocolQueryResInfo::GetPlainPack(uint64_t* out_length) {
  *out_length = 0;
  return nullptr;
}
void ProtocolQueryResInfo::OnPlainPackage(const uint8_t*, uint64_t) {}
void ProtocolQueryResInfo::OnQueryFailed(int32_t) {}
int32_t ProtocolQueryResInfo::SetQueryParam(ProtocolParam*) { return 0; }
IHubClient* ProtocolQueryResInfo::GetHubClient() { return nullptr; }
int32_t ProtocolQueryResInfo::InitSetClient(IHubClient*) { return 0; }
int32_t ProtocolQueryResInfo::QueryByUrl(const std::string& url, const std::string& ref_url) {
  m_queryKind = 0;
  m_serverRetryDelay = FakeIndexQueries::next_retry_delay;
  FakeIndexQueries::Sent s;
  s.kind = "url";
  s.url = url;
  s.ref_url = ref_url;
  s.report_id = m_reportId;
  FakeIndexQueries::sent.push_back(s);
  return FakeIndexQueries::next_rc;
}
int32_t ProtocolQueryResInfo::QueryByCid(const std::string& cid, const std::string& gcid, uint64_t file_size,
                                         uint8_t task_type, const std::string& url, const std::string&,
                                         const std::string& ref_url) {
  m_queryKind = 1;
  m_serverRetryDelay = FakeIndexQueries::next_retry_delay;
  FakeIndexQueries::Sent s;
  s.kind = "cid";
  s.cid = cid;
  s.gcid = gcid;
  s.size = file_size;
  s.task_type = task_type;
  s.url = url;
  s.ref_url = ref_url;
  s.report_id = m_reportId;
  FakeIndexQueries::sent.push_back(s);
  return FakeIndexQueries::next_rc;
}
void ProtocolQueryResInfo::SetQuerySimilarStatus(bool on) { m_statusBits = on ? m_statusBits | 1u : m_statusBits & ~1u; }
void ProtocolQueryResInfo::SetQueryAntiStaus(bool on) { m_statusBits = on ? m_statusBits | 2u : m_statusBits & ~2u; }
std::string ProtocolQueryResInfo::GetCurStateDescription() { return FakeIndexQueries::state_text; }

void FakeIndexQueries::SetRetryDelay(ProtocolQueryResInfo* command, uint32_t seconds) {
  next_retry_delay = seconds;
  if (command)
    command->QueryByUrl("", "");  // the fake's way to set the delay: recorded, then dropped
  sent.pop_back();
}

// ---- ProtocolQueryBcid ----

ProtocolQueryBcid::ProtocolQueryBcid(IQueryHubEvent* listener) : IHubProtocol(PROTOCOL_QUERY_BCID, 0, 0) {
  SetCallback(listener);
  ++FakeIndexQueries::live_bcid;
  FakeIndexQueries::last_bcid = this;
}
ProtocolQueryBcid::~ProtocolQueryBcid() {
  if (m_reply)
    m_reply->Release();
  --FakeIndexQueries::live_bcid;
  if (FakeIndexQueries::last_bcid == this)
    FakeIndexQueries::last_bcid = nullptr;
}
const uint8_t* ProtocolQueryBcid::GetPlainPack(uint64_t* out_length) {
  *out_length = 0;
  return nullptr;
}
void ProtocolQueryBcid::OnPlainPackage(const uint8_t*, uint64_t) {}
void ProtocolQueryBcid::OnQueryFailed(int32_t) {}
int32_t ProtocolQueryBcid::SetQueryParam(ProtocolParam*) { return 0; }
IHubClient* ProtocolQueryBcid::GetHubClient() { return nullptr; }
int32_t ProtocolQueryBcid::InitSetClient(IHubClient*) { return 0; }
int32_t ProtocolQueryBcid::QueryBcid(const std::string& gcid, uint64_t file_size) {
  FakeIndexQueries::Sent s;
  s.kind = "bcid";
  s.gcid = gcid;
  s.size = file_size;
  s.report_id = m_reportId;
  FakeIndexQueries::sent.push_back(s);
  return FakeIndexQueries::next_rc;
}
