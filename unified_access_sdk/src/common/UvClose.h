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

// Closing a loop: uv_loop_close closes the loop's own descriptors (its epoll set, the
// async wake-up, the signal pipe) with raw close system calls too. Under
// ThreadSanitizer, when it will close them (no handle and no request left), their
// closes are announced first and libuv's last uses of them inside uv_loop_close are not
// recorded, as for a handle. The result of uv_loop_close.
inline int CloseUvLoop(uv_loop_t* loop) {
#if defined(__SANITIZE_THREAD__)
  int handles = 0;
  uv_walk(loop, [](uv_handle_t*, void* arg) { ++*static_cast<int*>(arg); }, &handles);
  if (handles != 0 || loop->active_reqs.count != 0)
    return uv_loop_close(loop);  // busy: it closes nothing
  const int fds[] = {loop->backend_fd,       loop->async_io_watcher.fd, loop->async_wfd,
                     loop->signal_pipefd[0], loop->signal_pipefd[1],    loop->inotify_fd};
  for (size_t i = 0; i < sizeof fds / sizeof fds[0]; ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j)
      seen = seen || fds[j] == fds[i];
    if (fds[i] > STDERR_FILENO && !seen)
      __sanitizer_syscall_pre_impl_close(fds[i]);
  }
  __tsan_ignore_thread_begin();
  const int rc = uv_loop_close(loop);
  __tsan_ignore_thread_end();
  return rc;
#else
  return uv_loop_close(loop);
#endif
}

}  // namespace zvuagc
