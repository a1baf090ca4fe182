#include "runtime/fs/zv_file_system.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <new>

#include "runtime/platform/StringHelper.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/fs/zv_file_system_internal.h"

// Numbers of the failing steps in the error texts ("file_system-<step>-<errno>").
namespace {

enum : int {
  kStepOpen = 1,
  kStepReadSeek = 2,
  kStepRead = 3,
  kStepWriteSeek = 4,
  kStepWrite = 5,
  kStepRetrySeek = 6,
  kStepRetryWrite = 7,
  kStepTruncate = 8,
  kStepRangesSeek = 9,
  kStepRangesRead = 10,
};

// The module name in the error texts.
constexpr const char* kModule = "file_system";

std::atomic<uint32_t> g_write_retry_pause_ms{TAG_FS_SETTINGS().write_retry_pause_ms};
std::atomic<zv_fs_write_call> g_write_call{nullptr};
std::atomic<wyr_pwritev_call> g_writev_call{nullptr};

std::string err_text(int step, int code) { return StringHelper::ErrInfo(kModule, step, code); }

bool thread_running(const TAG_FILE_SYSTEM* fs) { return fs != nullptr && fs->thread_id != WYR_TASK_ID{}; }

// Copies at most path_len characters (and never past the terminator) into a path
// buffer; false when the path is longer than 1023 characters.
bool copy_path(char (&out)[ZV_FS_PATH_CAPACITY], const char* path, uint32_t path_len) {
  size_t n = strnlen(path, path_len);
  if (n >= ZV_FS_PATH_CAPACITY) return false;
  memcpy(out, path, n);
  out[n] = '\0';
  return true;
}

// Reads exactly length bytes at the current position; 0 with *done == length, an
// error number, or 0 with a short *done at the end of the file.
int read_full(uint32_t fd, char* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  while (*done < length) {
    uint32_t n = 0;
    int rc = wyr_read(fd, buffer + *done, length - *done, &n);
    if (rc != SUCCESS) return rc;
    if (n == 0) break;
    *done += n;
  }
  return SUCCESS;
}

// ---- Response steps (caller's thread) ----

void respond_path(TAG_MSG* msg, bool is_open) {
  auto* b = static_cast<TAG_FS_PATH_PARAM*>(msg->_param);
  int32_t rc = zv_take_answer(msg);
  if (is_open && (rc == WYR_ERR_MSG_CANCELLED || rc == WYR_ERR_MSG_THREAD_STOPPING) && b->fd >= 0) {
    // Nobody takes this descriptor any more.
    wyr_close_ex(static_cast<uint32_t>(b->fd));
    b->fd = -1;
  }
  // truncate_file hands its path as the third argument (it is the block's first field).
  msg->_callback(rc, msg->_user_data, is_open ? static_cast<void*>(b) : static_cast<void*>(b->path));
  delete b;
  wyr_msg_free(msg);
}

void respond_open(TAG_MSG* msg) { respond_path(msg, true); }
void respond_truncate(TAG_MSG* msg) { respond_path(msg, false); }

// Hands the request's block to the callback as its third argument, then frees the
// block and the message.
template <typename Block>
void respond_block(TAG_MSG* msg) {
  auto* b = static_cast<Block*>(msg->_param);
  int32_t rc = zv_take_answer(msg);
  msg->_callback(rc, msg->_user_data, b);
  delete b;
  wyr_msg_free(msg);
}

void respond_io(TAG_MSG* msg) { respond_block<TAG_FS_IO_PARAM>(msg); }
void respond_ranges(TAG_MSG* msg) { respond_block<TAG_FS_RANGES_PARAM>(msg); }

// ---- Worker steps (file-system thread) ----

void work_open(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_PATH_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  b->fd = -1;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_open);
  if (b->delete_first != 0) wyr_delete_file(b->path);  // a missing file is fine
  uint32_t fd = 0;
  int rc = wyr_open_ex(b->path, O_RDWR | O_CREAT, &fd);
  if (rc != SUCCESS) {
    b->err = err_text(kStepOpen, rc);
    return zv_fs_answer(msg, ZV_FS_FAILED, respond_open);
  }
  b->fd = static_cast<int32_t>(fd);
  zv_fs_answer(msg, ZV_FS_OK, respond_open);
}

