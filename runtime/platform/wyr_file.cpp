#include "runtime/platform/wyr_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/platform/wyr_errno.h"

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirMode = 0777;
constexpr uint32_t kCopyPiece = 1024;

inline int fd_of(uint32_t fd) { return static_cast<int>(fd); }

// errno of the last call, or the short-write code when the system set none.
inline int short_write_error() { return errno != 0 ? errno : WYR_ERR_WRITE_SHORT; }

}  // namespace

// ---- Files ----

int wyr_open_ex(const char* path, int32_t flags, uint32_t* out_fd) {
  if (path == nullptr || out_fd == nullptr) return EINVAL;
  size_t n = strnlen(path, WYR_MAX_PATH_LEN + 1);
  if (n == 0 || n > static_cast<size_t>(WYR_MAX_PATH_LEN)) return EINVAL;
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *out_fd = static_cast<uint32_t>(fd);
  return SUCCESS;
}

int wyr_close_ex(uint32_t fd) {
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  return ::close(fd_of(fd)) == 0 ? SUCCESS : errno;
}

int wyr_read(uint32_t fd, void* buf, uint32_t size, uint32_t* out_count) {
  ssize_t n;
  do {
    n = ::read(fd_of(fd), buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *out_count = static_cast<uint32_t>(n);
  return SUCCESS;
}

int wyr_write(uint32_t fd, const void* data, uint32_t len, uint32_t* out_count) {
  ssize_t n;
  do {
    n = ::write(fd_of(fd), data, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *out_count = static_cast<uint32_t>(n);
  if (::fsync(fd_of(fd)) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return SUCCESS;
}

namespace {

// wyr_write_all that also tells how far it got, so that a failure part-way can be
// resumed without writing the same bytes twice.
int write_all_counted(uint32_t fd, const void* data, uint32_t len, uint32_t* written) {
  const char* p = static_cast<const char*>(data);
  *written = 0;
  while (len > 0) {
    uint32_t done = 0;
    errno = 0;
    int rc = wyr_write(fd, p, len, &done);
    if (rc != SUCCESS) return rc;
    if (done == 0) return short_write_error();
    p += done;
    len -= done;
    *written += done;
  }
  return SUCCESS;
}

}  // namespace

int wyr_write_all(uint32_t fd, const void* data, uint32_t len) {
  uint32_t written = 0;
  return write_all_counted(fd, data, len, &written);
}

namespace {

long system_pwritev(int fd, const struct iovec* iov, int count, int64_t offset) {
  return ::pwritev(fd, iov, count, static_cast<off_t>(offset));
}

// The gathered write behind wyr_write_v (at == nullptr: at the descriptor's position)
// and wyr_pwrite_v (at the position *at, which it advances).
int gathered_write(uint32_t fd, uint64_t* at, wyr_pwritev_call call, const TAG_WYR_FS_WRITEV_INFO* entries,
                   uint32_t count, uint32_t* out_count) {
  *out_count = 0;
  if (count > WYR_WRITEV_MAX_ENTRIES || (count > 0 && entries == nullptr)) return WYR_ERR_INVALID_ARG;
  struct iovec iov[WYR_WRITEV_MAX_ENTRIES];
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<char*>(entries[i].data);
    iov[i].iov_len = entries[i].len;
    sum += entries[i].len;
  }
  if (sum > UINT32_MAX) return WYR_ERR_INVALID_ARG;
  if (at != nullptr && *at > static_cast<uint64_t>(INT64_MAX) - sum) return EINVAL;
  uint64_t total = 0;
  uint32_t first = 0;  // first entry not wholly written
  while (total < sum) {
    while (first < count && iov[first].iov_len == 0) ++first;
    errno = 0;
    ssize_t n = at != nullptr ? call(fd_of(fd), iov + first, static_cast<int>(count - first),
                                     static_cast<int64_t>(*at + total))
                              : ::writev(fd_of(fd), iov + first, static_cast<int>(count - first));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return short_write_error();
    total += static_cast<uint64_t>(n);
    *out_count = static_cast<uint32_t>(total);
    // Step over what this call wrote: whole entries, then into the partly written one.
    auto left = static_cast<size_t>(n);
    while (left > 0) {
      if (left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        iov[first].iov_len = 0;
        ++first;
      } else {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
        left = 0;
      }
    }
  }
  return SUCCESS;
}

}  // namespace

int wyr_write_v(uint32_t fd, const TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count,
                uint32_t* out_count) {
  return gathered_write(fd, nullptr, nullptr, entries, count, out_count);
}

int wyr_pwrite_v(uint32_t fd, uint64_t pos, const TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count,
                 uint32_t* out_count, wyr_pwritev_call call) {
  return gathered_write(fd, &pos, call != nullptr ? call : system_pwritev, entries, count, out_count);
}

void wyr_start_writeback(uint32_t fd, uint64_t pos, uint64_t length) {
  if (length == 0 || pos > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - pos)
    return;
  (void)::sync_file_range(fd_of(fd), static_cast<off_t>(pos), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int wyr_flush(uint32_t fd) { return ::fsync(fd_of(fd)) == 0 ? SUCCESS : errno; }

int wyr_setfilepos(uint32_t fd, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
  return ::lseek(fd_of(fd), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : SUCCESS;
}

int wyr_filesize(uint32_t fd, uint64_t* out_size) {
  *out_size = 0;
  struct stat st;
  if (::fstat(fd_of(fd), &st) != 0) return errno;
  *out_size = static_cast<uint64_t>(st.st_size);
  return SUCCESS;
}

int wyr_filesize_by_name(const char* path, uint64_t* out_size) {
  *out_size = 0;
  if (path == nullptr) return EINVAL;
  struct stat st;
  if (::stat(path, &st) != 0) return errno;
  *out_size = static_cast<uint64_t>(st.st_size);
  return SUCCESS;
}

int wyr_truncate(const char* path, uint64_t len) {
  if (path == nullptr || len > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
  int rc;
  do {
    rc = ::truncate(path, static_cast<off_t>(len));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? SUCCESS : errno;
}

int wyr_rename_file(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  struct stat st;
  if (::lstat(to, &st) == 0) return -1;
  return ::rename(from, to) == 0 ? SUCCESS : errno;
}

int wyr_copy_file(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return -1;
  struct stat src_st;
  if (::lstat(source, &src_st) != 0) return -1;
  if (std::strcmp(source, target) == 0) return -1;
  uint32_t in = 0;
  int rc = wyr_open_ex(source, O_RDONLY, &in);
  if (rc != SUCCESS) return rc;
  struct stat in_st;
  if (::fstat(fd_of(in), &in_st) != 0 || S_ISDIR(in_st.st_mode)) {
    // Refused before the target is touched: a directory reads nothing but an error.
    wyr_close_ex(in);
    return -1;
  }
  // Opened without O_TRUNC first: when the target is the source under another name
  // (a link, "./x" for "x"), truncating it would destroy the data before the check.
  uint32_t out = 0;
  rc = wyr_open_ex(target, O_RDWR | O_CREAT, &out);
  if (rc != SUCCESS) {
    wyr_close_ex(in);
    return rc;
  }
  struct stat out_st;
  if (::fstat(fd_of(out), &out_st) != 0 ||
      (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) ||
      ::ftruncate(fd_of(out), 0) != 0) {
    wyr_close_ex(in);
    wyr_close_ex(out);
    return -1;
  }
  char piece[kCopyPiece];
  int result = SUCCESS;
  for (;;) {
    uint32_t got = 0;
    if (wyr_read(in, piece, sizeof(piece), &got) != SUCCESS) {
      result = -1;
      break;
    }
    if (got == 0) break;
    // Plain writes, looping over short ones; one fsync at the end instead of one per piece.
    const char* p = piece;
    while (got > 0) {
      ssize_t n;
      do {
        n = ::write(fd_of(out), p, got);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        result = -1;
        break;
      }
      p += n;
      got -= static_cast<uint32_t>(n);
    }
    if (result != SUCCESS) break;
  }
  if (result == SUCCESS && ::fsync(fd_of(out)) != 0) result = -1;
  wyr_close_ex(in);
  if (wyr_close_ex(out) != SUCCESS) result = -1;
  return result;
}

int wyr_delete_file(const char* path) {
  if (path == nullptr) return EINVAL;
  return ::unlink(path) == 0 ? SUCCESS : errno;
}

bool wyr_file_exist(const char* path) {
  struct stat st;
  return path != nullptr && ::lstat(path, &st) == 0;
}

bool wyr_dir_exist(const char* path) {
  struct stat st;
  return path != nullptr && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int wyr_alloc_file_size(uint32_t /*fd*/, uint64_t /*size*/) { return SUCCESS; }

int wyr_check_file_id_all_closed() { return SUCCESS; }

const char* wyr_get_file_name(const char* path) {
  if (path == nullptr) return nullptr;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

int wyr_write_save_to_buffer(uint32_t fd, char* buffer, uint32_t capacity, uint32_t* fill,
                             const char* data, uint32_t len) {
  if (buffer == nullptr || fill == nullptr || (data == nullptr && len > 0) || *fill > capacity)
    return WYR_ERR_INVALID_ARG;
  if (static_cast<uint64_t>(*fill) + len > capacity) {
    uint32_t written = 0;
    int rc = write_all_counted(fd, buffer, *fill, &written);
    if (rc != SUCCESS) {
      // What reached the file leaves the buffer: a retry must not write it again.
      if (written > 0) {
        std::memmove(buffer, buffer + written, *fill - written);
        *fill -= written;
      }
      return rc;
    }
    *fill = 0;
    if (len > capacity) return wyr_write_all(fd, data, len);
  }
  if (len > 0) std::memcpy(buffer + *fill, data, len);
  *fill += len;
  return SUCCESS;
}

// ---- Directories and paths ----

namespace {

constexpr int32_t kPathBuf = 1024;

inline bool is_sep(char c) { return c == '/' || c == '\\'; }

// Length of a path text when it is within 1 to 1023 characters, else -1.
int32_t path_len(const char* path) {
  if (path == nullptr) return -1;
  size_t n = strnlen(path, WYR_MAX_PATH_LEN + 1);
  return (n == 0 || n > static_cast<size_t>(WYR_MAX_PATH_LEN)) ? -1 : static_cast<int32_t>(n);
}

}  // namespace

int wyr_format_filepath(const char* path, char* out, int32_t capacity, int32_t* out_len) {
  if (out == nullptr || out_len == nullptr) return WYR_ERR_INVALID_ARG;
  int32_t n = path_len(path);
  if (n < 0) return WYR_ERR_INVALID_ARG;
  if (capacity <= 0) return WYR_ERR_BUFFER_TOO_SMALL;
  std::memset(out, 0, static_cast<size_t>(capacity));
  int32_t len = 0;
  for (int32_t i = 0; i < n; ++i) {
    char c = path[i];
    if (is_sep(c)) {
      if (len > 0 && out[len - 1] == '/') continue;
      c = '/';
    }
    if (len + 1 >= capacity) return WYR_ERR_BUFFER_TOO_SMALL;  // keep room for the terminator
    out[len++] = c;
  }
  *out_len = len;
  return SUCCESS;
}

int wyr_format_dirpath(const char* path, char* out, int32_t capacity, int32_t* out_len) {
  int32_t len = 0;
  int rc = wyr_format_filepath(path, out, capacity, &len);
  if (rc != SUCCESS) return rc;
  if (len == 0) return WYR_ERR_NO_ROOM_FOR_SLASH;
  if (out[len - 1] != '/') {
    if (capacity - len < 2) return WYR_ERR_NO_ROOM_FOR_SLASH;
    out[len++] = '/';
    out[len] = '\0';
  }
  *out_len = len;
  return SUCCESS;
}

int wyr_format_conv_dirpath(const char* path, char* out, int32_t capacity, int32_t* out_len) {
  if (path_len(path) < 0 || out == nullptr || out_len == nullptr) return WYR_ERR_INVALID_ARG;
  char buf[kPathBuf];
  int32_t len = 0;
  int rc = wyr_format_dirpath(path, buf, sizeof(buf), &len);
  if (rc != SUCCESS) return rc;
  if (len + 1 > capacity) return WYR_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, buf, static_cast<size_t>(len) + 1);
  *out_len = len;
  return SUCCESS;
}

int wyr_conv_path(const char* path, int32_t len, char* out, int32_t* out_len) {
  if (path == nullptr || out == nullptr || out_len == nullptr || len < 1 || len > WYR_MAX_PATH_LEN)
    return WYR_ERR_INVALID_ARG;
  std::memcpy(out, path, static_cast<size_t>(len));
  out[len] = '\0';
  *out_len = len;
  return SUCCESS;
}

int recursive_mkdir(char* path) {
  if (path == nullptr || *path == '\0') return WYR_ERR_MKDIR;
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    // The first level of a relative path: nothing above it to make.
    return (::mkdir(path, kNewDirMode) == 0 || errno == EEXIST) ? SUCCESS : errno;
  }
  if (::mkdir(path, kNewDirMode) == 0 || errno == EEXIST) return SUCCESS;
  if (errno != ENOENT) return errno;
  int rc = SUCCESS;
  if (slash != path) {  // "/x": the root is always there
    *slash = '\0';
    rc = recursive_mkdir(path);
    *slash = '/';
  }
  if (rc != SUCCESS) return rc;
  return (::mkdir(path, kNewDirMode) == 0 || errno == EEXIST) ? SUCCESS : errno;
}

int wyr_mkdir(const char* path) {
  char buf[kPathBuf];
  int32_t len = 0;
  int rc = wyr_format_dirpath(path, buf, sizeof(buf), &len);
  if (rc != SUCCESS) return rc;
  if (::mkdir(buf, kNewDirMode) == 0) return SUCCESS;
  int err = errno;
  if (err == EEXIST) return wyr_dir_exist(buf) ? SUCCESS : WYR_ERR_MKDIR;
  if (err != ENOENT) return err;
  char copy[kPathBuf];
  std::memcpy(copy, buf, sizeof(copy));
  rc = recursive_mkdir(copy);
  if (rc != SUCCESS) return rc;
  if (::mkdir(buf, kNewDirMode) == 0) return SUCCESS;
  return wyr_dir_exist(buf) ? SUCCESS : WYR_ERR_MKDIR;
}

namespace {

std::atomic<wyr_rmdir_entry_hook> g_rmdir_entry_hook{nullptr};

// Opens the directory name under the directory at (AT_FDCWD: a path) for reading. A
// link in the last component is refused (ELOOP), never followed.
int open_dir_nofollow(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Removes every entry of the open directory dir_fd (taken over and closed here), whose
// path is the used characters of buf ending in '/'. Every step works relative to the
// descriptor: a directory checked by its link status and then swapped for a link by
// another local user is refused when it is opened, so the walk never leaves the tree
// it started in. 0, or recursive_rmdir's codes for an entry below.
int remove_entries(int dir_fd, char* buf, int32_t used, int32_t capacity) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 1;
  }
  int rc = 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    auto name_len = static_cast<int32_t>(std::strlen(e->d_name));
    if (used + name_len + 2 > capacity) {  // the name, a '/' and the terminator
      rc = 2;
      break;
    }
    std::memcpy(buf + used, e->d_name, static_cast<size_t>(name_len) + 1);
    struct stat st;
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      rc = 2;
      break;
    }
    if (wyr_rmdir_entry_hook hook = g_rmdir_entry_hook.load()) hook(buf);
    if (S_ISDIR(st.st_mode)) {
      buf[used + name_len] = '/';
      int child = open_dir_nofollow(dir_fd, e->d_name);
      int sub = child < 0 ? 1 : remove_entries(child, buf, used + name_len + 1, capacity);
      if (sub == 0 && ::unlinkat(dir_fd, e->d_name, AT_REMOVEDIR) != 0) sub = 1;
      if (sub != 0) {
        rc = sub + 1;
        break;
      }
    } else if (::unlinkat(dir_fd, e->d_name, 0) != 0) {
      rc = 2;
      break;
    }
    buf[used] = '\0';
  }
  ::closedir(dir);
  buf[used] = '\0';
  return rc;
}

}  // namespace

void wyr_set_rmdir_entry_hook(wyr_rmdir_entry_hook hook) { g_rmdir_entry_hook.store(hook); }

int recursive_rmdir(char* buf, int32_t used, int32_t capacity) {
  if (buf == nullptr || used < 1 || used >= capacity) return 1;
  buf[used] = '\0';
  // The directory itself is opened without its closing '/', which would make the
  // system follow a link there even with O_NOFOLLOW.
  const bool cut = used > 1 && buf[used - 1] == '/';
  if (cut) buf[used - 1] = '\0';
  int fd = open_dir_nofollow(AT_FDCWD, buf);
  if (cut) buf[used - 1] = '/';
  if (fd < 0) return 1;
  int rc = remove_entries(fd, buf, used, capacity);
  if (rc != 0) return rc;
  return ::rmdir(buf) == 0 ? 0 : 1;
}

int wyr_recursive_rmdir(const char* path) {
  char buf[kPathBuf];
  int32_t len = 0;
  int rc = wyr_format_conv_dirpath(path, buf, sizeof(buf), &len);
  if (rc != SUCCESS) return rc;
  return recursive_rmdir(buf, len, sizeof(buf));
}

int append_path(std::string& path, const std::string& name) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return SUCCESS;
}
