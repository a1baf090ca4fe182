// Where the service's socket lives and how the service claims it.
//
// The socket sits in a folder only its user can enter: $XDG_RUNTIME_DIR/fetchwell/,
// else ~/.local/state/fetchwell/run/. The service refuses a folder that is a symbolic
// link, belongs to another user or is open to others, so another local user can
// neither reach the socket nor plant one of their own there. A lock file beside the
// socket decides which of two services started at once goes on; the winner replaces
// a socket left behind by a killed service.
#pragma once

#include <string>

namespace fwipc {

// $XDG_RUNTIME_DIR/fetchwell when the variable is set and not empty, else
// $HOME/.local/state/fetchwell/run (the password database's home when HOME is unset).
std::string IpcDefaultSocketDir();
std::string IpcSocketPath(const std::string& dir);  // dir + "/fetchwell.sock"
std::string IpcLockPath(const std::string& dir);    // dir + "/fetchwell.lock"

// Makes dir (and missing parents, 0700) and checks it: a real folder, owned by the
// effective user, mode exactly 0700. Returns 0, or an errno value with why filled:
// ENOTDIR (not a folder or a symbolic link), EPERM (another owner), EACCES (other
// mode bits), or the failure of mkdir/lstat.
int IpcPrepareSocketDir(const std::string& dir, std::string* why);

// The listening socket that systemd handed over (LISTEN_PID is this process and
// LISTEN_FDS at least 1): descriptor 3, made close-on-exec; the variables are removed
// so children do not take it too. -1 when there is none or it is not a socket.
int IpcTakeSystemdListener();

// Claims the folder for this process and listens on its socket. Takes the lock file
// (kept open in *lock_fd for the life of the service); EADDRINUSE when another service
// holds it or answers on the socket. A socket file nobody answers on is stale and is
// replaced. The socket is made 0600. Returns 0 with *listen_fd, or an errno value.
int IpcClaimAndListen(const std::string& dir, int* lock_fd, int* listen_fd);

// A non-blocking listening Unix socket at path (which must not exist), 0600.
int IpcListenAt(const std::string& path, int* listen_fd);

// Connects to the socket at path; 0 with *fd (blocking, close-on-exec) or an errno value.
int IpcConnectPath(const std::string& path, int* fd);

}  // namespace fwipc