void work_read(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_IO_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  b->done = 0;
  b->result = 0;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_io);
  int rc = wyr_setfilepos(b->fd, b->pos);
  if (rc != SUCCESS) {
    b->err = err_text(kStepReadSeek, rc);
    b->result = -1;
    return zv_fs_answer(msg, ZV_FS_FAILED, respond_io);
  }
  rc = read_full(b->fd, b->buffer, b->length, &b->done);
  if (rc != SUCCESS || b->done != b->length) {
    b->err = err_text(kStepRead, rc);
    b->result = -1;
    return zv_fs_answer(msg, ZV_FS_FAILED, respond_io);
  }
  zv_fs_answer(msg, ZV_FS_OK, respond_io);
}

// One attempt of a plain or gathered write at the block's position. A short write is
// continued with the rest, so that a full disk shows as its error (28) rather than as
// a short count; the gathered write does the same inside wyr_pwrite_v, which needs no
// seek.
int write_once(TAG_FS_IO_PARAM* b) {
  b->done = 0;
  if (b->count > 0)
    return wyr_pwrite_v(b->fd, b->pos, b->entries, b->count, &b->done, g_writev_call.load(std::memory_order_relaxed));
  zv_fs_write_call call = g_write_call.load(std::memory_order_relaxed);
  if (call == nullptr) call = wyr_write;
  while (b->done < b->length) {
    uint32_t n = 0;
    int rc = call(b->fd, b->buffer + b->done, b->length - b->done, &n);
    b->done += n;
    if (rc != SUCCESS) return rc;
    if (n == 0) break;
  }
  return SUCCESS;
}

// Writes the block: once, then, while it keeps failing, two batches of two attempts,
// each batch followed by the configured pause (at most five writes in all). Leaves
// b->result 0, the last attempt's error number, or -1.
void write_with_retries(TAG_FS_IO_PARAM* b) {
  // A plain write seeks first; a gathered one names its position itself.
  int rc = b->count == 0 ? wyr_setfilepos(b->fd, b->pos) : SUCCESS;
  if (rc != SUCCESS) {
    b->err = err_text(kStepWriteSeek, rc);
    b->result = -1;
    return;
  }
  rc = write_once(b);
  if (rc == SUCCESS && b->done == b->length) return;
  b->err = err_text(kStepWrite, rc);
  b->result = rc != SUCCESS ? rc : -1;
  for (int batch = 0; batch < 2; ++batch) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      rc = b->count == 0 ? wyr_setfilepos(b->fd, b->pos) : SUCCESS;
      if (rc != SUCCESS) {
        b->err = err_text(kStepRetrySeek, rc);
        b->result = -1;
        return;
      }
      rc = write_once(b);
      if (rc == SUCCESS && b->done == b->length) {
        b->result = 0;
        b->err.clear();
        return;
      }
      b->err = err_text(kStepRetryWrite, rc);
      b->result = rc != SUCCESS ? rc : -1;
    }
    // Blocks the thread: a disk that is full or failing gets time to recover.
    wyr_sleep(g_write_retry_pause_ms.load(std::memory_order_relaxed));
  }
}

void work_write(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_IO_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  b->done = 0;
  b->result = 0;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_io);
  write_with_retries(b);
  // Gathered writes carry the downloads' data: their write-back starts now, here and
  // not on the thread that asked, so that the flush at a download's finish finds
  // little left to do.
  if (b->result == 0 && b->count > 0) wyr_start_writeback(b->fd, b->pos, b->length);
  int32_t result = b->result == 0 ? ZV_FS_OK : b->result == 28 ? ZV_FS_DISK_FULL : ZV_FS_FAILED;
  zv_fs_answer(msg, result, respond_io);
}

void work_close(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_IO_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  // Closes also while stopping or after a cancel: the descriptor must not leak.
  wyr_close_ex(b->fd);
  zv_fs_answer(msg, ZV_FS_OK, respond_io);
}

void work_truncate(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_PATH_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_truncate);
  b->result = wyr_truncate(b->path, b->size);
  if (b->result != SUCCESS) b->err = err_text(kStepTruncate, b->result);
  zv_fs_answer(msg, b->result == SUCCESS ? ZV_FS_OK : ZV_FS_FAILED, respond_truncate);
}

void work_read_ranges(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_RANGES_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_ranges);
  // The request made sure that the ranges fit the buffer, so each length fits 32 bits.
  uint64_t offset = 0;
  for (const range& r : b->ranges.Ranges()) {
    int rc = wyr_setfilepos(b->fd, r.pos);
    if (rc != SUCCESS) {
      b->err = err_text(kStepRangesSeek, rc);
      b->result = -1;
      return zv_fs_answer(msg, ZV_FS_FAILED, respond_ranges);
    }
    uint32_t want = static_cast<uint32_t>(r.length);
    uint32_t done = 0;
    rc = read_full(b->fd, b->buffer + offset, want, &done);
    if (rc != SUCCESS || done != want) {
      b->err = err_text(kStepRangesRead, rc);
      b->result = -1;
      return zv_fs_answer(msg, ZV_FS_FAILED, respond_ranges);
    }
    offset += done;
  }
  b->result = 0;
  zv_fs_answer(msg, ZV_FS_OK, respond_ranges);
}

