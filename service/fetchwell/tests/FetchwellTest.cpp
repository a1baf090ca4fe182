// The service's methods over a real socket in this process: the bridge runs over the
// tests' task layer, the clients are plain IPC clients.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fakes/FakeTavm.h"
#include "fsys_temp_dir.h"
#include "service/fetchwell/DSKey.h"
#include "service/fetchwell/Fetchwell.h"
#include "service/ipc/FetchwellProtocol.h"
#include "service/ipc/IpcClient.h"
#include "service/ipc/IpcSocketDir.h"

using namespace fwservice;
using namespace fwipc;

namespace {

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeTavmReset();
    fetchwell_.Register();
    server_.SetConnectionObserver([this](IpcConnectionId id, bool opened) {
      if (!opened) fetchwell_.ConnectionClosed(id);
    });
    std::string why;
    dir_ = tmp_.path() + "/run";
    ASSERT_EQ(IpcPrepareSocketDir(dir_, &why), 0);
    int fd = -1;
    ASSERT_EQ(IpcListenAt(IpcSocketPath(dir_), &fd), 0);
    ASSERT_EQ(server_.Start(fd), 0);
  }
  void TearDown() override {
    server_.Stop();
    fakes::FakeTavmDrain();
  }
  void Connect(IpcClient* c) { ASSERT_EQ(c->Connect(IpcSocketPath(dir_)), 0); }
  IpcArray Call(IpcClient& c, const char* sel, IpcArray args) {
    IpcArray res;
    EXPECT_EQ(c.Call(sel, std::move(args), &res, 30000), 0) << sel;
    return res;
  }
  int32_t Code(IpcClient& c, const char* sel, IpcArray args) {
    IpcArray res = Call(c, sel, std::move(args));
    int32_t rc = 12345;
    if (!res.empty()) res[0].GetI32(&rc);
    return rc;
  }
  void InitOn(IpcClient& c) {
    ASSERT_EQ(Code(c, kSelInitTAVM, {IpcValue(IpcDict{{DSKeyContextAppVersion, IpcValue("1.2.3")}})}), 0);
  }
  uint32_t CreateUrl(IpcClient& c, const std::string& url) {
    IpcArray res = Call(c, kSelCreateTask,
                        {IpcValue(IpcDict{{DSKeyCreateTaskURL, IpcValue(url)}})});
    uint32_t id = 0;
    if (res.size() == 2) res[1].GetU32(&id);
    return id;
  }

  // The caps of the service socket; a suite sets them before its fixtures are made.
  static inline IpcLimits s_limits;

  FsysTempDir tmp_;
  std::string dir_;
  DownloadManager bridge_{fakes::FakeTavmApi()};
  IpcServer server_{s_limits};
  Fetchwell fetchwell_{bridge_, server_};
};

