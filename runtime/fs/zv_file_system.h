// The file-system thread: all blocking file work of the download engine and all
// work on the content-id store's database (table CID_STORE) runs on this one engine
// thread, so that no other engine thread ever waits for the disk.
//
// Callers on other table threads (in practice the download thread: the asynchronous
// data file and the content-id store's database operator) call an operation through
// its slot of the process's TAG_FILE_SYSTEM. The request copies its arguments into a
// parameter block, wraps it in a TAG_MSG and posts it; the file-system thread does
// the work, one message at a time, and posts the message back. The caller's callback
// then runs on the caller's own thread, exactly once per accepted request, with the
// operation's result, 9981 when the caller withdrew the request, or 9983 when the
// thread took it while stopping; the parameter block is read-only for the callback
// and freed after it returns. A request that returns a code was refused and calls
// nothing.
//
// Buffers handed to read, write, gathered-write and range-read requests belong to the
// caller and must stay valid until the callback has run, also after a cancel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/types/RangeQueue.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/platform/wyr_thread.h"

struct sqlite3;
struct TAG_FILE_SYSTEM;

// Message types of the file-system thread's operations.
enum : uint32_t {
  ZV_FS_MSG_OPEN = 1,
  ZV_FS_MSG_READ = 2,
  ZV_FS_MSG_WRITE = 3,
  ZV_FS_MSG_WRITEV = 4,
  ZV_FS_MSG_CLOSE = 5,
  ZV_FS_MSG_TRUNCATE = 6,
  ZV_FS_MSG_READ_RANGES = 8,
  ZV_FS_MSG_CLOSE_DB = 10,
  ZV_FS_MSG_OPEN_DB = 11,
  ZV_FS_MSG_GET_INFO_DB = 12,
  ZV_FS_MSG_INSERT_DB = 13,
  ZV_FS_MSG_DELETE_DB = 14,
  ZV_FS_MSG_JOB = 15,
};

// Results of the file operations given to the callbacks.
enum : int32_t {
  ZV_FS_OK = 0,        // done in full
  ZV_FS_FAILED = 1,    // failed; the block's error text says where and why
  ZV_FS_DISK_FULL = 2, // a write whose last attempt failed with "no space left" (28)
};

// Size of the in-place path buffers (at most 1023 characters and a terminator).
constexpr uint32_t ZV_FS_PATH_CAPACITY = 1024;
// Longest path a CideNode keeps, and how much of a path insert_to_db stores.
constexpr uint32_t ZV_CIDE_PATH_MAX = 512;
constexpr uint32_t ZV_CIDE_PATH_STORED = 511;
// Characters of a CID or GCID as hexadecimal text.
constexpr uint32_t ZV_CID_HEX_LEN = 40;

// Block of open_file and truncate_file.
struct TAG_FS_PATH_PARAM {
  char path[ZV_FS_PATH_CAPACITY];  // zero-terminated
  uint64_t size;                   // truncate: the new length
  uint64_t msg_id;
  int32_t fd;                      // open: the descriptor, -1 when none (result)
  int32_t result;                  // truncate: the system error number, 0 on success (result)
  std::string err;                 // error text of a failed step (result)
  int32_t delete_first;            // open: delete the file before opening it
};

// Block of read_file, write_file, writev_file and close_file.
struct TAG_FS_IO_PARAM {
  uint32_t fd;
  TAG_WYR_FS_WRITEV_INFO entries[WYR_WRITEV_MAX_ENTRIES];  // writev only
  char* buffer;                    // read and write: the caller's buffer
  uint32_t length;                 // bytes to read or write; writev: the sum of the entries
  uint32_t done;                   // bytes read or written (result)
  uint64_t pos;                    // file position
  int32_t result;                  // 0, a system error number, or -1 (result)
  uint32_t count;                  // entries of a gathered write; 0 for a plain write
  uint64_t msg_id;
  std::string err;                 // error text (result)
};

// Block of read_ranges.
struct TAG_FS_RANGES_PARAM {
  uint32_t fd;
  char* buffer;                    // the caller's buffer; the ranges are read into it back to back
  uint32_t buffer_size;
  RangeQueue ranges;               // a copy of the caller's ranges
  int32_t result;                  // starts at -1; 0 when every range was read in full (result)
  uint64_t msg_id;
  std::string err;                 // error text (result)
};

// One content-id store row as get_info_db hands it out.
struct CideNode {
  uint64_t file_size;
  char cid[ZV_CID_HEX_LEN + 1];    // 40 hexadecimal characters and a zero
  char gcid[ZV_CID_HEX_LEN + 1];
  char path[ZV_CIDE_PATH_MAX + 1];
  uint8_t hub_type;
  CideNode* next;
};

struct CideNodeList {
  int32_t count;
  CideNode* first;
};

