#include "engine/http_sources/model/PipeReadLimit.h"

#include "engine/task_manager/SpeedLimitor.h"

// GCC's vptr check names SpeedLimitor's typeinfo, which only the task manager's library (not linked here) defines.
__attribute__((no_sanitize("vptr"))) int32_t LimitedReadSize(uint64_t wanted) {
  SpeedLimitor* limiter = SpeedLimitor::GetInstance();
  if (limiter == nullptr)
    return static_cast<int32_t>(wanted);
  return limiter->GetDownloadCache(static_cast<int64_t>(wanted));
}
