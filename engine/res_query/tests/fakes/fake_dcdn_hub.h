// The fake hub's own readers and builders for the DCDN hub: the peer query (command
// 91, reply 92) with its peer items with or without the offered range, and the byte
// accounts report (93, reply 94), both in the classic form (u8 command at offset 12).
// Written from the packet tables with the fakes' own reader, sharing nothing with the
// engine's commands. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_hub_reader.h"

namespace fake_hub {

// ---- Peer query ----

struct DcdnQueryRequest {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint8_t command = 0;
  std::string peerId, cid;
  uint64_t fileSize = 0;
  std::string gcid;
  uint32_t peerCapability = 0, localIp = 0, natType = 0, p2pCapability = 0, upnpIp = 0, upnpPort = 0;
  std::string userId, text1, engineVersion, typeCode;
  uint64_t rangeStart = 0, rangeLength = 0;
  std::string text2;
  uint8_t rangeFlag = 0;
  std::string texts[5];  // texts 3 to 7
};
// True when every field was there and nothing followed them.
bool ReadDcdnQuery(const std::string& plain, DcdnQueryRequest* out);

// One peer item of a reply.
struct DcdnPeerItem {
  std::string peerId;
  uint32_t ip = 0x0100007f;  // 127.0.0.1 as the bytes go on the wire
  uint16_t tcpPort = 0, udpPort = 0;
  uint8_t attribute1 = 0, attribute2 = 0;
  uint32_t capability = 1;
  uint64_t rangeStart = 0, rangeLength = 0;  // sent when the answer has ranges
  std::string trailing;     // bytes after the fields, inside the item
  int32_t lengthDelta = 0;  // added to the item's length word
};
struct DcdnQueryAnswer {
  std::string cid, gcid;
  uint64_t fileSize = 0;
  bool withRange = false;  // items carry the two range values
  std::vector<DcdnPeerItem> peers;
  int64_t announced = -1;  // the count word; -1: the number of peers
  uint64_t dcdnId = 0;
  uint16_t trailing = 0;
};
std::string DcdnQueryBody(const DcdnQueryAnswer& a);
// The classic reply 92 with the result byte and body.
std::string DcdnQueryReply(const Request& request, uint8_t result, const std::string& body);

// ---- Byte accounts report ----

struct DcdnUploadRecord {
  uint32_t length = 0;
  uint64_t p2pId = 0;
  std::string peerId;  // the bytes after the u32 length word (16 when well formed)
  uint64_t bytes = 0;
  uint32_t zero32 = 0;
  uint16_t zero16a = 0, zero16b = 0;
  uint8_t zero8 = 0;
  std::string gcid, typeCode;
  bool lengthTrue = false;  // the length word names exactly the bytes after it
};
struct DcdnUploadRequest {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint8_t command = 0;
  uint16_t zero = 0;
  uint32_t natType = 0;
  std::string channelId;
  uint32_t count = 0;
  std::vector<DcdnUploadRecord> records;
  std::string peerId, text, engineVersion;
};
bool ReadDcdnUpload(const std::string& plain, DcdnUploadRequest* out);
// The bytes per account of a report: the peer id's bytes up to its first zero byte.
std::map<std::string, uint64_t> DcdnUploadBytes(const DcdnUploadRequest& r);
// The classic reply 94 with the result byte.
std::string DcdnUploadReply(const Request& request, uint8_t result);

}  // namespace fake_hub