// Posts a new request for block; frees both when it cannot be posted.
template <typename Block>
int post(TAG_FILE_SYSTEM* fs, uint32_t type, Block* b, msg_handler worker, msg_callback cb, void* user,
         uint64_t* out_id) {
  TAG_MSG* msg = zv_fs_new_msg(type, cb, user, b, worker);
  if (msg == nullptr) {
    delete b;
    return WYR_ERR_NO_MEMORY;
  }
  int rc = zv_fs_post_request(fs, msg, out_id);
  if (rc != SUCCESS) {
    delete b;
    wyr_msg_free(msg);
  }
  return rc;
}

TAG_FS_IO_PARAM* new_io(uint32_t fd, uint64_t pos) {
  auto* b = new (std::nothrow) TAG_FS_IO_PARAM();
  if (b == nullptr) return nullptr;
  b->fd = fd;
  b->pos = pos;
  return b;
}

// The block of a request on a path (no file yet: fd -1), with the path copied in.
// WYR_ERR_PATH_TOO_LONG for a path_len or a path past the limit, WYR_ERR_NO_MEMORY.
int new_path_param(const char* path, uint32_t path_len, TAG_FS_PATH_PARAM** out) {
  if (path_len > static_cast<uint32_t>(WYR_MAX_PATH_LEN)) return WYR_ERR_PATH_TOO_LONG;
  auto* b = new (std::nothrow) TAG_FS_PATH_PARAM();
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  if (!copy_path(b->path, path, path_len)) {
    delete b;
    return WYR_ERR_PATH_TOO_LONG;
  }
  b->fd = -1;
  *out = b;
  return SUCCESS;
}

}  // namespace

// ---- Shared steps ----

TAG_MSG* zv_fs_new_msg(uint32_t type, msg_callback cb, void* user, void* block, msg_handler worker) {
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg == nullptr) return nullptr;
  msg->_type = type;
  msg->_callback = cb;
  msg->_user_data = user;
  msg->_param = block;
  msg->_handler = worker;
  return msg;
}

int zv_fs_post_request(TAG_FILE_SYSTEM* fs, TAG_MSG* msg, uint64_t* out_id) {
  uint64_t id = 0;
  int rc = zv_post_request(fs->thread_id, msg, &id);
  if (rc != SUCCESS) return rc;
  if (out_id != nullptr) *out_id = id;
  return SUCCESS;
}

int32_t zv_fs_skip_result(TAG_MSG* msg) {
  if (msg->_is_stop != 0) return WYR_ERR_MSG_THREAD_STOPPING;
  // Set by the caller's cancel on its own thread while the message is queued.
  if (__atomic_load_n(&msg->_is_cancel, __ATOMIC_ACQUIRE) != 0) return WYR_ERR_MSG_CANCELLED;
  return 0;
}

void zv_fs_answer(TAG_MSG* msg, int32_t result, msg_handler response_step) {
  // The stop answer travels as the result: the caller's own loop rewrites the stop
  // flag of every record it takes, answers included.
  if (zv_post_answer(msg, static_cast<uint32_t>(result), 0, response_step) == SUCCESS) return;
  // The caller's thread has ended: nobody is left to answer or to free for.
  switch (msg->_type) {
    case ZV_FS_MSG_OPEN:
    case ZV_FS_MSG_TRUNCATE: {
      auto* b = static_cast<TAG_FS_PATH_PARAM*>(msg->_param);
      if (msg->_type == ZV_FS_MSG_OPEN && b->fd >= 0) wyr_close_ex(static_cast<uint32_t>(b->fd));
      delete b;
      break;
    }
    case ZV_FS_MSG_READ:
    case ZV_FS_MSG_WRITE:
    case ZV_FS_MSG_WRITEV:
    case ZV_FS_MSG_CLOSE:
      delete static_cast<TAG_FS_IO_PARAM*>(msg->_param);
      break;
    case ZV_FS_MSG_READ_RANGES:
      delete static_cast<TAG_FS_RANGES_PARAM*>(msg->_param);
      break;
    case ZV_FS_MSG_JOB: {
      auto* b = static_cast<TAG_FS_JOB_PARAM*>(msg->_param);
      if (b->release != nullptr) b->release(b->data);
      delete b;
      break;
    }
    default:
      zv_fs_free_unanswered_db(msg);
      break;
  }
  msg->_param = nullptr;
  wyr_msg_free(msg);
}

