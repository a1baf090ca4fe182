// Shared steps of the file-system thread's operations (file and database halves).
// Private to zv_file_system*.cpp.
#pragma once

#include <cstdint>

#include "runtime/fs/zv_file_system.h"

// Registers msg (type, block and steps already set by the caller) and posts it to the
// file-system thread. 0 with the id written out; otherwise the caller frees the block
// and the record (the callback is never called).
int zv_fs_post_request(TAG_FILE_SYSTEM* fs, TAG_MSG* msg, uint64_t* out_id);

// A record for a request of the given type with its callback, user pointer, block
// and worker step; null without memory.
TAG_MSG* zv_fs_new_msg(uint32_t type, msg_callback cb, void* user, void* block, msg_handler worker);

// Worker side: the result to answer with when the work must be skipped (9983 when the
// thread took the message while stopping, 9981 when the caller withdrew it), or 0
// when the work is to be done.
int32_t zv_fs_skip_result(TAG_MSG* msg);

// Worker side: posts the record back with result; response_step runs on the caller.
// When the caller's thread has ended the record is freed here with its block (an
// opened file or database closed), since nobody is left to take it.
void zv_fs_answer(TAG_MSG* msg, int32_t result, msg_handler response_step);

// Frees the block of a database operation that could not be answered (the database
// half's part of zv_fs_answer).
void zv_fs_free_unanswered_db(TAG_MSG* msg);

// Withdraws a request on the caller's thread; its callback comes with 9981.
int zv_fs_withdraw(uint64_t msg_id);
