// The peer record of the peer-to-peer transfer and the peer resource built from it.
// The resource builder fills the record from a hub's peer entry; the peer resource
// (resource type 4) holds it and opens peer pipes. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/model/IResource.h"

class IResourceEvents;

// One remote peer for one file; zero-filled before it is filled, copied by value.
struct P2P_RESOURCE {
  uint32_t kind = 2;             // always 2
  uint8_t gcid[20] = {};         // GCID of the file the peer holds, raw bytes
  uint64_t fileSize = 0;
  uint32_t ip = 0;               // IPv4 address as the hub reported it
  uint32_t tcpPort = 0;          // 16-bit value
  uint32_t udpPort = 0;          // 16-bit value
  uint8_t peerId[16] = {};       // the id's characters, zero-filled (not terminated when 16 long)
  uint32_t capability = 0;
  uint8_t attribute1 = 0;        // the hub record's first attribute (the peer's type)
  uint8_t origin = 0;            // 0 tracker, 1 peer hub, 2 anti-hijack, 3 DCDN, 5 other, 6 member, 9 DPhub
  uint8_t attribute2 = 0;        // the hub record's second attribute (the peer's level)
  uint64_t p2pId = 0;            // DCDN account id, 0 otherwise
  const char* jmpKey = nullptr;  // the resource's jump key (empty when none)
  uint64_t jmpKeyLength = 0;
  const char* vipCdnAuth = nullptr;  // the member CDN authorisation (empty when none)
  uint64_t vipCdnAuthLength = 0;
  uint64_t memberValue = 0;      // handed in with member high-speed peers (origin 6)
  uint64_t rangePos = 0;         // the byte range a DCDN peer offers
  uint64_t rangeLength = 0;
};

// The peer resource. The transfer layer makes the objects (through the builder's
// factory seam, ResourceBuilder.h); callers set the texts it connects with.
class P2pResource : public IResource {
 public:
  P2pResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
              IResourceEvents* events)
      : IResource(memory, dataWrite), m_record(record), m_events(events) {
    // The dispatcher reads a DCDN peer's offer from the resource base.
    m_availableRange = range(record.rangePos, record.rangeLength);
  }
  void setJmpKey(const std::string& key) { m_jmpKey = key; }
  void setVipCdnAuth(const std::string& auth) { m_vipCdnAuth = auth; }
  // The peer id as text, by which the DCDN failure-code statistic keys its entries.
  void SetPeerIdText(const std::string& text) { m_peerIdText = text; }
  const std::string& PeerIdText() const { return m_peerIdText; }
  uint64_t GetP2pId() const { return m_record.p2pId; }
  // The DCDN account id the peer's bytes are booked under.
  void SetP2pId(uint64_t id) { m_record.p2pId = id; }
  const P2P_RESOURCE& Record() const { return m_record; }
  const std::string& JmpKey() const { return m_jmpKey; }
  const std::string& VipCdnAuth() const { return m_vipCdnAuth; }

 protected:
  P2P_RESOURCE m_record;
  IResourceEvents* m_events;
  std::string m_jmpKey;
  std::string m_vipCdnAuth;
  std::string m_peerIdText;
};
