#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "engine_thread_harness.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"

using testing_threads::EngineThread;

namespace {

uint64_t g_now = 1000;
uint64_t TestClock() { return g_now; }

// Buffers are plain heap arrays; the fake remembers which are still out.
class FakeMemory : public IDataMemoryManager, public IDataMemoryFree {
 public:
  bool CanAllocDataBuffer(uint32_t) override { return true; }
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t, const char*, int32_t) override {
    *buffer = new char[length];
    out.insert(*buffer);
    return 0;
  }
  int32_t FreeDataBuffer(char* buffer) override {
    EXPECT_EQ(out.erase(buffer), 1u) << "freed twice or never handed out";
    delete[] buffer;
    ++freed;
    return 0;
  }
  char* Take(uint32_t length) {
    char* b = nullptr;
    AllocDataBuffer(&b, length, 0, __FILE__, __LINE__);
    return b;
  }
  std::set<char*> out;
  int freed = 0;
};

// The data sink: records each block and gives the buffer back, as the data manager does.
class FakeSink : public IDataManagerWriteData {
 public:
  explicit FakeSink(FakeMemory* memory) : memory_(memory) {}
  int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) override {
    blocks.push_back(range(position, length));
    sources.push_back(source);
    log->push_back("data");
    memory_->FreeDataBuffer(*buffer);
    *buffer = nullptr;
    return 0;
  }
  std::vector<range> blocks;
  std::vector<IResource*> sources;
  std::vector<std::string>* log = nullptr;

 private:
  FakeMemory* memory_;
};

class FakeEvents : public IDataPipeEvents {
 public:
  void OnCreatePipe(IDataPipe*) override {}
  void OnOpen(IDataPipe*) override {}
  void OnFailed(IDataPipe*, int32_t) override {}
  void OnFileNotExist(IDataPipe*) override {}
  void OnRecvData(IDataPipe* pipe, const range& block) override {
    log->push_back("recv");
    recv.push_back(block);
    pipes.push_back(pipe);
  }
  void OnAllDataRecved(IDataPipe*, const range&) override {}
  std::vector<range> recv;
  std::vector<IDataPipe*> pipes;
  std::vector<std::string>* log = nullptr;
};

class FakePipe : public IDataPipe {
 public:
  FakePipe(IDataMemoryManager* m, IDataMemoryFree* f, IDataManagerWriteData* w) : IDataPipe(m, f, w) {}
  int32_t UncompleteRanges(range* out) override {
    *out = m_uncompleteRange;
    return 0;
  }
  int32_t ChangeRanges(RangeQueue*) override { return 0; }
  int32_t RecvedRanges(RangeQueue*) override { return 0; }
  int32_t Close() override { return 0; }
  int32_t GetPipeState() override { return DPS_CREATED; }
  int32_t GetPipeType() override { return PIPE_TYPE_HTTP; }
  uint64_t GetRecvBytes() override { return recv_bytes; }
  uint64_t recv_bytes = 0;
};

class FakeResource : public IResource {
 public:
  FakeResource(IDataMemoryManager* m, IDataManagerWriteData* w) : IResource(m, w) {}
  std::string GetResourceId() override { return "fake"; }
  int32_t GetResourceType() override { return RESOURCE_TYPE_HTTP; }
  bool IsSupportRange() override { return true; }
  bool GetCanDownloadRanges(RangeQueue&) override { return true; }
  void GetTransferInfo(uint64_t* r, uint64_t* o) override { *r = *o = 0; }
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext c) override {
    if (refuse_create != 0) return refuse_create;
    *out = new FakePipe(c.dataMemoryManager, c.dataMemoryFree, c.dataWrite);
    ++created;
    return 0;
  }
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override {
    if (refuse_delete != 0) return refuse_delete;
    if (park_deleted) {
      // Kept for the test's end, with what a freed pipe would read like, so that a
      // read of a deleted pipe shows without the address sanitizer too.
      pipe->m_dataMemoryFree = nullptr;
      parked.emplace_back(pipe);
    } else {
      delete pipe;
    }
    ++deleted;
    return 0;
  }
  bool park_deleted = false;
  std::vector<std::unique_ptr<IDataPipe>> parked;
  int32_t refuse_create = 0;
  int32_t refuse_delete = 0;
  int created = 0;
  int deleted = 0;
};

class ResourceModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    SetSourceClock(TestClock);
  }
  void TearDown() override { SetSourceClock(nullptr); }
  DataPipeContext Context() {
    DataPipeContext c;
    c.pipeEvents = &events;
    c.dataMemoryManager = &memory;
    c.dataMemoryFree = &memory;
    c.dataWrite = &sink;
    return c;
  }
  FakeMemory memory;
  FakeSink sink{&memory};
  FakeEvents events;
};

