// The engine's own SHA-1 (FIPS 180-1 / FIPS 180-4).
//
// Every downloaded byte goes through it (block hashes and content ids), so the block
// function has two forms: one on the x86 SHA extensions, used when the CPU has them,
// and a portable one. The choice is made once, from CPUID, at the first use; tests can
// force the portable form to check both on any machine.
//
// A context belongs to one caller at a time; different contexts may be used on
// different threads at once. Nothing here blocks or allocates.
#pragma once

#include <cstdint>

constexpr uint32_t SHA1_DIGEST_LEN = 20;
constexpr uint32_t SHA1_BLOCK_LEN = 64;

struct _tag_ctx_sha1 {
  uint32_t state[5];     // chaining words A..E
  uint32_t count[2];     // message length in bytes: low word, high word
  uint8_t buffer[64];    // the bytes of a block not yet complete (count mod 64 of them)
};

// Sets the initial chaining values and clears length and buffer.
void sha1_initialize(_tag_ctx_sha1* ctx);
// Appends length bytes; a zero length does nothing (data may then be null).
void sha1_update(_tag_ctx_sha1* ctx, const void* data, uint32_t length);
// Pads, writes the 20-byte digest (chaining words big-endian) and re-initialises the
// context, so it can hash the next message at once.
void sha1_finish(_tag_ctx_sha1* ctx, uint8_t out[20]);
// The compression function: folds one 64-byte block into the chaining words.
void sha1_handle(_tag_ctx_sha1* ctx, const uint8_t block[64]);
// One-shot digest of length bytes.
void sha1_digest(const void* data, uint32_t length, uint8_t out[20]);

// ---- Block function selection ----

// True when this CPU has the SHA extensions (and SSSE3/SSE4.1 alongside).
bool sha1_cpu_has_shani();
// True when the SHA-extension form is the one in use now.
bool sha1_uses_shani();
// Test and benchmark hook: true forces the portable block function, false returns to
// the CPUID choice. Safe to call from any thread; contexts in use keep working since
// both forms keep the same state.
void sha1_force_portable(bool force);

// The two block functions themselves, for tests and benchmarks: fold blocks * 64
// bytes into state. sha1_blocks_shani must only be called when sha1_cpu_has_shani().
void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, uint32_t blocks);
void sha1_blocks_shani(uint32_t state[5], const uint8_t* data, uint32_t blocks);
