// CompleteParam: one read request of a download file (for play and for merging the
// tail file), kept while queued and handed to its callback when it ends.
#pragma once

#include <cstdint>

#include "runtime/types/RangeQueue.h"

struct CompleteParam;
// Runs on the download thread when the request ends; the record is freed after it.
typedef void (*CompleteCallback)(CompleteParam* param);

struct CompleteParam {
  char* buffer = nullptr;      // the caller's buffer, standing for [position, position + length)
  int64_t position = 0;
  int64_t length = 0;
  CompleteCallback callback = nullptr;
  void* user = nullptr;
  uint64_t request_id = 0;
  int32_t result = 0;          // 0, a failure code, or 9981 when withdrawn
  RangeQueue filled;           // the parts of the span copied into the buffer
};
