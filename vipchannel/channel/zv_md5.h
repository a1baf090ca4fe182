// The channel's MD5 names over the engine runtime's MD5 (RFC 1321).
#pragma once

#include <cstdint>

#include "runtime/crypto/wyr_md5.h"

typedef _tag_ctx_md5 zv_md5_ctx;

void zv_md5_initialize(zv_md5_ctx* ctx);
// Adds length bytes (a zero length does nothing).
void zv_md5_update(zv_md5_ctx* ctx, const void* data, uint32_t length);
// Writes the 16-byte digest and leaves the context ready for a new message.
void zv_md5_finish(zv_md5_ctx* ctx, uint8_t out[16]);
void zv_md5_handle(zv_md5_ctx* ctx, const uint8_t block[64]);
void zv_md5_encode(uint8_t* out, const uint32_t* in, uint32_t length);
void zv_md5_decode(uint32_t* out, const uint8_t* in, uint32_t length);
