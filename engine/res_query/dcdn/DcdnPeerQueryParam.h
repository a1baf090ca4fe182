// DcdnPeerQueryParam: the request record of the DCDN peer query. The task fills the
// file's ids, size, its three account texts, its first URL and its file name; the
// constructor takes this peer's own words. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/res_query/IHubProtocol.h"

class DcdnPeerQueryParam : public ProtocolParam {
 public:
  std::string cid;          // content id, 20 bytes
  std::string gcid;         // file hash id, 20 bytes
  uint64_t fileSize = 0;
  uint32_t peerCapability = PeerCapability_get_peer_capability();
  uint32_t natType = PtlNewNatCheck_get_nat_type();
  uint32_t p2pCapability = P2pCapability_get_p2p_capability();
  uint32_t upnpIp = 0;
  uint16_t upnpPort = 0;
  std::string userId;       // replaced by the process identity's when the packet is built
  std::string text1;
  std::string typeCode = "17";
  std::string engineVersion = IHubProtocol::kEngineVersion;
  uint64_t rangeStart = 0;
  uint64_t rangeLength = 0; // 0 = the whole file
  std::string text2;
  // Texts 3 to 7: the task's three account texts, its first URL and its file name.
  std::string account1;
  std::string account2;
  std::string account3;
  std::string url;
  std::string fileName;

  // 1 when a range is asked for.
  uint8_t RangeFlag() const { return rangeLength != 0 ? 1 : 0; }
};