TEST_F(ResourceModel, DefaultsAndStateLines) {
  FakeResource r(&memory, &sink);
  EXPECT_EQ(r.m_level, -1);
  EXPECT_EQ(r.m_score, 50);
  EXPECT_EQ(r.m_comeFrom, RCF_UNKNOW);
  EXPECT_EQ(r.m_availableRange, range(0, 0));
  uint64_t size = 9;
  EXPECT_FALSE(r.GetResTargetSize(size));
  EXPECT_TRUE(r.IsStatble());
  EXPECT_EQ(r.GetAvgConnectTime(), 0u);
  r.SetTaskId(77);
  EXPECT_EQ(r.m_taskId, 77u);
  EXPECT_STREQ(IResource::s_curStateToHttpLine[0], "HTTP/1.1 150 UNKNOW");
  EXPECT_STREQ(IResource::s_curStateToHttpLine[5], "HTTP/1.1 155 RESOURCE OHTER ERROR");
}

TEST_F(ResourceModel, RefusedCreationChangesNothing) {
  FakeResource r(&memory, &sink);
  r.refuse_create = 42;
  IDataPipe* pipe = nullptr;
  EXPECT_EQ(r.CreateDataPipe(&pipe, Context()), 42);
  EXPECT_EQ(pipe, nullptr);
  EXPECT_EQ(r.m_pipeCount, 0);
  EXPECT_TRUE(r.m_pipes.empty());
  EXPECT_EQ(r.m_pipeActiveSince, 0u);
  EXPECT_FALSE(r.m_hasOpenedPipe);
}

TEST_F(ResourceModel, ActiveTimeRunsFromFirstCreateToLastDelete) {
  FakeResource r(&memory, &sink);
  IDataPipe *a = nullptr, *b = nullptr;
  ASSERT_EQ(r.CreateDataPipe(&a, Context()), 0);
  EXPECT_TRUE(r.m_hasOpenedPipe);
  EXPECT_EQ(r.m_pipeActiveSince, 1000u);
  g_now = 1500;
  ASSERT_EQ(r.CreateDataPipe(&b, Context()), 0);
  EXPECT_EQ(r.m_pipeCount, 2);
  EXPECT_EQ(r.m_pipeActiveSince, 1000u);  // not restarted by the second pipe
  g_now = 2000;
  ASSERT_EQ(r.DeleteDataPipe(a), 0);
  EXPECT_EQ(r.m_pipeActiveTime, 0u);
  EXPECT_EQ(r.GetPipeActiveTime(), 1000u);
  g_now = 4000;
  ASSERT_EQ(r.DeleteDataPipe(b), 0);
  EXPECT_EQ(r.m_pipeActiveTime, 3000u);  // once, from 1000 to 4000
  EXPECT_EQ(r.m_pipeActiveSince, 0u);
  EXPECT_EQ(r.m_pipeCount, 0);
  g_now = 9000;
  EXPECT_EQ(r.GetPipeActiveTime(), 3000u);  // nothing accrues without pipes
  ASSERT_EQ(r.CreateDataPipe(&a, Context()), 0);
  g_now = 9100;
  ASSERT_EQ(r.DeleteDataPipe(a), 0);
  EXPECT_EQ(r.m_pipeActiveTime, 3100u);
}

TEST_F(ResourceModel, DeleteOfAPipeThatIsNotLiveIsRefused) {
  FakeResource r(&memory, &sink);
  IDataPipe* a = nullptr;
  ASSERT_EQ(r.CreateDataPipe(&a, Context()), 0);
  g_now = 2000;
  ASSERT_EQ(r.DeleteDataPipe(a), 0);
  // A second delete of the same pointer neither reaches the kind nor moves the counters.
  EXPECT_EQ(r.DeleteDataPipe(a), WYR_ERR_NOT_FOUND);
  EXPECT_EQ(r.deleted, 1);
  EXPECT_EQ(r.m_pipeCount, 0);
  EXPECT_EQ(r.m_pipeActiveTime, 1000u);
}

TEST_F(ResourceModel, RefusedDeleteKeepsThePipe) {
  FakeResource r(&memory, &sink);
  IDataPipe* a = nullptr;
  ASSERT_EQ(r.CreateDataPipe(&a, Context()), 0);
  r.refuse_delete = 7;
  EXPECT_EQ(r.DeleteDataPipe(a), 7);
  EXPECT_EQ(r.m_pipeCount, 1);
  EXPECT_NE(r.FindPipeContext(a), nullptr);
  EXPECT_EQ(r.m_pipeActiveTime, 0u);
  r.refuse_delete = 0;
  EXPECT_EQ(r.DeleteDataPipe(a), 0);
}

