// A started access client thread for the network and timer tests, with helpers that run
// a function on it and wait, and that wait for a condition the thread sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "unified_access_sdk/src/common/ThreadHelper.h"

namespace access_test {

class AccessThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(thread_.Init(false, true), 0); }
  void TearDown() override {
    ASSERT_EQ(thread_.Uninit(), 0);
    // Every owner gave its libuv handles back.
    EXPECT_EQ(thread_.LastLeftoverHandles(), 0);
    EXPECT_EQ(thread_.LastLoopCloseResult(), 0);
  }
  // Runs fn on the access client thread and returns after it ran.
  void On(const std::function<void()>& fn) { ASSERT_GT(thread_.Send(fn), 0); }
  // Waits (bounded) until cond, read on the access client thread, holds.
  bool WaitOn(const std::function<bool()>& cond, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool done = false;
      On([&] { done = cond(); });
      if (done)
        return true;
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Closes and destroys a client on the access client thread.
  template <typename Client>
  void CloseOnThread(std::unique_ptr<Client>& client) {
    On([&] {
      if (client)
        client->TryClose();
      client.reset();
    });
  }
  // Lets the thread run a few more turns (queued results get their chance to run).
  void Turns(int n = 3) {
    for (int i = 0; i < n; ++i)
      On([] {});
  }

  zvuagc::ThreadHelper thread_;
};

}  // namespace access_test
