// Helpers of the IPC tests: a server in a private socket folder, raw sockets that
// send hand-made bytes, and a wait on a condition without sleeping.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fsys_temp_dir.h"
#include "service/ipc/IpcClient.h"
#include "service/ipc/IpcServer.h"
#include "service/ipc/IpcSocketDir.h"

namespace ipctest {

// Counts the server's open connections as its observer reports them.
class ConnectionCounter {
 public:
  void Update(bool opened) {
    std::lock_guard<std::mutex> lock(mu_);
    opened ? ++open_ : --open_;
    opened ? ++ever_ : 0;
    cv_.notify_all();
  }
  // Waits (up to a generous limit) until pred holds on (open, ever opened).
  bool WaitFor(const std::function<bool(int, int)>& pred, int ms = 30000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(open_, ever_); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;
  int ever_ = 0;
};

// A raw client socket for hand-made frames.
struct RawSocket {
  int fd = -1;
  explicit RawSocket(const std::string& path) { fwipc::IpcConnectPath(path, &fd); }
  ~RawSocket() {
    if (fd >= 0) close(fd);
  }
  bool SendAll(const std::string& bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads one whole message; false when the peer closed (or nothing came in time).
  bool ReadMessage(fwipc::IpcMessage* msg, int timeout_ms = 30000) {
    for (;;) {
      fwipc::IpcValue v;
      fwipc::IpcDecode rc = reader.Next(&v);
      if (rc == fwipc::IpcDecode::kOk) return fwipc::ParseMessage(std::move(v), msg);
      if (rc != fwipc::IpcDecode::kNeedMore) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      reader.Feed(buf, static_cast<size_t>(n));
    }
  }
  // True when the peer closes the connection before timeout_ms (data before it skipped).
  bool WaitClosed(int timeout_ms = 30000) const {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
    }
  }
  fwipc::IpcFrameReader reader{fwipc::IpcLimits()};
};

// A method that holds its executor until the gate opens.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void Pass() {
    std::unique_lock<std::mutex> lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= n; });
  }
  int Entered() {
    std::lock_guard<std::mutex> lock(mu);
    return entered;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Waits (up to a generous limit, never as a bound on speed) until pred holds.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A server in a fresh 0700 folder of its own.
class ServerFixture {
 public:
  explicit ServerFixture(const fwipc::IpcLimits& limits = fwipc::IpcLimits()) : server(limits) {
    dir = tmp.path() + "/run";
    std::string why;
    prepared = fwipc::IpcPrepareSocketDir(dir, &why) == 0;
    path = fwipc::IpcSocketPath(dir);
    server.SetConnectionObserver(
        [this](fwipc::IpcConnectionId, bool opened) { counter.Update(opened); });
  }
  // Call after adding the methods.
  bool Start() {
    int fd = -1;
    return prepared && fwipc::IpcListenAt(path, &fd) == 0 && server.Start(fd) == 0;
  }

  FsysTempDir tmp;
  std::string dir;
  std::string path;
  bool prepared = false;
  ConnectionCounter counter;
  fwipc::IpcServer server;
};

}  // namespace ipctest
