// A small service on the IPC layer for the tests of start-up: takes the listener
// systemd hands over, else claims the socket folder (FW_IPC_DIR) with the lock file.
// Methods: "ping" answers [pid], "quit" answers and exits. It exits 0 at once when
// another service holds the folder, and after FW_IPC_IDLE_MS without a client.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "service/ipc/IpcServer.h"
#include "service/ipc/IpcSocketDir.h"

int main() {
  using namespace fwipc;
  const char* dir_env = getenv("FW_IPC_DIR");
  std::string dir = dir_env != nullptr ? dir_env : IpcDefaultSocketDir();
  const char* idle_env = getenv("FW_IPC_IDLE_MS");
  int idle_ms = idle_env != nullptr ? atoi(idle_env) : 5000;

  int listen_fd = IpcTakeSystemdListener();
  int lock_fd = -1;
  if (listen_fd < 0) {
    std::string why;
    if (IpcPrepareSocketDir(dir, &why) != 0) {
      fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    int rc = IpcClaimAndListen(dir, &lock_fd, &listen_fd);
    if (rc == EADDRINUSE) return 0;  // the other one serves
    if (rc != 0) return 1;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  size_t clients = 0;
  IpcServer server;
  server.AddMethod("ping", {}, [](const IpcArray&, const IpcReply& r) {
    r.Send({IpcValue(static_cast<int64_t>(getpid()))});
  });
  server.AddMethod("quit", {}, [&](const IpcArray&, const IpcReply& r) {
    r.Send({});
    std::lock_guard<std::mutex> lock(mu);
    quit = true;
    cv.notify_all();
  });
  server.SetConnectionObserver([&](IpcConnectionId, bool opened) {
    std::lock_guard<std::mutex> lock(mu);
    clients += opened ? 1 : static_cast<size_t>(-1);
    cv.notify_all();
  });
  if (server.Start(listen_fd) != 0) return 1;
  {
    std::unique_lock<std::mutex> lock(mu);
    while (!quit) {
      if (clients == 0) {
        if (!cv.wait_for(lock, std::chrono::milliseconds(idle_ms),
                         [&] { return quit || clients != 0; }))
          break;
      } else {
        cv.wait(lock, [&] { return quit || clients == 0; });
      }
    }
  }
  server.Stop();
  if (lock_fd >= 0) {
    unlink(IpcSocketPath(dir).c_str());
    close(lock_fd);
  }
  return 0;
}
