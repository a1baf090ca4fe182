#include "service/ipc/IpcClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "service/ipc/IpcSocketDir.h"

namespace fwipc {

IpcClient::~IpcClient() { Close(); }

int IpcClient::Connect(const std::string& path) {
  int fd = -1;
  int rc = IpcConnectPath(path, &fd);
  if (rc != 0) return rc;
  Adopt(fd);
  return 0;
}

void IpcClient::Adopt(int fd) {
  Close();
  caller_reader_ = IpcFrameReader(limits_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    fd_ = fd;
    closed_ = false;
  }
  has_reader_ = static_cast<bool>(on_event_);
  if (!has_reader_) return;  // the callers read for themselves
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  reader_ = std::thread([this] { ReadLoop(); });
}

bool IpcClient::connected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !closed_;
}

pid_t IpcClient::peer_pid() const {
  // Under the lock Close takes to let the descriptor go: an open connection's
  // descriptor stays this connection's for the whole query.
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return cred.pid;
}

void IpcClient::Close() {
  if (reader_.joinable()) {
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    reader_.join();
  }
  {
    // No call starts sending from here on. One sending or reading now wakes on the
    // shut-down socket and gives up; the descriptor is closed only once none uses it,
    // and every call still waiting is failed under the same lock, so no caller takes
    // a turn at reading after that.
    std::unique_lock<std::mutex> lock(mu_);
    closed_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    cv_.wait(lock, [this] { return !reading_ && sending_ == 0; });
    FailAllLocked();
    // Closed under the lock: peer_pid, which may run beside Close, never meets a
    // number the process has already given to another file.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  for (int& w : wake_) {
    if (w >= 0) close(w);
    w = -1;
  }
}

void IpcClient::FailAll() {
  std::lock_guard<std::mutex> lock(mu_);
  FailAllLocked();
}

void IpcClient::FailAllLocked() {
  closed_ = true;
  for (auto& [serial, p] : pending_) {
    p->done = true;
    p->msg.type = 0;
  }
  pending_.clear();
  cv_.notify_all();
}

int IpcClient::Call(const std::string& selector, IpcArray args, IpcArray* results,
                    int timeout_ms, IpcMessage* error) {
  Pending p;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return kIpcClientClosed;
    serial = next_serial_++;
    pending_[serial] = &p;
    ++sending_;  // Close waits for this send before it lets the descriptor go
  }
  std::string frame = EncodeFrame(MakeCall(serial, selector, std::move(args)));
  size_t off = 0;
  {
    std::lock_guard<std::mutex> lock(send_mu_);
    while (off < frame.size()) {
      ssize_t n = send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (--sending_ == 0 && closed_) cv_.notify_all();  // a Close may wait for it
  if (off < frame.size()) {
    pending_.erase(serial);
    return kIpcClientClosed;
  }
  if (!has_reader_) {
    if (!WaitReading(lock, p, timeout_ms)) {
      pending_.erase(serial);
      return kIpcClientTimeout;
    }
  } else if (timeout_ms < 0) {
    cv_.wait(lock, [&] { return p.done; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return p.done; })) {
    pending_.erase(serial);
    return kIpcClientTimeout;
  }
  if (p.msg.type == kIpcReply) {
    if (results != nullptr) *results = std::move(p.msg.args);
    return kIpcClientOk;
  }
  if (p.msg.type == kIpcError) {
    if (error != nullptr) *error = std::move(p.msg);
    return kIpcClientRemoteError;
  }
  return kIpcClientClosed;
}

bool IpcClient::WaitReading(std::unique_lock<std::mutex>& lock, Pending& p, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left_ms = [&] {
    if (timeout_ms < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  while (!p.done) {
    if (timeout_ms >= 0 && left_ms() == 0) return false;
    if (reading_) {
      // Another caller reads; it hands this answer over or gives up its turn.
      if (timeout_ms < 0) cv_.wait(lock);
      else cv_.wait_until(lock, deadline);
      continue;
    }
    reading_ = true;
    bool alive = true;
    while (alive && !p.done && (timeout_ms < 0 || left_ms() > 0)) {
      int wait = left_ms();
      lock.unlock();
      alive = ReadFrames(caller_reader_, wait);
      lock.lock();
    }
    reading_ = false;
    cv_.notify_all();  // the next waiting caller takes its turn
    if (!alive) {
      lock.unlock();
      FailAll();
      lock.lock();
    }
  }
  return true;
}

bool IpcClient::ReadFrames(IpcFrameReader& reader, int timeout_ms) {
  // The wait is a poll for input, never a blocking receive: a receive waiting on a
  // Unix stream socket is also woken when the peer takes the bytes sent to it (room to
  // write again), which is every call, so the caller would wake, find nothing and
  // sleep again before its answer came. The poll sleeps through that wake-up.
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int n = poll(fds, wake_[0] >= 0 ? 2 : 1, timeout_ms);
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 || (fds[1].revents & POLLIN)) return false;
  if (n == 0) return true;  // nothing in time
  char buf[65536];
  ssize_t got = recv(fd_, buf, sizeof buf, 0);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  reader.Feed(buf, static_cast<size_t>(got));
  for (;;) {
    IpcValue v;
    IpcDecode rc = reader.Next(&v);
    if (rc == IpcDecode::kNeedMore) return true;
    IpcMessage msg;
    if (rc != IpcDecode::kOk || !ParseMessage(std::move(v), &msg)) return false;
    Deliver(std::move(msg));
  }
}

void IpcClient::Deliver(IpcMessage msg) {
  if (msg.type == kIpcEvent) {
    if (on_event_) on_event_(msg.name, msg.args);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(msg.serial);
    if (it == pending_.end()) return;  // a caller that timed out
    it->second->msg = std::move(msg);
    it->second->done = true;
    pending_.erase(it);
  }
  // Woken after the lock is free, so the caller does not wake only to wait for it.
  cv_.notify_all();
}

void IpcClient::ReadLoop() {
  IpcFrameReader reader(limits_);
  while (ReadFrames(reader, -1)) {
  }
  FailAll();
}

int IpcSpawnDetached(const std::string& program) {
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    setsid();
    pid_t again = fork();
    if (again != 0) _exit(again < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    // Nothing of the caller's stays open in the service.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

int IpcConnectOrSpawn(IpcClient* client, const std::string& dir, const std::string& daemon,
                      int wait_ms) {
  std::string path = IpcSocketPath(dir);
  if (client->Connect(path) == 0) return 0;
  if (access(daemon.c_str(), X_OK) != 0) return errno;
  int rc = IpcSpawnDetached(daemon);
  if (rc != 0) return rc;
  // The service makes its folder and socket after a moment; ask again until it answers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  int last = ECONNREFUSED;
  long pause_us = 2000;
  while (std::chrono::steady_clock::now() < deadline) {
    last = client->Connect(path);
    if (last == 0) return 0;
    timespec ts{0, pause_us * 1000};
    nanosleep(&ts, nullptr);
    if (pause_us < 50000) pause_us *= 2;
  }
  return last == 0 ? ETIMEDOUT : last;
}

}  // namespace fwipc
