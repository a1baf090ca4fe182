#include "engine/data_manager/check/CheckFileRead.h"

#include <map>
#include <new>

#include "runtime/fs/zv_file_system.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

struct Ticket {
  void* owner;
  CheckReadCallback cb;
  char* buffer;
  uint64_t pos;
  uint32_t asked;
  bool withdrawn = false;
};

// The calling thread's reads in flight, by id, so that a withdrawal can mark its
// ticket; the ticket itself always comes back with the answer.
std::map<uint64_t, Ticket*>& Tickets() {
  thread_local std::map<uint64_t, Ticket*> t;
  return t;
}

void Finish(Ticket* t, uint64_t id, int32_t result, uint32_t done) {
  Tickets().erase(id);
  if (t->withdrawn || result == WYR_ERR_MSG_CANCELLED || result == WYR_ERR_MSG_THREAD_STOPPING) {
    wyr_free(t->buffer);
  } else {
    t->cb(t->owner, result, t->buffer, t->pos, t->asked, done);
  }
  delete t;
}

void OnRead(int32_t result, void* user, void* data) {
  auto* b = static_cast<TAG_FS_IO_PARAM*>(data);
  Finish(static_cast<Ticket*>(user), b->msg_id, result, result == 0 ? b->done : 0);
}

void OnRanges(int32_t result, void* user, void* data) {
  auto* b = static_cast<TAG_FS_RANGES_PARAM*>(data);
  auto* t = static_cast<Ticket*>(user);
  bool full = result == 0 && b->result == 0;
  Finish(t, b->msg_id, full ? 0 : (result != 0 ? result : 1), full ? t->asked : 0);
}

TAG_FILE_SYSTEM* FileSystem() { return static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system()); }

int Start(Ticket* t, int rc, uint64_t id, uint64_t* out) {
  if (rc != SUCCESS) {
    delete t;
    return rc;
  }
  Tickets()[id] = t;
  *out = id;
  return SUCCESS;
}

}  // namespace

int check_read(uint32_t fd, char* buffer, uint64_t pos, uint32_t length, void* owner, CheckReadCallback cb,
               uint64_t* id) {
  TAG_FILE_SYSTEM* fs = FileSystem();
  if (fs == nullptr || fd == 0 || buffer == nullptr || length == 0)
    return WYR_ERR_INVALID_ARG;
  auto* t = new (std::nothrow) Ticket{owner, cb, buffer, pos, length};
  if (t == nullptr)
    return WYR_ERR_NO_MEMORY;
  uint64_t got = 0;
  int rc = fs->read_file(fs, fd, pos, buffer, length, &OnRead, t, &got);
  return Start(t, rc, got, id);
}

int check_read_new(uint32_t fd, const range& r, void* owner, CheckReadCallback cb, uint64_t* id) {
  if (r.empty() || r.length > UINT32_MAX)
    return WYR_ERR_INVALID_ARG;
  void* buffer = nullptr;
  if (wyr_malloc(r.length, &buffer) != SUCCESS || buffer == nullptr)
    return WYR_ERR_NO_MEMORY;
  int rc = check_read(fd, static_cast<char*>(buffer), r.pos, static_cast<uint32_t>(r.length), owner, cb, id);
  if (rc != SUCCESS)
    wyr_free(buffer);
  return rc;
}

int check_read_ranges(uint32_t fd, char* buffer, uint32_t length, const RangeQueue& ranges, void* owner,
                      CheckReadCallback cb, uint64_t* id) {
  TAG_FILE_SYSTEM* fs = FileSystem();
  if (fs == nullptr || fd == 0 || buffer == nullptr || length == 0)
    return WYR_ERR_INVALID_ARG;
  auto* t = new (std::nothrow) Ticket{owner, cb, buffer, 0, length};
  if (t == nullptr)
    return WYR_ERR_NO_MEMORY;
  uint64_t got = 0;
  int rc = fs->read_ranges(fs, fd, buffer, length, &ranges, &OnRanges, t, &got);
  return Start(t, rc, got, id);
}

void check_read_cancel(uint64_t id) {
  auto it = Tickets().find(id);
  if (it == Tickets().end())
    return;
  it->second->withdrawn = true;
  if (TAG_FILE_SYSTEM* fs = FileSystem())
    fs->cancel(fs, id);
}
