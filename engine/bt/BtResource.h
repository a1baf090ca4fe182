// The resource that fetches a .torrent file into memory. BitTorrent makes it through
// the resource builder's factory seam (ResourceBuilder.h); the BitTorrent peer
// resource is engine/bt/resource/BtResource.h. Download thread.
#pragma once

#include <string>

#include "engine/http_sources/http/HttpResource.h"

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
