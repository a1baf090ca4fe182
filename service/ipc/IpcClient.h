// IpcClient: the client side of the socket. Calls may come from several threads at
// once; each waits for its own answer. With an event handler a reader thread takes
// every frame, hands answers to their callers and events to the handler (which runs
// on the reader thread and must not call back into this client synchronously).
// Without one there is no reader thread: a waiting caller reads the socket itself,
// handing other callers' answers on, which spares a thread switch per call.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "service/ipc/IpcFrame.h"

namespace fwipc {

// Results of IpcClient::Call besides 0.
enum IpcClientCode : int {
  kIpcClientOk = 0,
  kIpcClientClosed = -1,       // not connected, or the service closed the connection
  kIpcClientTimeout = -2,      // no answer in time
  kIpcClientRemoteError = -3,  // the service answered with an error message
};

class IpcClient {
 public:
  using EventHandler = std::function<void(const std::string& name, const IpcArray& args)>;

  explicit IpcClient(const IpcLimits& limits = IpcLimits())
      : limits_(limits), caller_reader_(limits) {}
  ~IpcClient();  // Close()
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Set before Connect.
  void SetEventHandler(EventHandler handler) { on_event_ = std::move(handler); }

  // Connects to the socket at path. 0 or an errno value.
  int Connect(const std::string& path);
  // Takes an already connected socket.
  void Adopt(int fd);
  // Ends the connection; may run while other threads are inside Call (each then
  // ends with its answer or kIpcClientClosed). Not concurrent with Connect or Adopt.
  void Close();
  bool connected() const;
  // The process at the other end (SO_PEERCRED), or -1 when not connected. May run
  // beside Close.
  pid_t peer_pid() const;

  // Sends the call and waits up to timeout_ms (-1: no limit) for its answer.
  // kIpcClientRemoteError fills *error (code and text) when given.
  int Call(const std::string& selector, IpcArray args, IpcArray* results, int timeout_ms = -1,
           IpcMessage* error = nullptr);

 private:
  struct Pending {
    bool done = false;
    IpcMessage msg;
  };
  void ReadLoop();
  void FailAll();
  void FailAllLocked();  // with mu_ held
  // Reads and dispatches the frames that have arrived, waiting up to timeout_ms (-1:
  // no limit) for some. false when the connection ended.
  bool ReadFrames(IpcFrameReader& reader, int timeout_ms);
  void Deliver(IpcMessage msg);
  // Without a reader thread: reads until p is answered or the deadline passed, taking
  // turns with the other waiting callers. Called with mu_ held.
  bool WaitReading(std::unique_lock<std::mutex>& lock, Pending& p, int timeout_ms);

  IpcLimits limits_;
  EventHandler on_event_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // lets Close end the reader
  std::thread reader_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Pending*> pending_;
  uint64_t next_serial_ = 1;
  bool closed_ = true;
  bool reading_ = false;          // a caller is reading the socket (no reader thread)
  int sending_ = 0;               // calls between registering and the end of their send
  bool has_reader_ = false;       // set by Adopt: a reader thread takes the answers
  IpcFrameReader caller_reader_;  // used by that caller only
  std::mutex send_mu_;
};

// Connects to the service's socket in dir; when nobody answers, starts the service
// program daemon (detached: its own session, no inherited descriptors, output to
// /dev/null) and waits up to wait_ms for the socket to answer. 0 or an errno value.
int IpcConnectOrSpawn(IpcClient* client, const std::string& dir, const std::string& daemon,
                      int wait_ms);

// Starts program detached from the caller (double fork, new session). 0 or errno.
int IpcSpawnDetached(const std::string& program);

}  // namespace fwipc
