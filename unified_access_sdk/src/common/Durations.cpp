/*
 * Holds the durations in one process-wide struct; a reference from GetDurations shows later
 * replacements.
 */
#include "unified_access_sdk/src/common/Durations.h"

namespace zvuagc {
namespace {

Durations g_durations;

}  // namespace

const Durations& GetDurations() { return g_durations; }

void SetDurationsForTest(const Durations* durations) { g_durations = durations != nullptr ? *durations : Durations(); }

}  // namespace zvuagc
