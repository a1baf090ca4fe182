// The fake hub's own readers and builders for the tracker hub: the tracker query
// (command 22, reply 236) and the tracker report (command 53, reply 54), both in the
// classic form. Written from the packet tables with the fakes' own reader, sharing
// nothing with the engine's commands. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_hub_reader.h"

namespace fake_hub {

struct TrackerQueryRequest {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint8_t command = 0;
  uint32_t firstValue = 0;
  uint8_t flag = 0;
  std::string gcid;
  uint64_t fileSize = 0;
  std::string peerId;
  uint32_t localIp = 0;
  uint16_t localTcpPort = 0;
  uint8_t oneByte = 0;
  uint32_t natType = 0;
  uint8_t reserved8 = 0;
  uint64_t reserved64 = 0;
  uint32_t capability = 0, reserved32 = 0, upnpIp = 0;
  uint16_t upnpPort = 0;
  uint32_t p2pCapability = 0;
  uint16_t localUdpPort = 0;
  uint8_t flag2 = 0;
  std::string partner;
  uint32_t reservedLast = 0;
};
// True when every field was there and nothing followed them.
bool ReadTrackerQuery(const std::string& plain, TrackerQueryRequest* out);

struct TrackerReportFile {
  uint32_t recordLength = 0;
  std::string cid;
  uint64_t fileSize = 0;
  std::string gcid;
};
struct TrackerReportRequest {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint8_t command = 0;
  std::string peerId;
  std::vector<TrackerReportFile> files;
  uint32_t p2pCapability = 0;
};
bool ReadTrackerReport(const std::string& plain, TrackerReportRequest* out);

// One peer entry of a reply.
struct TrackerPeer {
  std::string peerId;
  uint32_t ip = 0x0100007f;  // 127.0.0.1 as the bytes go on the wire
  uint16_t tcpPort = 0, udpPort = 0;
  uint8_t attribute1 = 0, attribute2 = 0;
  uint32_t capability = 1;
  uint8_t blocks = 0;       // the count of 26-byte blocks announced
  std::string blockBytes;   // what follows the count (26 x blocks when well formed)
};
struct TrackerAnswer {
  std::vector<TrackerPeer> first, second;
  int64_t firstCount = -1;   // the count word; -1: the number of entries
  uint32_t value = 0;
  uint16_t trailing = 0;
};
std::string TrackerQueryBody(const TrackerAnswer& a);
// The classic reply 236 with the result byte and body.
std::string TrackerQueryReply(const Request& request, uint8_t result, const std::string& body);

}  // namespace fake_hub
