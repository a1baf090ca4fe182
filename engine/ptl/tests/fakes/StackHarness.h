// The peer-to-peer stack on the test's own thread: an event loop the test runs, a
// timing wheel on a clock the test moves (the reliable UDP transport, the direct
// connect paths and the peer data pipes run their timers on it), the settings store
// with free port bases for the three listeners and loopback peers allowed, and the
// statistics fake. Ends the transfer layer and puts every seam back at the end. Test
// thread only; or, made with an engine thread's loop, that thread only (the test then
// moves the clock through closures run there).
#pragma once

#include <arpa/inet.h>
#include <ev.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/resource/P2pDataPipe.h"
#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "fake_stat.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/zvTimer.h"

namespace stack_harness {

// A port that was free a moment ago (0 when none could be had), of type SOCK_STREAM
// or SOCK_DGRAM, drawn from 20000-31999: below the range the system hands out for
// outgoing connections, so that other tests' connections do not take it meanwhile.
inline uint16_t FreePort(int type, uint16_t run = 1) {
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 500; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % 12000);
    bool free = true;
    for (uint16_t i = 0; i < run && free; ++i) {
      const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
      if (fd < 0)
        return 0;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(base + i));
      free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
      close(fd);
    }
    if (free)
      return base;
  }
  return 0;
}

class Harness {
 public:
  Harness() : Harness(nullptr) {}
  // On the loop of the calling engine thread (kept; the thread owns it), or on a new
  // loop of the harness's own when loop is null.
  explicit Harness(struct ev_loop* loop)
      : loop_(loop != nullptr ? loop : ev_loop_new(EVFLAG_AUTO)), ownLoop_(loop == nullptr) {
    setting_ = Setting::CreateInstance();
    content_["P2P"]["udp_port"] = FreePort(SOCK_DGRAM);
    content_["P2P"]["tcp_broker_port"] = FreePort(SOCK_STREAM);
    content_["P2P"]["tcp_direct_port"] = FreePort(SOCK_STREAM);
    content_["P2P"]["allow_loopback_peers"] = true;
    setting_->SetContent(content_);
    ptl::PeerCapability_reset();
    ptl::P2pCapability_reset();
    ptl::VodNewUdtHandler_set_timer(&wheel_, &Clock, this);
    ptl::PtlNewDirectly_set_timer(&wheel_);
    P2pDataPipe::SetTimer(&wheel_);
    ptl::PtlNewCmd_set_timer(&wheel_, &Clock, this);
  }
  ~Harness() {
    ptl::P2pTransferLayerNew_uninit();
    ptl::PtlNewNatCheck_uninit();
    ptl::PtlNewCmd_set_timer(nullptr, nullptr, nullptr);
    ptl::P2pTransferLayerNew_set_trace(nullptr);
    ptl::PtlStackModules_set(nullptr);
    ptl::P2pPassive_set_hooks(nullptr);
    ptl::PtlNewDirectly_set_timer(nullptr);
    ptl::VodNewUdtHandler_set_timer(nullptr, nullptr, nullptr);
    P2pDataPipe::SetTimer(nullptr);
    Pump();
    if (ownLoop_)
      ev_loop_destroy(loop_);
    Setting::ReleaseInstance();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  struct ev_loop* loop() { return loop_; }
  zvTimer& wheel() { return wheel_; }
  FakeStat& stat() { return stat_; }
  // The test's clock (ms), which Advance moves.
  uint64_t now() const { return now_; }
  Json::Value& content() { return content_; }
  // The test's clock (ms).
  uint64_t now_ms() const { return now_; }
  // Hands the edited settings to the store.
  void ApplySettings() { setting_->SetContent(content_); }

  // Runs what is ready on the loop (without waiting).
  void Pump() {
    for (int i = 0; i < 4; ++i)
      ev_run(loop_, EVRUN_NOWAIT);
  }
  // Moves the clock in 10 ms steps, firing what becomes due, and runs the loop.
  void Advance(uint64_t ms) {
    for (uint64_t step = 0; step < ms; step += 10) {
      now_ += std::min<uint64_t>(10, ms - step);
      wheel_.PollTimer();
    }
    Pump();
  }
  // Runs the loop until done() holds; false when a minute passed first (a hang, not a
  // slow machine).
  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      ev_run(loop_, EVRUN_NOWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The same, moving the test's clock on by step_ms between two passes (for the
  // reliable UDP transport's timers); false after a minute of real time.
  bool WaitForAdvancing(const std::function<bool()>& done, uint64_t step_ms = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      ev_run(loop_, EVRUN_NOWAIT);
      now_ += step_ms;
      wheel_.PollTimer();
      ev_run(loop_, EVRUN_NOWAIT);
    }
    return true;
  }

 private:
  static uint64_t Clock(void* ctx) { return static_cast<Harness*>(ctx)->now_; }

  FakeStat stat_;
  Setting* setting_ = nullptr;
  Json::Value content_;
  uint64_t now_ = 1000000;
  zvTimer wheel_{&Clock, this};
  struct ev_loop* loop_;
  bool ownLoop_;
};

}  // namespace stack_harness
