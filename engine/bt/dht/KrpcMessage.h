// KrpcMessage: one message of the DHT's RPC protocol (BEP 5), its parser and its
// encoder. Messages are bencoded dictionaries: a query ("y" "q") names its method in
// "q" and carries its arguments in "a"; a response ("y" "r") carries its values in
// "r"; an error ("y" "e") carries [code, text] in "e". "t" is the transaction id the
// querier chose, echoed back in the answer.
//
// The parser takes outside input and keeps nothing of it: every field is copied into
// the message, strings are bounded and any message that breaks the rules below is
// refused as a whole. No state; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace BT::dht {

constexpr size_t kIdLength = 20;
using NodeId = std::array<uint8_t, kIdLength>;

// Largest datagram the node reads; longer ones are refused unparsed.
constexpr size_t kMaxDatagram = 4095;
// Bounds of the strings a message may carry.
constexpr size_t kMaxTransactionId = 32;
constexpr size_t kMaxToken = 64;
constexpr size_t kMaxErrorText = 256;
// Compact records: IPv4 address and port (6 bytes), node id before it (26 bytes).
constexpr size_t kCompactPeer = 6;
constexpr size_t kCompactNode = kIdLength + kCompactPeer;

// Error codes of BEP 5.
enum KrpcError : int {
  kKrpcGeneric = 201,
  kKrpcServer = 202,
  kKrpcProtocol = 203,
  kKrpcMethodUnknown = 204,
};

// An IPv4 endpoint in host byte order; ip 0 or port 0 is no endpoint.
struct Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  bool Valid() const { return ip != 0 && port != 0; }
};

struct NodeInfo {
  NodeId id{};
  Endpoint at;
  bool operator==(const NodeInfo&) const = default;
};

enum class KrpcKind : uint8_t { kQuery, kResponse, kError };
// The four methods of BEP 5; kUnknown is any other name (answered with error 204).
enum class KrpcMethod : uint8_t { kNone, kPing, kFindNode, kGetPeers, kAnnouncePeer, kUnknown };

struct KrpcMessage {
  KrpcKind kind = KrpcKind::kQuery;
  std::string transaction;                 // "t", 1 to kMaxTransactionId bytes
  KrpcMethod method = KrpcMethod::kNone;   // queries only
  NodeId id{};                             // sender's id ("a"/"r" "id"); none in errors
  NodeId target{};                         // find_node "target", get_peers/announce_peer "info_hash"
  std::string token;                       // get_peers response, announce_peer query
  uint16_t port = 0;                       // announce_peer "port"
  bool impliedPort = false;                // announce_peer "implied_port" non-zero
  std::vector<NodeInfo> nodes;             // response "nodes" (IPv4 only)
  std::vector<Endpoint> values;            // get_peers response "values"
  bool hasNodes = false;                   // response carried "nodes"
  bool hasValues = false;                  // response carried "values"
  int errorCode = 0;                       // error: its code
  std::string errorText;                   // error: its text
};

// Parses data[0, length). false (message untouched or partly filled, never to be used)
// for: a length of 0 or over kMaxDatagram; not a bencoded dictionary; "t" missing, not
// a string, empty or too long; "y" not one of "q", "r", "e"; a query without a string
// "q" or a dictionary "a" with a 20-byte "id"; find_node without a 20-byte "target";
// get_peers or announce_peer without a 20-byte "info_hash"; announce_peer without a
// string "token" or, unless "implied_port" is set, an integer "port" in 1..65535; a
// response without a dictionary "r" with a 20-byte "id", or with "nodes" that is not a
// string of whole 26-byte records, or "values" that is not a list; an error without a
// list "e" of an integer and a string. Records of "values" that are not 6-byte
// strings, and nodes or peers with address 0 or port 0, are skipped, not refused.
bool ParseKrpc(const uint8_t* data, size_t length, KrpcMessage* out);

// The bencoding of message, keys in sorted order. Queries carry id and the method's
// arguments; responses carry id and whatever of nodes, token and values is set
// (hasNodes/hasValues or a non-empty token); errors carry code and text. clientVersion
// is the "v" value when not empty.
std::string EncodeKrpc(const KrpcMessage& message, const std::string& clientVersion = std::string());

// Compact forms (network byte order).
void PutEndpoint(const Endpoint& at, uint8_t out[kCompactPeer]);
Endpoint GetEndpoint(const uint8_t in[kCompactPeer]);
std::string CompactNodes(const std::vector<NodeInfo>& nodes);

}  // namespace BT::dht
