// What the network thread's plain and TLS halves share: parameter blocks, the wait
// on a watcher and the answer step. Not for other modules.
#pragma once

#include <ev.h>

#include <cstdint>

#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_thread.h"

// Key of an operation on the network thread: posting thread and its message id.
struct NetOpKey {
  WYR_TASK_ID thread;
  uint64_t id;
};

// The tail of every parameter block: the operation's watcher and its registration.
struct NetWatch {
  NetOpKey key;
  int started = 0;       // the watcher is running
  int in_map = 0;        // the operation is entered in the operation map
  ev_io io;              // io.data is this watch
  TAG_MSG* msg = nullptr;  // the operation's message
  void (*resume)(TAG_MSG* msg) = nullptr;  // runs when the watcher fires
  int queued_fd = -1;    // a stream receive in its socket's line of receives, else -1
};

struct NetConnectBlock {
  int32_t sock = -1;
  WYR_IPADDR address;
  uint16_t port = 0;  // network order
  NetWatch watch;
};

struct NetAcceptBlock {
  int32_t listen_sock = -1;
  WYR_SOCKADDR peer{};
  int32_t accept_sock = -1;
  NetWatch watch;
};

struct NetSendBlock {
  const WYR_SOCKADDR* destination = nullptr;  // null for a plain send
  int32_t sock = -1;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t done = 0;
  NetWatch watch;
};

struct NetRecvBlock {
  WYR_SOCKADDR* source = nullptr;  // null for a plain receive
  int32_t sock = -1;
  uint32_t some = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t done = 0;
  NetWatch watch;
};

struct NetSslConnectBlock {
  int32_t fd = -1;
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  BIO* bio = nullptr;
  NetWatch watch;
};

struct NetSslSendBlock {
  int32_t fd = -1;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t done = 0;
  BIO* bio = nullptr;
  NetWatch watch;
};

struct NetSslRecvBlock {
  int32_t fd = -1;
  uint32_t some = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t done = 0;
  BIO* bio = nullptr;
  NetWatch watch;
};

// The watch of an operation's block, by message type (null for a cancel).
NetWatch* zv_net_watch_of(TAG_MSG* msg);
// Caller's thread: wraps block in a message of the type and posts it. On a refusal
// the block and message are freed and the code returned (*out_id 0).
int zv_net_post(uint32_t type, void* block, NetWatch* watch, msg_handler step, msg_callback cb, void* user,
                uint64_t* out_id);
// Network thread: enters the operation in the operation map (so that a cancel or a
// close finds it) without watching anything yet.
void zv_net_enlist(TAG_MSG* msg, NetWatch* watch);
// Network thread: waits for the events (EV_READ / EV_WRITE) on fd and then runs
// resume; re-arms only when the events change.
void zv_net_wait(TAG_MSG* msg, NetWatch* watch, int fd, int events, void (*resume)(TAG_MSG*));
// Network thread: stops the watcher, forgets the operation and posts the answer.
void zv_net_answer(TAG_MSG* msg, NetWatch* watch, int32_t result, int32_t detail);

// zv_close of sock, or with bio the BIO_free_all of that TLS connection object: run
// on the network thread, posted there from any other. 0 once posted or done.
int zv_net_close(int sock, BIO* bio);

// The TLS half (zv_net_ssl.cpp). Network thread: sets up the library and the client
// contexts, and releases them at the end.
void zv_net_ssl_start();
void zv_net_ssl_stop();
// The TLS steps.
void zv_net_ssl_connect_step(TAG_MSG* msg);
void zv_net_ssl_send_step(TAG_MSG* msg);
void zv_net_ssl_recv_step(TAG_MSG* msg);