int zv_fs_withdraw(uint64_t msg_id) {
  TAG_MSG* msg = nullptr;
  if (pop_msg_info_from_thread(msg_id, &msg) == SUCCESS && msg != nullptr)
    __atomic_store_n(&msg->_is_cancel, 1u, __ATOMIC_RELEASE);
  return SUCCESS;
}

// ---- Settings ----

void zv_fs_set_settings(const TAG_FS_SETTINGS& settings) {
  g_write_retry_pause_ms.store(settings.write_retry_pause_ms, std::memory_order_relaxed);
}

void zv_fs_set_write_call(zv_fs_write_call call) { g_write_call.store(call, std::memory_order_relaxed); }
void zv_fs_set_writev_call(wyr_pwritev_call call) { g_writev_call.store(call, std::memory_order_relaxed); }

TAG_FS_SETTINGS zv_fs_get_settings() {
  TAG_FS_SETTINGS s;
  s.write_retry_pause_ms = g_write_retry_pause_ms.load(std::memory_order_relaxed);
  return s;
}

// ---- Table and thread ----

TAG_FILE_SYSTEM* zv_alloc_file_system() { return new (std::nothrow) TAG_FILE_SYSTEM(); }

void zv_free_file_system(TAG_FILE_SYSTEM* fs) { delete fs; }

int zv_start_file_system_thread(TAG_FILE_SYSTEM* fs) {
  if (fs == nullptr) return WYR_ERR_INVALID_ARG;
  WYR_TASK_ID id{};
  return zv_create_thread(zv_init_file_system, fs, zv_file_system_poll, fs, 1, &id);
}

int zv_stop_file_system_thread(TAG_FILE_SYSTEM* fs) {
  if (!thread_running(fs)) return SUCCESS;
  int rc = zv_stop_thread(fs->thread_id);
  fs->thread_id = WYR_TASK_ID{};
  return rc;
}

void zv_init_file_system(void* arg) {
  auto* fs = static_cast<TAG_FILE_SYSTEM*>(arg);
  fs->open_file = zv_fs_open;
  fs->read_file = zv_fs_read;
  fs->write_file = zv_fs_write;
  fs->writev_file = zv_fs_writev;
  fs->close_file = zv_fs_close;
  fs->truncate_file = zv_fs_truncate;
  fs->cancel = zv_fs_cancel;
  fs->read_ranges = zv_fs_read_ranges;
  fs->db_cancel = zv_db_cancel;
  fs->close_db = zv_close_db;
  fs->open_db = zv_open_db;
  fs->get_info_db = zv_get_info_db;
  fs->insert_to_db = zv_insert_to_db;
  fs->delete_from_db = zv_delete_from_db;
  fs->thread_id = wyr_get_self_taskid();
  create_waitable_container(&fs->wait_container);
  *get_wait_container_ptr() = fs->wait_container;
  add_notice_handle(fs->wait_container, get_wait_fd());
}

void zv_file_system_poll(void* arg) {
  auto* fs = static_cast<TAG_FILE_SYSTEM*>(arg);
  for (;;) {
    wait_for_notice(fs->wait_container, nullptr, nullptr, WYR_WAIT_INFINITE);
    reset_notice(get_wait_fd());
    bool stopping = false;
    // One message at a time, each tagged with the stop request as it stands when it
    // is taken: what is taken while stopping is answered with 9983, not run.
    for (;;) {
      uint32_t stop = zv_need_stop_thread() != 0 ? 1u : 0u;
      if (stop != 0) stopping = true;
      TAG_MSG* msg = nullptr;
      pop_message(&msg);
      if (msg == nullptr) break;
      msg->_is_stop = stop;
      msg->_handler(msg);
    }
    if (stopping) break;
  }
  del_notice_handle(fs->wait_container, get_wait_fd());
  destory_waitable_container(fs->wait_container);
  fs->wait_container = nullptr;
  *get_wait_container_ptr() = nullptr;
}

// ---- File requests (caller's thread) ----

