// DcdnEvent: the single-file task's side of its DCDN driver (DcdnManger). Download
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/query_cmds/P2PResourceInfo.h"

class DcdnEvent {
 public:
  virtual ~DcdnEvent() = default;
  // The DCDN peers of a successful query (result 0), with the file's GCID and size
  // and the reply's DCDN id; failures are not reported.
  virtual void QueryDcdnCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers, const std::string& gcid,
                                 uint64_t fileSize, uint64_t dcdnId) = 0;
};
