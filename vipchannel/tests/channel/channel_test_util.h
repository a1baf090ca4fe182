// Test helpers of the channel thread tests: a command that runs a function on the
// channel thread, the start record, and a recorder for lookup callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/wyr_thread.h"
#include "vipchannel/channel/HSCommand.h"
#include "vipchannel/channel/VipChannelCommandSender.h"

namespace vip_test {

// Runs fn on the channel thread; its result is the command's result word.
class FnCommand : public HSCommand {
 public:
  explicit FnCommand(std::function<int32_t()> fn) : fn_(std::move(fn)) {}
  int32_t Execute() override {
    ran_on = wyr_get_self_taskid();
    m_result = fn_();
    return m_result;
  }
  WYR_TASK_ID ran_on{};

 private:
  std::function<int32_t()> fn_;
};

// Sends fn through the current sender: its result, or 7004.
inline int32_t RunOnChannel(std::function<int32_t()> fn, WYR_TASK_ID* ran_on = nullptr) {
  FnCommand c(std::move(fn));
  auto sender = VipChannelCommandSender::Current();
  const int rc = sender ? sender->Send(c) : kVipChannelNotStarted;
  if (ran_on != nullptr)
    *ran_on = c.ran_on;
  return rc;
}

// Waits (polling) until pred holds or 30 s have passed.
inline bool WaitFor(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What lookup callbacks received, in order.
struct LookupAnswer {
  std::string host, address;
  void* user = nullptr;
  uint64_t id = 0;
  int result = 0;
  WYR_TASK_ID thread{};
};

class LookupRecorder {
 public:
  static LookupRecorder& Get() {
    static LookupRecorder r;
    return r;
  }
  static int32_t Callback(const char* host, const char* address, void* user, uint64_t id, int result) {
    LookupAnswer a;
    a.host = host != nullptr ? host : "(null)";
    a.address = address != nullptr ? address : "(null)";
    a.user = user;
    a.id = id;
    a.result = result;
    a.thread = wyr_get_self_taskid();
    std::lock_guard<std::mutex> lk(Get().lock_);
    Get().answers_.push_back(a);
    return 0;
  }
  std::vector<LookupAnswer> Answers() {
    std::lock_guard<std::mutex> lk(lock_);
    return answers_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(lock_);
    return answers_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(lock_);
    answers_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<LookupAnswer> answers_;
};

// A latch a command can wait on while the test arranges other threads.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vip_test
