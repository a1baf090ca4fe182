// A listener that runs out of descriptors: lowers its descriptor limit, lets a
// connection wait in the listen queue, fills every descriptor and runs the loop for a
// second, counting the accept attempts that failed; then frees descriptors and waits
// for the connection to be accepted. Prints
// "failures=N pauses=P elapsed_ms=E accepted=A".
#include <ev.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "LoopbackPeer.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "runtime/threads/wyr_evloop.h"

using namespace ptl;

namespace {
unsigned g_failures = 0;
int g_accepted = 0;
VOD_SOCKET_PROXY* g_taken = nullptr;

void OnAccept(int32_t result, VOD_SOCKET_PROXY* p, uint32_t, uint16_t, void*) {
  if (result == 0) {
    ++g_accepted;
    g_taken = p;
  } else {
    ++g_failures;
  }
}

void OnStop(struct ev_loop* loop, ev_timer*, int) { ev_break(loop, EVBREAK_ALL); }

void RunFor(struct ev_loop* loop, double seconds) {
  ev_timer stop;
  ev_timer_init(&stop, OnStop, seconds, 0.);
  ev_timer_start(loop, &stop);
  ev_run(loop, 0);
  ev_timer_stop(loop, &stop);
}
}  // namespace

int main() {
  struct ev_loop* loop = wyr_evloop_new();
  if (loop == nullptr)
    return 2;
  VOD_SOCKET_PROXY* listener =
      VodNewSocketProxy_tcp_create(1, loop, nullptr, nullptr, nullptr, &OnAccept, nullptr, kSocketTypeListen, 0);
  if (listener == nullptr || VodNewSocketProxy_tcp_bind_and_listen(listener, 0) != 0)
    return 3;
  const int client = loopback_peer::Connect(VodNewSocketProxy_tcp_local_port(listener));
  if (client < 0)
    return 4;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return 5;
  std::vector<int> filler;
  for (;;) {
    const int fd = dup(0);
    if (fd < 0)
      break;
    filler.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  RunFor(loop, 1.0);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const unsigned failures = g_failures;
  const unsigned pauses = listener->accept_pauses;
  for (int i = 0; i < 4 && !filler.empty(); ++i) {
    close(filler.back());
    filler.pop_back();
  }
  for (int i = 0; i < 100 && g_accepted == 0; ++i)
    RunFor(loop, 0.1);
  std::printf("failures=%u pauses=%u elapsed_ms=%lld accepted=%d\n", failures, pauses, static_cast<long long>(elapsed),
              g_accepted);
  VodNewSocketProxy_tcp_destory(g_taken);
  VodNewSocketProxy_tcp_destory(listener);
  close(client);
  wyr_evloop_destroy(loop);
  return 0;
}
