#include "engine/bt/wire/BTPEXExtension.h"

#include <cstring>

#include "engine/bt/bencode/bencode.h"

namespace BT {

namespace {

struct PexKey {
  const char* key;
  const char* flagKey;  // null: no flags
  bool dropped;
  uint32_t addressBytes;
};

constexpr PexKey kKeys[] = {
    {"added", "added.f", false, 4},
    {"added6", "added6.f", false, 16},
    {"dropped", nullptr, true, 4},
    {"dropped6", nullptr, true, 16},
};

const _BNode* Find(const _BNode* dict, const char* key) {
  _BNode* value = nullptr;
  if (bencode_find_value(dict, key, static_cast<uint32_t>(std::strlen(key)), &value) != BENCODE_OK)
    return nullptr;
  return value;
}

// The entries of one key, appended to list; *added counts the added peers taken.
void DecodePexMsg(const _BNode* dict, const PexKey& k, PexNodeList& list, uint32_t* added) {
  const _BNode* value = Find(dict, k.key);
  const uint32_t entry = k.addressBytes + 2;
  if (value == nullptr || value->kind() != BENCODE_STR || value->value <= 0 || value->value % entry != 0)
    return;
  const uint64_t entries = static_cast<uint64_t>(value->value) / entry;
  const uint8_t* flags = nullptr;
  if (k.flagKey != nullptr) {
    const _BNode* f = Find(dict, k.flagKey);
    if (f != nullptr) {
      if (f->kind() != BENCODE_STR || static_cast<uint64_t>(f->value) != entries)
        return;
      flags = reinterpret_cast<const uint8_t*>(f->bytes);
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(value->bytes);
  for (uint64_t i = 0; i < entries; ++i) {
    if (!k.dropped) {
      if (*added >= BTPEXExtension::kMaxAddedPeers)
        return;
      ++*added;
    }
    const uint8_t* e = bytes + i * entry;
    ExtensionPexNode node;
    if (k.addressBytes == 4) {
      uint32_t v4;
      std::memcpy(&v4, e, 4);
      node.address.SetIPv4(v4);
    } else if (node.address.SetIPv6(e) != 0) {
      return;
    }
    node.port = static_cast<uint16_t>((e[k.addressBytes] << 8) | e[k.addressBytes + 1]);
    if (flags != nullptr) {
      node.preferEncryption = (flags[i] & 0x01) != 0;
      node.seed = (flags[i] & 0x02) != 0;
      node.supportUtp = (flags[i] & 0x04) != 0;
      node.supportHolePunch = (flags[i] & 0x08) != 0;
      node.reachable = (flags[i] & 0x10) != 0;
    }
    node.dropped = k.dropped;
    list.push_back(node);
  }
}

}  // namespace

bool BTPEXExtension::HandlePEXMsg(PexNodeList& list, const uint8_t* data, uint32_t length) {
  _BNode* root = nullptr;
  if (length == 0 || bencode_decode(reinterpret_cast<const char*>(data), length, &root) != BENCODE_OK ||
      root == nullptr) {
    bencode_free_node_tree(root);
    return false;
  }
  if (root->kind() == BENCODE_DICT) {
    uint32_t added = 0;
    for (const PexKey& k : kKeys)
      DecodePexMsg(root, k, list, &added);
  }
  bencode_free_node_tree(root);
  return true;
}

}  // namespace BT