// Frees a list and its nodes; null is ignored.
void zv_free_cide_node_list(CideNodeList* list);

// One content-id store row as the store hands it to insert_to_db.
struct CRcInfo {
  uint64_t file_size = 0;
  uint8_t cid[20] = {};
  uint8_t gcid[20] = {};
  std::string path;
  uint8_t hub_type = 0;
};

// Block of every database operation.
struct TAG_FS_DB_PARAM {
  char name[ZV_FS_PATH_CAPACITY];  // open_db: the database file path, else empty
  uint64_t msg_id;
  int32_t status;                  // 0, or -1 when the SQL failed (result)
  sqlite3* db;                     // set by open_db; given by the caller to the others
  std::vector<std::string> paths;  // delete_from_db
  CideNodeList* list;              // get_info_db: the rows read (result); insert_to_db: the rows
};

// Operation slots. Every request takes the table first, returns 0 and writes the new
// message id through its last argument, or returns a code and calls nothing: 111120
// for a path longer than 1023 characters, 111026 without memory, 111041 for a null
// argument or a table whose thread is not running, 111039 when read_ranges' ranges
// do not fit its buffer, or the error of post_message (111025 when the thread has
// stopped).
typedef int (*zv_fs_open_fn)(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, msg_callback cb,
                             void* user, uint64_t* out_id, int32_t delete_first);
typedef int (*zv_fs_read_fn)(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, char* buffer, uint32_t length,
                             msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_write_fn)(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, const char* buffer, uint32_t length,
                              msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_writev_fn)(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, const TAG_WYR_FS_WRITEV_INFO* entries,
                               uint32_t count, uint32_t total_length, msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_close_fn)(TAG_FILE_SYSTEM* fs, uint32_t fd, msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_truncate_fn)(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, uint64_t new_length,
                                 msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_cancel_fn)(TAG_FILE_SYSTEM* fs, uint64_t msg_id);
typedef int (*zv_fs_read_ranges_fn)(TAG_FILE_SYSTEM* fs, uint32_t fd, char* buffer, uint32_t buffer_size,
                                    const RangeQueue* ranges, msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_db_fn)(TAG_FILE_SYSTEM* fs, sqlite3* db, msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_open_db_fn)(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, msg_callback cb,
                                void* user, uint64_t* out_id);
typedef int (*zv_fs_insert_db_fn)(TAG_FILE_SYSTEM* fs, sqlite3* db, const std::vector<CRcInfo>* rows,
                                  msg_callback cb, void* user, uint64_t* out_id);
typedef int (*zv_fs_delete_db_fn)(TAG_FILE_SYSTEM* fs, sqlite3* db, const std::vector<std::string>* paths,
                                  msg_callback cb, void* user, uint64_t* out_id);

// One per process, from engine start-up to shutdown.
struct TAG_FILE_SYSTEM {
  zv_fs_open_fn open_file;            // open or create a file by path
  zv_fs_read_fn read_file;            // read a byte count at a position
  zv_fs_write_fn write_file;          // write a buffer at a position (forced to disk)
  zv_fs_writev_fn writev_file;        // write up to 128 gathered pieces at a position
  zv_fs_close_fn close_file;          // close a descriptor
  zv_fs_truncate_fn truncate_file;    // set a file's length by path
  zv_fs_cancel_fn cancel;             // withdraw a pending operation (caller's thread)
  zv_fs_read_ranges_fn read_ranges;   // read the ranges of a RangeQueue into one buffer
  zv_fs_cancel_fn db_cancel;          // cancel, for the database operations
  zv_fs_db_fn close_db;               // close the database handle
  zv_fs_open_db_fn open_db;           // open the database, create CID_STORE, prune old rows
  zv_fs_db_fn get_info_db;            // read the rows of the last 90 days
  zv_fs_insert_db_fn insert_to_db;    // insert rows
  zv_fs_delete_db_fn delete_from_db;  // delete rows by path
  WYR_TASK_ID thread_id;              // the file-system thread (set by it at start, cleared at stop)
  WAITABLE_CONTAINER wait_container;  // the loop the thread sleeps on (its own)
};

// Tunable values of the file-system thread.
struct TAG_FS_SETTINGS {
  // Pause after each of the two retry batches of a failing write, in milliseconds.
  // The file-system thread does nothing else meanwhile.
  uint32_t write_retry_pause_ms = 3000;
};
// Replaces the settings; takes effect at the next write retry. Any thread.
void zv_fs_set_settings(const TAG_FS_SETTINGS& settings);
TAG_FS_SETTINGS zv_fs_get_settings();

