#include "vipchannel/zv_common/zv_net_reactor_offline.h"

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_thread.h"
#include "vipchannel/zv_common/zv_thread_vip.h"

int create_notice_handle_offline(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle) {
  return create_notice_handle(out_handle, out_wait_handle);
}

int creat_notice_handle_withcb_offline(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle,
                                       notice_callback callback) {
  return create_notice_handle_with_callback(out_handle, out_wait_handle, callback);
}

int destory_notice_handle_offline(NOTICE_HANDLE a, NOTICE_HANDLE b) { return destory_notice_handle(a, b); }

int zv_net_reactor_init_offline(void* /*arg*/, void* /*ignored*/) {
  WAITABLE_CONTAINER* slot = get_wait_container_ptr_vip();
  if (slot == nullptr)
    return WYR_ERR_INVALID_ARG;
  int rc = create_waitable_container(slot);
  if (rc != SUCCESS)
    return rc;
  if (NOTICE_HANDLE wait = get_wait_fd_vip())
    add_notice_handle(*slot, wait);
  wyr_ignore_signal();
  return SUCCESS;
}

int zv_net_reactor_uninit_offline() {
  WAITABLE_CONTAINER* slot = get_wait_container_ptr_vip();
  if (slot == nullptr || *slot == nullptr)
    return SUCCESS;
  if (NOTICE_HANDLE wait = get_wait_fd_vip())
    del_notice_handle(*slot, wait);
  destory_waitable_container(*slot);
  *slot = nullptr;
  return SUCCESS;
}

int zv_net_poll_once_offline(uint32_t ms) {
  WAITABLE_CONTAINER loop = get_wait_container_vip();
  if (loop == nullptr)
    return SUCCESS;
  return wait_for_notice(loop, nullptr, nullptr, ms);
}
