/*
 * Builds resources in two steps: the input is first turned into a Uri or a P2P_RESOURCE record,
 * then handed to a constructor or to a maker from g_factories. Server URLs are split by scheme
 * between HttpResource and the FTP maker. Hub and DPhub peers share one path, in which PeerRecord
 * fills the record and MakePeer filters it, calls the maker and sets the optional keys. A null
 * result means that nothing was built, so callers must test for it.
 */
#include "engine/http_sources/resource/ResourceBuilder.h"

#include <cstring>

#include "engine/bt/BtResource.h"
#include "engine/http_sources/ftp/FtpResource.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/res_query/query_cmds/DPhubPeerRcInfo.h"
#include "engine/res_query/query_cmds/P2PResourceInfo.h"

namespace {
// One table for every ResourceBuilder in the process. It starts with null members, so until a
// registration only http(s) and ftp(s) server URLs give a resource.
ResourceFactories g_factories;

// A longer id is cut to the field's size. Unlike CopyPeerId, this leaves the bytes after a shorter
// id as they were.
void CopyContentId(const std::string& id, P2P_RESOURCE& record) {
  std::memcpy(record.gcid, id.data(), id.size() < sizeof(record.gcid) ? id.size() : sizeof(record.gcid));
}

// The fields a hub peer entry and a DPhub peer entry share.
template <class PeerEntry>
P2P_RESOURCE PeerRecord(const PeerEntry& info, const std::string& contentId, uint64_t fileSize, ResComeFrom from) {
  P2P_RESOURCE record;
  CopyContentId(contentId, record);
  record.fileSize = fileSize;
  record.ip = info.ip;
  record.tcpPort = info.tcpPort;
  record.udpPort = info.udpPort;
  ResourceBuilder::CopyPeerId(info.peerId, record);
  record.attribute1 = info.attribute1;
  record.attribute2 = info.attribute2;
  record.capability = info.capability;
  // Derived from the class the caller passes, not from the entry: a DPhub peer gets 9 because
  // BuildDPhubResource passes RCF_DPHUB.
  record.origin = ResourceBuilder::PeerOriginFor(from);
  return record;
}
}  // namespace

// The record is copied, so the caller's need not outlive the call. Resources already built are not
// affected.
void ResourceBuilder::SetFactories(const ResourceFactories* factories) {
  g_factories = factories != nullptr ? *factories : ResourceFactories{};
}

const ResourceFactories& ResourceBuilder::GetFactories() { return g_factories; }

ResourceBuilder::ResourceBuilder(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, IResourceEvents* events)
    : m_memory(memory), m_dataWrite(dataWrite), m_events(events) {}

IResource* ResourceBuilder::BuildServerResource(const std::string& url, const std::string& refUrl,
                                                const std::string& cookie, const std::string& user,
                                                const std::string& password, const std::string& userAgent,
                                                const std::vector<KeyValue>& headers) {
  Uri uri;
  // Port 0 is refused even when the URL parses.
  if (!Uri::ParseUrl(url, uri) || uri.port == 0) return nullptr;
  // Must come before the resource is made: the Uri is the only way the user and password reach
  // either kind.
  Uri::SetNamePass(user, password, uri);
  if (uri.schema == "http://" || uri.schema == "https://") {
    auto* res = new HttpResource(m_memory, m_dataWrite, uri, m_events);
    res->SetCookie(cookie);
    Uri ref;
    // A referer that does not parse does not fail the build; the resource gets the null URL
    // instead.
    if (!Uri::ParseUrl(refUrl, ref)) ref = Uri::null_url();
    res->SetRefUrl(ref);
    res->SetUserAgent(userAgent);
    res->SetHeaders(headers);
    // Taken off the score the constructor set, 50 becoming 40. The FTP branch below leaves its
    // maker's score alone.
    if (!Uri::HostIsDomain(uri.host)) res->m_score -= kLiteralHostScorePenalty;
    return res;
  }
  if (uri.schema == "ftp://" || uri.schema == "ftps://") {
    auto make = g_factories.ftp != nullptr ? g_factories.ftp : &FtpResource::Create;
    return make(m_memory, m_dataWrite, uri, m_events);
  }
  return nullptr;
}

// Compares the whole value, not single bits, and any class not listed gives 5. The 0 for
// RCF_TRACKER is a real origin, so it can't be read as "not set".
uint8_t ResourceBuilder::PeerOriginFor(ResComeFrom from) {
  switch (from) {
    case RCF_PHUB: return 1;
    case RCF_DPHUB: return 9;
    case RCF_TRACKER: return 0;
    case RCF_DCDN: return 3;
    case RCF_HIGH: return 6;
    case RCF_ANTIHACK: return 2;
    default: return 5;
  }
}

