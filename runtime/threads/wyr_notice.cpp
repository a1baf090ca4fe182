#include "runtime/threads/wyr_notice.h"

#include <ev.h>

#include <mutex>
#include <new>
#include <shared_mutex>

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_evloop.h"

struct wyr_notice {
  ev_async watcher;  // its data points back at the handle
  notice_callback callback;
  // The loop it was added to. Guarded by lock, which notice() holds while it sends,
  // so that del_notice_handle never lets a loop go while a sender still uses it.
  // Senders share it (sending is safe from several threads at once): the answers of
  // the network, file-system and checker threads to one thread never queue behind
  // each other's wake-up.
  std::shared_mutex lock;
  struct ev_loop* loop;
};

namespace {

void notice_fired(struct ev_loop*, ev_async* w, int) {
  auto* handle = static_cast<wyr_notice*>(w->data);
  if (handle->callback != nullptr)
    handle->callback(handle);
}

}  // namespace

int create_notice_handle_with_callback(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle,
                                       notice_callback callback) {
  auto* handle = new (std::nothrow) wyr_notice;
  if (handle == nullptr)
    return WYR_ERR_NO_MEMORY;
  ev_async_init(&handle->watcher, notice_fired);
  handle->watcher.data = handle;
  handle->callback = callback;
  handle->loop = nullptr;
  *out_handle = handle;
  if (out_wait_handle != nullptr)
    *out_wait_handle = handle;
  return SUCCESS;
}

int create_notice_handle(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle) {
  return create_notice_handle_with_callback(out_handle, out_wait_handle, nullptr);
}

int create_waitable_container(WAITABLE_CONTAINER* out) {
  *out = wyr_evloop_new();
  return *out != nullptr ? SUCCESS : WYR_ERR_NO_MEMORY;
}

int add_notice_handle(WAITABLE_CONTAINER container, NOTICE_HANDLE handle) {
  ev_async_start(container, &handle->watcher);
  std::unique_lock<std::shared_mutex> lk(handle->lock);
  handle->loop = container;
  return SUCCESS;
}

int del_notice_handle(WAITABLE_CONTAINER /*container*/, NOTICE_HANDLE handle) {
  std::unique_lock<std::shared_mutex> lk(handle->lock);
  if (handle->loop != nullptr) {
    ev_async_stop(handle->loop, &handle->watcher);
    handle->loop = nullptr;
  }
  return SUCCESS;
}

int notice(NOTICE_HANDLE handle) {
  if (handle == nullptr)
    return SUCCESS;
  std::shared_lock<std::shared_mutex> lk(handle->lock);
  if (handle->loop != nullptr)
    ev_async_send(handle->loop, &handle->watcher);
  return SUCCESS;
}

int wait_for_notice(WAITABLE_CONTAINER container, void*, void*, uint32_t ms) {
  return wyr_evloop_run_once(container, ms);
}

int reset_notice(NOTICE_HANDLE) { return SUCCESS; }

int destory_notice_handle(NOTICE_HANDLE handle, NOTICE_HANDLE wait_handle) {
  if (wait_handle != nullptr && wait_handle != handle)
    delete wait_handle;
  delete handle;
  return SUCCESS;
}

int destory_waitable_container(WAITABLE_CONTAINER container) {
  wyr_evloop_destroy(container);
  return SUCCESS;
}
