#include "runtime/net/zv_net_reactor.h"

#include <arpa/inet.h>
#include <openssl/bio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_map.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/net/zv_net_reactor_internal.h"

namespace {


// State of the network thread, kept in its user-data slot. The loop and the map
// are touched only by the network thread.
struct NetReactor {
  WAITABLE_CONTAINER loop = nullptr;
  MAP ops;  // NetOpKey* -> TAG_MSG* of every operation waiting for readiness
  // Stream receives waiting on a socket, oldest first: only the oldest watches the
  // socket, the others wait their turn, so that a caller may keep a second receive
  // posted behind the first and still get the bytes in order.
  std::unordered_map<int, std::deque<TAG_MSG*>> recv_lines;
};

std::atomic<bool> g_running{false};
std::atomic<bool> g_started{false};  // the thread id below is valid
WYR_TASK_ID g_net_thread{};
std::atomic<uint32_t> g_waiting{0};
std::atomic<uint64_t> g_recv_calls{0};

// Held by the network thread whenever it is not asleep in its loop's poll. libev
// drops a stopped watcher's interest lazily, with an epoll call on that descriptor
// at some later turn, so a descriptor it may have watched is closed on the network
// thread (a posted close). Only a close that cannot be posted (the thread is
// stopping, or the caller is no table thread) closes under this lock instead, which
// orders it with every such call.
std::mutex g_fd_lock;

void loop_release(struct ev_loop*) noexcept { g_fd_lock.unlock(); }
void loop_acquire(struct ev_loop*) noexcept { g_fd_lock.lock(); }

std::mutex g_settings_lock;
std::string g_extra_ca_file;

NetReactor* reactor() { return static_cast<NetReactor*>(get_thread_user_data()); }

int32_t compare_keys(void* a, void* b) {
  auto* x = static_cast<NetOpKey*>(a);
  auto* y = static_cast<NetOpKey*>(b);
  int c = std::memcmp(&x->thread, &y->thread, sizeof(x->thread));
  if (c != 0)
    return c < 0 ? -1 : 1;
  if (x->id != y->id)
    return x->id < y->id ? -1 : 1;
  return 0;
}

// ---- Caller's side ----

void free_block(TAG_MSG* msg) {
  switch (msg->_type) {
    case ZV_NET_MSG_CONNECT: delete static_cast<NetConnectBlock*>(msg->_param); break;
    case ZV_NET_MSG_ACCEPT: delete static_cast<NetAcceptBlock*>(msg->_param); break;
    case ZV_NET_MSG_SEND: delete static_cast<NetSendBlock*>(msg->_param); break;
    case ZV_NET_MSG_RECV: delete static_cast<NetRecvBlock*>(msg->_param); break;
    case ZV_NET_MSG_SSL_CONNECT: delete static_cast<NetSslConnectBlock*>(msg->_param); break;
    case ZV_NET_MSG_SSL_SEND: delete static_cast<NetSslSendBlock*>(msg->_param); break;
    case ZV_NET_MSG_SSL_RECV: delete static_cast<NetSslRecvBlock*>(msg->_param); break;
    default: break;
  }
  msg->_param = nullptr;
}

// Response step, on the caller's thread: one callback per operation, then the block
// and the message are freed.
void response_step(TAG_MSG* msg) {
  int32_t result = zv_take_answer(msg);
  msg_callback cb = msg->_callback;
  void* user = msg->_user_data;
  switch (msg->_type) {
    case ZV_NET_MSG_CONNECT: {
      auto* b = static_cast<NetConnectBlock*>(msg->_param);
      TAG_NET_CONNECT_RESP_DATA r{b->sock, result, msg->_detail};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    case ZV_NET_MSG_SSL_CONNECT: {
      auto* b = static_cast<NetSslConnectBlock*>(msg->_param);
      TAG_NET_CONNECT_RESP_DATA r{b->fd, result, msg->_detail};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    case ZV_NET_MSG_ACCEPT: {
      auto* b = static_cast<NetAcceptBlock*>(msg->_param);
      TAG_NET_ACCEPT_RESP_DATA r{b->listen_sock, result, b->accept_sock};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    case ZV_NET_MSG_SEND: {
      auto* b = static_cast<NetSendBlock*>(msg->_param);
      TAG_NET_SEND_RESP_DATA r{b->sock, result, msg->_msg_id, b->data, b->length, b->done};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    case ZV_NET_MSG_SSL_SEND: {
      auto* b = static_cast<NetSslSendBlock*>(msg->_param);
      TAG_NET_SEND_RESP_DATA r{b->fd, result, 0, b->data, b->length, b->done};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    case ZV_NET_MSG_RECV: {
      auto* b = static_cast<NetRecvBlock*>(msg->_param);
      TAG_NET_RECV_RESP_DATA r{b->source, b->sock, result, msg->_msg_id, b->buffer, b->length, b->done,
                               msg->_detail};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    case ZV_NET_MSG_SSL_RECV: {
      auto* b = static_cast<NetSslRecvBlock*>(msg->_param);
      TAG_NET_RECV_RESP_DATA r{nullptr, b->fd, result, 0, b->buffer, b->length, b->done, msg->_detail};
      if (cb != nullptr) cb(result, user, &r);
      break;
    }
    default:
      break;
  }
  free_block(msg);
  wyr_msg_free(msg);
}

// The cancel or close message coming back: nothing to report.
void cancel_returned(TAG_MSG* msg) { wyr_msg_free(msg); }

// ---- Network thread ----

void on_io(struct ev_loop*, ev_io* io, int) {
  auto* w = static_cast<NetWatch*>(io->data);
  w->resume(w->msg);
}

// Answers what was taken while stopping without running it.
bool answered_for_stop(TAG_MSG* msg, NetWatch* w) {
  if (msg->_is_stop == 0)
    return false;
  zv_net_answer(msg, w, WYR_ERR_MSG_THREAD_STOPPING, 0);
  return true;
}

void connect_resume(TAG_MSG* msg);

void connect_step(TAG_MSG* msg) {
  auto* b = static_cast<NetConnectBlock*>(msg->_param);
  if (answered_for_stop(msg, &b->watch))
    return;
  WYR_SOCKADDR sa{};
  int rc = WYR_IPADDRToWYR_SOCKADDR(b->address, b->port, &sa);
  if (rc == SUCCESS)
    rc = wyr_connect(b->sock, &sa);
  if (rc == WYR_WOULD_BLOCK) {
    zv_net_wait(msg, &b->watch, b->sock, EV_WRITE, connect_resume);
    return;
  }
  if (rc != SUCCESS) {
    // A refusal is an answer of the peer, not a failure of our socket: callers treat
    // it apart (nothing listens there, trying again at once will not help).
    zv_net_answer(msg, &b->watch, rc == ECONNREFUSED ? WYR_ERR_CONN_REFUSED : WYR_ERR_CONNECT, rc);
    return;
  }
  zv_net_answer(msg, &b->watch, SUCCESS, 0);
}

void connect_resume(TAG_MSG* msg) {
  auto* b = static_cast<NetConnectBlock*>(msg->_param);
  int err = get_socket_error(b->sock);
  if (err != 0) {
    zv_net_answer(msg, &b->watch, err == ECONNREFUSED ? WYR_ERR_CONN_REFUSED : WYR_ERR_SOCKET, err);
    return;
  }
  connect_step(msg);
}

void accept_resume(TAG_MSG* msg);

void accept_step(TAG_MSG* msg) {
  auto* b = static_cast<NetAcceptBlock*>(msg->_param);
  if (answered_for_stop(msg, &b->watch))
    return;
  int rc = wyr_accept(b->listen_sock, &b->accept_sock, &b->peer);
  if (rc == WYR_WOULD_BLOCK) {
    zv_net_wait(msg, &b->watch, b->listen_sock, EV_READ, accept_resume);
    return;
  }
  zv_net_answer(msg, &b->watch, rc == SUCCESS ? SUCCESS : WYR_ERR_SOCKET, rc == SUCCESS ? 0 : rc);
}

void accept_resume(TAG_MSG* msg) {
  auto* b = static_cast<NetAcceptBlock*>(msg->_param);
  int err = get_socket_error(b->listen_sock);
  if (err != 0) {
    zv_net_answer(msg, &b->watch, WYR_ERR_SOCKET, err);
    return;
  }
  accept_step(msg);
}

void send_step(TAG_MSG* msg) {
  auto* b = static_cast<NetSendBlock*>(msg->_param);
  if (answered_for_stop(msg, &b->watch))
    return;
  if (b->destination != nullptr) {
    // A datagram goes out whole or not at all.
    uint32_t sent = 0;
    int rc = wyr_sendto(b->sock, b->data, b->length, b->destination, &sent);
    if (rc == WYR_WOULD_BLOCK) {
      zv_net_wait(msg, &b->watch, b->sock, EV_WRITE, send_step);
      return;
    }
    b->done = sent;
    zv_net_answer(msg, &b->watch, rc, rc == SUCCESS ? 0 : rc);
    return;
  }
  if (b->done < b->length) {
    uint32_t sent = 0;
    int rc = wyr_send(b->sock, b->data + b->done, b->length - b->done, &sent);
    if (rc != SUCCESS && rc != WYR_WOULD_BLOCK) {
      zv_net_answer(msg, &b->watch, WYR_ERR_SOCKET, rc);
      return;
    }
    b->done += sent;
  }
  if (b->done >= b->length) {
    zv_net_answer(msg, &b->watch, SUCCESS, 0);
    return;
  }
  // Would block, or the socket took only part: go on from that byte when writable.
  zv_net_wait(msg, &b->watch, b->sock, EV_WRITE, send_step);
}

void recv_step(TAG_MSG* msg) {
  auto* b = static_cast<NetRecvBlock*>(msg->_param);
  if (answered_for_stop(msg, &b->watch))
    return;
  if (b->source != nullptr) {
    uint32_t got = 0;
    int rc = wyr_recvfrom(b->sock, b->buffer, b->length, b->source, &got);
    if (rc == WYR_WOULD_BLOCK) {
      zv_net_wait(msg, &b->watch, b->sock, EV_READ, recv_step);
      return;
    }
    b->done = got;
    zv_net_answer(msg, &b->watch, rc, rc == SUCCESS ? 0 : rc);
    return;
  }
  if (!b->watch.in_map) {
    // A receive posted behind another one of the same socket that still waits: it
    // waits its turn without a watcher of its own.
    auto line = reactor()->recv_lines.find(b->sock);
    if (line != reactor()->recv_lines.end() && !line->second.empty()) {
      zv_net_enlist(msg, &b->watch);
      line->second.push_back(msg);
      b->watch.queued_fd = b->sock;
      return;
    }
  }
  if (b->done < b->length) {
    uint32_t got = 0;
    g_recv_calls.fetch_add(1, std::memory_order_relaxed);
    int rc = wyr_recv(b->sock, b->buffer + b->done, b->length - b->done, &got);
    if (rc == SUCCESS && got == 0) {
      zv_net_answer(msg, &b->watch, WYR_ERR_PEER_CLOSED, 0);
      return;
    }
    if (rc != SUCCESS && rc != WYR_WOULD_BLOCK) {
      zv_net_answer(msg, &b->watch, WYR_ERR_SOCKET, rc);
      return;
    }
    b->done += got;
  }
  if (b->done >= b->length || (b->some != 0 && b->done > 0)) {
    zv_net_answer(msg, &b->watch, SUCCESS, 0);
    return;
  }
  zv_net_wait(msg, &b->watch, b->sock, EV_READ, recv_step);
  if (b->watch.queued_fd < 0) {
    // The first of its socket's line.
    reactor()->recv_lines[b->sock].push_back(msg);
    b->watch.queued_fd = b->sock;
  }
}

// An answered receive leaves its socket's line; when it was the oldest, the next one
// watches the socket from now on (its step runs once the socket is readable, which it
// may be already).
void leave_recv_line(NetReactor* r, TAG_MSG* msg, NetWatch* w) {
  const int fd = w->queued_fd;
  w->queued_fd = -1;
  auto line = r->recv_lines.find(fd);
  if (line == r->recv_lines.end())
    return;
  std::deque<TAG_MSG*>& q = line->second;
  auto at = std::find(q.begin(), q.end(), msg);
  if (at == q.end())
    return;
  const bool oldest = at == q.begin();
  q.erase(at);
  if (q.empty()) {
    r->recv_lines.erase(line);
    return;
  }
  if (oldest) {
    TAG_MSG* next = q.front();
    zv_net_wait(next, zv_net_watch_of(next), fd, EV_READ, recv_step);
  }
}

// The cancel step: hands the cancel message back at once, then answers the
// withdrawn operation with 9981 when it still waits for readiness.
void cancel_step(TAG_MSG* msg) {
  NetOpKey key{msg->_source_thread, msg->_msg_id};
  if (zv_post_answer(msg, SUCCESS, 0, cancel_returned) != SUCCESS)
    wyr_msg_free(msg);  // the caller's thread has ended
  NetReactor* r = reactor();
  void* found = nullptr;
  map_find_node(&r->ops, &key, &found);
  if (found == nullptr)
    return;
  auto* op = static_cast<TAG_MSG*>(found);
  NetWatch* w = zv_net_watch_of(op);
  zv_net_answer(op, w, WYR_ERR_MSG_CANCELLED, 0);
}

// The descriptor and TLS object an operation waits on (the object null for a plain
// one).
void waited_on(TAG_MSG* op, int* fd, BIO** bio) {
  *fd = -1;
  *bio = nullptr;
  switch (op->_type) {
    case ZV_NET_MSG_CONNECT: *fd = static_cast<NetConnectBlock*>(op->_param)->sock; break;
    case ZV_NET_MSG_ACCEPT: *fd = static_cast<NetAcceptBlock*>(op->_param)->listen_sock; break;
    case ZV_NET_MSG_SEND: *fd = static_cast<NetSendBlock*>(op->_param)->sock; break;
    case ZV_NET_MSG_RECV: *fd = static_cast<NetRecvBlock*>(op->_param)->sock; break;
    case ZV_NET_MSG_SSL_CONNECT: *bio = static_cast<NetSslConnectBlock*>(op->_param)->bio; break;
    case ZV_NET_MSG_SSL_SEND: *bio = static_cast<NetSslSendBlock*>(op->_param)->bio; break;
    case ZV_NET_MSG_SSL_RECV: *bio = static_cast<NetSslRecvBlock*>(op->_param)->bio; break;
    default: break;
  }
}

// Network thread: the owner's operations still waiting on the socket (or the TLS
// object) are answered with 9981, which stops their watchers, then the descriptor is
// closed or the object freed with everything under it.
void close_on_network_thread(int fd, BIO* bio) {
  NetReactor* r = reactor();
  std::vector<TAG_MSG*> waiting;
  for (SET_NODE* n = MAP_BEGIN(&r->ops); n != MAP_END(&r->ops); n = successor(&r->ops._inner_set, n)) {
    auto* op = static_cast<TAG_MSG*>(MAP_PAIR(n)->_second);
    int op_fd = -1;
    BIO* op_bio = nullptr;
    waited_on(op, &op_fd, &op_bio);
    if (bio != nullptr ? op_bio == bio : (op_bio == nullptr && op_fd == fd))
      waiting.push_back(op);
  }
  for (TAG_MSG* op : waiting)
    zv_net_answer(op, zv_net_watch_of(op), WYR_ERR_MSG_CANCELLED, 0);
  if (bio != nullptr)
    BIO_free_all(bio);
  else
    wyr_close_socket(fd);
}

// The close step: the message goes back to its poster at once (where it is freed),
// then the close runs here; also while stopping, so that nothing leaks.
void close_step(TAG_MSG* msg) {
  int fd = msg->_detail;
  BIO* bio = static_cast<BIO*>(msg->_param);
  msg->_param = nullptr;
  if (zv_post_answer(msg, SUCCESS, 0, cancel_returned) != SUCCESS)
    wyr_msg_free(msg);  // the poster's thread has ended
  close_on_network_thread(fd, bio);
}

void net_init(void*) {
  auto* r = new NetReactor();
  g_fd_lock.lock();
  create_waitable_container(&r->loop);
  ev_set_loop_release_cb(r->loop, loop_release, loop_acquire);
  *get_wait_container_ptr() = r->loop;
  add_notice_handle(r->loop, get_wait_fd());
  map_init(&r->ops, compare_keys);
  *get_thread_user_data_ptr() = r;
  zv_net_ssl_start();
}

// Answers every operation still waiting for readiness with 9983.
void answer_waiting_for_stop(NetReactor* r) {
  while (map_size(&r->ops) > 0) {
    SET_NODE* n = MAP_BEGIN(&r->ops);
    auto* op = static_cast<TAG_MSG*>(MAP_PAIR(n)->_second);
    zv_net_answer(op, zv_net_watch_of(op), WYR_ERR_MSG_THREAD_STOPPING, 0);
  }
}

void net_main(void*) {
  NetReactor* r = reactor();
  for (;;) {
    uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
    // Every answer of this pass (and of the socket events below) reaches its thread
    // with one wake-up at the end of the pass, not one each.
    zv_hold_notices();
    zv_dispatch_messages(stop);
    zv_release_notices();
    if (stop != 0)
      break;
    // Requests, cancels and the stop all come with a notice and sockets with their
    // watchers: nothing needs a time-out, and an idle network thread stays asleep.
    zv_hold_notices();
    wait_for_notice(r->loop, nullptr, nullptr, WYR_WAIT_INFINITE);
    zv_release_notices();
  }
  answer_waiting_for_stop(r);
  // What was queued while the waiting ones were answered.
  zv_dispatch_messages(1);
  answer_waiting_for_stop(r);
  del_notice_handle(r->loop, get_wait_fd());
  map_clear(&r->ops);
  r->recv_lines.clear();
  zv_net_ssl_stop();
  destory_waitable_container(r->loop);
  *get_wait_container_ptr() = nullptr;
  *get_thread_user_data_ptr() = nullptr;
  delete r;
  g_fd_lock.unlock();
}

}  // namespace

NetWatch* zv_net_watch_of(TAG_MSG* msg) {
  switch (msg->_type) {
    case ZV_NET_MSG_CONNECT: return &static_cast<NetConnectBlock*>(msg->_param)->watch;
    case ZV_NET_MSG_ACCEPT: return &static_cast<NetAcceptBlock*>(msg->_param)->watch;
    case ZV_NET_MSG_SEND: return &static_cast<NetSendBlock*>(msg->_param)->watch;
    case ZV_NET_MSG_RECV: return &static_cast<NetRecvBlock*>(msg->_param)->watch;
    case ZV_NET_MSG_SSL_CONNECT: return &static_cast<NetSslConnectBlock*>(msg->_param)->watch;
    case ZV_NET_MSG_SSL_SEND: return &static_cast<NetSslSendBlock*>(msg->_param)->watch;
    case ZV_NET_MSG_SSL_RECV: return &static_cast<NetSslRecvBlock*>(msg->_param)->watch;
    default: return nullptr;
  }
}

// ---- Shared steps ----

int zv_net_post(uint32_t type, void* block, NetWatch* watch, msg_handler step, msg_callback cb, void* user,
                uint64_t* out_id) {
  if (out_id != nullptr)
    *out_id = 0;
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg == nullptr) {
    TAG_MSG tmp{};
    tmp._type = type;
    tmp._param = block;
    free_block(&tmp);
    return WYR_ERR_NO_MEMORY;
  }
  msg->_type = type;
  msg->_param = block;
  msg->_callback = cb;
  msg->_user_data = user;
  msg->_handler = step;
  watch->msg = msg;
  if (!g_started.load(std::memory_order_acquire)) {
    free_block(msg);
    wyr_msg_free(msg);
    return WYR_ERR_THREAD_STOPPED;
  }
  uint64_t id = 0;
  int rc = zv_post_request(g_net_thread, msg, &id);
  if (rc != SUCCESS) {
    free_block(msg);
    wyr_msg_free(msg);
    return rc;
  }
  if (out_id != nullptr)
    *out_id = id;
  return SUCCESS;
}

void zv_net_enlist(TAG_MSG* msg, NetWatch* w) {
  if (w->in_map)
    return;
  w->key = NetOpKey{msg->_source_thread, msg->_msg_id};
  PAIR p{&w->key, msg};
  if (map_insert_node(&reactor()->ops, &p) == SUCCESS) {
    w->in_map = 1;
    g_waiting.fetch_add(1, std::memory_order_relaxed);
  }
}

void zv_net_wait(TAG_MSG* msg, NetWatch* w, int fd, int events, void (*resume)(TAG_MSG*)) {
  NetReactor* r = reactor();
  w->resume = resume;
  zv_net_enlist(msg, w);
  if (w->started) {
    if (w->io.fd == fd && (w->io.events & (EV_READ | EV_WRITE)) == events)
      return;
    ev_io_stop(r->loop, &w->io);
    w->started = 0;
  }
  ev_io_init(&w->io, on_io, fd, events);
  w->io.data = w;
  ev_io_start(r->loop, &w->io);
  w->started = 1;
}

void zv_net_answer(TAG_MSG* msg, NetWatch* w, int32_t result, int32_t detail) {
  NetReactor* r = reactor();
  if (w->started) {
    ev_io_stop(r->loop, &w->io);
    w->started = 0;
  }
  // Forgotten before the message leaves: once posted it belongs to the caller.
  if (w->in_map) {
    map_erase_node(&r->ops, &w->key);
    w->in_map = 0;
    g_waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  if (w->queued_fd >= 0)
    leave_recv_line(r, msg, w);
  if (zv_post_answer(msg, static_cast<uint32_t>(result), detail, response_step) != SUCCESS) {
    // The caller's thread has ended: nobody is left to answer or to free for.
    free_block(msg);
    wyr_msg_free(msg);
  }
}

// ---- Thread ----

int zv_net_reactor_init() {
  if (g_running.load(std::memory_order_acquire))
    return SUCCESS;
  wyr_ignore_signal();
  WYR_TASK_ID id{};
  int rc = zv_create_thread(net_init, nullptr, net_main, nullptr, 1, &id);
  if (rc != SUCCESS)
    return rc;
  g_net_thread = id;
  g_started.store(true, std::memory_order_release);
  g_running.store(true, std::memory_order_release);
  return SUCCESS;
}

int zv_net_wrap_init() { return zv_net_reactor_init(); }

int zv_net_reactor_uninit() {
  if (!g_running.exchange(false, std::memory_order_acq_rel))
    return SUCCESS;
  int rc = zv_stop_thread(g_net_thread);
  g_started.store(false, std::memory_order_release);
  return rc;
}

int zv_net_wrap_uninit() { return zv_net_reactor_uninit(); }

bool zv_net_reactor_running() { return g_running.load(std::memory_order_acquire); }

uint32_t zv_net_waiting_count() { return g_waiting.load(std::memory_order_relaxed); }

uint64_t zv_net_recv_call_count() { return g_recv_calls.load(std::memory_order_relaxed); }

void zv_net_set_tls_extra_ca_file(const std::string& path) {
  std::lock_guard<std::mutex> lk(g_settings_lock);
  g_extra_ca_file = path;
}

std::string zv_net_get_tls_extra_ca_file() {
  std::lock_guard<std::mutex> lk(g_settings_lock);
  return g_extra_ca_file;
}

// ---- Synchronous calls ----

int zv_socket(int family, int type, int protocol, int* out_sock, int) {
  return wyr_create_socket(family, type, protocol, out_sock);
}
int zv_bind(int sock, const WYR_SOCKADDR* address) { return wyr_socket_bind(sock, address); }
int zv_listen(int sock, int backlog) { return wyr_socket_listen(sock, backlog); }
bool zv_net_on_network_thread() {
  return g_started.load(std::memory_order_acquire) && pthread_equal(wyr_get_self_taskid(), g_net_thread) != 0;
}

namespace {

// A control message of the caller's to the network thread (a cancel or a close): no
// callback and no block of its own; null without memory.
TAG_MSG* control_msg(uint32_t type, msg_handler step) {
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg == nullptr)
    return nullptr;
  msg->_type = type;
  msg->_source_thread = wyr_get_self_taskid();
  msg->_dest_thread = g_net_thread;
  msg->_handler = step;
  return msg;
}

}  // namespace

int zv_net_close(int sock, BIO* bio) {
  if (zv_net_on_network_thread()) {
    close_on_network_thread(sock, bio);
    return SUCCESS;
  }
  if (g_started.load(std::memory_order_acquire) && zv_is_table_thread()) {
    TAG_MSG* msg = control_msg(ZV_NET_MSG_CLOSE, close_step);
    if (msg != nullptr) {
      msg->_detail = sock;
      msg->_param = bio;
      // Posted as a request, so that a stop begun later still runs it; behind the
      // caller's earlier operations, so that it finds those that wait. A full queue
      // does not refuse it (the descriptor must not stay open).
      int rc = post_message(g_net_thread, msg);
      if (rc == WYR_ERR_QUEUE_NO_FREE_NODE)
        rc = post_message_always(g_net_thread, msg);
      if (rc == SUCCESS)
        return SUCCESS;
      wyr_msg_free(msg);
    }
  }
  // No network thread to take it (never started, stopping or ended), no memory, or a
  // caller off the table: closed here, ordered with the thread's descriptor calls.
  std::lock_guard<std::mutex> lk(g_fd_lock);
  if (bio != nullptr) {
    BIO_free_all(bio);
    return SUCCESS;
  }
  return wyr_close_socket(sock);
}

int zv_close(int sock) {
  if (sock < 0)
    return wyr_close_socket(sock);
  return zv_net_close(sock, nullptr);
}
int zv_getsockname(int sock, WYR_SOCKADDR* out_address) { return wyr_getsockname(sock, out_address); }

// ---- Requests ----

int zv_asyn_connect(int sock, const char* ip, uint16_t port, msg_callback cb, void* user, uint64_t* out_id) {
  if (out_id != nullptr)
    *out_id = 0;
  size_t len = ip != nullptr ? std::strlen(ip) : 0;
  if (len < 1 || len > 15)
    return WYR_ERR_INVALID_ARG;
  WYR_IPADDR a;
  a.SetIPv4(wyr_inet_addr(ip));
  return zv_asyn_connect1(sock, a, htons(port), cb, user, out_id);
}

int zv_asyn_connect1(int sock, const WYR_IPADDR& address, uint16_t port_net, msg_callback cb, void* user,
                     uint64_t* out_id) {
  auto* b = new (std::nothrow) NetConnectBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->sock = sock;
  b->address = address;
  b->port = port_net;
  return zv_net_post(ZV_NET_MSG_CONNECT, b, &b->watch, connect_step, cb, user, out_id);
}

int zv_asyn_accept(int listen_sock, msg_callback cb, void* user, uint64_t* out_id) {
  auto* b = new (std::nothrow) NetAcceptBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->listen_sock = listen_sock;
  b->peer.family = WYR_AF_INET;
  return zv_net_post(ZV_NET_MSG_ACCEPT, b, &b->watch, accept_step, cb, user, out_id);
}

int zv_asyn_send(int sock, const void* data, uint32_t length, msg_callback cb, void* user, uint64_t* out_id) {
  auto* b = new (std::nothrow) NetSendBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->sock = sock;
  b->data = static_cast<const uint8_t*>(data);
  b->length = length;
  return zv_net_post(ZV_NET_MSG_SEND, b, &b->watch, send_step, cb, user, out_id);
}

int zv_asyn_send_to(int sock, const WYR_SOCKADDR* destination, const void* data, uint32_t length,
                    msg_callback cb, void* user, uint64_t* out_id) {
  if (destination == nullptr) {
    if (out_id != nullptr)
      *out_id = 0;
    return WYR_ERR_INVALID_ARG;
  }
  auto* b = new (std::nothrow) NetSendBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->destination = destination;
  b->sock = sock;
  b->data = static_cast<const uint8_t*>(data);
  b->length = length;
  return zv_net_post(ZV_NET_MSG_SEND, b, &b->watch, send_step, cb, user, out_id);
}

int zv_asyn_recv(int sock, void* buffer, uint32_t length, msg_callback cb, void* user, uint64_t* out_id,
                 NET_RECV_FLAG flag) {
  auto* b = new (std::nothrow) NetRecvBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->sock = sock;
  b->some = flag == NET_RECV_SOME ? 1u : 0u;
  b->buffer = static_cast<uint8_t*>(buffer);
  b->length = length;
  return zv_net_post(ZV_NET_MSG_RECV, b, &b->watch, recv_step, cb, user, out_id);
}

int zv_asyn_recv_from(int sock, WYR_SOCKADDR* source, void* buffer, uint32_t length, msg_callback cb,
                      void* user, uint64_t* out_id) {
  if (source == nullptr) {
    if (out_id != nullptr)
      *out_id = 0;
    return WYR_ERR_INVALID_ARG;
  }
  auto* b = new (std::nothrow) NetRecvBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->source = source;
  b->sock = sock;
  b->some = 1;
  b->buffer = static_cast<uint8_t*>(buffer);
  b->length = length;
  return zv_net_post(ZV_NET_MSG_RECV, b, &b->watch, recv_step, cb, user, out_id);
}

int zv_cancel_net_msg(uint64_t id) {
  TAG_MSG* registered = nullptr;
  if (id == 0 || get_msg_info_from_thread(id, &registered) != SUCCESS)
    return SUCCESS;
  zv_withdraw_request(id);
  TAG_MSG* msg = control_msg(ZV_NET_MSG_CANCEL, cancel_step);
  if (msg == nullptr)
    return WYR_ERR_NO_MEMORY;
  msg->_msg_id = id;
  int rc = post_message(g_net_thread, msg);
  if (rc != SUCCESS) {
    wyr_msg_free(msg);
    return rc;
  }
  return SUCCESS;
}
