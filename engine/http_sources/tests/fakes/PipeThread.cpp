#include "PipeThread.h"

#include "runtime/net/DnsNewParser.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_thread.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"

namespace http_fakes {

int PipeThread::Start() {
  wyr_ignore_signal();
  int rc = zv_thread_manager_init();
  if (rc != 0) return rc;
  rc = zv_create_thread(Init, this, Main, this, 1, &m_id);
  if (rc != 0) {
    zv_thread_manager_uinit();
    return rc;
  }
  m_started = true;
  Run([&] {
    rc = zv_net_reactor_init();
    if (rc == 0) rc = zv_dns_wrap_init();
  });
  return rc;
}

void PipeThread::Stop() {
  if (!m_started) return;
  Run([] {
    zv_dns_wrap_uninit();
    zv_net_reactor_uninit();
  });
  zv_stop_thread(m_id);
  zv_thread_manager_uinit();
  m_started = false;
}

void PipeThread::Init(void*) {
  testing_threads::OpenWaitContainer();
  zv_initial_thread_timer();
}

void PipeThread::Main(void* arg) {
  auto* self = static_cast<PipeThread*>(arg);
  for (;;) {
    uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
    zv_dispatch_messages(stop);
    self->m_inbox.RunUntilEmpty();
    if (zvTimer* t = zv_get_thread_timer()) t->PollTimer();
    if (stop) break;
    // The wheel needs polling while timers are live; 5 ms keeps time-outs close.
    wait_for_notice(get_wait_container(), nullptr, nullptr, 5);
  }
  zv_dispatch_messages(1);
  self->m_inbox.RunUntilEmpty();
  zv_unitial_thread_timer();
  testing_threads::CloseWaitContainer();
}

}  // namespace http_fakes