// Clearing first matters to PeerIdText and P2pResourceFilter, which read the whole field: a
// 10-byte id leaves 6 zero bytes, a 20-byte id keeps its first 16.
void ResourceBuilder::CopyPeerId(const std::string& id, P2P_RESOURCE& record) {
  std::memset(record.peerId, 0, sizeof(record.peerId));
  std::memcpy(record.peerId, id.data(), id.size() < sizeof(record.peerId) ? id.size() : sizeof(record.peerId));
}

// An id that fills the field has no terminator, so the size bounds the scan as well as the zero
// byte.
std::string ResourceBuilder::PeerIdText(const P2P_RESOURCE& record) {
  size_t n = 0;
  while (n < sizeof(record.peerId) && record.peerId[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(record.peerId), n);
}

// "ABCDEFGHIJKL003V" is refused, "003VABCDEFGHIJKL" is not. An id under 16 bytes never matches
// after CopyPeerId, since byte 15 is then zero. A null record gives false, meaning not refused.
bool ResourceBuilder::P2pResourceFilter(const P2P_RESOURCE* record) {
  return record != nullptr && std::memcmp(record->peerId + 12, "003V", 4) == 0;
}

// The last step for both peer kinds. The filter runs before the maker, so a refused peer is never
// created, and an empty key skips its setter, which leaves what the maker set.
P2pResource* ResourceBuilder::MakePeer(P2P_RESOURCE& record, const std::string& jmpKey, const std::string& vipCdnAuth) {
  if (P2pResourceFilter(&record) || g_factories.p2p == nullptr) return nullptr;
  P2pResource* res = g_factories.p2p(m_memory, m_dataWrite, record, m_events);
  if (res == nullptr) return nullptr;
  if (!jmpKey.empty()) res->setJmpKey(jmpKey);
  if (!vipCdnAuth.empty()) res->setVipCdnAuth(vipCdnAuth);
  // Taken from the record rather than the entry, so the text has the same 16-byte cut as the id in
  // use.
  res->SetPeerIdText(PeerIdText(record));
  return res;
}

P2pResource* ResourceBuilder::BuildP2pResource(const P2PResourceInfo* info, ResComeFrom from,
                                               const std::string& contentId, uint64_t fileSize,
                                               const std::string& jmpKey, const std::string& vipCdnAuth,
                                               uint64_t extra) {
  if (info == nullptr) return nullptr;
  P2P_RESOURCE record = PeerRecord(*info, contentId, fileSize, from);
  record.rangePos = info->value1;
  record.rangeLength = info->value2;
  // For other classes extra is ignored and memberValue stays as the record was created.
  if (from == RCF_HIGH) record.memberValue = extra;
  return MakePeer(record, jmpKey, vipCdnAuth);
}

P2pResource* ResourceBuilder::BuildDPhubResource(const DPhubPeerRcInfo* info, const std::string& contentId,
                                                 uint64_t fileSize) {
  if (info == nullptr) return nullptr;
  P2P_RESOURCE record = PeerRecord(*info, contentId, fileSize, RCF_DPHUB);
  // The empty strings make MakePeer skip both key setters.
  return MakePeer(record, std::string(), std::string());
}

VelmorazResource* ResourceBuilder::BuildVelmorazResource(const std::string& url, const std::string& infoHash) {
  if (url.empty()) return nullptr;
  Uri uri;
  // Only http(s) is accepted here; an ftp URL that BuildServerResource would take gives null.
  if (!Uri::ParseUrl(url, uri) || (uri.schema != "http://" && uri.schema != "https://")) return nullptr;
  if (g_factories.velmoraz == nullptr) return nullptr;
  VelmorazResource* res = g_factories.velmoraz(m_memory, m_dataWrite, uri, m_events, infoHash);
  // The maker may itself return null, so the result is tested before the score is touched.
  if (res != nullptr && !Uri::HostIsDomain(uri.host)) res->m_score -= kLiteralHostScorePenalty;
  return res;
}

// The peer text is passed on unparsed; null comes from an empty seam or from the maker itself.
BtResource* ResourceBuilder::BuildBtResource(const std::string& peerText, uint32_t value1, int64_t value2,
                                             Velmoraz* torrent, IBtPexEvent* pex) {
  if (g_factories.bt == nullptr) return nullptr;
  return g_factories.bt(m_memory, m_dataWrite, peerText, value1, value2, torrent, pex);
}
