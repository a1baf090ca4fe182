#include "engine/res_query/transport/HubClientZVUAGC.h"

#include <cstring>
#include <string>

#include "engine/res_query/hub_errno.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

const char* const kServices[] = {"mshub", "phub"};
const char* const kOperations[] = {"query", "report", "delete", "insert", "is_online"};

void CopyText(char* slot, size_t size, const char* text) {
  std::memset(slot, 0, size);
  std::memcpy(slot, text, strnlen(text, size - 1));
}

}  // namespace

HubClientZVUAGC::HubClientZVUAGC(const std::string& host, uint16_t port, uint64_t owner_value)
    : HubClientSHUB(host, port, owner_value) {
  CopyText(m_param.interface_version, sizeof m_param.interface_version, kInterfaceVersion);
  m_param.channel_type = kChannelType;
}

HubClientZVUAGC::~HubClientZVUAGC() { StopGatewayTask(); }

int32_t HubClientZVUAGC::SetParam(HubClientParamType key, uint64_t value) {
  if (key == HUB_PARAM_ZVUAGC_SERVICE) {
    if (value >= sizeof kServices / sizeof kServices[0])
      return HUB_ERR_BAD_PARAM_KEY;
    CopyText(m_param.service, sizeof m_param.service, kServices[value]);
    return 0;
  }
  if (key == HUB_PARAM_ZVUAGC_OPERATION) {
    if (value >= sizeof kOperations / sizeof kOperations[0])
      return HUB_ERR_BAD_PARAM_KEY;
    CopyText(m_param.interface_name, sizeof m_param.interface_name, kOperations[value]);
    return 0;
  }
  return HubClientSHUB::SetParam(key, value);
}

void HubClientZVUAGC::StopGatewayTask() {
  if (m_taskId == 0)
    return;
  zvuagc_stop_communication_task(m_taskId);
  ZvuagcParserContainer::DeleteDnsInfo(m_taskId);
  m_taskId = 0;
}

int32_t HubClientZVUAGC::SendOutQueryPack() {
  StopGatewayTask();
  uint64_t id = 0;
  int32_t rc = zvuagc_start_communication_task(m_host.c_str(), &m_param, RequestBody(), RequestBodyLength(),
                                               reinterpret_cast<void*>(&HubClientZVUAGC::OnCommunicationResult),
                                               &id, ZvuagcParserContainer::CommunicationBridge());
  if (rc != 0)
    return rc;
  m_taskId = id;
  ZvuagcParserContainer::AddDnsInfo(id, this);
  return 0;
}

void HubClientZVUAGC::OnCommunicationResult(const char* data, int32_t length, uint64_t task_id, void* requester,
                                            int32_t error) {
  // A stopped task was deleted from the container: its answer finds no transport.
  if (requester == nullptr)
    return;
  auto* self = static_cast<HubClientZVUAGC*>(requester);
  if (task_id != self->m_taskId)
    return;
  self->m_taskId = 0;
  if (error != 0 || data == nullptr || length <= 0) {
    self->HubClientSHUB::OnHubHttpConnectionErrorStoped(nullptr, error != 0 ? error : HUB_ERR_REPLY_TOO_SHORT);
    return;
  }
  std::string copy(data, static_cast<size_t>(length));
  self->HubClientSHUB::OnHubHttpConnectionRecv(nullptr, copy.data(), static_cast<uint32_t>(copy.size()));
}

void HubClientZVUAGC::HandleTimeout(uint64_t timer_id) {
  StopGatewayTask();
  HubClientSHUB::HandleTimeout(timer_id);
}

void HubClientZVUAGC::Stop() {
  HubClientSHUB::Stop();
  StopGatewayTask();
}

void HubClientZVUAGC::SetClientCurState(int32_t) { m_clientState = SHUB_ZVUAGC_ERROR; }