TEST_F(ResourceModel, ContextFromEventsUsesTheSharedReleaser) {
  ASSERT_EQ(TaskMemoryFree::CreateInstance(), 0);
  FakeResource r(&memory, &sink);
  IDataPipe* a = nullptr;
  ASSERT_EQ(r.CreateDataPipe(&a, &events), 0);
  const DataPipeContext* c = r.FindPipeContext(a);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pipeEvents, &events);
  EXPECT_EQ(c->dataMemoryManager, &memory);
  EXPECT_EQ(c->dataMemoryFree, TaskMemoryFree::m_pInstance);
  EXPECT_EQ(c->dataWrite, &sink);
  EXPECT_EQ(r.DeleteDataPipe(a), 0);
  TaskMemoryFree::DestroyInstance();
}

TEST_F(ResourceModel, SerialNumbersAreConsecutive) {
  FakeResource r1(&memory, &sink), r2(&memory, &sink);
  EXPECT_EQ(r2.m_serial, r1.m_serial + 1);
  IDataPipe *a = nullptr, *b = nullptr;
  ASSERT_EQ(r1.CreateDataPipe(&a, Context()), 0);
  ASSERT_EQ(r2.CreateDataPipe(&b, Context()), 0);  // another resource: the counter is shared
  EXPECT_EQ(b->m_serial, a->m_serial + 1);
  r1.DeleteDataPipe(a);
  r2.DeleteDataPipe(b);
}

// Off an engine thread nothing can be queued: the block must still not leak.
TEST_F(ResourceModel, UnqueuedDataIsReleased) {
  FakeResource r(&memory, &sink);
  IDataPipe* pipe = nullptr;
  ASSERT_EQ(r.CreateDataPipe(&pipe, Context()), 0);
  EXPECT_NE(r.PostRecvData(pipe, memory.Take(64), 0, 64), 0);
  EXPECT_TRUE(memory.out.empty());
  EXPECT_EQ(pipe->PendingEventCount(), 0u);
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(r.DeleteDataPipe(pipe), 0);
}

struct FailureCase {
  int32_t code;
  int32_t state;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << "code " << c.code; }

class ConnectFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConnectFailure, SetsTheState) {
  FakeMemory memory;
  FakeSink sink(&memory);
  FakeResource r(&memory, &sink);
  r.m_curState = RES_STATE_4XX_5XX;
  r.OnConnectFailureDetails(GetParam().code);
  EXPECT_EQ(r.m_curState, GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectFailure,
                         ::testing::Values(FailureCase{HTTP_ERR_CONNECT_TIMEOUT, RES_STATE_CONNECT_TIMEOUT},
                                           FailureCase{HTTP_ERR_CONNECT_FAILED, RES_STATE_CONNECT_ERROR},
                                           FailureCase{HTTP_ERR_DNS_FAILED, RES_STATE_4XX_5XX},
                                           FailureCase{0, RES_STATE_4XX_5XX}));

TEST_F(ResourceModel, PipeBaseBehaviour) {
  FakePipe p(&memory, &memory, &sink);
  EXPECT_EQ(p.GetCreatedTime(), 1000u);
  EXPECT_EQ(p.GetAvgSpeed(), 0u);  // created this millisecond: no division by zero
  p.recv_bytes = 5000;
  g_now = 3000;
  EXPECT_EQ(p.GetAvgSpeed(), 2500u);
  EXPECT_EQ(p.Open(), 0);
  EXPECT_EQ(p.GetPipeOpenTime(), 3000u);
  RangeQueue all = p.GetCanDownloadRange();
  ASSERT_EQ(all.RangeQueueSize(), 1u);
  EXPECT_EQ(all.Ranges()[0], range(0, range::nlength));
  EXPECT_EQ(p.GetOriginalDownloadRange().RangeQueueSize(), 0u);
  EXPECT_TRUE(p.IsCanAllocBuffer());
  p.SetLowSpeed(true);
  EXPECT_TRUE(p.m_lowSpeed);
  p.SetResourceId("r1");
  EXPECT_EQ(p.GetResourceId(), "r1");
  EXPECT_EQ(p.m_peerAddress.family, WYR_AF_INET);
}

// Delivery on an engine thread: events run on later loop turns, in order, and an
// event destroyed unrun gives its buffer back.
class ResourceDelivery : public ResourceModel {
 protected:
  void SetUp() override {
    ResourceModel::SetUp();
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread.Start(true), 0);
    sink.log = &log;
    events.log = &log;
  }
  void TearDown() override {
    thread.Stop();
    zv_thread_manager_uinit();
    ResourceModel::TearDown();
  }
  // Lets the thread take its queued messages: a few idle loop turns.
  void Turns(int n = 5) {
    for (int i = 0; i < n; ++i) thread.Run([] {});
  }
  // Turns until done() holds on the thread (at most 200 of them).
  bool TurnUntil(std::function<bool()> done) {
    for (int i = 0; i < 200; ++i) {
      bool ok = false;
      thread.Run([&] { ok = done(); });
      if (ok) return true;
    }
    return false;
  }
  EngineThread thread;
  std::vector<std::string> log;
};

