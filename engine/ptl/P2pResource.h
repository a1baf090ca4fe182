// The peer record of the peer-to-peer transfer and the peer resource built from it.
// The resource builder fills the record from a hub's peer entry; the peer resource
// (resource type 4) holds it, opens at most one peer data pipe at a time and turns
// what the pipe reports into events posted on the pipe, so the dispatcher and the
// data sink see them on a later turn of the download thread's loop. Download thread.
//
// What the layers below use (the record, the texts, the P2P id) is inline here; the
// rest is defined with the stack (engine/ptl/resource/), which the engine start-up
// registers as the builder's peer maker. Code below the stack tells a peer resource
// by its type (RESOURCE_TYPE_P2P), never by a dynamic cast.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/model/IResource.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class IResourceEvents;
class P2pDataPipe;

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

// What a peer data pipe tells its resource, inside the pipe's own calls (the
// resource posts each report on to the task side).
class IP2pDataPipeEventListener {
 public:
  // A block of the assigned range: buffer holds block.length bytes from the task's
  // data memory and belongs to the listener from now on.
  virtual void OnRecvData(P2pDataPipe* pipe, char* buffer, const range& block) = 0;
  virtual void OnResourceNotExist(P2pDataPipe* pipe) = 0;
  virtual void OnError(P2pDataPipe* pipe, int32_t code) = 0;
  virtual void OnOpen(P2pDataPipe* pipe) = 0;
  // The whole assigned range arrived.
  virtual void OnAllDataRecved(P2pDataPipe* pipe, const range& assigned) = 0;
  // The pipe can take a range (the peer unchoked it again).
  virtual void OnDispatch(P2pDataPipe* pipe) = 0;
  // The ranges the peer says it can serve.
  virtual void OnGetCanDownloadRanges(P2pDataPipe* pipe, const RangeQueue& ranges) = 0;

 protected:
  ~IP2pDataPipeEventListener() = default;
};

// The peer resource. The builder makes it through its factory seam
// (ResourceBuilder.h) and sets the texts it connects with.
class P2pResource : public IResource, public IP2pDataPipeEventListener {
 public:
  // The events argument is not kept: every report goes to the pipe's own context.
  P2pResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
              IResourceEvents* events)
      : IResource(memory, dataWrite), m_record(record) {
    (void)events;
    m_record.jmpKey = nullptr;
    m_record.jmpKeyLength = 0;
    m_record.vipCdnAuth = nullptr;
    m_record.vipCdnAuthLength = 0;
    // The dispatcher reads a DCDN peer's offer from the resource base.
    m_availableRange = range(record.rangePos, record.rangeLength);
  }
  // Closes and destroys a current pipe.
  ~P2pResource() override;

  // "peer:%s tcp:%u udp:%u " (the final blank is part of it).
  std::string GetResourceId() override;
  int32_t GetResourceType() override;
  bool IsSupportRange() override;
  // The ranges the peer announced, once a pipe learnt them; false (and out left
  // alone) before.
  bool GetCanDownloadRanges(RangeQueue& out) override;
  // Bytes received, and 0.
  void GetTransferInfo(uint64_t* received, uint64_t* sent) override;
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext context) override;
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override;
  // The current pipe's speed, 0 without one.
  virtual uint64_t GetSpeed();

  void OnRecvData(P2pDataPipe* pipe, char* buffer, const range& block) override;
  void OnResourceNotExist(P2pDataPipe* pipe) override;
  void OnError(P2pDataPipe* pipe, int32_t code) override;
  void OnOpen(P2pDataPipe* pipe) override;
  void OnAllDataRecved(P2pDataPipe* pipe, const range& assigned) override;
  void OnDispatch(P2pDataPipe* pipe) override;
  void OnGetCanDownloadRanges(P2pDataPipe* pipe, const RangeQueue& ranges) override;

  // The record's jump key and member CDN authorisation point at the stored texts.
  void setJmpKey(const std::string& key) {
    m_jmpKey = key;
    m_record.jmpKey = m_jmpKey.c_str();
    m_record.jmpKeyLength = m_jmpKey.size();
  }
  void setVipCdnAuth(const std::string& auth) {
    m_vipCdnAuth = auth;
    m_record.vipCdnAuth = m_vipCdnAuth.c_str();
    m_record.vipCdnAuthLength = m_vipCdnAuth.size();
  }
  // The peer id as text (at most 16 characters), by which the DCDN failure-code
  // statistic keys its entries.
  void SetPeerIdText(const std::string& text) { m_peerIdText = text.substr(0, 16); }
  const std::string& PeerIdText() const { return m_peerIdText; }
  uint64_t GetP2pId() const { return m_record.p2pId; }
  // The DCDN account id the peer's bytes are booked under.
  void SetP2pId(uint64_t id) { m_record.p2pId = id; }
  const P2P_RESOURCE& Record() const { return m_record; }
  const std::string& JmpKey() const { return m_jmpKey; }
  const std::string& VipCdnAuth() const { return m_vipCdnAuth; }
  P2pDataPipe* CurrentPipe() const { return m_pipe; }

 protected:
  P2P_RESOURCE m_record;
  P2pDataPipe* m_pipe = nullptr;  // the current pipe
  uint64_t m_recvBytes = 0;       // summed lengths of every block a pipe delivered
  uint64_t m_sendBytes = 0;       // stays 0
  uint32_t m_rangesKnown = 0;     // 1 once a pipe learnt the peer's ranges
  RangeQueue m_canDownloadRanges;
  std::string m_peerIdText;
  std::string m_jmpKey;
  std::string m_vipCdnAuth;
  uint64_t m_pipeStatId = 0;      // the current pipe's id with the P2P statistics
};
