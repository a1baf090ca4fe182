// The command queue between calling threads and the download thread: order, both
// closing forms, posted commands outliving their creator, and a waiting sender that
// never blocks the download thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_thread_harness.h"
#include "service/downloadlib/command/CommandList.h"
#include "service/downloadlib/zv_download_api.h"

using zvdownloadlib::Command;
using zvdownloadlib::CommandList;

namespace {

// A download thread stand-in: runs the list whenever it is woken. A wake-up before
// it starts stays pending.
std::mutex g_wakeLock;
std::condition_variable g_wakeCond;
bool g_woken = false;

class Runner {
 public:
  static void Wake() {
    std::lock_guard<std::mutex> lk(g_wakeLock);
    g_woken = true;
    g_wakeCond.notify_all();
  }
  explicit Runner(CommandList*& list) : list_(list) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Runner() {
    {
      std::lock_guard<std::mutex> lk(g_wakeLock);
      stop_ = true;
      g_wakeCond.notify_all();
    }
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void Loop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(g_wakeLock);
        g_wakeCond.wait(lk, [this] { return g_woken || stop_; });
        if (stop_ && !g_woken)
          return;
        g_woken = false;
      }
      list_->RunCommands();
    }
  }
  CommandList*& list_;
  bool stop_ = false;
  std::thread thread_;
};

// Records the order of execution and where it ran.
struct Journal {
  std::mutex m;
  std::vector<int> order;
  std::thread::id ranOn;
};

class Recording : public Command {
 public:
  Recording(Journal* j, int n, std::atomic<int>* alive = nullptr) : j_(j), n_(n), alive_(alive) {
    if (alive_)
      ++*alive_;
  }
  ~Recording() override {
    if (alive_)
      --*alive_;
  }
  void Execute() override {
    std::lock_guard<std::mutex> lk(j_->m);
    j_->order.push_back(n_);
    j_->ranOn = std::this_thread::get_id();
    m_result = 9000 + n_;
  }

 private:
  Journal* j_;
  int n_;
  std::atomic<int>* alive_;
};

class CommandListTest : public ::testing::Test {
 protected:
  CommandListTest() : list_(new CommandList(&Runner::Wake)), keep_(list_) {}
  CommandList* list_;
  RCPtr<CommandList> keep_;
  Journal journal_;
};

TEST_F(CommandListTest, SentCommandRunsOnTheDownloadThreadAndKeepsItsResult) {
  Runner runner(list_);
  RCPtr<Command> c(new Recording(&journal_, 7));
  ASSERT_TRUE(list_->SendCommand(c));
  EXPECT_EQ(c->GetResult(), 9007);
  EXPECT_EQ(journal_.ranOn, runner.id());
}

TEST_F(CommandListTest, PostedCommandOutlivesItsCreatorAndIsFreedAfterItRan) {
  std::atomic<int> alive{0};
  {
    RCPtr<Command> c(new Recording(&journal_, 1, &alive));
    ASSERT_TRUE(list_->PostCommand(c));
    EXPECT_FALSE(c);  // the caller's reference went to the queue
  }
  EXPECT_EQ(alive.load(), 1);  // only the queue holds it now
  {
    Runner runner(list_);
    RCPtr<Command> last(new Recording(&journal_, 2));
    ASSERT_TRUE(list_->SendCommand(last));
  }
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(journal_.order, (std::vector<int>{1, 2}));
}

TEST_F(CommandListTest, ExitWithCommandIsTheLastOneAccepted) {
  Runner runner(list_);
  RCPtr<Command> last(new Recording(&journal_, 1));
  RCPtr<Command> back = list_->Exit(last);
  EXPECT_EQ(back.get(), last.get());
  EXPECT_EQ(last->GetResult(), 9001);

  RCPtr<Command> post(new Recording(&journal_, 2));
  EXPECT_FALSE(list_->PostCommand(post));
  EXPECT_TRUE(post);  // left as it was
  RCPtr<Command> send(new Recording(&journal_, 3));
  EXPECT_FALSE(list_->SendCommand(send));
  EXPECT_EQ(send->GetResult(), 9000);
  // A second Exit with a command returns at once and queues nothing.
  RCPtr<Command> again(new Recording(&journal_, 4));
  list_->Exit(again);
  EXPECT_EQ(again->GetResult(), 9000);
  EXPECT_EQ(journal_.order, (std::vector<int>{1}));
}

