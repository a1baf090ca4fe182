#include "service/ipc/IpcServer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace fwipc {

class IpcConnection;

namespace {
// The connection whose call runs on this thread (an executor's), else null.
thread_local const IpcConnection* t_running_call = nullptr;
}  // namespace

// One accepted client. The socket and its send queue are shared by the I/O thread
// and every thread that answers or broadcasts; the frame reader is shared by the I/O
// thread and the executor, one of them reading at a time (reader_mu_); the executor
// runs the calls.
//
// The direct path: an executor with nothing to run reads its own socket, so a call to
// an idle connection is read and run on one thread, with no hand-over. Once it has a
// call it gives the reading back to the I/O thread, which then reads what comes while
// the call runs (the next calls, with their caps, or the close) and queues it. The
// I/O thread's epoll watches the socket only for what it has to do there: reading
// while the executor does not, writing while a frame waits for room. An idle
// connection costs the I/O thread no wake-up.
class IpcConnection : public std::enable_shared_from_this<IpcConnection> {
 public:
  // fd is a blocking socket: the executor waits in its receive, every other read and
  // write on it is MSG_DONTWAIT.
  IpcConnection(IpcServer* server, int fd, IpcConnectionId id)
      : server_(server), fd_(fd), id_(id), reader_(server->limits_) {}

  int fd() const { return fd_; }
  IpcConnectionId id() const { return id_; }
  uint32_t max_frame_bytes() const { return server_->limits_.max_frame_bytes; }

  // Queues a whole frame and writes what the socket takes now. Any thread.
  void SendFrame(const std::string& frame) {
    std::lock_guard<std::mutex> lock(out_mu_);
    if (closed_ || overflow_) return;
    if (out_.size() - out_pos_ + frame.size() > server_->limits_.max_queue_bytes) {
      // The peer stopped reading: drop it rather than let the queue grow. Whoever
      // reads the socket sees it shut down and has it closed.
      overflow_ = true;
      server_->dropped_.fetch_add(1);
      shutdown(fd_, SHUT_RDWR);
      return;
    }
    if (out_pos_ != out_.size()) {
      out_.append(frame);  // behind what waits for room
      return;
    }
    // Nothing waits: the frame goes straight from here, and only what the socket did
    // not take is queued, for when it takes more.
    bool failed = false;
    size_t sent = WriteSome(frame.data(), frame.size(), &failed);
    if (failed || sent == frame.size()) return;
    out_.assign(frame, sent);
    out_pos_ = 0;
    SetInterest(kWrite, true);
  }

  // Called by the I/O thread when the socket can take more.
  void OnWritable() {
    std::lock_guard<std::mutex> lock(out_mu_);
    if (closed_) return;
    WriteLocked();
    if (out_pos_ == out_.size()) SetInterest(kWrite, false);
  }

  // I/O thread, once accepted: it reads until the executor takes the reading.
  void Register() {
    std::lock_guard<std::mutex> lock(interest_mu_);
    epoll_event ev{};
    ev.events = kRead | EPOLLONESHOT;
    ev.data.fd = fd_;
    epoll_ctl(server_->epoll_fd_, EPOLL_CTL_ADD, fd_, &ev);
    interest_ = kRead;
  }

  // I/O thread, after it handled an event of this socket: a one-shot watch is off once
  // it fired, and goes on again for what is still wanted.
  void Rearm() {
    std::lock_guard<std::mutex> lock(interest_mu_);
    if (socket_closed_io_ || interest_ == 0) return;
    ModifyLocked(interest_);
  }

  // I/O thread: reads what the socket holds and queues its calls, unless the executor
  // reads it. false when the connection has to be closed.
  bool ReadByIoThread() {
    std::lock_guard<std::mutex> lock(reader_mu_);
    if (exec_reads_ || socket_closed_) return true;
    return ReadLocked() == ReadEnd::kRead;
  }

