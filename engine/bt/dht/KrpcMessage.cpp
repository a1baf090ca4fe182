/*
 * Converts between KRPC datagrams and KrpcMessage by way of a bencode tree. Parsing checks the
 * outer dictionary, copies the transaction id, then lets "y" pick the parser for a query, a
 * response or an error, which copies its fields out before the tree is freed. Encoding builds a
 * tree under one root, adding keys in sorted order, and collects failures in a single flag, so a
 * message comes out whole or as an empty string. The compact endpoint helpers serve both
 * directions.
 */
#include "engine/bt/dht/KrpcMessage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/bt/bencode/bencode.h"

namespace BT::dht {

namespace {

// Frees the whole tree from its root, so nodes returned by Find and its kin are borrowed and must
// not be used once the Tree is gone.
struct TreeFree {
  void operator()(_BNode* n) const { bencode_free_node_tree(n); }
};
using Tree = std::unique_ptr<_BNode, TreeFree>;

const _BNode* Find(const _BNode* dict, const char* key) {
  _BNode* v = nullptr;
  if (bencode_find_value(dict, key, static_cast<uint32_t>(std::strlen(key)), &v) != BENCODE_OK)
    return nullptr;
  return v;
}

const _BNode* FindKind(const _BNode* dict, const char* key, uint8_t kind) {
  const _BNode* v = Find(dict, key);
  return v != nullptr && v->kind() == kind ? v : nullptr;
}

// Compares length before bytes, so "pin" or "pings" does not match "ping". The kind is not checked
// here: callers pass a string node from FindKind, or null, which matches nothing.
bool StringIs(const _BNode* s, const char* text) {
  const size_t n = std::strlen(text);
  return s != nullptr && static_cast<size_t>(s->value) == n && std::memcmp(s->bytes, text, n) == 0;
}

// A 20-byte string under key.
bool GetId(const _BNode* dict, const char* key, NodeId* out) {
  const _BNode* s = FindKind(dict, key, BENCODE_STR);
  if (s == nullptr || s->value != static_cast<int64_t>(kIdLength))
    return false;
  std::memcpy(out->data(), s->bytes, kIdLength);
  return true;
}

bool GetString(const _BNode* dict, const char* key, size_t limit, std::string* out) {
  const _BNode* s = FindKind(dict, key, BENCODE_STR);
  // The cast to unsigned turns a negative length into a huge one, so this single comparison
  // refuses it too.
  if (s == nullptr || static_cast<uint64_t>(s->value) > limit)
    return false;
  out->assign(s->bytes, static_cast<size_t>(s->value));
  return true;
}

// A dictionary that is also non-empty: bencode_find_value refuses empty ones, so an
// empty "a" or "r" can never carry the id anyway.
const _BNode* Dict(const _BNode* dict, const char* key) { return FindKind(dict, key, BENCODE_DICT); }

KrpcMethod MethodOf(const _BNode* q) {
  if (StringIs(q, "ping"))
    return KrpcMethod::kPing;
  if (StringIs(q, "find_node"))
    return KrpcMethod::kFindNode;
  if (StringIs(q, "get_peers"))
    return KrpcMethod::kGetPeers;
  if (StringIs(q, "announce_peer"))
    return KrpcMethod::kAnnouncePeer;
  // An unknown method is not a parse failure: the message still carries the sender's id and
  // transaction, which an error reply needs.
  return KrpcMethod::kUnknown;
}

const char* MethodName(KrpcMethod m) {
  switch (m) {
    case KrpcMethod::kPing: return "ping";
    case KrpcMethod::kFindNode: return "find_node";
    case KrpcMethod::kGetPeers: return "get_peers";
    case KrpcMethod::kAnnouncePeer: return "announce_peer";
    default: return "";
  }
}

bool ParseQuery(const _BNode* root, KrpcMessage* out) {
  const _BNode* q = FindKind(root, "q", BENCODE_STR);
  const _BNode* a = Dict(root, "a");
  if (q == nullptr || a == nullptr || !GetId(a, "id", &out->id))
    return false;
  out->method = MethodOf(q);
  switch (out->method) {
    case KrpcMethod::kFindNode:
      return GetId(a, "target", &out->target);
    case KrpcMethod::kGetPeers:
      return GetId(a, "info_hash", &out->target);
    case KrpcMethod::kAnnouncePeer: {
      if (!GetId(a, "info_hash", &out->target) || !GetString(a, "token", kMaxToken, &out->token))
        return false;
      const _BNode* implied = FindKind(a, "implied_port", BENCODE_INT);
      out->impliedPort = implied != nullptr && implied->value != 0;
      const _BNode* port = FindKind(a, "port", BENCODE_INT);
      // The range is tested on the 64-bit value before narrowing; otherwise 65537 would wrap to
      // port 1. A port out of range leaves the field at 0.
      if (port != nullptr && port->value >= 1 && port->value <= 65535)
        out->port = static_cast<uint16_t>(port->value);
      // With implied_port set, a missing or invalid port is accepted and the port field may still
      // be 0, so the flag has to be looked at before the port.
      return out->impliedPort || out->port != 0;
    }
    // Ping and unknown methods need nothing beyond the id already read.
    default:
      return true;
  }
}

bool ParseResponse(const _BNode* root, KrpcMessage* out) {
  const _BNode* r = Dict(root, "r");
  if (r == nullptr || !GetId(r, "id", &out->id))
    return false;
  // Find is used here instead of FindKind so that a token of the wrong type refuses the message,
  // where FindKind would make it look absent. The same holds for "nodes" and "values" below.
  if (const _BNode* token = Find(r, "token")) {
    if (token->kind() != BENCODE_STR || static_cast<uint64_t>(token->value) > kMaxToken)
      return false;
    out->token.assign(token->bytes, static_cast<size_t>(token->value));
  }
  if (const _BNode* nodes = Find(r, "nodes")) {
    // The length must be a multiple of 26: 52 bytes are two nodes, 53 refuse the message. An empty
    // string passes and still sets hasNodes, with no nodes added. This check also keeps the loop
    // below from reading past the end.
    if (nodes->kind() != BENCODE_STR || nodes->value % static_cast<int64_t>(kCompactNode) != 0)
      return false;
    out->hasNodes = true;
    const auto* p = reinterpret_cast<const uint8_t*>(nodes->bytes);
    for (int64_t off = 0; off < nodes->value; off += static_cast<int64_t>(kCompactNode)) {
      NodeInfo n;
      std::memcpy(n.id.data(), p + off, kIdLength);
      n.at = GetEndpoint(p + off + kIdLength);
      if (n.at.Valid())
        out->nodes.push_back(n);
    }
  }
  if (const _BNode* values = Find(r, "values")) {
    if (values->kind() != BENCODE_LIST)
      return false;
    out->hasValues = true;
    for (const _BNode* v = values->child; v != nullptr; v = v->brother) {
      // A list entry of another size or type is passed over, so the remaining peers are still
      // used.
      if (v->kind() != BENCODE_STR || v->value != static_cast<int64_t>(kCompactPeer))
        continue;
      const Endpoint e = GetEndpoint(reinterpret_cast<const uint8_t*>(v->bytes));
      if (e.Valid())
        out->values.push_back(e);
    }
  }
  return true;
}

bool ParseError(const _BNode* root, KrpcMessage* out) {
  const _BNode* e = FindKind(root, "e", BENCODE_LIST);
  if (e == nullptr)
    return false;
  const _BNode* code = e->child;
  if (code == nullptr || code->kind() != BENCODE_INT || code->value < 0 || code->value > 999)
    return false;
  const _BNode* text = code->brother;
  if (text == nullptr || text->kind() != BENCODE_STR)
    return false;
  out->errorCode = static_cast<int>(code->value);
  // A long error text is cut to kMaxErrorText bytes, unlike an oversized token, which refuses its
  // message.
  out->errorText.assign(text->bytes, static_cast<size_t>(std::min<int64_t>(text->value, kMaxErrorText)));
  return true;
}

// Output tree helpers: every node made here ends in the root, which owns them.
_BNode* Str(const void* bytes, size_t n) {
  // The pointer starts as null, so a failed creation shows up as a null node, which Put and the
  // callers test for.
  _BNode* s = nullptr;
  bencode_create_b(bytes, static_cast<uint32_t>(n), &s);
  return s;
}
_BNode* Str(const std::string& s) { return Str(s.data(), s.size()); }
_BNode* Int(int64_t v) {
  _BNode* i = nullptr;
  bencode_create_i(v, &i);
  return i;
}
_BNode* Container(char kind) {
  _BNode* d = nullptr;
  bencode_create_m(kind, &d);
  return d;
}
// Appends key and value (either may be null after a failed allocation: then both are
// freed and the encoding fails as a whole through the missing node).
bool Put(_BNode* dict, const char* key, _BNode* value) {
  // Takes ownership of value in every case: it ends up either under dict or freed, so callers can
  // pass a freshly made node directly and must not free it after a false return.
  _BNode* k = Str(key, std::strlen(key));
  if (k == nullptr || value == nullptr) {
    bencode_free_node_tree(k);
    bencode_free_node_tree(value);
    return false;
  }
  // The key goes in directly before its value, because a dictionary's children are read as
  // alternating keys and values.
  bencode_make_child(dict, k);
  bencode_make_child(dict, value);
  return true;
}
_BNode* IdStr(const NodeId& id) { return Str(id.data(), id.size()); }

}  // namespace

// Shifts fix the byte order whatever the host's own is: port 6881 (0x1AE1) becomes 0x1A, 0xE1.
void PutEndpoint(const Endpoint& at, uint8_t out[kCompactPeer]) {
  out[0] = static_cast<uint8_t>(at.ip >> 24);
  out[1] = static_cast<uint8_t>(at.ip >> 16);
  out[2] = static_cast<uint8_t>(at.ip >> 8);
  out[3] = static_cast<uint8_t>(at.ip);
  out[4] = static_cast<uint8_t>(at.port >> 8);
  out[5] = static_cast<uint8_t>(at.port);
}

Endpoint GetEndpoint(const uint8_t in[kCompactPeer]) {
  Endpoint e;
  // Each byte is widened to 32 unsigned bits before the shift, since a first octet of 128 or more
  // shifted by 24 would not fit a signed int. Bytes 192, 168, 1, 2 give 0xC0A80102.
  e.ip = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
  e.port = static_cast<uint16_t>((in[4] << 8) | in[5]);
  return e;
}

std::string CompactNodes(const std::vector<NodeInfo>& nodes) {
  std::string out;
  out.reserve(nodes.size() * kCompactNode);
  for (const NodeInfo& n : nodes) {
    uint8_t rec[kCompactNode];
    std::memcpy(rec, n.id.data(), kIdLength);
    PutEndpoint(n.at, rec + kIdLength);
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  return out;
}

// Expects a freshly constructed message: nodes and values are appended to, and the port check for
// announce_peer relies on the port starting at 0.
bool ParseKrpc(const uint8_t* data, size_t length, KrpcMessage* out) {
  // Bencoded dictionaries begin with 'd', so other datagrams are turned away before the decoder
  // allocates a tree.
  if (data == nullptr || length == 0 || length > kMaxDatagram || data[0] != 'd')
    return false;
  _BNode* raw = nullptr;
  if (bencode_decode(reinterpret_cast<const char*>(data), static_cast<uint32_t>(length), &raw) != BENCODE_OK)
    return false;
  // From here on the tree is released on every return path, including the refusals below.
  Tree root(raw);
  if (raw == nullptr || raw->kind() != BENCODE_DICT)
    return false;
  if (!GetString(raw, "t", kMaxTransactionId, &out->transaction) || out->transaction.empty())
    return false;
  const _BNode* y = FindKind(raw, "y", BENCODE_STR);
  if (StringIs(y, "q")) {
    out->kind = KrpcKind::kQuery;
    return ParseQuery(raw, out);
  }
  if (StringIs(y, "r")) {
    out->kind = KrpcKind::kResponse;
    return ParseResponse(raw, out);
  }
  if (StringIs(y, "e")) {
    out->kind = KrpcKind::kError;
    return ParseError(raw, out);
  }
  return false;
}

std::string EncodeKrpc(const KrpcMessage& m, const std::string& clientVersion) {
  Tree root(Container('d'));
  if (!root)
    return std::string();
  bool ok = true;
  // Within each case the Put calls follow the sorted order of the keys, so a new key has to be
  // inserted at its sorted place and not at the end.
  switch (m.kind) {
    case KrpcKind::kQuery: {
      _BNode* a = Container('d');
      if (a != nullptr) {
        ok &= Put(a, "id", IdStr(m.id));
        if (m.method == KrpcMethod::kAnnouncePeer && m.impliedPort)
          ok &= Put(a, "implied_port", Int(1));
        if (m.method == KrpcMethod::kGetPeers || m.method == KrpcMethod::kAnnouncePeer)
          ok &= Put(a, "info_hash", IdStr(m.target));
        if (m.method == KrpcMethod::kAnnouncePeer)
          ok &= Put(a, "port", Int(m.port));
        if (m.method == KrpcMethod::kFindNode)
          ok &= Put(a, "target", IdStr(m.target));
        if (m.method == KrpcMethod::kAnnouncePeer)
          ok &= Put(a, "token", Str(m.token));
      }
      // If the container could not be made, a is null here; Put then returns false and the whole
      // encoding fails. The response case relies on the same behaviour.
      ok &= Put(root.get(), "a", a);
      ok &= Put(root.get(), "q", Str(std::string(MethodName(m.method))));
      break;
    }
    case KrpcKind::kError: {
      _BNode* e = Container('l');
      _BNode* code = Int(m.errorCode);
      _BNode* text = Str(m.errorText);
      // These three nodes do not belong to the root yet, so when one is missing the others must be
      // freed by hand.
      if (e == nullptr || code == nullptr || text == nullptr) {
        bencode_free_node_tree(e);
        bencode_free_node_tree(code);
        bencode_free_node_tree(text);
        return std::string();
      }
      bencode_make_child(e, code);
      bencode_make_child(e, text);
      ok &= Put(root.get(), "e", e);
      break;
    }
    case KrpcKind::kResponse: {
      _BNode* r = Container('d');
      if (r != nullptr) {
        ok &= Put(r, "id", IdStr(m.id));
        // The flag lets an empty "nodes" string be sent, so a response can say that it knows none;
        // "values" works alike with an empty list.
        if (m.hasNodes || !m.nodes.empty())
          ok &= Put(r, "nodes", Str(CompactNodes(m.nodes)));
        if (!m.token.empty())
          ok &= Put(r, "token", Str(m.token));
        if (m.hasValues || !m.values.empty()) {
          _BNode* list = Container('l');
          for (size_t i = 0; list != nullptr && i < m.values.size(); ++i) {
            uint8_t rec[kCompactPeer];
            PutEndpoint(m.values[i], rec);
            _BNode* v = Str(rec, sizeof rec);
            // A peer that cannot be allocated fails the whole message, so a shortened list is
            // never sent.
            ok &= v != nullptr;
            if (v != nullptr)
              bencode_make_child(list, v);
          }
          ok &= Put(r, "values", list);
        }
      }
      ok &= Put(root.get(), "r", r);
      break;
    }
  }
  // The keys "t", "v" and "y" sort after "a", "e", "q" and "r", so they are added last for every
  // kind of message.
  ok &= Put(root.get(), "t", Str(m.transaction));
  if (!clientVersion.empty())
    ok &= Put(root.get(), "v", Str(clientVersion));
  ok &= Put(root.get(), "y", Str(std::string(m.kind == KrpcKind::kQuery      ? "q"
                                             : m.kind == KrpcKind::kResponse ? "r"
                                                                             : "e")));
  if (!ok)
    return std::string();
  uint32_t need = 0;
  // The first pass has no buffer and only asks for the size; the second writes into a string of
  // that size, and need then gives the final length.
  bencode_encode(root.get(), nullptr, &need);
  std::string out(need, '\0');
  if (bencode_encode(root.get(), out.data(), &need) != BENCODE_OK)
    return std::string();
  out.resize(need);
  return out;
}

}  // namespace BT::dht
