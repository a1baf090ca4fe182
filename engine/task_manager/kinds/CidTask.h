// CidTask: downloads a file known only by its content identity (CID, GCID, optional
// BCID list and size), without any URL: every byte comes from the sources the hubs
// name for that identity. A P2spTask of type 2 whose creator hands it the identity
// with SetIndexDirect; it adds no state. Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/p2sp/P2spTask.h"

class CidTask : public P2spTask {
 public:
  CidTask() : P2spTask(ZV_TASK_TYPE_CID) {}
  ~CidTask() override = default;

  // The statistics of P2spTask, then "Url" = "zvcid:<CID in upper-case hex>&filesize:<size>".
  void InitTaskStatData() override;

  // The identity of a content-id create record, checked and decoded: CID of 20 bytes
  // or 40 hexadecimal digits; GCID empty, 20 bytes or 40 digits; BCID empty or
  // hexadecimal digits that decode to a multiple of 20 bytes. 9000, or 9112 with the
  // outputs untouched.
  static int32_t DecodeIdentity(const std::string& cid, const std::string& gcid, const std::string& bcid_hex,
                                std::string& cid_out, std::string& gcid_out, std::string& bcid_out);
};