  // I/O thread: closes the socket; senders find it closed from now on, and the
  // executor reads it no more.
  void CloseSocket() {
    std::lock_guard<std::mutex> rlock(reader_mu_);
    std::lock_guard<std::mutex> lock(out_mu_);
    if (closed_) return;
    closed_ = true;
    socket_closed_ = true;
    {
      std::lock_guard<std::mutex> ilock(interest_mu_);
      epoll_ctl(server_->epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
      interest_ = 0;
      socket_closed_io_ = true;
    }
    close(fd_);
    out_.clear();
    out_pos_ = 0;
  }

  // Executor, answering the call it runs while no other call waits: the reading comes
  // back to it before the answer goes out. Otherwise the I/O thread, still watching the
  // socket, would wake for the caller's next call whenever that came before this thread
  // was done with the call (a hand-over and a wake-up per call on a busy machine).
  // What the call does after its answer delays the reading of the next one, which
  // waits in the socket in the meantime.
  void TakeReadingBack() {
    std::lock_guard<std::mutex> rlock(reader_mu_);
    std::lock_guard<std::mutex> lock(exec_mu_);
    if (exec_stop_ || !jobs_.empty() || socket_closed_ || exec_reads_) return;
    exec_reads_ = true;
    SetInterest(kRead, false);
  }

  void StartExecutor() {
    executor_ = std::thread([self = shared_from_this()] { self->RunExecutor(); });
  }

  // false when max_queued_calls jobs already wait, or when the job's decoded bytes
  // would take what the connection's calls hold past its budget (the job is not
  // queued). The bytes stay held until the job has run and let its arguments go.
  // Called by whoever reads the socket; the executor finds the job before it reads.
  bool Post(std::function<void()> job, size_t bytes) {
    std::lock_guard<std::mutex> lock(exec_mu_);
    if (exec_stop_) return true;
    if (jobs_.size() >= server_->limits_.max_queued_calls) return false;
    if (bytes > server_->limits_.max_connection_decoded_bytes - held_bytes_) return false;
    held_bytes_ += bytes;
    jobs_.push_back({std::move(job), bytes});
    return true;
  }

  // I/O thread, before it closes the socket. An executor waiting in its receive is
  // woken by shutting the socket down and waited for: the descriptor is closed only
  // once no receive uses it, so its number cannot pass to a new connection under one.
  void StopExecutor() {
    std::unique_lock<std::mutex> lock(exec_mu_);
    exec_stop_ = true;
    if (!exec_in_recv_) return;
    shutdown(fd_, SHUT_RDWR);
    exec_cv_.wait(lock, [this] { return !exec_in_recv_; });
  }

  bool executor_done() {
    std::lock_guard<std::mutex> lock(exec_mu_);
    return exec_done_;
  }

  void JoinExecutor() {
    if (executor_.joinable()) executor_.join();
  }

 private:
  enum class ReadEnd { kRead, kClose };
  // What the I/O thread's epoll watches the socket for.
  static constexpr uint32_t kRead = EPOLLIN | EPOLLRDHUP;
  static constexpr uint32_t kWrite = EPOLLOUT;

  // Adds or removes events from the I/O thread's watch of the socket. The watch is
  // one-shot and stays in the epoll set for the connection's life, so a change is one
  // modification (a call taken and the reading given back cost two, not an insertion
  // and a removal). Watched for nothing, the socket can still report a hang-up, but
  // once: a hung-up peer is not reported over and over while its executor reads it.
  void SetInterest(uint32_t events, bool on) {
    std::lock_guard<std::mutex> lock(interest_mu_);
    if (socket_closed_io_) return;
    const uint32_t want = on ? (interest_ | events) : (interest_ & ~events);
    if (want == interest_) return;
    interest_ = want;
    ModifyLocked(want);
  }

  void ModifyLocked(uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.fd = fd_;
    epoll_ctl(server_->epoll_fd_, EPOLL_CTL_MOD, fd_, &ev);
  }

  // Reads what the socket holds until EAGAIN, feeding the frame reader and queuing
  // each call; kClose at the end of the stream, a read error, a frame that cannot be
  // read or a call past the caps (those counted as dropped). Under reader_mu_.
  ReadEnd ReadLocked() {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadEnd::kRead;
      if (n <= 0) return ReadEnd::kClose;
      if (Consume(buf, static_cast<size_t>(n), false, nullptr) == ReadEnd::kClose) return ReadEnd::kClose;
    }
  }

