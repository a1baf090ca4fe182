#include "engine/http_sources/model/DataPipeTypes.h"

#include "runtime/platform/wyr_time.h"

namespace {
uint64_t (*g_clock)() = nullptr;
}  // namespace

uint64_t SourceNowMs() { return g_clock != nullptr ? g_clock() : wyr_monotonic_ms(); }
void SetSourceClock(uint64_t (*clock)()) { g_clock = clock; }
