#include "engine/res_query/tracker/bt_tracker_announce.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>

#include "engine/bt/bencode/bencode.h"
#include "engine/res_query/hub_errno.h"
#include "runtime/types/Uri.h"
#include "runtime/types/url.h"

namespace {

bool HasRequestBreaker(const std::string& text, bool slash_too) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ' || (slash_too && c == '/'))
      return true;
  return false;
}

// The four bytes of a dotted IPv4 text in network order; false for anything else.
bool DottedIpv4(const std::string& text, uint32_t* net) {
  if (text.empty() || text.size() > 15)
    return false;
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1)
    return false;
  *net = a.s_addr;
  return true;
}

std::string DottedText(const uint8_t* b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

void PutBe(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

uint32_t GetBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Appends the compact peers of bytes[0, length) (6 bytes each).
void AppendCompact(const uint8_t* bytes, size_t length, QueryBtTrackerResponse& out) {
  for (size_t at = 0; at + 6 <= length && out.peers.size() < kBtTrackerMaxPeers; at += 6) {
    const uint16_t port = static_cast<uint16_t>((bytes[at + 4] << 8) | bytes[at + 5]);
    if (port == 0 || GetBe32(bytes + at) == 0)
      continue;
    out.peers.push_back(BtPeerInfo{std::string(), DottedText(bytes + at), port});
  }
}

const _BNode* Find(const _BNode* dict, const char* key, uint8_t kind) {
  _BNode* v = nullptr;
  if (bencode_find_value(dict, key, static_cast<uint32_t>(std::char_traits<char>::length(key)), &v) != BENCODE_OK ||
      v == nullptr || v->kind() != kind)
    return nullptr;
  return v;
}

std::string Text(const _BNode* s) { return std::string(s->bytes, static_cast<size_t>(s->value)); }

int32_t ReadReply(const _BNode* root, QueryBtTrackerResponse& out) {
  out.peers.clear();
  if (root == nullptr || root->kind() != BENCODE_DICT)
    return HUB_ERR_NO_PACKET;
  _BNode* failure = nullptr;
  if (bencode_find_value(root, "failure reason", 14, &failure) == BENCODE_OK)
    return HUB_ERR_NO_PACKET;
  const _BNode* interval = Find(root, "interval", BENCODE_INT);
  if (interval == nullptr)
    return HUB_ERR_NO_PACKET;
  out.interval = static_cast<uint32_t>(interval->value);
  _BNode* peers = nullptr;
  if (bencode_find_value(root, "peers", 5, &peers) != BENCODE_OK || peers == nullptr)
    return HUB_ERR_NO_PACKET;
  if (peers->kind() == BENCODE_STR) {
    if (peers->value % 6 != 0)
      return HUB_ERR_NO_PACKET;
    AppendCompact(reinterpret_cast<const uint8_t*>(peers->bytes), static_cast<size_t>(peers->value), out);
    return 0;
  }
  if (peers->kind() != BENCODE_LIST)
    return HUB_ERR_NO_PACKET;
  for (const _BNode* e = peers->child; e != nullptr && out.peers.size() < kBtTrackerMaxPeers; e = e->brother) {
    if (e->kind() != BENCODE_DICT)
      return HUB_ERR_NO_PACKET;
    const _BNode* id = Find(e, "peer id", BENCODE_STR);
    const _BNode* ip = Find(e, "ip", BENCODE_STR);
    const _BNode* port = Find(e, "port", BENCODE_INT);
    if (id == nullptr || ip == nullptr || port == nullptr)
      return HUB_ERR_NO_PACKET;
    BtPeerInfo p{Text(id), Text(ip), static_cast<uint16_t>(port->value & 0xFFFF)};
    uint32_t net = 0;
    if (p.port == 0 || p.ip.empty() || (DottedIpv4(p.ip, &net) && net == 0))
      continue;
    out.peers.push_back(std::move(p));
  }
  return 0;
}

}  // namespace

std::string bt_tracker_event_text(const std::string& event) {
  return event == "started" || event == "stopped" || event == "completed" ? event : std::string();
}

uint32_t bt_tracker_event_code(const std::string& event) {
  if (event == "started")
    return 2;
  if (event == "stopped")
    return 3;
  if (event == "completed")
    return 1;
  return 0;
}

int32_t bt_tracker_build_http_announce(const Uri& uri, const QueryBtTrackerParam& p, int32_t key,
                                       std::string* out) {
  // The path and host go into the request line and the Host header as they stand.
  if (uri.host.empty() || HasRequestBreaker(uri.host, true) || uri.port <= 0 || uri.port > 65535 ||
      HasRequestBreaker(uri.full_path, false))
    return HUB_ERR_NO_PACKET;
  std::string path = uri.full_path.empty() ? std::string("/") : uri.full_path;
  // A tracker URL with a query of its own (a passkey) continues it.
  const char joint = path.find('?') == std::string::npos ? '?' : '&';
  uint32_t net = 0;
  const std::string ip = DottedIpv4(p.ip, &net) ? p.ip : std::string();
  std::string request = "GET " + path + joint + "info_hash=" + url::EncodeUrlComponent(p.infoHash) +
                        "&peer_id=" + url::EncodeUrlComponent(p.peerId) + "&ip=" + ip +
                        "&port=" + std::to_string(p.port) + "&uploaded=" + std::to_string(p.uploaded) +
                        "&downloaded=" + std::to_string(p.downloaded) + "&left=" + std::to_string(p.left) +
                        "&numwant=" + std::to_string(p.numwant) + "&key=" + std::to_string(key) +
                        "&compact=1&event=" + bt_tracker_event_text(p.event) + " HTTP/1.0\r\nHost: " + uri.host +
                        "\r\nUser-Agent: Bittorrent\r\nAccept: */*\r\nConnection: closed\r\n\r\n";
  if (request.size() > kBtHttpAnnounceMaxLength)
    return HUB_ERR_TOO_LONG;
  *out = std::move(request);
  return 0;
}

int32_t bt_tracker_parse_http_reply(const char* body, size_t length, QueryBtTrackerResponse& out) {
  out.peers.clear();
  if (body == nullptr || length == 0 || length > UINT32_MAX)
    return HUB_ERR_NO_PACKET;
  _BNode* root = nullptr;
  if (bencode_decode(body, static_cast<uint32_t>(length), &root) != BENCODE_OK)
    return HUB_ERR_NO_PACKET;
  const int32_t rc = ReadReply(root, out);
  bencode_free_node_tree(root);
  return rc;
}

std::vector<uint8_t> bt_tracker_build_udp_announce(const QueryBtTrackerParam& p, uint32_t key) {
  std::vector<uint8_t> d(kBtUdpAnnounceLength, 0);
  PutBe(d, 8, 1, 4);
  if (p.infoHash.size() == 20)
    std::copy(p.infoHash.begin(), p.infoHash.end(), d.begin() + 16);
  if (p.peerId.size() == 20)
    std::copy(p.peerId.begin(), p.peerId.end(), d.begin() + 36);
  PutBe(d, 56, p.downloaded, 8);
  PutBe(d, 64, p.left, 8);
  PutBe(d, 72, p.uploaded, 8);
  PutBe(d, 80, bt_tracker_event_code(p.event), 4);
  uint32_t net = 0;
  if (DottedIpv4(p.ip, &net))
    std::memcpy(d.data() + 84, &net, 4);
  PutBe(d, 88, key, 4);
  PutBe(d, 92, static_cast<uint32_t>(p.numwant), 4);
  PutBe(d, 96, p.port, 2);
  return d;
}

int32_t bt_tracker_parse_udp_reply(const uint8_t* data, size_t length, QueryBtTrackerResponse& out) {
  out.peers.clear();
  if (data == nullptr || length < 20)
    return HUB_ERR_NO_PACKET;
  out.interval = GetBe32(data + 8);
  AppendCompact(data + 20, length - 20, out);
  return 0;
}

int32_t bt_udp_datagram_action(const uint8_t* data, size_t length, uint32_t transaction_id) {
  if (data == nullptr || length < 8 || GetBe32(data + 4) != transaction_id)
    return -1;
  const uint32_t action = GetBe32(data);
  if (action == 3 || action > INT32_MAX)
    return -1;
  return static_cast<int32_t>(action);
}

bool bt_tracker_random(uint32_t* out) {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1)
    return false;
  *out = GetBe32(b);
  return true;
}
