// The play data of a task over a real download file: registering and queueing
// sessions, which request is read first, requests waiting for their bytes, a session
// that ends while its read is in flight, the priority ranges and the end of the task.
#include "dm_manager_fixture.h"
#include "engine/data_manager/read/ISessionListener.h"

namespace dm_manager_test {
namespace {

// Keeps its own read buffer and notes each answer it gets. The buffer starts at the first wanted
// byte, so file position p sits at index p - want_.pos.
class FakeSession : public ISessionListener {
 public:
  FakeSession(int id, range want) : id_(id), want_(want), buffer_(want.length) {}
  struct Call {
    int result;
    range r;
    std::string bytes;
  };
  void HandleDownload(int result, const range& r, const RangeQueue& read, const RangeQueue&, const RangeQueue&,
                      long long&) override {
    std::string bytes;
    // An answer may cover less than was asked for, so the copy uses r for place and length. For
    // want_ (60000, 10000) and r (60000, 5536) it takes 5536 bytes from index 0.
    if (result == 0 && read.RangeQueueSize() != 0)
      bytes.assign(buffer_.data() + (r.pos - want_.pos), r.length);
    calls.push_back(Call{result, r, bytes});
  }
  range GetRequestRange() override { return want_; }
  int GetSessionId() override { return id_; }
  int GetReportId() override { return 0; }
  char* GetDataBuffer() override { return buffer_.data(); }
  void Want(range r) {
    want_ = r;
    buffer_.assign(r.length, 0);
  }
  std::vector<Call> calls;