TEST_F(ResourceDelivery, DataThenRecvOnLaterTurns) {
  FakeResource r(&memory, &sink);
  IDataPipe* pipe = nullptr;
  thread.Run([&] {
    ASSERT_EQ(r.CreateDataPipe(&pipe, Context()), 0);
    ASSERT_EQ(r.PostRecvData(pipe, memory.Take(100), 0, 100), 0);
    ASSERT_EQ(r.PostRecvData(pipe, memory.Take(50), 100, 50), 0);
    EXPECT_TRUE(log.empty());  // never inside the call
    EXPECT_EQ(pipe->PendingEventCount(), 4u);
  });
  ASSERT_TRUE(TurnUntil([&] { return pipe->PendingEventCount() == 0; }));
  thread.Run([&] {
    EXPECT_EQ(log, (std::vector<std::string>{"data", "recv", "data", "recv"}));
    EXPECT_EQ(sink.blocks, (std::vector<range>{range(0, 100), range(100, 50)}));
    EXPECT_EQ(sink.sources, (std::vector<IResource*>{&r, &r}));
    EXPECT_EQ(events.recv, (std::vector<range>{range(0, 100), range(100, 50)}));
    EXPECT_EQ(events.pipes[0], pipe);
    EXPECT_TRUE(memory.out.empty());
    EXPECT_EQ(r.DeleteDataPipe(pipe), 0);
  });
}

TEST_F(ResourceDelivery, PipeDestroyedFirstReleasesTheBuffers) {
  FakeResource r(&memory, &sink);
  thread.Run([&] {
    IDataPipe* pipe = nullptr;
    ASSERT_EQ(r.CreateDataPipe(&pipe, Context()), 0);
    ASSERT_EQ(r.PostRecvData(pipe, memory.Take(100), 0, 100), 0);
    ASSERT_EQ(r.PostRecvData(pipe, memory.Take(100), 100, 100), 0);
    ASSERT_EQ(r.DeleteDataPipe(pipe), 0);
    EXPECT_TRUE(memory.out.empty());  // both buffers back at once
    EXPECT_EQ(memory.freed, 2);
  });
  Turns();
  thread.Run([&] {
    EXPECT_TRUE(log.empty());  // nothing ran for the dead pipe
    EXPECT_TRUE(sink.blocks.empty());
  });
}

TEST_F(ResourceDelivery, DataForAPipeOfAnotherResourceIsReleased) {
  FakeResource r(&memory, &sink), other(&memory, &sink);
  thread.Run([&] {
    IDataPipe* own = nullptr;
    IDataPipe* pipe = nullptr;
    ASSERT_EQ(r.CreateDataPipe(&own, Context()), 0);
    ASSERT_EQ(other.CreateDataPipe(&pipe, Context()), 0);
    EXPECT_EQ(r.PostRecvData(pipe, memory.Take(10), 0, 10), WYR_ERR_NOT_FOUND);
    EXPECT_TRUE(memory.out.empty());
    EXPECT_EQ(pipe->PendingEventCount(), 0u);
    other.DeleteDataPipe(pipe);
    r.DeleteDataPipe(own);
  });
}

// A block that comes back after its pipe was deleted: the pipe is not read (it is
// gone), the block goes back through the releaser the resource's pipes were made with.
TEST_F(ResourceDelivery, DataForADeletedPipeIsReleasedWithoutReadingIt) {
  FakeResource r(&memory, &sink);
  r.park_deleted = true;
  thread.Run([&] {
    IDataPipe* pipe = nullptr;
    ASSERT_EQ(r.CreateDataPipe(&pipe, Context()), 0);
    ASSERT_EQ(r.DeleteDataPipe(pipe), 0);
    EXPECT_EQ(r.PostRecvData(pipe, memory.Take(10), 0, 10), WYR_ERR_NOT_FOUND);
    EXPECT_TRUE(memory.out.empty());
    EXPECT_EQ(memory.freed, 1);
  });
}

}  // namespace