// A list longer than a frame holds: under a 64 KiB frame cap (the client's 16 MiB at
// a few thousand tasks, scaled down) the whole answer is refused with an error the
// connection survives, and the pages give every task once, in id order, each page
// within the cap.
class LongList : public Service {
 protected:
  static void SetUpTestSuite() { s_limits.max_frame_bytes = 64 * 1024; }
  static void TearDownTestSuite() { s_limits = IpcLimits(); }
};
TEST_F(LongList, IsAskedInPagesAndTheWholeAnswerIsBounded) {
  IpcClient c;
  Connect(&c);
  InitOn(c);
  constexpr uint32_t kTasks = 120;
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < kTasks; ++i)
    ids.push_back(CreateUrl(c, "http://h/" + std::to_string(i) + "/" + std::string(1500, 'u')));
  ASSERT_EQ(ids.back(), ids.front() + kTasks - 1);

  IpcArray res;
  IpcMessage error;
  EXPECT_EQ(c.Call(kSelGetAllTasksInfo, {}, &res, 30000, &error), kIpcClientRemoteError);
  EXPECT_EQ(error.code, kIpcErrTooLarge) << error.text;
  EXPECT_EQ(Call(c, kSelGetVersion, {}).size(), 1u);  // the connection is still there

  struct PageCase {
    uint32_t count;
    size_t pages_at_least;  // the byte bound cuts pages before the count does
  };
  for (const PageCase& p : {PageCase{500, 3}, PageCase{7, kTasks / 7}}) {
    std::vector<uint32_t> seen;
    uint32_t after = 0;
    size_t pages = 0;
    const size_t calls_before = fakes::FakeTavmCalls().size();
    for (;;) {
      IpcArray page_res;
      ASSERT_EQ(c.Call(kSelGetTasksInfoAfter, {IpcValue(after), IpcValue(p.count)}, &page_res, 30000), 0);
      ASSERT_EQ(page_res.size(), 1u);
      const IpcArray* page = page_res[0].AsArray();
      ASSERT_NE(page, nullptr);
      if (page->empty()) break;
      ++pages;
      EXPECT_LE(page->size(), p.count);
      std::string wire;
      EncodeValue(page_res[0], &wire);
      EXPECT_LE(wire.size(), s_limits.max_frame_bytes);
      for (const IpcValue& t : *page) {
        uint64_t id = 0;
        ASSERT_TRUE(DictU64(*t.AsDict(), DSKeyTaskInfoTaskId, &id));
        seen.push_back(static_cast<uint32_t>(id));
      }
      after = seen.back();
      ASSERT_LE(pages, kTasks + 1u) << "the pages do not end";
    }
    EXPECT_EQ(seen, ids) << p.count;
    EXPECT_GE(pages, p.pages_at_least) << p.count;
    // Each page was copied out of the task layer on its own, at most count tasks of
    // it, never the whole list.
    const std::vector<fakes::FakeTavmCall> calls = fakes::FakeTavmCalls();
    size_t page_calls = 0;
    int64_t copied = 0;
    for (size_t i = calls_before; i < calls.size(); ++i) {
      if (calls[i].name != "page") continue;
      ++page_calls;
      EXPECT_LE(calls[i].numbers[2], static_cast<int64_t>(p.count));
      copied += calls[i].numbers[2];
    }
    EXPECT_EQ(page_calls, pages + 1) << "one copy per page and the empty last one";
    if (p.count < kTasks / 3) {
      EXPECT_EQ(copied, static_cast<int64_t>(kTasks)) << "pages cut by their count copy each task once";
    }
  }
}

struct SpeedCase {
  int64_t down, up;
  int32_t rc;
  int64_t down_bps, up_bps;  // what reaches the task layer (when rc is 0)
};
const SpeedCase kSpeeds[] = {
    {100, -1, 0, 102400, -1},
    {0, 5, 0, 0, 5120},
    {-2, 10, -1, 0, 0},                       // below -1 is refused
    {int64_t{1} << 54, 10, -1, 0, 0},         // the product would not fit
};