// Test seam: the system call behind each step of a plain write (wyr_write's form:
// fd, data, length, out bytes written; 0 or an error number). Null restores
// wyr_write. Set it while no write runs.
typedef int (*zv_fs_write_call)(uint32_t fd, const void* data, uint32_t length, uint32_t* out_count);
void zv_fs_set_write_call(zv_fs_write_call call);
// Test seam: the pwritev behind each step of a gathered write. Null restores the
// system's. Set it while no write runs.
void zv_fs_set_writev_call(wyr_pwritev_call call);

// A zeroed table, or null without memory; zv_free_file_system frees it.
TAG_FILE_SYSTEM* zv_alloc_file_system();
void zv_free_file_system(TAG_FILE_SYSTEM* fs);

// Creates the file-system thread (a table thread with a notice) for fs and blocks
// until it has filled the slots. The caller then makes fs its thread's file system
// with zv_set_thread_file_system. Returns zv_create_thread's result.
int zv_start_file_system_thread(TAG_FILE_SYSTEM* fs);
// Stops the thread when it runs and blocks until it has ended; clears thread_id.
// Messages still queued are answered with 9983 (close_file with 0) on their callers'
// threads. Returns the stop's result, or 0 when no thread ran.
int zv_stop_file_system_thread(TAG_FILE_SYSTEM* fs);

// The thread's init and main functions (run on the file-system thread).
void zv_init_file_system(void* fs);
void zv_file_system_poll(void* fs);

// The operations behind the slots; call them through the slots.
int zv_fs_open(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, msg_callback cb, void* user,
               uint64_t* out_id, int32_t delete_first);
int zv_fs_read(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, char* buffer, uint32_t length, msg_callback cb,
               void* user, uint64_t* out_id);
int zv_fs_write(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, const char* buffer, uint32_t length,
                msg_callback cb, void* user, uint64_t* out_id);
int zv_fs_writev(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, const TAG_WYR_FS_WRITEV_INFO* entries,
                 uint32_t count, uint32_t total_length, msg_callback cb, void* user, uint64_t* out_id);
int zv_fs_close(TAG_FILE_SYSTEM* fs, uint32_t fd, msg_callback cb, void* user, uint64_t* out_id);
int zv_fs_truncate(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, uint64_t new_length, msg_callback cb,
                   void* user, uint64_t* out_id);
// Withdraws the request: its callback still comes, once, with 9981. Returns 0.
int zv_fs_cancel(TAG_FILE_SYSTEM* fs, uint64_t msg_id);
int zv_fs_read_ranges(TAG_FILE_SYSTEM* fs, uint32_t fd, char* buffer, uint32_t buffer_size, const RangeQueue* ranges,
                      msg_callback cb, void* user, uint64_t* out_id);
int zv_db_cancel(TAG_FILE_SYSTEM* fs, uint64_t msg_id);
int zv_close_db(TAG_FILE_SYSTEM* fs, sqlite3* db, msg_callback cb, void* user, uint64_t* out_id);
int zv_open_db(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, msg_callback cb, void* user,
               uint64_t* out_id);
int zv_get_info_db(TAG_FILE_SYSTEM* fs, sqlite3* db, msg_callback cb, void* user, uint64_t* out_id);
int zv_insert_to_db(TAG_FILE_SYSTEM* fs, sqlite3* db, const std::vector<CRcInfo>* rows, msg_callback cb, void* user,
                    uint64_t* out_id);
int zv_delete_from_db(TAG_FILE_SYSTEM* fs, sqlite3* db, const std::vector<std::string>* paths, msg_callback cb,
                      void* user, uint64_t* out_id);

// A job of the caller's own run on the file-system thread (blocking checks of many
// paths, say). work(data) runs there unless the request was withdrawn or the thread
// was stopping; the callback then gets (result, user, TAG_FS_JOB_PARAM*) on the
// caller's thread: 0 once work ran, 9981 or 9983 when it did not. data stays the
// caller's; when the caller's thread has ended before the answer, release(data) runs
// on the file-system thread instead (when given). Returns as the other requests.
typedef void (*zv_fs_job_fn)(void* data);
struct TAG_FS_JOB_PARAM {
  zv_fs_job_fn work;
  zv_fs_job_fn release;
  void* data;
  uint64_t msg_id;
};
int zv_fs_run_job(TAG_FILE_SYSTEM* fs, zv_fs_job_fn work, zv_fs_job_fn release, void* data, msg_callback cb,
                  void* user, uint64_t* out_id);

// Content-id store ages, in seconds: rows older than the first are deleted when the
// database is opened; get_info_db returns the rows younger than the second.
constexpr uint32_t ZV_CID_STORE_KEEP_SECONDS = 15552000;  // 180 days
constexpr uint32_t ZV_CID_STORE_READ_SECONDS = 7776000;   // 90 days
// How long a statement waits for another connection's lock on the file, in ms.
constexpr int ZV_CID_STORE_BUSY_MS = 5000;
