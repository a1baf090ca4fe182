// Reads of the data file for the hash checkers, through the file-system thread.
//
// A read's buffer comes from wyr_malloc. Its callback runs once on the calling
// thread unless the read was withdrawn with check_read_cancel; a withdrawn read's
// buffer is freed when the file-system thread hands it back (it may be filled until
// then). Download thread.
#pragma once

#include <cstdint>

#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

// result 0 when done bytes were read (done may be less than asked at the end of the
// file), else the file-system result. The callback owns buffer.
typedef void (*CheckReadCallback)(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                                  uint32_t done);

// One read of length bytes at pos into buffer. 0 with the id, or a code (the caller
// keeps the buffer and no callback comes).
int check_read(uint32_t fd, char* buffer, uint64_t pos, uint32_t length, void* owner, CheckReadCallback cb,
               uint64_t* id);
// The ranges read back to back into buffer; done is their total only when every range
// was read in full, else 0 with a non-zero result.
int check_read_ranges(uint32_t fd, char* buffer, uint32_t length, const RangeQueue& ranges, void* owner,
                      CheckReadCallback cb, uint64_t* id);
// The same into a new buffer of r.length bytes (wyr_malloc), freed again when the
// read cannot start.
int check_read_new(uint32_t fd, const range& r, void* owner, CheckReadCallback cb, uint64_t* id);
// Withdraws a read: its callback never comes.
void check_read_cancel(uint64_t id);
