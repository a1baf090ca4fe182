// TagBtResourceInfo: one BitTorrent peer as the peer distribution hands it to a
// sub-task: its dotted IPv4 address, its port and where it was learnt.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/ResComeFrom.h"

struct TagBtResourceInfo {
  std::string address;               // dotted IPv4 text
  uint32_t port = 0;                 // host byte order
  ResComeFrom comeFrom = RCF_UNKNOW; // RCF_BT_TRACKER, RCF_BT_PEX or RCF_BT_DHT
};