  // Feeds n received bytes to the frame reader and queues each whole call; calls
  // counts them. Under reader_mu_.
  ReadEnd Consume(const char* buf, size_t n, bool by_executor, size_t* calls) {
    reader_.Feed(buf, n);
    for (;;) {
      IpcValue v;
      IpcDecode rc = reader_.Next(&v);
      if (rc == IpcDecode::kNeedMore) return ReadEnd::kRead;
      IpcMessage msg;
      // Past a frame that cannot be read the stream has no known boundary.
      if (rc != IpcDecode::kOk || !ParseMessage(std::move(v), &msg) || msg.type != kIpcCall ||
          !server_->Dispatch(shared_from_this(), std::move(msg), reader_.last_decoded_bytes(), by_executor)) {
        server_->dropped_.fetch_add(1);
        return ReadEnd::kClose;
      }
      if (calls != nullptr) ++*calls;
    }
  }

  // Executor, with nothing to run: reads its own socket until a call is queued (the
  // reading then goes back to the I/O thread) or the executor is to stop. It waits on
  // its own socket, not in the I/O thread's epoll, so a call costs no hand-over.
  void ReadOwnSocket() {
    {
      std::lock_guard<std::mutex> rlock(reader_mu_);
      std::lock_guard<std::mutex> lock(exec_mu_);
      // The I/O thread may have queued calls while this one ran the last.
      if (exec_stop_ || !jobs_.empty() || socket_closed_) return;
      if (!exec_reads_) {  // else taken back already by the last call's answer
        exec_reads_ = true;
        SetInterest(kRead, false);
      }
    }
    server_->executors_reading_.fetch_add(1);
    char buf[65536];
    for (;;) {
      bool go;
      {
        std::lock_guard<std::mutex> lock(exec_mu_);
        go = exec_in_recv_ = !exec_stop_;
      }
      ssize_t n = -1;
      int err = 0;
      if (go) {
        // Waits in a poll for input first: a receive waiting here would also wake
        // each time the client takes an answer (room to write), only to sleep again.
        // The stop's shutdown ends the poll too.
        pollfd pfd{fd_, POLLIN, 0};
        while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        n = recv(fd_, buf, sizeof buf, 0);
        err = n < 0 ? errno : 0;
        std::lock_guard<std::mutex> lock(exec_mu_);
        exec_in_recv_ = false;
        exec_cv_.notify_all();
      }
      if (n < 0 && (err == EINTR || err == EAGAIN)) continue;
      std::lock_guard<std::mutex> rlock(reader_mu_);
      bool done;
      {
        std::lock_guard<std::mutex> lock(exec_mu_);
        done = exec_stop_ || socket_closed_;
      }
      size_t calls = 0;
      if (!done && (n <= 0 || Consume(buf, static_cast<size_t>(n), true, &calls) == ReadEnd::kClose)) {
        // The I/O thread closes it (and tells the observer); nothing more runs here.
        {
          std::lock_guard<std::mutex> lock(exec_mu_);
          exec_stop_ = true;
        }
        server_->AskClose(shared_from_this());
        done = true;
      }
      // A call is queued: while it runs, the I/O thread reads what comes next.
      if (done || calls != 0) {
        exec_reads_ = false;
        if (!done) SetInterest(kRead, true);
        break;
      }
    }
    server_->executors_reading_.fetch_sub(1);
  }

