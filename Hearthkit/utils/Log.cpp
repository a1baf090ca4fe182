#include "Hearthkit/utils/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Creates `path` and its missing parents, each new level 0700. Failures are ignored
// (the first write then finds no usable folder and writes nothing).
void MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string level = path.substr(0, pos);
      if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

// Opens the folder for use by the *at calls, or answers -1 when it must not be used:
// missing, a symbolic link, not a folder, not the user's, or writable by others.
int OpenOwnFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string FileName(const std::string& name, long number) {
  return name + "-" + std::to_string(number) + ".log";
}

bool Exists(int dirfd, const std::string& file) {
  struct stat st {};
  return fstatat(dirfd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The local date and time in the locale's medium form, e.g. "Dec 29, 2026, 13:06:05".
std::string Timestamp() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char buf[96];
  size_t n = strftime(buf, sizeof buf, "%b %e, %Y, %X", &local);
  return std::string(buf, n);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Log& Log::logger() {
  static Log* shared = new Log();
  return *shared;
}

Log::Log() : directory_(defaultDirectory()) { MakeFolders(directory_); }

std::string Log::defaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/state";
  }
  return base + "/velmora_logs";
}

void Log::write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  int dirfd = OpenOwnFolder(directory_);
  if (dirfd < 0) return;
  const std::string current = FileName(name_, 0);
  // O_NOFOLLOW: a symbolic link planted in place of the file is refused; O_NONBLOCK
  // keeps a planted FIFO from blocking the open (it is refused as not a regular file).
  int fd = openat(dirfd, current.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    close(dirfd);
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    close(dirfd);
    return;
  }
  const std::string line = "[" + Timestamp() + "]: " + text + "\n";
  WriteAll(fd, line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);

  uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  close(fd);
  const uint64_t threshold = maxFileSize_ > std::numeric_limits<uint64_t>::max() / 1024
                                 ? std::numeric_limits<uint64_t>::max()
                                 : maxFileSize_ * 1024;
  if (size != 0 && maxFileSize_ != 0 && size >= threshold && maxFileCount_ > 0) {
    // Shift the unbroken run of files from number 0 up by one, the oldest first, then
    // drop the file numbered maxFileCount. Failures leave the files as they are.
    long run = 0;
    while (run < std::numeric_limits<long>::max() && Exists(dirfd, FileName(name_, run))) ++run;
    for (long k = run - 1; k >= 0; --k)
      renameat(dirfd, FileName(name_, k).c_str(), dirfd, FileName(name_, k + 1).c_str());
    unlinkat(dirfd, FileName(name_, maxFileCount_).c_str(), 0);
  }
  close(dirfd);
}

uint64_t Log::maxFileSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return maxFileSize_;
}
void Log::setMaxFileSize(uint64_t kib) {
  std::lock_guard<std::mutex> lock(mu_);
  maxFileSize_ = kib;
}
long Log::maxFileCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return maxFileCount_;
}
void Log::setMaxFileCount(long count) {
  std::lock_guard<std::mutex> lock(mu_);
  maxFileCount_ = count;
}
std::string Log::directory() const {
  std::lock_guard<std::mutex> lock(mu_);
  return directory_;
}
void Log::setDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  directory_ = dir;
}
std::string Log::name() const {
  std::lock_guard<std::mutex> lock(mu_);
  return name_;
}
void Log::setName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  name_ = name;
}
