// ProtocolReportRcQuality: reports to the resource report hub how the mirror URLs of
// a finished or stopped download performed, command type 20. Fire-and-forget: the
// URL task hands it to HubClientsManager::delegate, which frees it after its result.
// No reply record. Download thread.
//
// Declared ahead of its exchange: the report goes to the registered implementation
// (neighbour/hub_neighbour_hooks.h) and fails with HUB_ERR_NO_CLIENT without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/neighbour/HubNeighbourCommand.h"

// One used mirror: three (text, word) pairs, then a 64-bit and two 32-bit figures.
struct UseUrlInfo {
  std::string url1;
  uint32_t value1 = 0xFFFFFFFFu;
  std::string url2;
  uint32_t value2 = 0xFFFFFFFFu;
  std::string url3;
  uint32_t value3 = 0xFFFFFFFFu;
  uint64_t recvBytes = 0;
  uint32_t figure1 = 0;
  uint32_t figure2 = 0;
};

// The request record.
class ReportRcQualityParam : public ProtocolParam {
 public:
  static constexpr size_t kMaxUrls = 5;

  uint32_t timeValue = 0;
  uint64_t fileSize = 0;
  std::string cid;
  std::string gcid;
  std::vector<UseUrlInfo> urls;  // at most kMaxUrls
  uint32_t trailingValue = 0;
};

class ProtocolReportRcQuality : public HubNeighbourCommand {
 public:
  static constexpr uint32_t kVersion = 61;

  explicit ProtocolReportRcQuality(IQueryHubEvent* listener);

  // Takes the first five used URLs of a longer list. 0 when the report is on its way.
  int32_t ReportRcQuality(uint32_t timeValue, uint64_t fileSize, const std::string& cid, const std::string& gcid,
                          const std::vector<UseUrlInfo>& urls, uint32_t trailingValue);
};
