#include "runtime/threads/wyr_msg.h"

#include <cstring>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

// The pool belongs to the pool thread alone, so it lives in that thread's storage
// and other threads, which find it empty, bypass it.
struct MsgPool {
  bool is_pool_thread = false;
  TAG_MSG* spare = nullptr;  // front of the list of spare records, linked by _queue_next
  uint32_t count = 0;
  // A pool thread that ends without zv_uninit_thread_msg_pool still gives its
  // spare records back.
  ~MsgPool() {
    while (spare != nullptr) {
      TAG_MSG* msg = spare;
      spare = msg->_queue_next;
      wyr_free(msg);
    }
  }
};
thread_local MsgPool tls_pool;

}  // namespace

int zv_init_thread_msg_pool(uint32_t count) {
  MsgPool& pool = tls_pool;
  pool.is_pool_thread = true;
  for (uint32_t i = 0; i < count; ++i) {
    TAG_MSG* msg = nullptr;
    if (wyr_malloc(sizeof(TAG_MSG), &msg) != SUCCESS) {
      zv_uninit_thread_msg_pool();
      return WYR_ERR_NO_MEMORY;
    }
    msg->_queue_next = pool.spare;
    pool.spare = msg;
    ++pool.count;
  }
  return SUCCESS;
}

int zv_uninit_thread_msg_pool() {
  MsgPool& pool = tls_pool;
  while (pool.spare != nullptr) {
    TAG_MSG* msg = pool.spare;
    pool.spare = msg->_queue_next;
    wyr_free(msg);
  }
  pool.count = 0;
  pool.is_pool_thread = false;
  return SUCCESS;
}

TAG_MSG* wyr_msg_alloc() {
  MsgPool& pool = tls_pool;
  TAG_MSG* msg = nullptr;
  if (pool.is_pool_thread && pool.spare != nullptr) {
    msg = pool.spare;
    pool.spare = msg->_queue_next;
    --pool.count;
  } else if (wyr_malloc(sizeof(TAG_MSG), &msg) != SUCCESS) {
    return nullptr;
  }
  // A reused record must not carry a result, flag or handler of its last use.
  wyr_init_message(msg);
  return msg;
}

void wyr_msg_free(TAG_MSG* msg) {
  if (msg == nullptr)
    return;
  MsgPool& pool = tls_pool;
  if (pool.is_pool_thread && pool.count < WYR_MSG_POOL_MAX) {
    msg->_queue_next = pool.spare;
    pool.spare = msg;
    ++pool.count;
    return;
  }
  wyr_free(msg);
}

uint32_t zv_thread_msg_pool_size() { return tls_pool.count; }

int wyr_init_message(TAG_MSG* msg) {
  std::memset(static_cast<void*>(msg), 0, sizeof(*msg));
  return SUCCESS;
}
