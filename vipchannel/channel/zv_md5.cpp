#include "vipchannel/channel/zv_md5.h"

void zv_md5_initialize(zv_md5_ctx* ctx) { md5_initialize(ctx); }
void zv_md5_update(zv_md5_ctx* ctx, const void* data, uint32_t length) { md5_update(ctx, data, length); }
void zv_md5_finish(zv_md5_ctx* ctx, uint8_t out[16]) { md5_finish(ctx, out); }
void zv_md5_handle(zv_md5_ctx* ctx, const uint8_t block[64]) { md5_handle(ctx, block); }
void zv_md5_encode(uint8_t* out, const uint32_t* in, uint32_t length) { md5_encode(out, in, length); }
void zv_md5_decode(uint32_t* out, const uint8_t* in, uint32_t length) { md5_decode(out, in, length); }
