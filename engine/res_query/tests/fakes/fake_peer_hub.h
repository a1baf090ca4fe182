// The fake hub's own readers and builders for the peer hub and the DPhub: the peer
// query (command 59, reply 60, classic form), the DPhub owner query (21/22), resource
// query (71/72) and node query (73/74), all in the DPhub form (u16 command at offset
// 12, a 22-byte reply header). Written from the packet tables with the fakes' own
// reader, sharing nothing with the engine's commands. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_hub_reader.h"

namespace fake_hub {

// ---- Peer query ----

struct PeerQueryRequest {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint8_t command = 0;
  std::string peerId, cid;
  uint64_t fileSize = 0;
  std::string gcid;
  uint32_t peerCapability = 0, localIp = 0, natType = 0;
  uint8_t levelResource = 0, resourceCapbility = 0;
  uint32_t serverResNum = 0, querySq = 0, p2pCapability = 0, upnpIp = 0;
  uint16_t upnpPort = 0;
  uint8_t rscType = 0;
  std::string partnerId;
  uint32_t productFlag = 0;
};
// True when every field was there and nothing followed them.
bool ReadPeerQuery(const std::string& plain, PeerQueryRequest* out);

// One peer record of a reply.
struct PeerRecord {
  std::string peerId, extra;
  uint32_t ip = 0x0100007f;  // 127.0.0.1 as the bytes go on the wire
  uint16_t tcpPort = 0, udpPort = 0;
  uint8_t attribute1 = 0, attribute2 = 0;
  uint32_t capability = 1;
  std::string trailing;     // bytes after the fields, inside the record
  int32_t lengthDelta = 0;  // added to the record's length word
};
struct PeerQueryAnswer {
  std::string cid, gcid;
  uint64_t fileSize = 0;
  uint8_t levelResource = 0;
  std::vector<PeerRecord> peers;
  int64_t announced = -1;  // the count word; -1: the number of peers
  uint32_t totalPeers = 0;
  uint16_t reportTime = 0;
};
std::string PeerQueryBody(const PeerQueryAnswer& a);
// The classic reply 60 with the result byte and body.
std::string PeerQueryReply(const Request& request, uint8_t result, const std::string& body);

// ---- DPhub ----

// The DPhub request header every DPhub request carries.
struct DphubHeader {
  std::string peerId;
  uint32_t peerCapability = 0, regionId = 0, ownerId = 0, clientLength = 0;
  std::string appName;
  uint32_t build = 0, productFlag = 0;
  std::string engineVersion;
  size_t size = 0;  // bytes the header took
};
// The packet head before the request header.
struct DphubHead {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint16_t command = 0;
  uint32_t zero1 = 0;
  uint16_t zero2 = 0;
  DphubHeader header;
};
struct DphubOwnerRequest {
  DphubHead head;
  uint32_t lastQueryStamp = 0;
};
// The resource (71) and node (73) requests share their fields.
struct DphubFileRequest {
  DphubHead head;
  uint32_t fileRcLength = 0;
  std::string cid, gcid;
  uint64_t fileSize = 0;
  uint32_t fileValue1 = 0;
  uint16_t fileValue2 = 0, fileValue3 = 0;
  uint8_t fileValue4 = 0;
  std::string fileText;
  uint32_t resourceCapbility = 0;
  uint16_t maxRes = 0, levelResource = 0;
  uint8_t speedUp = 0;
  uint32_t p2pCapability = 0, localIp = 0, upnpIp = 0;
  uint16_t upnpPort = 0;
  uint32_t natType = 0, introducerNode = 0;
  uint16_t curPeer = 0, totalQueryTimes = 0, nodeQueryTimes = 0, requestFrom = 0;
};
bool ReadDphubOwner(const std::string& plain, DphubOwnerRequest* out);
bool ReadDphubFile(const std::string& plain, DphubFileRequest* out);

struct DphubOwnerAnswer {
  uint32_t regionId = 7, ownerId = 9;
  std::string ownerHost;
  uint16_t ownerPort = 0;
  uint32_t timeStamp = 0, queryInterval = 0;
};
std::string DphubOwnerBody(const DphubOwnerAnswer& a);

struct DphubNode {
  uint32_t id = 0;
  uint8_t type = 0;
  std::string host;
  uint16_t port = 0;
};
struct DphubPeer {
  std::string peerId;
  uint32_t capability = 1;
  uint32_t ip = 0x0100007f;
  uint16_t tcpPort = 0, udpPort = 0;
  uint8_t attribute1 = 0, attribute2 = 0;
  std::string trailing;
  int32_t lengthDelta = 0;
};
struct DphubFileAnswer {
  std::string cid, gcid;
  uint64_t fileSize = 0;
  DphubNode up;
  int32_t upDelta = 0;       // added to the up block's length word
  std::vector<DphubPeer> peers;   // resource reply
  std::vector<DphubNode> nodes;   // node reply
  int64_t announced = -1;         // the count word; -1: the number of records
};
std::string DphubRcBody(const DphubFileAnswer& a);
std::string DphubNodeBody(const DphubFileAnswer& a);

}  // namespace fake_hub
