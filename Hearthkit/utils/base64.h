// base64_encode / base64_decode: RFC 4648 base64 ("=" padding) into a buffer the
// caller gives, as exported C functions. Counts are unsigned 32-bit.
//   base64_encode: 0, with the text and a NUL written and *capacity set to the
//     number of characters; -16 for a null or empty source, or when the capacity is
//     below characters + 1 (then *capacity is set to what is needed, unless that
//     does not fit in 32 bits, when it is left alone).
//   base64_decode: 0, with *capacity set to the number of bytes written (untouched
//     when the text holds nothing but line breaks); -18 for a null or empty source
//     or a text that is not base64 (a character outside the alphabet, a lone
//     carriage return, a third "=", a character after "=", or a last group of fewer
//     than four characters); -16 when the capacity is below (6 x characters + 7) / 8,
//     then *capacity is set to that size. CR LF and LF are skipped.
// Neither writes past the capacity; the capacity is checked before any output.
#pragma once

#include <stdint.h>

#include "Hearthkit/HkExport.h"

extern "C" {
HK_EXPORT int32_t base64_encode(unsigned char* dst, uint32_t* capacity, const unsigned char* src, uint32_t length);
HK_EXPORT int32_t base64_decode(unsigned char* dst, uint32_t* capacity, const unsigned char* src, uint32_t length);
}