TEST_F(Service, SpeedLimitsAreScaledAndCheckedBeforeTheTaskLayer) {
  IpcClient c;
  Connect(&c);
  InitOn(c);
  for (const SpeedCase& s : kSpeeds) {
    fakes::FakeTavmReset();
    EXPECT_EQ(Code(c, kSelSetMaxSpeed, {IpcValue(s.down), IpcValue(s.up)}), s.rc) << s.down;
    auto calls = fakes::FakeTavmCalls();
    if (s.rc == 0) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].numbers, (std::vector<int64_t>{s.down_bps, s.up_bps}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(Service, IdArraysAndMultipleInfo) {
  IpcClient c;
  Connect(&c);
  InitOn(c);
  uint32_t a = CreateUrl(c, "http://h/a");
  uint32_t b = CreateUrl(c, "http://h/b");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(Code(c, kSelResumeTasks, {IpcValue(IpcArray{})}), -1);
  EXPECT_EQ(Code(c, kSelPauseTasks, {IpcValue(IpcArray{IpcValue(a), IpcValue(b)})}), 0);
  // The last call's result stands: 99 does not exist.
  EXPECT_EQ(Code(c, kSelTrashTasks, {IpcValue(IpcArray{IpcValue(a), IpcValue(uint32_t{99})})}),
            TAVM_ERR_NO_TASK);
  IpcArray res = Call(c, kSelGetMultipleTaskInfo, {IpcValue(IpcArray{})});
  ASSERT_EQ(res.size(), 1u);
  EXPECT_TRUE(res[0].is_null());
  res = Call(c, kSelGetMultipleTaskInfo, {IpcValue(IpcArray{IpcValue(a), IpcValue(uint32_t{99})})});
  ASSERT_NE(res[0].AsArray(), nullptr);
  EXPECT_EQ(res[0].AsArray()->size(), 1u);
  // A duplicate answers -6001 and the existing id.
  res = Call(c, kSelCreateTask, {IpcValue(IpcDict{{DSKeyCreateTaskURL, IpcValue("http://h/a")}})});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0], IpcValue(int32_t{-6001}));
  uint32_t again = 0;
  res[1].GetU32(&again);
  EXPECT_EQ(again, a);
  res = Call(c, kSelGetTorrentInfo, {IpcValue(tmp_.path() + "/none.torrent")});
  EXPECT_TRUE(res[0].is_null());  // no such file: the task layer is not asked
}

TEST_F(Service, EveryClientSeesEventsAndTwoClientsGetOneUrlsSize) {
  IpcClient first, second;
  std::mutex mu;
  std::condition_variable cv;
  int state_events = 0;
  second.SetEventHandler([&](const std::string& name, const IpcArray& args) {
    std::lock_guard<std::mutex> lock(mu);
    if (name == kEvtTaskStateChange && args.size() == 1 && args[0].AsDict() != nullptr) ++state_events;
    cv.notify_all();
  });
  Connect(&first);
  Connect(&second);
  // An answer on the second connection shows the service has taken it, so the events
  // that follow reach it too (its accept may run after the first client's calls).
  Call(second, kSelGetTorrentInfo, {IpcValue(tmp_.path() + "/none.torrent")});
  InitOn(first);
  ASSERT_NE(CreateUrl(first, "http://h/e"), 0u);
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(90), [&] { return state_events >= 2; }));
  }
  const std::string url = "http://h/size";
  IpcArray r1, r2;
  std::thread t([&] { EXPECT_EQ(first.Call(kSelGetFileSize, {IpcValue(url)}, &r1, 30000), 0); });
  EXPECT_EQ(second.Call(kSelGetFileSize, {IpcValue(url)}, &r2, 30000), 0);
  t.join();
  for (IpcArray* r : {&r1, &r2}) {
    ASSERT_EQ(r->size(), 1u);
    uint64_t size = 0;
    ASSERT_TRUE(DictU64(*(*r)[0].AsDict(), kFileSizeKeySize, &size));
    EXPECT_EQ(size, url.size() * 1000);
  }
  // A URL the task layer refuses is answered at once, with size 0.
  IpcArray r3 = Call(first, kSelGetFileSize, {IpcValue("gopher://h/x")});
  uint64_t size = 1;
  ASSERT_TRUE(DictU64(*r3[0].AsDict(), kFileSizeKeySize, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fetchwell_.PendingQueries(), 0u);
}

TEST_F(Service, ASizeAskedBeforeInitIsAnsweredWithZero) {
  IpcClient c;
  Connect(&c);
  IpcArray r = Call(c, kSelGetFileSize, {IpcValue("http://h/early")});
  uint64_t size = 1;
  ASSERT_TRUE(DictU64(*r[0].AsDict(), kFileSizeKeySize, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Code(c, kSelSetMaxTasks, {IpcValue(uint32_t{2})}), -1);
}

}  // namespace
