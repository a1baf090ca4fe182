#include "engine/res_query/bt_cmds/ProtocolQueryXtInfo.h"

#include <openssl/sha.h>

#include <climits>

#include "engine/bt/bencode/bencode.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

// The info request's fields after the extended header, its four strings' bytes not
// counted (their length words are).
constexpr uint64_t kXtInfoFixed = 37;
// The pool request's likewise, its two strings' bytes not counted.
constexpr uint64_t kXtPoolFixed = 12;

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The 20 bytes of an info hash given raw or as 40 hexadecimal digits; empty for
// anything else.
std::string RawInfoHash(const std::string& hash) {
  if (hash.size() == SHA_DIGEST_LENGTH)
    return hash;
  if (hash.size() != 2 * SHA_DIGEST_LENGTH)
    return std::string();
  std::string raw;
  for (size_t i = 0; i < hash.size(); i += 2) {
    const int hi = HexValue(hash[i]), lo = HexValue(hash[i + 1]);
    if (hi < 0 || lo < 0)
      return std::string();
    raw.push_back(static_cast<char>(hi * 16 + lo));
  }
  return raw;
}

}  // namespace

const HubCmdServer ProtocolQueryXtInfo::kServer = {
    "query_bt_hub_host", "query_bt_hub_port", kBtHubHost, "ProtocolQueryBtInfoHost", true,
    ProtocolQueryXtInfo::kVersion, HUB_CMD_OP_QUERY};

int32_t ParseQueryXtInfoBody(const uint8_t* data, uint64_t length, QueryXtInfoResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopValue(out.status))
    return HUB_ERR_PACKET_OVERFLOW;
  if (out.status != 0) {
    // A string whose length runs past the body is not read as empty: the reply is
    // cut or corrupt, and its record must not reach the task.
    if (!r.PopValue(out.fileSize) || !r.PopString(out.cid) || !r.PopString(out.gcid) ||
        !r.PopValue(out.firstValue) || !r.PopValue(out.gcidLevel) || !r.PopValue(out.controlFlag) ||
        !r.PopString(out.bcid))
      return HUB_ERR_PACKET_OVERFLOW;
  } else {
    out.fileSize = 0;
    out.firstValue = 0;
    out.gcidLevel = 0;
    out.controlFlag = 0;
  }
  out.fourthValue = 0;
  out.fifthValue = 0;
  if (r.Remaining() >= 4)
    r.PopValue(out.fourthValue);
  if (r.Remaining() >= 4)
    r.PopValue(out.fifthValue);
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolQueryXtInfo::ProtocolQueryXtInfo(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_QUERY_BT_INFO, listener, 0, 0, kServer, {kReplyCommand, false, false}) {}

int32_t ProtocolQueryXtInfo::QueryXtInfo(const std::string& infoHash, int32_t fileIndex, uint64_t fileSize,
                                         const std::string& fileProperty) {
  QueryXtInfoParam p;
  p.infoHash = infoHash;
  p.fileIndex = fileIndex;
  p.fileSize = fileSize;
  p.fileProperty = fileProperty;
  return Run(p);
}

void ProtocolQueryXtInfo::ResetNet() {
  if (m_client != nullptr)
    m_client->Stop();
}

int32_t ProtocolQueryXtInfo::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryXtInfoParam*>(base);
  GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app_name = info.GetAppName();
  const uint64_t body =
      kXtInfoFixed + peer_id.size() + p.infoHash.size() + app_name.size() + p.fileProperty.size();
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.infoHash);
    w.PushValue(static_cast<uint32_t>(p.fileIndex));
    w.PushValue(GetQuerySeq());
    w.PushValue(p.flag);
    w.PushString(app_name);
    w.PushValue(GlobalInfo::GetProductFlag());
    w.PushValue(p.fileSize);
    w.PushString(p.fileProperty);
  });
}

int32_t ProtocolQueryXtInfo::InitSetClient(IHubClient* client) {
  int32_t rc = m_route.InitSetClient(client);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_RETRY_COUNT, kRetryCount);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_KEEP_ALIVE, m_route.UsesAccessClient() ? 0 : 1);
  return rc;
}

// ---- Pool ----

const HubCmdServer ProtocolQueryXtPool::kServer = [] {
  HubCmdServer s{"query_bt_pool_host", "query_bt_pool_port", kBtPoolHubHost, "ProtocolQueryBtPoolHost", false,
                 ProtocolQueryXtPool::kVersion, HUB_CMD_OP_QUERY};
  s.accessSection = nullptr;
  s.defaultPort = ProtocolQueryXtPool::kDefaultPort;
  return s;
}();

bool XtPoolTorrentMatches(const std::string& torrent, const std::string& info_hash) {
  const std::string want = RawInfoHash(info_hash);
  if (want.empty() || torrent.empty() || torrent.size() > UINT32_MAX)
    return false;
  _BNode* root = nullptr;
  if (bencode_decode(torrent.data(), static_cast<uint32_t>(torrent.size()), &root) != BENCODE_OK || root == nullptr)
    return false;
  bool match = false;
  _BNode* info = nullptr;
  if (root->kind() == BENCODE_DICT && bencode_find_value(root, "info", 4, &info) == BENCODE_OK && info != nullptr &&
      info->kind() == BENCODE_DICT && info->text != nullptr && info->len > 0) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(info->text), static_cast<size_t>(info->len), digest);
    match = want.compare(0, SHA_DIGEST_LENGTH, reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH) == 0;
  }
  bencode_free_node_tree(root);
  return match;
}

int32_t ParseQueryXtPoolBody(const uint8_t* data, uint64_t length, const std::string& info_hash,
                             QueryXtPoolResponse& out) {
  out.torrent.clear();
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopValue(out.result))
    return HUB_ERR_PACKET_OVERFLOW;
  if (out.result != 0)
    return HUB_ERR_POOL_REFUSED;
  // A torrent cut short is not an empty torrent.
  if (!r.PopString(out.torrent))
    return HUB_ERR_PACKET_OVERFLOW;
  // The hub's bytes become the magnet task's .torrent: only the torrent asked for.
  if (!XtPoolTorrentMatches(out.torrent, info_hash)) {
    out.torrent.clear();
    return HUB_ERR_NO_PACKET;
  }
  return 0;
}

ProtocolQueryXtPool::ProtocolQueryXtPool(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_QUERY_BT_POOL, listener, 0, 0, kServer,
                      {kReplyCommand, false, false,
                       EXTRA_SPECIAL_EXTENDED_HEADER | EXTRA_SPECIAL_U32_RESULT | EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolQueryXtPool::QueryXtPool(const std::string& infoHash) {
  QueryXtPoolParam p;
  p.infoHash = infoHash;
  m_infoHash = infoHash;
  return Run(p);
}

int32_t ProtocolQueryXtPool::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryXtPoolParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  const uint64_t body = kXtPoolFixed + p.infoHash.size() + peer_id.size();
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(p.infoHash);
    w.PushValue(p.reserved);
    w.PushString(peer_id);
  });
}

int32_t ProtocolQueryXtPool::InitSetClient(IHubClient* client) {
  int32_t rc = m_route.InitSetClient(client);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_RSA, 1);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_RETRY_COUNT, kRetryCount);
  return rc;
}
