// ResComeFrom: where a download source came from, as one bit per class.
//
// A resource carries exactly one single-bit value; queries form sets of classes by
// or-ing them. The values are stored in statistics and reports, so they are fixed.
// Containers that sort by them compare them unsigned (RCF_ABANDON sorts last).
// tav_rcfString and tav_resComeFromString (runtime/wyr_util.h) give their log names.
#pragma once

#include <cstdint>

enum ResComeFrom : uint32_t {
  RCF_UNKNOW = 0,              // not set
  RCF_ORIGIN = 1,              // the task's own URL
  RCF_MIRROR = 2,              // another server URL of the same content (hubs or caller)
  RCF_SIMILAR = 4,             // a server with similar content
  RCF_FILE = 8,                // a local file
  RCF_PHUB = 16,               // a peer from the peer hub
  RCF_DPHUB = 32,              // a peer from the DPhub
  RCF_TRACKER = 64,            // a peer from the engine's tracker
  RCF_DCDN = 128,              // a DCDN node
  RCF_HIGH = 256,              // a member-acceleration (high-speed channel) peer
  RCF_OFFLINE = 512,           // an offline-download (CDN) server
  RCF_ANTIHACK = 1024,         // an anti-hijack server
  RCF_ANTIHTTPS = 2048,        // an anti-hijack HTTPS server
  RCF_TORRENT = 4096,          // a torrent web cache
  RCF_BT_TRACKER = 8192,       // a BitTorrent peer from a tracker
  RCF_BT_PEX = 0x4000,         // a BitTorrent peer from peer exchange
  RCF_BT_DHT = 0x8000,         // a BitTorrent peer from the DHT
  RCF_ABANDON = 0x80000000u,   // in queries: the abandoned resources
};
