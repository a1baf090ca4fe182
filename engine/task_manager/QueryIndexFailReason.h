// Why a single-file task's index query gave no usable content ids, as the task's
// index info reports it to the task and the task to its observers.
#pragma once

#include <cstdint>

enum QueryIndexFailReason : int32_t {
  QUERY_INDEX_FAILED = 1,                // the query itself failed
  QUERY_INDEX_URL_INCOMPLETE = 2,        // a query by URL answered without every id
  QUERY_INDEX_CID_BCID_INCOMPLETE = 4,   // a query by CID or for the BCID answered incompletely
  QUERY_INDEX_SIZE_DISAGREES = 5,        // the hub's size disagrees with the origin's
};
