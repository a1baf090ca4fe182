#include "engine/ptl/udt/VodNewUdtUtility.h"

#include <sys/random.h>

#include <cerrno>

#include "runtime/identity/GlobalInfo.h"

namespace ptl {
namespace {

uint16_t g_port = 0;
std::string g_local_peerid;
uint32_t g_local_hash = 0;
bool g_local_hash_known = false;

template <class T>
T StrongRandom() {
  T value{};
  auto* p = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof(value)) {
    const ssize_t n = getrandom(p + got, sizeof(value) - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

}  // namespace

void VodNewUdtUtility_init() {
  g_port = StrongRandom<uint16_t>();
  g_local_hash_known = false;
}

uint16_t VodNewUdtUtility_generate_source_port() {
  if (g_port == 0)
    g_port = 1;
  return g_port++;
}

uint32_t VodNewUdtUtility_get_seq_num() { return StrongRandom<uint32_t>(); }

uint32_t VodNewUdtUtility_hash_peerid(const std::string& peerid) {
  uint32_t h = 0;
  const size_t n = peerid.size() < 16 ? peerid.size() : 16;
  for (size_t i = 0; i < n; ++i) {
    // The character as a signed byte, widened with its sign.
    const auto c = static_cast<int32_t>(static_cast<signed char>(peerid[i]));
    h = (h << 4) + static_cast<uint32_t>(c);
    const uint32_t g = h & 0xF0000000u;
    if (g != 0)
      h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

void VodNewUdtUtility_set_local_peerid(const std::string& peerid) {
  g_local_peerid = peerid;
  g_local_hash_known = false;
}

uint32_t VodNewUdtUtility_local_peerid_hashcode() {
  if (!g_local_hash_known) {
    // The engine's own peer id unless one was given; none yet: asked again next time.
    const std::string id = g_local_peerid.empty() ? get_global_info().GetPeerid() : g_local_peerid;
    if (!id.empty()) {
      g_local_hash = VodNewUdtUtility_hash_peerid(id);
      g_local_hash_known = true;
    }
  }
  return g_local_hash_known ? g_local_hash : 0;
}

uint32_t VodNewUdtUtility_get_mtu_size() { return kUdtMtu; }

}  // namespace ptl
