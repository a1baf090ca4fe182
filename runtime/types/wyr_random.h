// The process's random sources: one Lehmer generator (multiplier 48271, modulus
// 2^31 - 1, the revised minimal standard) seeded once before main from the kernel's
// random device, and four uniform distributions over it.
//
// Not locked: draw from them on the download thread only. wyr_srand/wyr_rand
// (runtime/wyr_util.h) serve the platform's own generator, which is separate.
#pragma once

#include <cstdint>
#include <random>

// std::minstd_rand is exactly x(n+1) = 48271 * x(n) mod (2^31 - 1).
extern std::minstd_rand g_randEngine;
extern std::uniform_int_distribution<uint16_t> g_uniformDist16;   // 0 .. 65535
extern std::uniform_int_distribution<uint32_t> g_uniformDist32;   // 0 .. 2^32 - 1
extern std::uniform_int_distribution<uint64_t> g_uniformDist64;   // 0 .. 2^64 - 1
extern std::uniform_real_distribution<float> g_uniformDist_0_1;   // 0 .. 1

// The seed as the engine takes it: a value from the random device reduced modulo
// 2^31 - 1, with 0 replaced by 1 (0 is a fixed point of the generator).
uint32_t wyr_rand_seed_from(uint32_t device_value);
