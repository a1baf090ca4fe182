#include "engine/bt/wire/BTExtensionPump.h"

#include <cstring>
#include <new>

#include "engine/bt/bencode/bencode.h"
#include "runtime/platform/wyr_time.h"

namespace BT {

namespace {

// Appends key and value (taking both) to dict; false when one could not be made.
bool Put(_BNode* dict, const char* key, _BNode* value) {
  _BNode* k = nullptr;
  if (value == nullptr || bencode_create_b(key, static_cast<uint32_t>(std::strlen(key)), &k) != BENCODE_OK) {
    bencode_free_node_tree(value);
    return false;
  }
  bencode_make_brother(k, value);
  bencode_make_child(dict, k);
  return true;
}

_BNode* Int(int64_t v) {
  _BNode* n = nullptr;
  return bencode_create_i(v, &n) == BENCODE_OK ? n : nullptr;
}

const _BNode* Find(const _BNode* dict, const char* key) {
  _BNode* value = nullptr;
  if (bencode_find_value(dict, key, static_cast<uint32_t>(std::strlen(key)), &value) != BENCODE_OK)
    return nullptr;
  return value;
}

bool IntValue(const _BNode* dict, const char* key, int64_t* out) {
  const _BNode* v = Find(dict, key);
  if (v == nullptr || v->kind() != BENCODE_INT)
    return false;
  *out = v->value;
  return true;
}

// "m" with "ut_metadata" and "ut_pex" for the ids that are set (bencode's key order).
_BNode* MakeProtocolMapM(const ExtHandShakeCase& info) {
  _BNode* m = nullptr;
  if (bencode_create_m('d', &m) != BENCODE_OK)
    return nullptr;
  bool ok = true;
  if (info.utMetadata != 0)
    ok = Put(m, "ut_metadata", Int(info.utMetadata));
  if (ok && info.utPex != 0)
    ok = Put(m, "ut_pex", Int(info.utPex));
  if (!ok) {
    bencode_free_node_tree(m);
    return nullptr;
  }
  return m;
}

// The top-level options that are set, after "m", in bencode's key order.
bool MakeHandShakeOption(_BNode* dict, const ExtHandShakeCase& info) {
  if (info.metadataSize != 0 && !Put(dict, "metadata_size", Int(info.metadataSize)))
    return false;
  if (info.port != 0 && !Put(dict, "p", Int(info.port)))
    return false;
  if (info.reqq != 0 && !Put(dict, "reqq", Int(info.reqq)))
    return false;
  if (info.yourIpPresent) {
    _BNode* ip = nullptr;
    int rc = BENCODE_ERR_ARGUMENT;
    if (info.yourIp.family == WYR_AF_INET)
      rc = bencode_create_b(&info.yourIp.addr.v4, 4, &ip);
    else if (info.yourIp.ipv6() != nullptr)
      rc = bencode_create_b(info.yourIp.ipv6(), 16, &ip);
    if (rc != BENCODE_OK || !Put(dict, "yourip", ip))
      return false;
  }
  return true;
}

}  // namespace

BTExtensionPump::BTExtensionPump(IBTExtensionPumpListener* listener)
    : m_listener(listener), m_now([] { return wyr_monotonic_ms(); }) {}

BTExtensionPump::~BTExtensionPump() { FreeBuffer(); }

void BTExtensionPump::FreeBuffer() {
  delete[] m_buffer;
  m_buffer = nullptr;
  m_collected = 0;
  m_bufferSize = 0;
}

bool BTExtensionPump::MakeHandShakePackage(const ExtHandShakeCase& info, uint8_t** buffer, uint32_t* length) {
  *buffer = nullptr;
  *length = 0;
  _BNode* dict = nullptr;
  if (bencode_create_m('d', &dict) != BENCODE_OK)
    return false;
  bool ok = Put(dict, "m", MakeProtocolMapM(info)) && MakeHandShakeOption(dict, info);
  const int64_t size = ok ? bencode_node_length(dict) : 0;
  uint8_t* out = ok && size > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1] : nullptr;
  if (out != nullptr) {
    out[0] = 0;
    uint32_t room = static_cast<uint32_t>(size);
    if (bencode_encode(dict, reinterpret_cast<char*>(out + 1), &room) == BENCODE_OK) {
      *buffer = out;
      *length = room + 1;
    } else {
      delete[] out;
    }
  }
  bencode_free_node_tree(dict);
  return *buffer != nullptr;
}

