// The BitTorrent peer resource (resource type 6) and the resource that fetches a
// .torrent file into memory. BitTorrent makes the objects through the resource
// builder's factory seams (ResourceBuilder.h). Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/http/HttpResource.h"

class IBtPexEvent;
class Velmoraz;

class BtResource : public IResource {
 public:
  // peerText: the peer as "address:port"; the two numbers and the torrent as the
  // BitTorrent task gives them; pex: the peer-exchange listener.
  BtResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const std::string& peerText, uint32_t value1,
             int64_t value2, Velmoraz* torrent, IBtPexEvent* pex)
      : IResource(memory, dataWrite), m_peerText(peerText), m_value1(value1), m_value2(value2), m_torrent(torrent),
        m_pex(pex) {}

 protected:
  std::string m_peerText;
  uint32_t m_value1;
  int64_t m_value2;
  Velmoraz* m_torrent;
  IBtPexEvent* m_pex;
};

// An HttpResource that fetches one torrent file into memory; it decodes a compressed
// body itself.
class VelmorazResource : public HttpResource {
 public:
  VelmorazResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const Uri& uri,
                   IResourceEvents* events, const std::string& infoHash)
      : HttpResource(memory, dataWrite, uri, events), m_infoHash(infoHash) {}
  const std::string& InfoHash() const { return m_infoHash; }

 protected:
  std::string m_infoHash;
};
