/*
 * Adds the content identity as text to the base statistics, since this task has no URL to report.
 */
#include "engine/task_manager/kinds/CidTask.h"

#include "runtime/types/wyr_hex.h"

void CidTask::InitTaskStatData() {
  P2spTask::InitTaskStatData();
  StatText("Url", "zvcid:" + cid_to_hex_string(m_indexInfo.CID()) +
                      "&filesize:" + std::to_string(static_cast<long long>(m_indexInfo.GetFileSize())));
}
