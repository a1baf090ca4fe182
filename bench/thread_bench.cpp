// Engine messages and the timing wheel against plain alternatives.
//
//   TableRoundTrip:   request and answer between two engine table threads
//   EventfdPingPong:  the same hand-over between two threads with bare eventfds
//   Wheel* / Multimap*: 100k timers started and fired (or cancelled) on the timing
//                     wheel and on a std::multimap schedule, with a fake clock
#include <benchmark/benchmark.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"

namespace {

// --- two table threads: the caller posts a request, the worker answers at once ---

constexpr int kTripsPerIteration = 1000;

// State shared by the benchmark thread and the two table threads. The mutex guards done; left is
// set before the kick and from then on is touched by the caller thread alone until done is raised.
struct Chain {
  WYR_TASK_ID worker{};
  int left = 0;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> kick{false};
};
// The message handlers reach the chain through this pointer, so it is set before the threads are
// created and cleared after they are told to stop.
Chain* g_chain = nullptr;

void SendNext();

// Keeps one request in flight: each answer sends the next request until left reaches 0. With 1000
// trips the kick sends the first request and the answers send the other 999.
void OnAnswer(TAG_MSG* msg) {  // caller thread
  zv_take_answer(msg);
  wyr_msg_free(msg);
  if (--g_chain->left > 0) {
    SendNext();
    return;
  }
  // Setting done under the mutex means the benchmark thread cannot miss the wake-up between
  // testing done and starting to wait.
  std::lock_guard<std::mutex> lk(g_chain->m);
  g_chain->done = true;
  g_chain->cv.notify_all();
}

void OnRequest(TAG_MSG* msg) {  // worker thread
  zv_post_answer(msg, 0, 0, OnAnswer);
}

void SendNext() {
  TAG_MSG* msg = wyr_msg_alloc();
  msg->_handler = OnRequest;
  uint64_t id = 0;
  zv_post_request(g_chain->worker, msg, &id);
}

// The container has to exist before the thread's wait descriptor can be added to it. LoopMain
// undoes these steps in reverse order.
void LoopInit(void*) {
  create_waitable_container(get_wait_container_ptr());
  add_notice_handle(get_wait_container(), get_wait_fd());
  zv_init_thread_msg_pool(50);
}

// Both threads run this loop; a non-null arg marks the caller, the one that reacts to kick.
void LoopMain(void* arg) {
  bool is_caller = arg != nullptr;
  for (;;) {
    // Read once per pass, so a stop seen here still gets its dispatch before the loop breaks.
    uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
    zv_dispatch_messages(stop);
    // The exchange clears the flag, so one kick starts one chain however often the loop wakes.
    if (is_caller && g_chain->kick.exchange(false))
      SendNext();
    if (stop)
      break;
    wait_for_notice(get_wait_container(), nullptr, nullptr, WYR_WAIT_INFINITE);
  }
  zv_dispatch_messages(1);
  zv_uninit_thread_msg_pool();
  del_notice_handle(get_wait_container(), get_wait_fd());
  destory_waitable_container(get_wait_container());
}

void BM_TableRoundTrip(benchmark::State& state) {
  zv_thread_manager_init();
  Chain chain;
  g_chain = &chain;
  WYR_TASK_ID caller{};
  zv_create_thread(LoopInit, nullptr, LoopMain, &chain, 1, &caller);
  zv_create_thread(LoopInit, nullptr, LoopMain, nullptr, 1, &chain.worker);
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lk(chain.m);
      // No chain is running here, and the atomic store to kick below makes left visible to the
      // caller, which reads it without the lock.
      chain.done = false;
      chain.left = kTripsPerIteration;
    }
    // The flag goes up before the notice. The other way round, the caller could wake, find no kick
    // and go back to an endless wait.
    chain.kick = true;
    notice(get_notice_fd(caller));
    std::unique_lock<std::mutex> lk(chain.m);
    while (!chain.done)
      chain.cv.wait(lk);
  }
  state.SetItemsProcessed(state.iterations() * kTripsPerIteration);
  zv_stop_thread(chain.worker);
  zv_stop_thread(caller);
  zv_thread_manager_uinit();
  g_chain = nullptr;
}
// The trips run on other threads, so wall time is measured instead of the benchmark thread's CPU
// time.
BENCHMARK(BM_TableRoundTrip)->UseRealTime();

// --- the same with two eventfds and blocking reads ---

