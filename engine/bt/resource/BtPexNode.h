// BtPexNode and IBtPexEvent: the peers a BitTorrent input pipe learnt through peer
// exchange, as the pipe hands them to the BitTorrent task. Download thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class IDataPipe;

struct BtPexNode {
  std::string address;  // dotted IPv4 text
  uint16_t port = 0;    // host byte order
};

class IBtPexEvent {
 public:
  virtual ~IBtPexEvent() = default;
  // The peers of one peer-exchange message of pipe's peer (IPv4, not dropped; never
  // empty). The pipe may be gone once the call returns.
  virtual void OnBtPexNotify(IDataPipe* pipe, const std::list<BtPexNode>& nodes) = 0;
};
