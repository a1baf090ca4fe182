// How much an HTTP or FTP pipe may read now under the process-wide download limit.
// Runs on the download thread.
#pragma once

#include <cstdint>

// The limiter's share of a read of wanted bytes; with no limiter the whole wish.
int32_t LimitedReadSize(uint64_t wanted);