TEST_F(CommandListTest, ExitWithoutCommandClosesAtOnce) {
  list_->Exit();
  EXPECT_TRUE(list_->IsClosed());
  RCPtr<Command> send(new Recording(&journal_, 1));
  EXPECT_FALSE(list_->SendCommand(send));  // without a runner: would hang if it waited
  RCPtr<Command> last(new Recording(&journal_, 2));
  list_->Exit(last);
  EXPECT_TRUE(journal_.order.empty());
}

TEST_F(CommandListTest, CommandsLeftInAClosedListAreFreedWithIt) {
  std::atomic<int> alive{0};
  {
    RCPtr<Command> c(new Recording(&journal_, 1, &alive));
    ASSERT_TRUE(list_->PostCommand(c));
  }
  list_->Exit();
  keep_.reset();
  EXPECT_EQ(alive.load(), 0);
}

// Several posting and sending threads: every command runs once, each thread's own
// commands in the order it queued them, and each sender sees its own result.
TEST_F(CommandListTest, PostersAndSendersFromSeveralThreadsKeepTheirOrder) {
  Runner runner(list_);
  constexpr int kThreads = 6;
  constexpr int kPerThread = 200;
  std::atomic<int> alive{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int n = t * 1000 + i;
        RCPtr<Command> c(new Recording(&journal_, n, &alive));
        if ((i + t) % 3 == 0) {
          if (!list_->SendCommand(c) || c->GetResult() != 9000 + n)
            ++wrong;
        } else if (!list_->PostCommand(c)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  RCPtr<Command> last(new Recording(&journal_, -1));
  list_->Exit(last);
  EXPECT_EQ(wrong.load(), 0);
  std::lock_guard<std::mutex> lk(journal_.m);
  ASSERT_EQ(journal_.order.size(), static_cast<size_t>(kThreads * kPerThread + 1));
  EXPECT_EQ(journal_.order.back(), -1);
  std::vector<int> next(kThreads, 0);
  for (size_t k = 0; k + 1 < journal_.order.size(); ++k) {
    int n = journal_.order[k];
    EXPECT_EQ(n % 1000, next[n / 1000]++) << "thread " << n / 1000;
  }
  EXPECT_EQ(alive.load(), 0);
}

// While a sender waits it holds the admission lock; the download thread still runs
// posted commands queued before it and the sent one, and never waits for a sender.
class Blocking : public Command {
 public:
  Blocking(testing_threads::Latch* entered, testing_threads::Latch* release) : entered_(entered), release_(release) {}
  void Execute() override {
    entered_->Open();
    release_->Wait();
  }

 private:
  testing_threads::Latch* entered_;
  testing_threads::Latch* release_;
};

TEST_F(CommandListTest, WaitingSenderNeverBlocksTheDownloadThread) {
  Runner runner(list_);
  testing_threads::Latch entered, release;
  RCPtr<Command> first(new Blocking(&entered, &release));
  std::thread sender([&] { list_->SendCommand(first); });
  entered.Wait();
  // The download thread is inside the sender's command; a second sender queues behind
  // the first one's admission, and the download thread takes nothing but the list
  // lock, so the swap below works while both wait.
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    RCPtr<Command> c(new Recording(&journal_, 5));
    list_->SendCommand(c);
    secondDone = true;
  });
  std::list<RCPtr<Command>> none;
  list_->Swap(none);  // list lock free although a sender waits
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(secondDone.load());
  release.Open();
  sender.join();
  second.join();
  EXPECT_TRUE(secondDone.load());
  EXPECT_EQ(journal_.order, (std::vector<int>{5}));
}

}  // namespace