  // Writes what the socket takes of [p, p + len) now; the bytes taken. failed: the
  // socket broke (the reading side sees it and has the connection closed).
  size_t WriteSome(const char* p, size_t len, bool* failed) {
    size_t off = 0;
    while (off < len) {
      ssize_t n = send(fd_, p + off, len - off, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN: the rest waits for EPOLLOUT.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) *failed = true;
      break;
    }
    return off;
  }

  void WriteLocked() {
    bool failed = false;
    out_pos_ += WriteSome(out_.data() + out_pos_, out_.size() - out_pos_, &failed);
    if (failed) {
      out_.clear();
      out_pos_ = 0;
    }
    if (out_pos_ == out_.size()) {
      out_.clear();
      out_pos_ = 0;
    } else if (out_pos_ > 1u << 20) {
      out_.erase(0, out_pos_);
      out_pos_ = 0;
    }
  }

  void RunExecutor() {
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> lock(exec_mu_);
        if (exec_stop_) break;
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
      }
      if (!job.run) {
        ReadOwnSocket();
        continue;
      }
      t_running_call = this;
      job.run();
      t_running_call = nullptr;
      job.run = nullptr;  // the arguments go before their bytes are given back
      std::lock_guard<std::mutex> lock(exec_mu_);
      held_bytes_ -= job.bytes;
    }
    std::deque<Job> left;
    {
      std::lock_guard<std::mutex> lock(exec_mu_);
      left.swap(jobs_);
      exec_done_ = true;
    }
    left.clear();  // unanswered replies of a closed connection go nowhere
    server_->Wake();
  }

  IpcServer* server_;
  int fd_;
  IpcConnectionId id_;

  // Who reads the socket: the I/O thread, or the executor while exec_reads_.
  std::mutex reader_mu_;
  IpcFrameReader reader_;
  bool exec_reads_ = false;
  bool socket_closed_ = false;

  std::mutex interest_mu_;  // taken last, after reader_mu_, exec_mu_ or out_mu_
  uint32_t interest_ = 0;   // the events the I/O thread's one-shot watch is (re)armed for
  bool socket_closed_io_ = false;

  std::mutex out_mu_;
  std::string out_;
  size_t out_pos_ = 0;
  bool closed_ = false;
  bool overflow_ = false;

  std::thread executor_;
  std::mutex exec_mu_;
  std::condition_variable exec_cv_;  // exec_in_recv_ went false
  bool exec_in_recv_ = false;        // the executor waits in a receive on fd_
  // A call waiting for the executor and the decoded bytes its arguments hold.
  struct Job {
    std::function<void()> run;
    size_t bytes = 0;
  };
  std::deque<Job> jobs_;
  size_t held_bytes_ = 0;  // decoded bytes of the calls queued or running
  bool exec_stop_ = false;
  bool exec_done_ = false;
};

struct IpcReply::State {
  std::weak_ptr<IpcConnection> conn;
  uint64_t serial = 0;
  IpcConnectionId id = 0;
  std::atomic<bool> answered{false};

  bool Answer(const IpcValue& message) {
    if (answered.exchange(true)) return false;
    if (auto c = conn.lock()) {
      std::string frame = EncodeFrame(message);
      // A frame over the cap would be refused by the client, and its connection with
      // it: such an answer becomes an error the caller can act on.
      if (frame.size() - 4 > c->max_frame_bytes())
        frame = EncodeFrame(MakeError(serial, kIpcErrTooLarge,
                                      "the answer takes " + std::to_string(frame.size() - 4) +
                                          " bytes, more than a frame holds"));
      if (t_running_call == c.get()) c->TakeReadingBack();
      c->SendFrame(frame);
    }
    return true;
  }
  ~State() {
    if (!answered.load())
      Answer(MakeError(serial, kIpcErrDropped, "the call was dropped without an answer"));
  }
};