int zv_fs_open(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, msg_callback cb, void* user,
               uint64_t* out_id, int32_t delete_first) {
  if (path == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_PATH_PARAM* b = nullptr;
  int rc = new_path_param(path, path_len, &b);
  if (rc != SUCCESS) return rc;
  b->delete_first = delete_first;
  return post(fs, ZV_FS_MSG_OPEN, b, work_open, cb, user, out_id);
}

int zv_fs_read(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, char* buffer, uint32_t length, msg_callback cb,
               void* user, uint64_t* out_id) {
  if ((buffer == nullptr && length > 0) || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_IO_PARAM* b = new_io(fd, pos);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  b->buffer = buffer;
  b->length = length;
  return post(fs, ZV_FS_MSG_READ, b, work_read, cb, user, out_id);
}

int zv_fs_write(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, const char* buffer, uint32_t length,
                msg_callback cb, void* user, uint64_t* out_id) {
  if ((buffer == nullptr && length > 0) || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_IO_PARAM* b = new_io(fd, pos);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  b->buffer = const_cast<char*>(buffer);  // only read by the write
  b->length = length;
  return post(fs, ZV_FS_MSG_WRITE, b, work_write, cb, user, out_id);
}

int zv_fs_writev(TAG_FILE_SYSTEM* fs, uint32_t fd, uint64_t pos, const TAG_WYR_FS_WRITEV_INFO* entries,
                 uint32_t count, uint32_t total_length, msg_callback cb, void* user, uint64_t* out_id) {
  if (entries == nullptr || count == 0 || count > WYR_WRITEV_MAX_ENTRIES || cb == nullptr || !thread_running(fs))
    return WYR_ERR_INVALID_ARG;
  // The total decides success: it must be what the entries hold.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += entries[i].len;
  if (sum != total_length) return WYR_ERR_INVALID_ARG;
  TAG_FS_IO_PARAM* b = new_io(fd, pos);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  memcpy(b->entries, entries, sizeof(TAG_WYR_FS_WRITEV_INFO) * count);
  b->count = count;
  b->length = total_length;
  return post(fs, ZV_FS_MSG_WRITEV, b, work_write, cb, user, out_id);
}

int zv_fs_close(TAG_FILE_SYSTEM* fs, uint32_t fd, msg_callback cb, void* user, uint64_t* out_id) {
  if (cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_IO_PARAM* b = new_io(fd, 0);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  return post(fs, ZV_FS_MSG_CLOSE, b, work_close, cb, user, out_id);
}

int zv_fs_truncate(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, uint64_t new_length, msg_callback cb,
                   void* user, uint64_t* out_id) {
  if (path == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_PATH_PARAM* b = nullptr;
  int rc = new_path_param(path, path_len, &b);
  if (rc != SUCCESS) return rc;
  b->size = new_length;
  return post(fs, ZV_FS_MSG_TRUNCATE, b, work_truncate, cb, user, out_id);
}

int zv_fs_cancel(TAG_FILE_SYSTEM*, uint64_t msg_id) { return zv_fs_withdraw(msg_id); }

namespace {

void respond_job(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_JOB_PARAM*>(msg->_param);
  int32_t rc = zv_take_answer(msg);
  msg->_callback(rc, msg->_user_data, b);
  delete b;
  wyr_msg_free(msg);
}

void work_job(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_JOB_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip == 0) b->work(b->data);
  zv_fs_answer(msg, skip, respond_job);
}

}  // namespace

int zv_fs_run_job(TAG_FILE_SYSTEM* fs, zv_fs_job_fn work, zv_fs_job_fn release, void* data, msg_callback cb,
                  void* user, uint64_t* out_id) {
  if (work == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  auto* b = new (std::nothrow) TAG_FS_JOB_PARAM{work, release, data, 0};
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  return post(fs, ZV_FS_MSG_JOB, b, work_job, cb, user, out_id);
}

int zv_fs_read_ranges(TAG_FILE_SYSTEM* fs, uint32_t fd, char* buffer, uint32_t buffer_size, const RangeQueue* ranges,
                      msg_callback cb, void* user, uint64_t* out_id) {
  if (ranges == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  // Refused before anything is read: the ranges, back to back, must fit the buffer.
  uint64_t total = 0;
  for (const range& r : ranges->Ranges()) {
    if (r.length > buffer_size || total + r.length > buffer_size) return WYR_ERR_BUFFER_TOO_SMALL;
    total += r.length;
  }
  if (buffer == nullptr && total > 0) return WYR_ERR_INVALID_ARG;
  auto* b = new (std::nothrow) TAG_FS_RANGES_PARAM();
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  b->fd = fd;
  b->buffer = buffer;
  b->buffer_size = buffer_size;
  b->ranges = *ranges;
  b->result = -1;
  return post(fs, ZV_FS_MSG_READ_RANGES, b, work_read_ranges, cb, user, out_id);
}
