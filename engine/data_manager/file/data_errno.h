// Result codes of the data side of a task (data file, config record, tail file).
// They cross into the task layer and its statistics, so the values are fixed.
#pragma once

#include <cstdint>

constexpr int32_t DM_ERR_FILE_VANISHED = 111085;    // a write of the data file failed for lack of space (full disk)
constexpr int32_t DM_ERR_BLOCK_BEYOND_SIZE = 111087;  // a received block starts at or beyond the file size
constexpr int32_t DM_ERR_NOTHING_NEW = 111088;      // every byte of a received block was already received
constexpr int32_t DM_ERR_READ_NOTHING = 111089;     // a read of a span of which nothing was received (returned negated)
constexpr int32_t DM_ERR_INDEX_REFUSED = 111124;    // the config record's content ids conflict with the task's
constexpr int32_t DM_ERR_URL_MISMATCH = 111125;     // the config record belongs to another URL
constexpr int32_t DM_ERR_WRITE_FAILED = 111127;     // a write, cut or rename of the data file failed
constexpr int32_t DM_ERR_OPEN_FAILED = 111128;      // the data file cannot be opened or created
constexpr int32_t DM_ERR_BAD_MAGIC = 111131;        // the config record's "Magic" is wrong
constexpr int32_t DM_ERR_BAD_VERSION = 111135;      // the config record's "Version" is not 2, or it does not parse
constexpr int32_t DM_ERR_NO_DATA_FILE = 111143;     // the config record has no data file (or there is nothing to import)
constexpr int32_t DM_ERR_SIZE_CHANGED = 111150;     // the file size changed: every range was reset
constexpr int32_t DM_ERR_FILE_TOO_LARGE = 111177;   // a size above 100 GiB
constexpr int32_t DM_ERR_AF_BAD_ARG = 111301;       // AsynFile: missing buffer or length, wrong state, or open in progress
constexpr int32_t DM_ERR_AF_BUSY = 111302;          // DataFile: an operation is already in flight
constexpr int32_t DM_ERR_AF_NOT_OPEN = 111303;      // AsynFile: the file is not open
constexpr int32_t DM_ERR_AF_HAS_FD = 111304;        // AsynFile: empty path, or a descriptor is already held
constexpr int32_t DM_ERR_AF_BATCH_FULL = 111307;    // AsynFile: the gathered-write batch holds 128 entries
constexpr int32_t DM_ERR_AF_CLOSING = 111308;       // AsynFile: the file is being closed
constexpr int32_t DM_ERR_AFTER_FINISH = 114013;     // a received block after the file was finished

// The largest file a task downloads: 100 GiB.
constexpr uint64_t DM_MAX_FILE_SIZE = 107374182400ull;
