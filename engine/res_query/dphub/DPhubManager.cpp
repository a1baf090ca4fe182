#include "engine/res_query/dphub/DPhubManager.h"

#include "engine/res_query/neighbour/hub_neighbour_hooks.h"

int32_t DPhubManager::QueryDphubRes(IQueryHubEvent* querier, const std::string& cid, const std::string& gcid,
                                    uint64_t fileSize, uint16_t requestFrom) {
  if (auto* f = hub_neighbour_hooks().dphub_query)
    f(querier, cid, gcid, fileSize, requestFrom);
  return 0;
}

int32_t DPhubManager::CancelDphubQuery(IQueryHubEvent* querier) {
  auto* f = hub_neighbour_hooks().dphub_cancel;
  return f ? f(querier) : kNoSession;
}

void DPhubManager::NoticeTaskCountChange(uint32_t count) {
  if (auto* f = hub_neighbour_hooks().dphub_task_count)
    f(count);
}

const uint8_t* DPhubManager::GetDPhubRequestHeader(uint32_t* out_length) {
  if (out_length != nullptr)
    *out_length = 0;
  return nullptr;
}