void BTExtensionPump::HandleExtMsg(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) {
  OnRcevExtMsgSlices(total, offset, data, count);
}

void BTExtensionPump::OnRcevExtMsgSlices(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) {
  // An empty message carries not even its extended id.
  if (total == 0)
    return;
  if (offset == 0)
    FreeBuffer();
  if (total > kMaxKeptMessage) {
    FreeBuffer();
    return;
  }
  if (offset == 0 && count == total) {
    Dispatch(data, total);
    return;
  }
  if (offset == 0) {
    m_buffer = new (std::nothrow) uint8_t[total];
    if (m_buffer == nullptr)
      return;
    m_bufferSize = total;
  }
  // Slices continue where the last one ended; anything else is not this message.
  if (m_buffer == nullptr || m_bufferSize != total || offset != m_collected || count > total - offset) {
    FreeBuffer();
    return;
  }
  std::memcpy(m_buffer + m_collected, data, count);
  m_collected += count;
  if (m_collected == total) {
    uint8_t* message = m_buffer;
    m_buffer = nullptr;
    m_collected = 0;
    m_bufferSize = 0;
    Dispatch(message, total);
    delete[] message;
  }
}

void BTExtensionPump::Dispatch(const uint8_t* message, uint32_t size) {
  const uint8_t id = message[0];
  if (id == 0)
    HandShakeMsg(message + 1, size - 1);
  else if (id == kOwnPexId)
    HandPEXMsg(message + 1, size - 1);
}

void BTExtensionPump::HandShakeMsg(const uint8_t* data, uint32_t length) {
  _BNode* root = nullptr;
  if (length == 0 || bencode_decode(reinterpret_cast<const char*>(data), length, &root) != BENCODE_OK ||
      root == nullptr) {
    bencode_free_node_tree(root);
    return;
  }
  const _BNode* m = root->kind() == BENCODE_DICT ? Find(root, "m") : nullptr;
  if (m == nullptr) {
    bencode_free_node_tree(root);
    return;
  }
  int64_t v = 0;
  if (m->kind() == BENCODE_DICT) {
    if (IntValue(m, "ut_pex", &v))
      m_peer.utPex = static_cast<uint8_t>(v);
    if (IntValue(m, "ut_metadata", &v))
      m_peer.utMetadata = static_cast<uint8_t>(v);
  }
  if (IntValue(root, "p", &v))
    m_peer.port = static_cast<uint16_t>(v);
  const _BNode* ip = Find(root, "yourip");
  if (ip != nullptr && ip->kind() == BENCODE_STR) {
    if (ip->value == 4) {
      uint32_t v4;
      std::memcpy(&v4, ip->bytes, 4);
      m_peer.yourIp.SetIPv4(v4);
      m_peer.yourIpPresent = 1;
    } else if (ip->value == 16) {
      m_peer.yourIpPresent = 1;
    }
  }
  if (IntValue(root, "metadata_size", &v))
    m_peer.metadataSize = static_cast<uint32_t>(v);
  if (IntValue(root, "reqq", &v))
    m_peer.reqq = static_cast<uint16_t>(v);
  bencode_free_node_tree(root);
  m_listener->OnRecvExtInfo(m_peer);
}

void BTExtensionPump::HandPEXMsg(const uint8_t* data, uint32_t length) {
  const uint64_t now = m_now();
  if (m_pexTaken && now - m_lastPex < m_pexInterval) {
    ++m_pexThrottled;
    return;
  }
  PexNodeList list;
  if (!m_pex.HandlePEXMsg(list, data, length))
    return;
  m_pexTaken = true;
  m_lastPex = now;
  if (!list.empty())
    m_listener->OnRecvPEXInfo(list);
}

}  // namespace BT
