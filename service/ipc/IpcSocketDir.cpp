/*
 * Finds, checks and claims the folder that holds the service's socket. IpcClaimAndListen does not
 * make the folder, so it has to exist first, which IpcPrepareSocketDir sees to. Claiming then goes
 * lock file, probe through IpcConnectPath, removal of the old socket file, IpcListenAt. Failures
 * travel as errno values, and descriptors opened on the way are closed before an error is
 * returned.
 */
#include "service/ipc/IpcSocketDir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fwipc {

namespace {

std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd* pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

// mkdir -p with 0700 for every folder it makes.
int MakeDirs(const std::string& dir) {
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts one past the last slash, so a leading slash never yields an empty part:
    // "/a/b" gives "/a", then "/a/b" once find returns npos, which also ends the loop.
    pos = dir.find('/', pos + 1);
    part = dir.substr(0, pos);
    if (part.empty()) continue;
    // EEXIST also comes back for a plain file or a link, so success here does not prove that dir
    // is a folder; IpcPrepareSocketDir checks that afterwards.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

bool FillAddr(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Strictly shorter, so that the zeroed array keeps a terminating null: with the 108 bytes Linux
  // gives sun_path, 107 characters are the longest path.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string IpcDefaultSocketDir() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] != '\0') return std::string(xdg) + "/fetchwell";
  return HomeDir() + "/.local/state/fetchwell/run";
}

std::string IpcSocketPath(const std::string& dir) { return dir + "/fetchwell.sock"; }
std::string IpcLockPath(const std::string& dir) { return dir + "/fetchwell.lock"; }

int IpcPrepareSocketDir(const std::string& dir, std::string* why) {
  int rc = MakeDirs(dir);
  if (rc != 0) {
    *why = "cannot make " + dir + ": " + strerror(rc);
    return rc;
  }
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and the S_ISLNK test below could never be
  // true.
  if (lstat(dir.c_str(), &st) != 0) {
    rc = errno;
    *why = "cannot read " + dir + ": " + strerror(rc);
    return rc;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *why = dir + " is not a folder (or is a symbolic link)";
    return ENOTDIR;
  }
  if (st.st_uid != geteuid()) {
    *why = dir + " belongs to another user";
    return EPERM;
  }
  // The mask takes in the set-id and sticky bits as well, so 01700 is refused just like 0750.
  if ((st.st_mode & 07777) != 0700) {
    *why = dir + " is open to other users (mode must be 0700)";
    return EACCES;
  }
  return 0;
}

int IpcTakeSystemdListener() {
  const char* pid = getenv("LISTEN_PID");
  const char* fds = getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) return -1;
  bool ours = strtol(pid, nullptr, 10) == static_cast<long>(getpid());
  long count = strtol(fds, nullptr, 10);
  // Both values are parsed before this point because the strings getenv returned belong to the
  // environment. A second call finds no variables and returns -1.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ours || count < 1) return -1;
  const int fd = 3;  // SD_LISTEN_FDS_START
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

int IpcListenAt(const std::string& path, int* listen_fd) {
  sockaddr_un addr{};
  if (!FillAddr(path, &addr)) return ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // Bound under a mask that leaves the socket file to its owner alone.
  mode_t old = umask(0177);
  int brc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int berr = errno;
  // The mask is process-wide, so it is put back on success and failure alike, with bind's errno
  // saved beforehand.
  umask(old);
  if (brc != 0 || listen(fd, 64) != 0) {
    int err = brc != 0 ? berr : errno;
    close(fd);
    return err;
  }
  chmod(path.c_str(), 0600);
  *listen_fd = fd;
  return 0;
}

int IpcConnectPath(const std::string& path, int* fd_out) {
  sockaddr_un addr{};
  if (!FillAddr(path, &addr)) return ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  *fd_out = fd;
  return 0;
}

int IpcClaimAndListen(const std::string& dir, int* lock_fd, int* listen_fd) {
  std::string lock_path = IpcLockPath(dir);
  int lfd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lfd < 0) return errno;
  // The lock belongs to the open descriptor: closing lfd on a failure path gives it up, and so
  // does the end of the process, so a killed service leaves no lock behind.
  if (flock(lfd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(lfd);
    return err == EWOULDBLOCK ? EADDRINUSE : err;
  }
  std::string path = IpcSocketPath(dir);
  int probe = -1;
  if (IpcConnectPath(path, &probe) == 0) {
    // Someone answers without holding the lock (a socket systemd listens on).
    close(probe);
    close(lfd);
    return EADDRINUSE;
  }
  // Nobody answers: what is there was left by a service that died.
  unlink(path.c_str());
  // Runs after the unlink because bind fails with EADDRINUSE while any file exists at the path.
  // The lock is still held, so two services claiming the same folder cannot remove each other's
  // socket.
  int rc = IpcListenAt(path, listen_fd);
  if (rc != 0) {
    close(lfd);
    return rc;
  }
  *lock_fd = lfd;
  return 0;
}

}  // namespace fwipc
