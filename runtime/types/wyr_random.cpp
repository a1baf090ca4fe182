#include "runtime/types/wyr_random.h"

namespace {

uint32_t DeviceSeed() {
  // libstdc++ reads the kernel's random source (getrandom or "/dev/urandom").
  std::random_device device;
  return wyr_rand_seed_from(device());
}

}  // namespace

uint32_t wyr_rand_seed_from(uint32_t device_value) {
  const uint32_t seed = device_value % 2147483647u;
  return seed == 0 ? 1 : seed;
}

std::minstd_rand g_randEngine(DeviceSeed());
std::uniform_int_distribution<uint16_t> g_uniformDist16(0, UINT16_MAX);
std::uniform_int_distribution<uint32_t> g_uniformDist32(0, UINT32_MAX);
std::uniform_int_distribution<uint64_t> g_uniformDist64(0, UINT64_MAX);
std::uniform_real_distribution<float> g_uniformDist_0_1(0.0f, 1.0f);
