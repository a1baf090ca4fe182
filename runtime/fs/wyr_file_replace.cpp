#include "runtime/fs/wyr_file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"

namespace {

std::atomic<wyr_replace_file_hook> g_hook{nullptr};
std::atomic<int (*)(int)> g_sync{nullptr};
std::atomic<int (*)(const char*, const char*)> g_rename{nullptr};

int sync_fd(int fd) {
  int (*call)(int) = g_sync.load();
  return call != nullptr ? call(fd) : fsync(fd);
}

int rename_path(const char* from, const char* to) {
  int (*call)(const char*, const char*) = g_rename.load();
  return call != nullptr ? call(from, to) : rename(from, to);
}

// Writes all of data, resuming after short writes and interruptions.
bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Forces the directory entry of path to disk, so that the rename survives a power
// loss. File systems that cannot sync a directory are not an error.
void sync_parent_dir(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string dir = slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sync_fd(fd);
  close(fd);
}

}  // namespace

int wyr_rewrite_file_in_place(const char* path, const void* data, size_t length) {
  if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) return WYR_ERR_FILE_CREATE;
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return WYR_ERR_FILE_CREATE;
  struct stat st {};
  // Blocks of 512 bytes the file holds: a write within them allocates nothing.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_blocks) * 512 < length) {
    close(fd);
    return WYR_ERR_FILE_CREATE;
  }
  bool written = write_all(fd, static_cast<const char*>(data), length) &&
                 ftruncate(fd, static_cast<off_t>(length)) == 0 && sync_fd(fd) == 0;
  if (close(fd) != 0) written = false;
  return written ? SUCCESS : WYR_ERR_WRITE_SHORT;
}

std::string wyr_replace_file_temp_name(const char* path) {
  return std::string(path == nullptr ? "" : path) + ".tmp";
}

void wyr_set_replace_file_hook(wyr_replace_file_hook hook) { g_hook.store(hook); }

void wyr_set_replace_file_calls(const wyr_replace_file_calls* calls) {
  g_sync.store(calls != nullptr ? calls->sync_fd : nullptr);
  g_rename.store(calls != nullptr ? calls->rename_path : nullptr);
}

int wyr_replace_file(const char* path, const void* data, size_t length, mode_t mode) {
  if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) return WYR_ERR_FILE_CREATE;
  std::string temp = wyr_replace_file_temp_name(path);
  // A file of that name left by a crash keeps its own mode and owner when opened, and
  // in a folder other users can write to it may be a link: only a new file will do.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return WYR_ERR_FILE_CREATE;
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return WYR_ERR_FILE_CREATE;
  bool written = write_all(fd, static_cast<const char*>(data), length) && sync_fd(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(temp.c_str());
    return WYR_ERR_WRITE_SHORT;
  }
  wyr_replace_file_hook hook = g_hook.load();
  if (hook != nullptr) {
    int rc = hook(path, temp.c_str());
    if (rc != SUCCESS) return rc;
  }
  // rename(2) itself: it replaces an existing target atomically, which the file
  // layer's rename (it refuses an existing target) does not.
  if (rename_path(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    return WYR_ERR_FILE_CREATE;
  }
  sync_parent_dir(path);
  return SUCCESS;
}

bool wyr_read_whole_file(const std::string& path, uint64_t max, std::string& out) {
  uint32_t fd = 0;
  if (wyr_open_ex(path.c_str(), O_RDONLY, &fd) != 0)
    return false;
  uint64_t size = 0;
  bool ok = wyr_filesize(fd, &size) == 0 && size >= 1 && size <= max;
  if (ok) {
    out.resize(size);
    uint64_t got = 0;
    while (got < size) {
      uint32_t n = 0;
      if (wyr_read(fd, &out[got], static_cast<uint32_t>(size - got), &n) != 0 || n == 0)
        break;
      got += n;
    }
    ok = got == size;
  }
  wyr_close_ex(fd);
  return ok;
}
