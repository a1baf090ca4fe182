// Closing a libuv handle. libuv closes a handle's descriptor with a raw close system
// call, which ThreadSanitizer does not see: the number, when another thread's socket,
// file or dup later gets it, would read as a race with the libuv thread that opened and
// last used it. Under ThreadSanitizer the close is announced before uv_close (which
// closes a stream's descriptor at once, on this thread), and libuv's own last uses of
// the descriptor inside uv_close (taking it off its poll set) are not recorded: after
// the announcement nothing of the old descriptor is left to race with its next owner.
#pragma once

#include <unistd.h>
#include <uv.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __sanitizer_syscall_pre_impl_close(long fd);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace zvuagc {

inline void CloseUvHandle(uv_handle_t* handle, uv_close_cb cb) {
#if defined(__SANITIZE_THREAD__)
  uv_os_fd_t fd = -1;
  if (uv_fileno(handle, &fd) != 0 || fd <= STDERR_FILENO) {  // libuv leaves the standard streams open
    uv_close(handle, cb);
    return;
  }
  __sanitizer_syscall_pre_impl_close(fd);
  __tsan_ignore_thread_begin();
  uv_close(handle, cb);
  __tsan_ignore_thread_end();
#else
  uv_close(handle, cb);
#endif
}

}  // namespace zvuagc
