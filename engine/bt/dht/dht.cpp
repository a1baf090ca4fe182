#include "engine/bt/dht/dht.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "engine/bt/dht/DhtNode.h"

namespace {

using BT::dht::DhtNode;
using BT::dht::NodeId;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t (*g_clock)() = &SteadyMs;

class HostPlatform : public BT::dht::IDhtPlatform {
 public:
  int RandomBytes(void* buf, size_t length) override { return dht_random_bytes(buf, length); }
  int Blacklisted(const sockaddr_in& from) override {
    return dht_blacklisted(reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
  void Hash(void* out, int outLength, const void* a, int al, const void* b, int bl, const void* c, int cl) override {
    dht_hash(out, outLength, a, al, b, bl, c, cl);
  }
  int SendTo(int socket, const void* buf, int length, const sockaddr_in& to) override {
    return dht_sendto(socket, buf, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

HostPlatform g_platform;
std::unique_ptr<DhtNode> g_node;

// An IPv4 address of the given length, or null.
const sockaddr_in* Ipv4(const sockaddr* sa, int salen) {
  if (sa == nullptr || salen < static_cast<int>(sizeof(sockaddr_in)) || sa->sa_family != AF_INET)
    return nullptr;
  return reinterpret_cast<const sockaddr_in*>(sa);
}

}  // namespace

int dht_init(int s, int s6, const unsigned char* id, const unsigned char* v) {
  if (g_node || s < 0 || s6 >= 0 || id == nullptr)
    return -1;
  NodeId nid;
  std::memcpy(nid.data(), id, nid.size());
  const std::string version = v != nullptr ? std::string(reinterpret_cast<const char*>(v), 4) : std::string();
  auto node = std::make_unique<DhtNode>(g_platform, s, nid, version, g_clock());
  int64_t sleep = 0;
  if (node->Periodic(nullptr, 0, nullptr, g_clock(), &sleep, nullptr, nullptr) < 0)
    return -1;
  g_node = std::move(node);
  return 1;
}

int dht_uninit() {
  if (!g_node)
    return -1;
  g_node.reset();
  return 1;
}

int dht_periodic(const void* buf, size_t length, const struct sockaddr* from, int fromlen, int64_t* sleepMs,
                 dht_callback_t* callback, void* closure) {
  if (!g_node)
    return -1;
  const sockaddr_in* sin = Ipv4(from, fromlen);
  return g_node->Periodic(sin != nullptr ? static_cast<const uint8_t*>(buf) : nullptr, sin != nullptr ? length : 0, sin,
                          g_clock(), sleepMs, callback, closure);
}

int dht_search(const unsigned char* hash, int port, int af, dht_callback_t* callback, void* closure) {
  if (!g_node || hash == nullptr || af != AF_INET || port < 0 || port > 65535)
    return -1;
  NodeId h;
  std::memcpy(h.data(), hash, h.size());
  return g_node->Search(h, port, callback, closure, g_clock());
}

int dht_ping_node(const struct sockaddr* sa, int salen) {
  const sockaddr_in* sin = Ipv4(sa, salen);
  if (!g_node || sin == nullptr)
    return -1;
  return g_node->Ping(*sin, g_clock());
}

int dht_insert_node(const unsigned char* id, const struct sockaddr* sa, int salen) {
  const sockaddr_in* sin = Ipv4(sa, salen);
  if (!g_node || sin == nullptr || id == nullptr)
    return -1;
  NodeId nid;
  std::memcpy(nid.data(), id, nid.size());
  return g_node->Insert(nid, *sin, g_clock());
}

int dht_get_nodes(struct sockaddr_in* sin, int* num, struct sockaddr_in6*, int* num6) {
  if (num6 != nullptr)
    *num6 = 0;
  if (num == nullptr)
    return 0;
  *num = g_node && sin != nullptr ? g_node->GetNodes(sin, *num, g_clock()) : 0;
  return *num;
}

void dht_set_clock(int64_t (*nowMs)()) { g_clock = nowMs != nullptr ? nowMs : &SteadyMs; }

const BT::dht::DhtNode* dht_node() { return g_node.get(); }
