#include "engine/res_query/neighbour/HubNeighbourCommand.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/neighbour/hub_neighbour_hooks.h"

HubNeighbourCommand::HubNeighbourCommand(ProtocolType type, IQueryHubEvent* listener, uint32_t report_id,
                                         uint64_t task_id)
    : IHubProtocol(type, report_id, task_id) {
  m_listener = listener;
}

HubNeighbourCommand::~HubNeighbourCommand() {
  if (auto* f = hub_neighbour_hooks().cancel)
    f(this);
}

const uint8_t* HubNeighbourCommand::GetPlainPack(uint64_t* out_length) {
  if (out_length != nullptr)
    *out_length = 0;
  return nullptr;
}

void HubNeighbourCommand::OnPlainPackage(const uint8_t*, uint64_t) {}

void HubNeighbourCommand::OnQueryFailed(int32_t code) { PostQueryFailed(code); }

int32_t HubNeighbourCommand::SetQueryParam(ProtocolParam*) { return 0; }

IHubClient* HubNeighbourCommand::GetHubClient() { return nullptr; }

int32_t HubNeighbourCommand::InitSetClient(IHubClient*) { return HUB_ERR_NO_CLIENT; }

int32_t HubNeighbourCommand::NeighbourQuery(ProtocolParam& param) {
  // As the base's Query: one result at a time.
  if (QueuedResultCount() > 0)
    return HUB_ERR_QUEUED;
  param.OutputLog();
  if (auto* f = hub_neighbour_hooks().start)
    return f(this, &param);
  return PostQueryFailed(HUB_ERR_NO_CLIENT);
}
