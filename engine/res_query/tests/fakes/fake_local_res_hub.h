// The fake hub's own readers and builders for the content-id store's commands, in
// the classic form (u8 command at offset 12): the online query (51/52), the list
// report (53/54), insert (55/56) and delete (57/58) of the peer hub, and the
// need-sync query (101/102), list query (103/104) and full report (105, no reply) of
// the local-resource hub; with a reader and writer of the packed row list that has
// its own CRC-16/X.25 and uses zlib directly. Written from the packet tables with the
// fakes' own reader, sharing nothing with the engine's commands. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_hub_reader.h"

namespace fake_hub {

// The classic request head every one of them starts with.
struct ClassicHead {
  uint32_t version = 0, sequence = 0, bodyLength = 0;
  uint8_t command = 0;
};

struct LocalResRow {
  uint64_t fileSize = 0;
  std::string gcid;  // 20 bytes
  uint8_t hubType = 0;
  std::string cid;   // 20 bytes
  std::string path;
};

struct RcRequest {  // 53, 55, 57
  ClassicHead head;
  std::string peerId;
  struct Rc {
    uint32_t length = 0;
    std::string tcid;
    uint64_t fileSize = 0;
    std::string gcid;
  };
  std::vector<Rc> list;  // 53: the list; 55 and 57: the one resource
  uint32_t p2pCapability = 0;  // 53, 55
};

struct LocalResRequest {  // 51, 101, 103, 105
  ClassicHead head;
  std::string peerId;
  uint32_t productReleaseId = 0;  // 101, 103, 105
  uint8_t fileFormat = 0;         // 105
  std::string block;              // 105
  uint32_t rcCount = 0;           // 101, 105
};

// True when every field of the command was there and nothing followed them. (Through
// the hub the body length field holds the enciphered length; the readers leave it.)
bool ReadRcRequest(const std::string& plain, RcRequest* out);
bool ReadLocalResRequest(const std::string& plain, LocalResRequest* out);

// Reply bodies (after the result byte).
std::string IsOnlineBody(int32_t shouldReport);
std::string NeedSyncBody(uint32_t controlFlag, const std::string& host, uint32_t port);
std::string LocalResListBody(const std::string& peerId, uint8_t fileFormat, const std::string& list);

// The CRC-16/X.25 of the row list.
uint16_t LocalResCrc(const std::string& bytes);
// The row list, plain (compression 0) or as one gzip stream (2).
std::string PackLocalResRows(const std::vector<LocalResRow>& rows, uint8_t compression);
// Reads a row list; false when it is malformed in any way (CRC included).
bool UnpackLocalResRows(const std::string& blob, uint8_t compression, std::vector<LocalResRow>* out);

}  // namespace fake_hub
