// IpcServer: the service side of the socket. One I/O thread accepts connections and
// reads their frames; each connection has its own serial executor (a thread of its
// own) that runs that connection's calls one after another, in the order they came.
//
// Who may connect: a peer whose SO_PEERCRED uid is not the allowed uid (by default
// the service's own) is closed at once, before a byte of it is read.
//
// Replies: a method gets an IpcReply it may keep, copy and answer from any thread,
// once; later answers are ignored. When the last copy goes away unanswered the
// caller gets an error reply (kIpcErrDropped) instead of waiting forever.
//
// Sending never blocks the thread that sends: frames go into the connection's queue
// and out as the socket takes them. A peer that lets more than max_queue_bytes pile
// up (it stopped reading) is dropped, and so is one that sends more than
// max_queued_calls calls without waiting for their answers, or calls whose decoded
// arguments together take more than max_connection_decoded_bytes while they wait or
// run. One frame may decode to at most max_decoded_bytes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/ipc/IpcFrame.h"

namespace fwipc {

class IpcConnection;
using IpcConnectionId = uint64_t;

// The argument kinds a method declares; calls whose arguments do not match get an
// error reply without reaching the method. Integers of any width are accepted when
// the value fits.
enum class IpcArg {
  kBool,
  kI32,
  kU32,
  kI64,
  kU64,
  kString,
  kArray,
  kArrayU32,  // an array whose elements all fit unsigned 32 bits
  kArrayU64,  // an array whose elements all fit unsigned 64 bits
  kDict,
  kDictOrNull,
};
bool IpcArgMatches(IpcArg kind, const IpcValue& v);

// The answer to one call. Copyable; every copy refers to the same answer.
class IpcReply {
 public:
  IpcReply() = default;
  // Sends the results; false when this call was already answered (or had no caller).
  bool Send(IpcArray results) const;
  // Sends an error reply; false when already answered.
  bool Fail(int32_t code, const std::string& text) const;
  IpcConnectionId connection() const;

 private:
  friend class IpcServer;
  struct State;
  std::shared_ptr<State> state_;
};

class IpcServer {
 public:
  // Runs on the connection's executor. args already match the declared kinds.
  using Method = std::function<void(const IpcArray& args, const IpcReply& reply)>;
  // Runs on the I/O thread.
  using ConnectionObserver = std::function<void(IpcConnectionId id, bool opened)>;

  explicit IpcServer(const IpcLimits& limits = IpcLimits());
  ~IpcServer();  // Stop()
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Declare before Start.
  void AddMethod(const std::string& selector, std::vector<IpcArg> args, Method method);
  void SetConnectionObserver(ConnectionObserver observer);
  void SetAllowedUid(uid_t uid) { allowed_uid_ = uid; }

  // Takes the listening socket (non-blocking) and starts the I/O thread. 0 or errno.
  int Start(int listen_fd);
  // Closes the listener; connections already open stay served.
  void StopAccepting();
  // Closes every connection, waits for the executors and the I/O thread.
  void Stop();

  // Sends an event to every connected client. Any thread; never blocks.
  void Broadcast(const std::string& name, IpcArray args);
  size_t ConnectionCount() const;
  const IpcLimits& limits() const { return limits_; }
  // Frames and connections dropped for breaking the caps or the frame format.
  uint64_t dropped_count() const { return dropped_.load(); }
  // Calls read by their connection's own executor, idle until then: no hand-over.
  uint64_t direct_call_count() const { return direct_calls_.load(); }
  // Executors idle on their own socket, waiting for their connection's next call.
  int executors_reading() const { return executors_reading_.load(); }

 private:
  friend class IpcConnection;
  struct MethodEntry {
    std::vector<IpcArg> args;
    Method method;
  };

  void Loop();
  void Accept();
  // I/O thread.
  void CloseConnection(const std::shared_ptr<IpcConnection>& c);
  // An executor found its connection ended: the I/O thread closes it.
  void AskClose(const std::shared_ptr<IpcConnection>& c);
  // false when the connection has too many calls waiting, or their decoded bytes
  // past its budget, and must be dropped. by_executor: read by the connection's own
  // executor.
  bool Dispatch(const std::shared_ptr<IpcConnection>& c, IpcMessage msg, size_t decoded_bytes, bool by_executor);
  void Wake();
  void ReapExecutors();

  IpcLimits limits_;
  uid_t allowed_uid_;
  std::map<std::string, MethodEntry> methods_;
  ConnectionObserver observer_;

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<int> listen_fd_{-1};
  std::atomic<bool> stop_accepting_{false};
  std::atomic<bool> stopping_{false};
  std::thread io_thread_;

  mutable std::mutex mu_;  // guards conns_, finished_, close_asked_
  std::map<int, std::shared_ptr<IpcConnection>> conns_;
  std::vector<std::shared_ptr<IpcConnection>> finished_;     // executors to join
  std::vector<std::shared_ptr<IpcConnection>> close_asked_;  // ended, seen by their executor
  IpcConnectionId next_id_ = 1;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> direct_calls_{0};
  std::atomic<int> executors_reading_{0};
};

}  // namespace fwipc
