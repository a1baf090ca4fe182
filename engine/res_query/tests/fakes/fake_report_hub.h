// The fake hub's own reader of the report hub's resource quality report (command
// 3019, the extended request form of version 61): its header, the file's identity,
// the used-URL records and its tail. Written from the packet table with the fakes'
// own reader, sharing nothing with the engine's command. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_hub {

inline constexpr uint16_t kQualityReportCommand = 3019;

struct QualityReportUrl {
  uint32_t length = 0;  // the record's length word
  std::string url1, url2, url3;
  uint32_t value1 = 0, value2 = 0, value3 = 0;
  uint64_t recvBytes = 0;
  uint32_t figure1 = 0, figure2 = 0;
};
struct QualityReport {
  uint32_t version = 0, sequence = 0;
  uint16_t command = 0;
  std::string peerId;
  uint32_t timeValue = 0;
  uint64_t fileSize = 0;
  std::string cid, gcid;
  std::vector<QualityReportUrl> urls;
  uint32_t trailingValue = 0;
  std::string appId;
  uint32_t productFlag = 0;
};
// True when the plain packet (as the hub deciphered it) holds every field, each
// record's length word matches its fields and nothing follows the product flag.
bool ReadQualityReport(const std::string& plain, QualityReport* out);

}  // namespace fake_hub
