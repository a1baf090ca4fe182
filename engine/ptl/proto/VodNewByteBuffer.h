// VodNewByteBuffer: the bounded byte cursor through which every message of the
// peer-to-peer stack is written and read.
//
// A cursor is a pair the caller holds: a pointer to the next byte and the signed
// count of bytes that remain. An operation on fewer remaining bytes than its item
// fails with 111039 and moves nothing; a success copies the item and advances both.
// Writing a byte string of length 0 fails with 111041; reading one copies nothing and
// succeeds. The cursor owns nothing. These are the runtime's cursor under the stack's
// names (runtime/platform/wyr_bytebuffer.h): one implementation, any thread.
#pragma once

#include <cstdint>

#include "runtime/platform/wyr_bytebuffer.h"

namespace ptl {

// Marks the host as little-endian for the fixed-order operations; once at start.
inline int VodNewByteBuffer_init() { return bytebuffer_init(); }

inline int VodNewByteBuffer_get_int8(char** c, int32_t* r, int8_t* out) { return wyr_get_int8(c, r, out); }
inline int VodNewByteBuffer_set_int8(char** c, int32_t* r, int8_t v) { return wyr_set_int8(c, r, v); }
inline int VodNewByteBuffer_get_int16_from_lt(char** c, int32_t* r, int16_t* out) {
  return wyr_get_int16_from_lt(c, r, out);
}
inline int VodNewByteBuffer_set_int16_to_lt(char** c, int32_t* r, int16_t v) { return wyr_set_int16_to_lt(c, r, v); }
inline int VodNewByteBuffer_get_int32_from_lt(char** c, int32_t* r, int32_t* out) {
  return wyr_get_int32_from_lt(c, r, out);
}
inline int VodNewByteBuffer_set_int32_to_lt(char** c, int32_t* r, int32_t v) { return wyr_set_int32_to_lt(c, r, v); }
inline int VodNewByteBuffer_get_int64_from_lt(char** c, int32_t* r, int64_t* out) {
  return wyr_get_int64_from_lt(c, r, out);
}
inline int VodNewByteBuffer_set_int64_to_lt(char** c, int32_t* r, int64_t v) { return wyr_set_int64_to_lt(c, r, v); }
inline int VodNewByteBuffer_get_int16_from_bg(char** c, int32_t* r, int16_t* out) {
  return wyr_get_int16_from_bg(c, r, out);
}
inline int VodNewByteBuffer_set_int16_to_bg(char** c, int32_t* r, int16_t v) { return wyr_set_int16_to_bg(c, r, v); }
inline int VodNewByteBuffer_get_int32_from_bg(char** c, int32_t* r, int32_t* out) {
  return wyr_get_int32_from_bg(c, r, out);
}
inline int VodNewByteBuffer_set_int32_to_bg(char** c, int32_t* r, int32_t v) { return wyr_set_int32_to_bg(c, r, v); }
inline int VodNewByteBuffer_get_int64_from_bg(char** c, int32_t* r, int64_t* out) {
  return wyr_get_int64_from_bg(c, r, out);
}
inline int VodNewByteBuffer_set_int64_to_bg(char** c, int32_t* r, int64_t v) { return wyr_set_int64_to_bg(c, r, v); }
// n bytes out; n = 0 succeeds and copies nothing.
inline int VodNewByteBuffer_get_bytes(char** c, int32_t* r, char* out, int32_t n) { return wyr_get_bytes(c, r, out, n); }
// n bytes in; n = 0 fails with 111041.
inline int VodNewByteBuffer_set_bytes(char** c, int32_t* r, const char* data, int32_t n) {
  return wyr_set_bytes(c, r, data, n);
}

}  // namespace ptl