bool IpcReply::Send(IpcArray results) const {
  if (!state_) return false;
  if (state_->answered.load()) return false;
  return state_->Answer(MakeReply(state_->serial, std::move(results)));
}

bool IpcReply::Fail(int32_t code, const std::string& text) const {
  if (!state_) return false;
  return state_->Answer(MakeError(state_->serial, code, text));
}

IpcConnectionId IpcReply::connection() const { return state_ ? state_->id : 0; }

bool IpcArgMatches(IpcArg kind, const IpcValue& v) {
  bool b = false;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  switch (kind) {
    case IpcArg::kBool: return v.GetBool(&b);
    case IpcArg::kI32: return v.GetI32(&i32);
    case IpcArg::kU32: return v.GetU32(&u32);
    case IpcArg::kI64: return v.GetI64(&i64);
    case IpcArg::kU64: return v.GetU64(&u64);
    case IpcArg::kString: return v.AsString() != nullptr;
    case IpcArg::kArray: return v.AsArray() != nullptr;
    case IpcArg::kArrayU32:
    case IpcArg::kArrayU64: {
      const IpcArray* a = v.AsArray();
      if (a == nullptr) return false;
      for (const IpcValue& e : *a)
        if (kind == IpcArg::kArrayU32 ? !e.GetU32(&u32) : !e.GetU64(&u64)) return false;
      return true;
    }
    case IpcArg::kDict: return v.AsDict() != nullptr;
    case IpcArg::kDictOrNull: return v.AsDict() != nullptr || v.is_null();
  }
  return false;
}

IpcServer::IpcServer(const IpcLimits& limits) : limits_(limits), allowed_uid_(geteuid()) {}

IpcServer::~IpcServer() { Stop(); }

void IpcServer::AddMethod(const std::string& selector, std::vector<IpcArg> args, Method method) {
  methods_[selector] = MethodEntry{std::move(args), std::move(method)};
}

void IpcServer::SetConnectionObserver(ConnectionObserver observer) {
  observer_ = std::move(observer);
}

int IpcServer::Start(int listen_fd) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) return errno;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return errno;
  ev.data.fd = listen_fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd, &ev) != 0) return errno;
  listen_fd_.store(listen_fd);
  io_thread_ = std::thread([this] { Loop(); });
  return 0;
}

void IpcServer::Wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void IpcServer::StopAccepting() {
  stop_accepting_.store(true);
  Wake();
}

void IpcServer::Stop() {
  if (io_thread_.joinable()) {
    stopping_.store(true);
    Wake();
    io_thread_.join();
  }
  std::vector<std::shared_ptr<IpcConnection>> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(finished_);
  }
  for (auto& c : left) c->JoinExecutor();
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  epoll_fd_ = wake_fd_ = -1;
}

size_t IpcServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

void IpcServer::Broadcast(const std::string& name, IpcArray args) {
  std::string frame = EncodeFrame(MakeEvent(name, std::move(args)));
  std::vector<std::shared_ptr<IpcConnection>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [fd, c] : conns_) targets.push_back(c);
  }
  for (auto& c : targets) c->SendFrame(frame);
}

void IpcServer::Loop() {
  epoll_event events[64];
  while (!stopping_.load()) {
    if (stop_accepting_.load() && listen_fd_.load() >= 0) {
      int lfd = listen_fd_.exchange(-1);
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, lfd, nullptr);
      close(lfd);
    }
    int n = epoll_wait(epoll_fd_, events, 64, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        uint64_t v = 0;
        (void)!read(wake_fd_, &v, sizeof v);
        std::vector<std::shared_ptr<IpcConnection>> asked;
        {
          std::lock_guard<std::mutex> lock(mu_);
          asked.swap(close_asked_);
        }
        for (auto& c : asked) CloseConnection(c);
        ReapExecutors();
        continue;
      }
      if (fd == listen_fd_.load()) {
        Accept();
        continue;
      }
      std::shared_ptr<IpcConnection> c;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = conns_.find(fd);
        if (it != conns_.end()) c = it->second;
      }
      if (!c) continue;
      if (events[i].events & EPOLLOUT) c->OnWritable();
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) && !c->ReadByIoThread()) {
        CloseConnection(c);
        continue;
      }
      c->Rearm();
    }
  }
  std::vector<std::shared_ptr<IpcConnection>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [fd, c] : conns_) all.push_back(c);
  }
  for (auto& c : all) CloseConnection(c);
  int lfd = listen_fd_.exchange(-1);
  if (lfd >= 0) close(lfd);
}