void BM_EventfdPingPong(benchmark::State& state) {
  // A read blocks while the counter is 0, then returns the whole count and resets it.
  int ping = eventfd(0, 0);
  int pong = eventfd(0, 0);
  std::thread echo([&] {
    uint64_t v;
    for (;;) {
      // 1 is a ping and 2 means quit. Unread writes add up, but each ping is answered before the
      // next write, so the 2 arrives alone and not as 3.
      if (read(ping, &v, sizeof v) != sizeof v || v == 2)
        break;
      v = 1;
      (void)!write(pong, &v, sizeof v);
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kTripsPerIteration; ++i) {
      uint64_t v = 1;
      (void)!write(ping, &v, sizeof v);
      (void)!read(pong, &v, sizeof v);
    }
  }
  uint64_t quit = 2;
  (void)!write(ping, &quit, sizeof quit);
  echo.join();
  close(ping);
  close(pong);
  state.SetItemsProcessed(state.iterations() * kTripsPerIteration);
}
BENCHMARK(BM_EventfdPingPong)->UseRealTime();

// --- 100k timers ---

constexpr int kTimers = 100000;

// Time moves only when a benchmark changes now. The wheel keeps a pointer to the clock, which is
// therefore declared first and destroyed last.
struct FakeClock {
  uint64_t now = 0;
  static uint64_t Read(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
};

// The fixed seed gives the wheel and the multimap the same 100,000 intervals, from 0 to 9999 ms.
std::vector<uint32_t> Intervals() {
  std::mt19937 rng(7);
  std::vector<uint32_t> v(kTimers);
  for (auto& ms : v)
    ms = rng() % 10000;  // up to 10 s, the spread of the engine's time-outs
  return v;
}

void CountFire(uint64_t, void* u1, void*) { ++*static_cast<uint64_t*>(u1); }

void BM_WheelStartAndFire(benchmark::State& state) {
  std::vector<uint32_t> intervals = Intervals();
  for (auto _ : state) {
    FakeClock clock;
    zvTimer wheel(FakeClock::Read, &clock);
    uint64_t fired = 0;
    for (uint32_t ms : intervals)
      wheel.StartTimer(ms, 0, CountFire, &fired, nullptr);
    // Runs until every timer has fired, so a timer that never fired would keep this loop going
    // forever.
    while (fired < static_cast<uint64_t>(kTimers)) {
      clock.now += 10;  // the download thread wakes every 10-20 ms while timers live
      wheel.PollTimer();
    }
    benchmark::DoNotOptimize(fired);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_WheelStartAndFire)->Unit(benchmark::kMillisecond);

void BM_MultimapStartAndFire(benchmark::State& state) {
  std::vector<uint32_t> intervals = Intervals();
  for (auto _ : state) {
    uint64_t now = 0;
    uint64_t fired = 0;
    uint64_t next_id = 0;
    std::multimap<uint64_t, uint64_t> schedule;  // due -> id
    std::unordered_map<uint64_t, std::multimap<uint64_t, uint64_t>::iterator> by_id;
    for (uint32_t ms : intervals) {
      uint64_t id = ++next_id;
      // Multimap iterators stay valid while other entries come and go, so the stored one can later
      // erase its timer directly.
      by_id.emplace(id, schedule.emplace(now + ms, id));
    }
    while (fired < static_cast<uint64_t>(kTimers)) {
      now += 10;
      // Fires everything due by now in order of due time: an entry due at 9999 fires when now
      // reaches 10000, on the 1000th step.
      while (!schedule.empty() && schedule.begin()->first <= now) {
        uint64_t id = schedule.begin()->second;
        schedule.erase(schedule.begin());
        by_id.erase(id);
        CountFire(id, &fired, nullptr);
      }
    }
    benchmark::DoNotOptimize(fired);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_MultimapStartAndFire)->Unit(benchmark::kMillisecond);

// Most engine timers are time-outs that are cancelled before they fire.
void BM_WheelStartAndCancel(benchmark::State& state) {
  // The clock stands still and the wheel is not polled, so this times starting and cancelling
  // alone.
  std::vector<uint32_t> intervals = Intervals();
  std::vector<uint64_t> ids(kTimers);
  for (auto _ : state) {
    FakeClock clock;
    zvTimer wheel(FakeClock::Read, &clock);
    uint64_t fired = 0;
    for (int i = 0; i < kTimers; ++i)
      ids[i] = wheel.StartTimer(intervals[i], 0, CountFire, &fired, nullptr);
    for (uint64_t id : ids)
      wheel.CancelTimer(id);
    benchmark::DoNotOptimize(fired);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_WheelStartAndCancel)->Unit(benchmark::kMillisecond);

void BM_MultimapStartAndCancel(benchmark::State& state) {
  std::vector<uint32_t> intervals = Intervals();
  for (auto _ : state) {
    uint64_t next_id = 0;
    std::multimap<uint64_t, uint64_t> schedule;
    std::unordered_map<uint64_t, std::multimap<uint64_t, uint64_t>::iterator> by_id;
    for (uint32_t ms : intervals) {
      uint64_t id = ++next_id;
      by_id.emplace(id, schedule.emplace(ms, id));
    }
    // Ids run from 1 without gaps, so every lookup finds its entry, and timers are cancelled in
    // the order they were started, as on the wheel.
    for (uint64_t id = 1; id <= next_id; ++id) {
      auto it = by_id.find(id);
      // The schedule entry goes first because its iterator is stored in the by_id entry erased
      // next.
      schedule.erase(it->second);
      by_id.erase(it);
    }
    benchmark::DoNotOptimize(schedule.size());
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_MultimapStartAndCancel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
