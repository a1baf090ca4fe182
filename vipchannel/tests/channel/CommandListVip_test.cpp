#include "vipchannel/channel/CommandListVip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Counts {
  std::atomic<int> executed{0};
  std::atomic<int> deleted{0};
};

class CountedCommand : public HSCommand {
 public:
  CountedCommand(Counts* c, int32_t result) : c_(c), result_(result) {}
  ~CountedCommand() override { ++c_->deleted; }
  int32_t Execute() override {
    ++c_->executed;
    m_result = result_;
    return m_result;
  }

 private:
  Counts* c_;
  int32_t result_;
};

// The test thread stands in for the channel thread: it runs the queue itself.
TEST(CommandListVip, PostedCommandsRunOnceAndAreDeleted) {
  Counts c;
  CommandListVip list;
  EXPECT_TRUE(list.PostCommand(new CountedCommand(&c, 1)));
  EXPECT_TRUE(list.PostCommand(new CountedCommand(&c, 2)));
  EXPECT_EQ(c.executed.load(), 0);
  list.RunQueued();
  EXPECT_EQ(c.executed.load(), 2);
  EXPECT_EQ(c.deleted.load(), 2);
  list.RunQueued();  // nothing left
  EXPECT_EQ(c.executed.load(), 2);
}

TEST(CommandListVip, ASendReturnsOnlyAfterItsCommandRan) {
  Counts c;
  CommandListVip list;
  std::atomic<bool> sent{false};
  CountedCommand command(&c, 77);
  std::thread sender([&] {
    EXPECT_TRUE(list.SendCommand(&command));
    EXPECT_EQ(c.executed.load(), 1);
    sent = true;
  });
  while (!sent) {
    list.RunQueued();
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(command.GetResult(), 77);
  EXPECT_EQ(c.deleted.load(), 0);  // a sent command belongs to its sender
}

TEST(CommandListVip, AClosedQueueRefusesEverythingAndRunsNothing) {
  Counts c;
  {
    CommandListVip list;
    EXPECT_TRUE(list.PostCommand(new CountedCommand(&c, 1)));  // never run
    list.Exit();
    EXPECT_TRUE(list.IsClosed());
    auto* refused = new CountedCommand(&c, 2);
    EXPECT_FALSE(list.PostCommand(refused));  // the caller keeps it
    delete refused;
    CountedCommand sent(&c, 3), closing(&c, 4);
    EXPECT_FALSE(list.SendCommand(&sent));
    list.Exit(&closing);  // already closed: returns at once
    EXPECT_EQ(c.executed.load(), 0);
  }
  // The queue deleted the posted command it still held; the stack ones ended with the
  // scope.
  EXPECT_EQ(c.executed.load(), 0);
  EXPECT_EQ(c.deleted.load(), 4);
}

}  // namespace
