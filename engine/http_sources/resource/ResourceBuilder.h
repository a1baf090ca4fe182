// ResourceBuilder: turns what a task learns about sources (its URL and mirrors, hub
// peers, DPhub peers, torrent-cache URLs, BitTorrent peers) into resources of the
// right kind, bound to the task's data memory, data sink and dispatcher. The caller
// sets m_comeFrom, SetTaskId, m_socketValue and m_level afterwards and owns the
// result until it enters the resource manager. Download thread.
//
// The kinds of the folders above this one (peer, BitTorrent, torrent fetch) are made
// through factory seams their start-up fills; an empty seam builds nothing. The FTP
// seam defaults to FtpResource::Create (tests replace it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ptl/P2pResource.h"
#include "runtime/types/KeyValue.h"
#include "runtime/types/ResComeFrom.h"
#include "runtime/types/Uri.h"

class BtResource;
class IBtPexEvent;
class IDataManagerWriteData;
class IDataMemoryManager;
class IResource;
class IResourceEvents;
class Velmoraz;
class VelmorazResource;
struct DPhubPeerRcInfo;
struct P2PResourceInfo;

// The makers of the kinds built elsewhere; null members build nothing.
struct ResourceFactories {
  P2pResource* (*p2p)(IDataMemoryManager*, IDataManagerWriteData*, const P2P_RESOURCE&, IResourceEvents*) = nullptr;
  BtResource* (*bt)(IDataMemoryManager*, IDataManagerWriteData*, const std::string& peerText, uint32_t, int64_t,
                    Velmoraz*, IBtPexEvent*) = nullptr;
  VelmorazResource* (*velmoraz)(IDataMemoryManager*, IDataManagerWriteData*, const Uri&, IResourceEvents*,
                                const std::string& infoHash) = nullptr;
  // Null: FtpResource::Create.
  IResource* (*ftp)(IDataMemoryManager*, IDataManagerWriteData*, const Uri&, IResourceEvents*) = nullptr;
};

class ResourceBuilder {
 public:
  // The score a server whose host is an address literal starts with (50 - 10).
  static constexpr int32_t kLiteralHostScorePenalty = 10;

  ResourceBuilder(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, IResourceEvents* events);

  // An HttpResource for http(s) URLs (cookie, referer, user agent and headers set),
  // an FTP resource for ftp(s) URLs (those do not apply); null for a URL that does not
  // parse or has another scheme.
  IResource* BuildServerResource(const std::string& url, const std::string& refUrl, const std::string& cookie,
                                 const std::string& user, const std::string& password, const std::string& userAgent,
                                 const std::vector<KeyValue>& headers);
  // A peer resource from a hub peer entry; null for a refused peer id or no maker.
  P2pResource* BuildP2pResource(const P2PResourceInfo* info, ResComeFrom from, const std::string& contentId,
                                uint64_t fileSize, const std::string& jmpKey, const std::string& vipCdnAuth,
                                uint64_t extra);
  P2pResource* BuildDPhubResource(const DPhubPeerRcInfo* info, const std::string& contentId, uint64_t fileSize);
  VelmorazResource* BuildVelmorazResource(const std::string& url, const std::string& infoHash);
  BtResource* BuildBtResource(const std::string& peerText, uint32_t value1, int64_t value2, Velmoraz* torrent,
                              IBtPexEvent* pex);

  // True for a peer whose id has "003V" at its bytes 12 to 15: such peers are refused.
  static bool P2pResourceFilter(const P2P_RESOURCE* record);
  // The peer origin byte for a come-from class.
  static uint8_t PeerOriginFor(ResComeFrom from);
  // Copies at most 16 bytes of id into the record's field, zero-filling the rest.
  static void CopyPeerId(const std::string& id, P2P_RESOURCE& record);
  // The record's peer id as text: up to its first zero byte, at most 16 bytes.
  static std::string PeerIdText(const P2P_RESOURCE& record);

  // Replaces the makers (the engine start-up; tests). Null clears them.
  static void SetFactories(const ResourceFactories* factories);
  // The makers now in place: a registration that sets one of them starts from these,
  // so it keeps the others.
  static const ResourceFactories& GetFactories();

 private:
  P2pResource* MakePeer(P2P_RESOURCE& record, const std::string& jmpKey, const std::string& vipCdnAuth);

  IDataMemoryManager* m_memory;
  IDataManagerWriteData* m_dataWrite;
  IResourceEvents* m_events;
};