 private:
  int id_;
  range want_;
  std::vector<char> buffer_;
};

constexpr uint64_t kSize = 1 << 20;

class VodDataTest : public DataManagerTest {
 protected:
  void SetUp() override {
    DataManagerTest::SetUp();
    content_ = MakeContent(kSize, 40);
    Make(kSize, false);
  }
  // Sessions of a test live on its stack: the data manager (and its play data, which
  // ends every session it still knows) goes first.
  void TearDown() override {
    On([&] { dm_.reset(); });
    DataManagerTest::TearDown();
  }
  // The vector holds pointers, so a returned reference stays valid when later sessions make the
  // vector grow.
  FakeSession& Session(int id, range r) {
    sessions_.push_back(std::make_unique<FakeSession>(id, r));
    return *sessions_.back();
  }
  std::string content_;
  FakeResource origin_{RCF_ORIGIN};
  std::vector<std::unique_ptr<FakeSession>> sessions_;  // outlive the data manager
};

TEST_F(VodDataTest, FirstCallRegistersSecondQueuesAndReads) {
  FakeSession& s = Session(1, range(1000, 5000));
  On([&] {
    // The delivered bytes 0 to 65535 hold the whole request, 1000 to 5999, so the read has nothing
    // to wait for.
    Deliver(&origin_, content_, 0, 65536);
    // The first call answers 2: the session is registered and its start becomes the play position,
    // but no read is queued. Only the second call, answering 1, queues the request for
    // HandleSessionDownload.
    EXPECT_EQ(dm_->DoSessionDownload(&s), 2);
    EXPECT_EQ(dm_->GetVodData()->GetPlayPosition(), 1000u);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(dm_->DoSessionDownload(&s), 1);
    dm_->GetVodData()->HandleSessionDownload();
  });
  ASSERT_TRUE(Eventually([&] { return !s.calls.empty(); }, "the read"));
  On([&] {
    EXPECT_EQ(s.calls[0].result, 0);
    EXPECT_EQ(s.calls[0].r, range(1000, 5000));
    EXPECT_EQ(s.calls[0].bytes, content_.substr(1000, 5000));
  });
}

TEST_F(VodDataTest, FullyAvailableRequestGoesFirstAndMissingStartsWait) {
  // With 65536 bytes delivered, this request has its first 5536 bytes (65536 - 60000), the next
  // one has all of its bytes and the third has none.
  FakeSession& partly = Session(1, range(60000, 10000));
  FakeSession& full = Session(2, range(0, 4096));
  FakeSession& missing = Session(3, range(500000, 100));
  On([&] {
    Deliver(&origin_, content_, 0, 65536);
    for (FakeSession* s : {&partly, &full, &missing}) {
      dm_->DoSessionDownload(s);
    }
    // The full request is queued last, so its being read first cannot come from the queueing
    // order.
    for (FakeSession* s : {&missing, &partly, &full})
      EXPECT_EQ(dm_->DoSessionDownload(s), 1);
    dm_->GetVodData()->HandleSessionDownload();
    EXPECT_EQ(dm_->GetVodData()->GetReadingSession(), 2) << "the one available in full";
  });
  ASSERT_TRUE(Eventually([&] { return !full.calls.empty() && !partly.calls.empty(); }, "two reads"));
  On([&] {
    EXPECT_EQ(full.calls[0].bytes, content_.substr(0, 4096));
    EXPECT_EQ(partly.calls[0].r, range(60000, 5536)) << "what was received of it";
    EXPECT_TRUE(missing.calls.empty()) << "its start has not come yet";
    // The block ends at 524288 and so covers 500000 to 500099. The test does not call
    // HandleSessionDownload again: the arrival itself has to lead to the waiting read.
    Deliver(&origin_, content_, 458752, 65536);
  });
  ASSERT_TRUE(Eventually([&] { return !missing.calls.empty(); }, "the waiting request"));
  On([&] { EXPECT_EQ(missing.calls[0].bytes, content_.substr(500000, 100)); });
}

TEST_F(VodDataTest, SessionEndingDuringItsReadHearsNothing) {
  FakeSession& s = Session(1, range(0, 65536));
  FakeSession& other = Session(2, range(0, 10));
  On([&] {
    Deliver(&origin_, content_, 0, 65536);
    dm_->DoSessionDownload(&s);
    dm_->DoSessionDownload(&s);
    // Starting the read and ending its session happen in one On call, so the assertion below can
    // still find the read in flight.
    dm_->GetVodData()->HandleSessionDownload();
    ASSERT_EQ(dm_->GetVodData()->GetReadingSession(), 1);
    EXPECT_EQ(dm_->OnSessionUninit(&s), 1);
    // The reading slot is free at once, although the answer of the first read was never delivered;
    // otherwise the other session could not start.
    EXPECT_EQ(dm_->GetVodData()->GetReadingSession(), -1);
    dm_->DoSessionDownload(&other);
    dm_->DoSessionDownload(&other);
    dm_->GetVodData()->HandleSessionDownload();
  });
  ASSERT_TRUE(Eventually([&] { return !other.calls.empty(); }, "the other session's read"));
  // Checked after a read that was started later has answered, so a late answer to the ended
  // session would have had time to show up.
  On([&] { EXPECT_TRUE(s.calls.empty()); });
}

TEST_F(VodDataTest, PriorityRangesAndTheEndOfTheTask) {
  FakeSession& a = Session(1, range(300000, 100));
  FakeSession& b = Session(2, range(700000, 100));
  On([&] {
    RangeQueue out;
    int id = 0;
    EXPECT_EQ(dm_->GetPriorRangeQueue(out, id), -1) << "no play data yet";
    dm_->DoSessionDownload(&a);
    // A session that is only registered gives 3 and the span from its play position to the end:
    // 1048576 - 300000 = 748576 bytes.
    EXPECT_EQ(dm_->GetPriorRangeQueue(out, id), 3);
    ASSERT_EQ(out.RangeQueueSize(), 1u);
    EXPECT_EQ(out.Ranges()[0], range(300000, kSize - 300000));
    EXPECT_EQ(id, 1);
    dm_->DoSessionDownload(&b);
    dm_->DoSessionDownload(&b);  // queued, nothing received there
    // A queued request whose bytes are missing outranks the registered session: the result is 1
    // and the span starts at 700000.
    EXPECT_EQ(dm_->GetPriorRangeQueue(out, id), 1);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(out.Ranges()[0], range(700000, kSize - 700000));
    // Both sessions hear of the end exactly once, with different codes: 118003 for the one that
    // had nothing queued, 118002 for the one with a request waiting.
    dm_->GetVodData()->HandleFileFinish();
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].result, 118003);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0].result, 118002);
  });
}

}  // namespace
}  // namespace dm_manager_test