void IpcServer::Accept() {
  // A turn takes at most a batch (the listener stays readable for the rest), and none
  // once accepting is to stop: clients connecting faster than connections are set up
  // would otherwise keep this loop, and the listener open, for as long as they come.
  constexpr int kAcceptsPerTurn = 64;
  for (int taken = 0; taken < kAcceptsPerTurn && !stop_accepting_.load(); ++taken) {
    // Blocking: the executor waits in its receive (every other use is MSG_DONTWAIT).
    int fd = accept4(listen_fd_.load(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: try again on the next readiness
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != allowed_uid_) {
      close(fd);
      dropped_.fetch_add(1);
      continue;
    }
    std::shared_ptr<IpcConnection> c;
    {
      std::lock_guard<std::mutex> lock(mu_);
      c = std::make_shared<IpcConnection>(this, fd, next_id_++);
      conns_[fd] = c;
    }
    c->Register();
    c->StartExecutor();
    if (observer_) observer_(c->id(), true);
  }
}

bool IpcServer::Dispatch(const std::shared_ptr<IpcConnection>& c, IpcMessage msg, size_t decoded_bytes,
                         bool by_executor) {
  auto it = methods_.find(msg.name);
  if (it == methods_.end()) {
    c->SendFrame(EncodeFrame(MakeError(msg.serial, kIpcErrUnknownSelector,
                                       "unknown selector: " + msg.name)));
    return true;
  }
  const MethodEntry& entry = it->second;
  bool ok = msg.args.size() == entry.args.size();
  for (size_t i = 0; ok && i < msg.args.size(); ++i) ok = IpcArgMatches(entry.args[i], msg.args[i]);
  if (!ok) {
    c->SendFrame(EncodeFrame(MakeError(msg.serial, kIpcErrBadArguments,
                                       "wrong arguments for " + msg.name)));
    return true;
  }
  IpcReply reply;
  reply.state_ = std::make_shared<IpcReply::State>();
  reply.state_->conn = c;
  reply.state_->serial = msg.serial;
  reply.state_->id = c->id();
  const Method* method = &entry.method;
  if (by_executor) direct_calls_.fetch_add(1);
  return c->Post([method, args = std::move(msg.args), reply = std::move(reply)]() mutable {
    (*method)(args, reply);
  }, decoded_bytes);
}

void IpcServer::CloseConnection(const std::shared_ptr<IpcConnection>& c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(c->fd());
    if (it == conns_.end() || it->second != c) return;
    conns_.erase(it);
    finished_.push_back(c);
  }
  // Stopped first: an executor that wakes from its socket wait finds it must stop
  // before it could find the socket closed.
  c->StopExecutor();
  c->CloseSocket();
  if (observer_) observer_(c->id(), false);
}

void IpcServer::AskClose(const std::shared_ptr<IpcConnection>& c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    close_asked_.push_back(c);
  }
  Wake();
}

void IpcServer::ReapExecutors() {
  std::vector<std::shared_ptr<IpcConnection>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = finished_.begin(); it != finished_.end();) {
      if ((*it)->executor_done()) {
        done.push_back(*it);
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) c->JoinExecutor();
}

}  // namespace fwipc
