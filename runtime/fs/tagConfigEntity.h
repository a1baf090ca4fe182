// tagConfigEntity: the in-memory config record of a data file, the resume state a
// task keeps beside its download (size, content ids, origin URL, written and
// checked ranges).
//
// A plain value owned by the data file's owner on the download thread; filled from
// the JSON record, or once from the old binary record by tavCfgUpgrade20161031
// (which leaves the suffix mode and the BitTorrent set at their defaults).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/RangeQueue.h"

struct tagConfigEntity {
  int64_t FileSize = -1;         // bytes; -1 when the size is not known
  std::string Gcid;              // GCID bytes as stored
  std::string Bcid;              // BCID list bytes as stored
  std::string CalcBcid;          // BCID computed locally, as stored
  int32_t OnlyUseOrigion = 0;    // non-zero: the task may use the origin source only
  std::string Url;               // the origin URL
  RangeQueue rqWrited;           // ranges written to the data file
  RangeQueue rqCheckedBcid;      // ranges whose block hashes were checked
  int32_t GcidLevel = 0;         // how far the GCID can be trusted (a multiple of 10)
  std::string Cid;               // CID bytes as stored
  int32_t ControlFlag = 0;       // hub control flags of the task
  // How the data file is named while downloading: 2 the target path itself, 1 the
  // target path + ".zvtd" (renamed to the target when complete).
  int32_t Suffix = 2;
  RangeQueue rqCheckedBT;        // ranges whose BitTorrent piece hashes were checked
  // The origin's validators (Last-Modified, then a line break and the strong ETag)
  // the data was fetched under; "" when none were seen. A resumed download whose
  // origin answers others starts afresh.
  std::string OriginValidator;
};
