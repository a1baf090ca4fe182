// The peer resource and its data pipe on an engine thread, against a scripted peer
// over the real TCP path (and reliable UDP for the retries), with the source tests'
// checking sink as the task around them and the harness's clock for every timer: the
// open in either order of unchoke and ranges, ranges while fetching or choked, two
// ranges at once, a memory manager that refuses buffers, the retry over TCP per
// strategy, the open and receive time limits, closes, the events of a deleted pipe,
// reports of a stray pipe and the id text.
#include "engine/ptl/resource/P2pDataPipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "LoopbackPeer.h"
#include "PipeThread.h"
#include "SinkFake.h"
#include "StackHarness.h"
#include "engine/ptl/P2pResource.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/resource/P2pResourceFactory.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

namespace fp = fake_peer;
using stack_harness::Harness;

constexpr uint64_t kFileSize = 100000;
constexpr int32_t kFakePathCode = 77001;  // what the fake broker and punch-hole paths fail with

// Byte i is computed from its offset alone, with the same PatternByte that the Events test uses to
// fill its hand-made buffer. The checking sink holds this text as the expected file, so
// WrongBytes() can judge a delivered block by its offset, whatever order the blocks arrive in.
std::string Served(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(fp::PatternByte(i));
  return s;
}

// The connect paths of other folders (brokers, punch hole), as fakes that record
// each call and fail it 10 ms later on the harness's clock. Engine thread only.
struct FakePaths {
  struct Call {
    uint32_t strategy;
    uint32_t ob;
  };
  // One started connect that has not failed yet. The user pointer is the key by which Fire and
  // Cancel find the entry. The tcp flag tells which of the two callbacks is set; the other is null
  // and must not be called.
  struct Pending {
    void* user;
    uint64_t timer;
    bool tcp;
    ptl::PtlTcpConnectPathCallback tcpCb;
    ptl::PtlUdtConnectPathCallback udtCb;
  };
  // The hooks are plain function pointers with no argument for this object, so they reach it
  // through one static instance. It outlives each test, which is why TearDown assigns a fresh one:
  // calls recorded by one test would otherwise show up in the next.
  static FakePaths& Get() {
    static FakePaths p;
    return p;
  }
  // Borrowed from the fixture. StartStack sets it before any hook can run, because Later and
  // Cancel use it without a null check.
  Harness* h = nullptr;
  std::vector<Call> calls;
  std::vector<Pending> pending;

  static void Fire(uint64_t, void* user, void*) {
    FakePaths& p = Get();
    for (size_t i = 0; i < p.pending.size(); ++i) {
      if (p.pending[i].user != user)
        continue;
      // The entry is copied and erased before its callback runs. The callback may start the next
      // attempt at once, which pushes onto this same vector through Later, so a reference into it
      // could dangle and the stored index could be stale.
      const Pending done = p.pending[i];
      p.pending.erase(p.pending.begin() + static_cast<long>(i));
      if (done.tcp)
        done.tcpCb(kFakePathCode, nullptr, user);
      else
        done.udtCb(kFakePathCode, nullptr, user);
      return;
    }
  }
  // The failure comes from a timer and not from inside the connect call, so the hook has returned
  // 0 (started) before its caller hears of the error. The wheel runs on the harness's clock, so a
  // test must advance at least 10 ms to see it.
  static void Later(void* user, bool tcp, ptl::PtlTcpConnectPathCallback t, ptl::PtlUdtConnectPathCallback u) {
    FakePaths& p = Get();
    p.pending.push_back({user, p.h->wheel().StartTimer(10, 0, &Fire, user, nullptr), tcp, t, u});
  }
  static int32_t TcpBroker(ptl::VOD_P2P_DATA_PIPE*, const char*, ptl::PtlTcpConnectPathCallback cb, void* user) {
    auto* tcp = static_cast<ptl::VOD_TCP_CONNECTION*>(user);
    Get().calls.push_back({tcp->strategy, tcp->ob_version});
    Later(user, true, cb, nullptr);
    return 0;
  }
  // Serves both the UDP broker and the punch hole, whose hooks have the same signature. The
  // recorded strategy tells them apart: the retry rows expect 3 for the broker and 5 for the punch
  // hole.
  static int32_t Udt(ptl::VOD_P2P_DATA_PIPE*, ptl::PtlUdtConnectPathCallback cb, void* user) {
    auto* udt = static_cast<ptl::VOD_UDT_CONNECTION*>(user);
    Get().calls.push_back({udt->strategy, udt->ob_version});
    Later(user, false, nullptr, cb);
    return 0;
  }
  // Takes away both the timer and the entry, so no failure is delivered to a connection that has
  // been given up. A user without an entry is ignored, which also covers a cancel from inside the
  // callback, since Fire has erased the entry by then.
  static void Cancel(void* user) {
    FakePaths& p = Get();
    for (size_t i = 0; i < p.pending.size(); ++i) {
      if (p.pending[i].user == user) {
        p.h->wheel().CancelTimer(p.pending[i].timer);
        p.pending.erase(p.pending.begin() + static_cast<long>(i));
        return;
      }
    }
  }
  std::vector<uint32_t> Strategies() const {
    std::vector<uint32_t> out;
    for (const Call& c : calls)
      out.push_back(c.strategy);
    return out;
  }
};

class PeerResource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, thread_.Start());
    sink_ = std::make_unique<http_fakes::SinkFake>(Served(kFileSize));
    // Built on the engine thread because get_wait_container() is asked for there. The harness is
    // used on that thread for its clock and released there in TearDown.
    thread_.Run([&] { h_ = std::make_unique<Harness>(get_wait_container()); });
    record_.ip = loopback_peer::LoopbackIp();
    record_.fileSize = kFileSize;
    for (int i = 0; i < 20; ++i)
      record_.gcid[i] = static_cast<uint8_t>(i + 1);
    // Exactly the 16 characters are copied, without a terminator, so peerId is not to be read as a
    // C string.
    std::memcpy(record_.peerId, "REMOTEPEER000001", 16);
    record_.origin = 1;
  }
  void TearDown() override {
    if (thread_.started()) {
      thread_.Run([&] {
        // The order matters. The resource goes first, while the harness and the fake paths still
        // exist, because closing a connection may cancel a pending connect and its timer through
        // them. The harness follows, then the thread's task memory, and all of it runs on the
        // engine thread before that thread stops.
        delete resource_;
        resource_ = nullptr;
        pipe_ = nullptr;
        FakePaths::Get() = FakePaths{};
        h_.reset();
        if (taskMemory_)
          zv_uninit_thread_task_memory_manager();
      });
      thread_.Stop();
    }
    peer_.reset();
  }

  // Settings and stack modules go in before the stack starts.
  void StartStack(bool fakePaths = true) {
    int32_t rc = -1;
    thread_.Run([&] {
      // Set even when the fake paths are not installed. The harness's content() is applied a few
      // lines below, so a test that changes a setting, as OpenTimeout and Retry do, has to write
      // it before calling StartStack.
      FakePaths::Get().h = h_.get();
      if (fakePaths) {
        ptl::PtlStackModules m;
        m.tcp_broker_connect = &FakePaths::TcpBroker;
        m.tcp_broker_cancel = &FakePaths::Cancel;
        m.udp_broker_connect = &FakePaths::Udt;
        m.udp_broker_cancel = &FakePaths::Cancel;
        m.punch_hole_connect = &FakePaths::Udt;
        m.punch_hole_cancel = &FakePaths::Cancel;
        ptl::PtlStackModules_set(&m);
      }
      h_->ApplySettings();
      rc = ptl::P2pTransferLayerNew_init(h_->loop());
    });
    ASSERT_EQ(0, rc);
  }
  // Call this before OpenPipe, which hands record_ to the resource. The port is known only once
  // the peer listens, and a test that wants another TCP port, such as the stalled rows of Retry,
  // overwrites it afterwards.
  void StartPeer(const fp::Script& script) {
    peer_ = std::make_unique<fp::FakePeer>(script);
    ASSERT_TRUE(peer_->Start());
    record_.tcpPort = peer_->port();
  }
  // The resource for the record, with the sink as memory, data sink and listener,
  // and its pipe made; Open's result (-99 when the pipe could not be made). afterOpen
  // runs in the same turn of the thread, before the peer can have answered.
  int32_t OpenPipe(ResComeFrom from = RCF_PHUB, const std::function<void()>& afterOpen = nullptr) {
    int32_t rc = -99;
    thread_.Run([&] {
      http_fakes::SinkFake* s = sink_.get();
      resource_ = new P2pResource(s, s, record_, s);
      resource_->SetPeerIdText("REMOTEPEER000001");
      resource_->SetTaskId(7);
      resource_->m_comeFrom = from;
      IDataPipe* made = nullptr;
      DataPipeContext c{s, s, s, s};
      if (resource_->CreateDataPipe(&made, c) != 0)
        return;
      pipe_ = static_cast<P2pDataPipe*>(made);
      // Opening and afterOpen share one turn of the engine thread, so afterOpen sees the pipe
      // exactly as Open left it. It also runs when Open failed, and pipe_ is already set then, so
      // the state of a pipe that would not open can still be read.
      rc = pipe_->Open();
      if (afterOpen)
        afterOpen();
    });
    return rc;
  }
  // Runs f on the engine thread and brings its result back. It relies on Run returning only after
  // f has finished, since r and whatever f captures by reference live on the caller's stack. The
  // result type must be default constructible, so f cannot return void.
  template <class F>
  auto On(F f) {
    decltype(f()) r{};
    thread_.Run([&] { r = f(); });
    return r;
  }
  int32_t State() {
    return On([&] { return pipe_->GetPipeState(); });
  }
  void Advance(uint64_t ms) {
    thread_.Run([&] { h_->Advance(ms); });
  }
  // Waits (a minute at most: a hang, not a slow machine) until done() holds on the thread.
  bool WaitUntil(const std::function<bool()>& done) {
    // The limit is real time, not the harness's clock. Sleeping here lets sockets make progress
    // while the engine's timers stand still, so a slow peer does not use up a pipe's open or
    // receive limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!On([&] { return done(); })) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The same, moving the clock on by step_ms between two looks.
  bool AdvanceUntil(const std::function<bool()>& done, uint64_t step_ms = 100) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!On([&] { return done(); })) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      // The condition is looked at before the first step, so nothing moves if it already holds.
      // Otherwise the clock may end up to one step past the moment it became true; with the
      // default of 100 ms this is too coarse for checking an exact limit.
      Advance(step_ms);
    }
    return true;
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& e : sink_->Log())
      n += e == event ? 1 : 0;
    return n;
  }
  // The strategy of the pipe's connection and the one before a retry (0 without one).
  std::pair<uint32_t, uint32_t> Strategy() {
    return On([&] {
      // Each link can be absent: there may be no pipe, a closed pipe gives up its protocol pipe,
      // and between two attempts that one may have no connection. All three give {0, 0}.
      ptl::VOD_P2P_DATA_PIPE* p = pipe_ != nullptr ? pipe_->PeerProtocolPipe() : nullptr;
      if (p == nullptr || p->connection == nullptr)
        return std::pair<uint32_t, uint32_t>{0, 0};
      return std::pair<uint32_t, uint32_t>{p->connection->info.strategy, p->connection->info.previous_strategy};
    });
  }
  // Yields a single range, the first one still outstanding. With 0+20000 and 50000+10000 queued it
  // gives 0+20000, and once that is fetched it gives 50000+10000.
  range Uncomplete() {
    return On([&] {
      range r;
      pipe_->UncompleteRanges(&r);
      return r;
    });
  }
  // Gives 0 when the pipe took or stored the ranges and -1 when it refused them, as it does while
  // fetching, choked or closed. The queue is a local that lives only for the call.
  int32_t Change(const std::vector<range>& ranges) {
    return On([&] {
      RangeQueue q(ranges);
      return pipe_->ChangeRanges(&q);
    });
  }

  http_fakes::PipeThread thread_;
  std::unique_ptr<http_fakes::SinkFake> sink_;
  std::unique_ptr<Harness> h_;
  std::unique_ptr<fp::FakePeer> peer_;
  P2P_RESOURCE record_;
  // The fixture owns the resource and deletes it on the engine thread. The pipe is a borrowed
  // pointer that goes with the resource or with DeleteDataPipe, so whoever deletes either one must
  // also clear pipe_.
  P2pResource* resource_ = nullptr;
  P2pDataPipe* pipe_ = nullptr;
  bool taskMemory_ = false;  // the thread has a task memory manager (torn down with it)
};

// The peer that behaves well and has the whole file. The other scripts start from this one and
// change a single answer, so a failure can be put down to that answer.
fp::Script Serving() {
  fp::Script s;
  s.ranges = {{0, kFileSize}};
  return s;
}

// ---- Opening ----

struct OpenOrderRow {
  const char* name;
  bool unchokeFirst;
};

class OpenOrder : public PeerResource, public ::testing::WithParamInterface<OpenOrderRow> {};

TEST_P(OpenOrder, OpensOnceWhenThePeerHasUnchokedAndAnnouncedItsRanges) {
  StartStack();
  fp::Script s = Serving();
  s.unchoke_before_ranges = GetParam().unchokeFirst;
  StartPeer(s);
  // The script is in place before the pipe opens, because the sink hands out its range when the
  // pipe reports itself ready. The later event text is start plus length, so "all:1000+40000"
  // covers bytes 1000 up to 41000.
  sink_->Script({range(1000, 40000)});
  bool before = false;
  int32_t stateBefore = 0;
  ASSERT_EQ(0, OpenPipe(RCF_PHUB, [&] {
    // Before the peer said anything: connecting, no ranges, the caller's queue untouched.
    stateBefore = pipe_->GetPipeState();
    RangeQueue q(range(5, 5));
    before = !resource_->GetCanDownloadRanges(q) && q.IsEqual(RangeQueue(range(5, 5)));
  }));
  EXPECT_EQ(DPS_CONNECTING, stateBefore);
  EXPECT_TRUE(before);
  ASSERT_TRUE(sink_->WaitForEvent("all:1000+40000")) << sink_->FailCode();
  EXPECT_EQ(1, Count("open"));
  EXPECT_EQ(0u, sink_->WrongBytes());
  EXPECT_TRUE(sink_->Delivered().IsEqual(RangeQueue(range(1000, 40000))));
  EXPECT_EQ(0u, sink_->OutstandingBuffers());
  EXPECT_EQ(1u, sink_->Sources().size());
  EXPECT_EQ(1u, sink_->Sources().count(resource_));
  // Fetching the whole range returns the pipe to idle instead of closing it, so it could be given
  // another range.
  EXPECT_EQ(DPS_IDLE, State());
  EXPECT_TRUE(On([&] {
    RangeQueue q;
    return resource_->GetCanDownloadRanges(q) && q.IsEqual(RangeQueue(range(0, kFileSize)));
  }));
  // Checks two values in one comparison. The sent count starts at 1, so a call that left it
  // unwritten is noticed, and if it is not 0 the lambda returns the largest uint64_t, which can
  // never equal 40000.
  EXPECT_EQ(40000u, On([&] {
              uint64_t received = 0, sent = 1;
              resource_->GetTransferInfo(&received, &sent);
              return sent == 0 ? received : ~uint64_t{0};
            }));
  EXPECT_EQ(40000u, On([&] { return pipe_->GetRecvBytes(); }));
  // The per-pipe statistics are kept under the pipe's serial. It is read on the engine thread
  // while the pipe still exists.
  const uint64_t id = On([&] { return pipe_->m_serial; });
  EXPECT_EQ(1u, h_->stat().P2pId(id, "TotalCanDownloadPeerNum"));
  EXPECT_EQ(1u, h_->stat().P2pId(id, "TotalSuccessPtlConnectPeerNum"));
  EXPECT_EQ(1u, h_->stat().P2pId(id, "PhubConPeerNum"));
  EXPECT_EQ(1u, h_->stat().P2p("P2pConnectTotalNum"));
  EXPECT_EQ(1u, h_->stat().P2p("P2pConnectSuccessNum"));
}

const OpenOrderRow kOpenOrderRows[] = {{"ranges_then_unchoke", false}, {"unchoke_then_ranges", true}};
INSTANTIATE_TEST_SUITE_P(All, OpenOrder, ::testing::ValuesIn(kOpenOrderRows),
                         [](const ::testing::TestParamInfo<OpenOrderRow>& i) { return std::string(i.param.name); });

// StartStack is left out on purpose here. Making the pipe still succeeds and it is Open that
// fails: had the making failed, OpenPipe would have given -99 and left pipe_ null for the state
// check.
TEST_F(PeerResource, WithoutTheStackThePipeCannotBeOpened) {
  // No transfer layer started: no connection can be made.
  ASSERT_EQ(P2pDataPipe::kErrNoConnection, OpenPipe());
  EXPECT_EQ(DPS_FAILED, State());
}

TEST_F(PeerResource, TheMakerBuildsAPeerResourceOfTypeFour) {
  std::unique_ptr<P2pResource> r(
      On([&] { return NewP2pResource(sink_.get(), sink_.get(), record_, sink_.get()); }));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(RESOURCE_TYPE_P2P, r->GetResourceType());
  EXPECT_TRUE(r->IsSupportRange());
  EXPECT_EQ(nullptr, r->CurrentPipe());
  EXPECT_EQ(0u, r->GetSpeed());
}

// ---- Ranges ----

TEST_F(PeerResource, ARangeWhileFetchingIsRefusedAndThirtySecondsWithoutDataFailWith303) {
  StartStack();
  fp::Script s = Serving();
  s.silent_on_request = true;
  StartPeer(s);
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  ASSERT_EQ(0, Change({range(0, 20000)}));
  EXPECT_EQ(DPS_DOWNLOADING, State());
  // The second range is offered only after the peer has seen command 106, so the refusal that
  // follows comes from a fetch already under way and not from a request still waiting to be sent.
  ASSERT_TRUE(peer_->WaitFor(106));
  EXPECT_EQ(-1, Change({range(50000, 100)}));
  EXPECT_EQ(range(0, 20000), Uncomplete());
  EXPECT_EQ(DPS_DOWNLOADING, State());
  // The clock has not moved since the fetch began, so the two steps land on 29990 and 30000 ms.
  // The first shows that the limit does not strike early, the second that it strikes exactly at 30
  // s.
  Advance(29990);
  EXPECT_EQ(DPS_DOWNLOADING, State());
  Advance(10);
  ASSERT_TRUE(sink_->WaitForEvent("failed"));
  EXPECT_EQ(P2pDataPipe::kErrRecvTimeout, sink_->FailCode());
  EXPECT_EQ(DPS_FAILED, State());
  // A time-out leaves the connection to the dispatcher's close.
  EXPECT_TRUE(On([&] { return pipe_->PeerProtocolPipe() != nullptr; }));
  // Fetching had begun: not an open failure.
  EXPECT_EQ(0, On([&] { return resource_->m_errorCount; }));
}

TEST_F(PeerResource, ARangeGivenWhileThePeerIsNotReadyIsOnlyStored) {
  StartStack();
  StartPeer(Serving());
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  ASSERT_EQ(DPS_CONNECTED, State());
  // The connection is handshaking or choked again, which the pipe has not yet heard.
  const bool stored = On([&] {
    ptl::VOD_P2P_DATA_PIPE* p = pipe_->PeerProtocolPipe();
    // Sets the protocol pipe back by hand, while the data pipe still believes it is connected.
    // ChangeRanges must then return 0 yet assign nothing to the protocol pipe. The state is
    // restored within the same turn, so no other engine work runs on the altered value.
    p->state = ptl::kPipeStateConnected;
    RangeQueue q(range(100, 200));
    const bool ok = pipe_->ChangeRanges(&q) == 0 && pipe_->GetPipeState() == DPS_CONNECTED && !p->has_assigned;
    p->state = ptl::kPipeStateReady;
    return ok;
  });
  EXPECT_TRUE(stored);
  EXPECT_EQ(range(100, 200), Uncomplete());
}

TEST_F(PeerResource, AChokedPipeRefusesRangesAndAsksForOneWhenUnchokedAgain) {
  StartStack();
  fp::Script s = Serving();
  s.choke_after_ranges = true;
  StartPeer(s);
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(WaitUntil([&] { return pipe_->GetPipeState() == DPS_CHOKED; }));
  EXPECT_EQ(1, Count("open"));
  EXPECT_EQ(-1, Change({range(0, 100)}));
  // Scripted only after the choke, so the range can reach the pipe only through the dispatch that
  // follows the unchoke. The frame sent next is what unchokes it, and the single "dispatch" entry
  // shows that the pipe asked once.
  sink_->Script({range(60000, 30000)});
  ASSERT_TRUE(peer_->Send(fp::Frame(58, 114, {})));
  ASSERT_TRUE(sink_->WaitForEvent("all:60000+30000")) << sink_->FailCode();
  EXPECT_EQ(1, Count("dispatch"));
  EXPECT_EQ(0u, sink_->WrongBytes());
  EXPECT_TRUE(sink_->Delivered().IsEqual(RangeQueue(range(60000, 30000))));
}

TEST_F(PeerResource, OfTwoRangesOnlyTheFirstIsFetchedAndTheRestStaysUncomplete) {
  StartStack();
  StartPeer(Serving());
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  // Both calls share one turn, so no data can arrive between them and the first range is read back
  // whole.
  const range first = On([&] {
    RangeQueue q(std::vector<range>{range(0, 20000), range(50000, 10000)});
    pipe_->ChangeRanges(&q);
    range r;
    pipe_->UncompleteRanges(&r);
    return r;
  });
  EXPECT_EQ(range(0, 20000), first);
  ASSERT_TRUE(sink_->WaitForEvent("all:0+20000")) << sink_->FailCode();
  EXPECT_EQ(range(50000, 10000), Uncomplete());
  EXPECT_TRUE(sink_->Delivered().IsEqual(RangeQueue(range(0, 20000))));
  // Counts the requests the peer received. One request shows that the second range was not sent
  // quietly along with the first; it stays with the pipe until something acts on it.
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (uint8_t c : peer_->CommandBytes())
      n += c == 106 ? 1 : 0;
    return n;
  }());
  const RangeQueue received = On([&] {
    RangeQueue q;
    pipe_->RecvedRanges(&q);
    return q;
  });
  EXPECT_TRUE(received.IsEqual(RangeQueue(range(0, 20000))));
}

TEST_F(PeerResource, ABufferRefusedByTheTaskMemoryIsAskedForAgainEvery300MsAndNothingIsLost) {
  StartStack();
  StartPeer(Serving());
  sink_->RefuseBuffers(3);
  sink_->Script({range(0, 40000)});
  ASSERT_EQ(0, OpenPipe());
  // Time stands at 0 for the first refusal. The steps then give no retry at 280, the second
  // refusal at 300, the third at 600 and a granted buffer at 900, after which the rest of the
  // range flows in real time.
  ASSERT_TRUE(WaitUntil([&] { return sink_->Refusals() == 1; }));
  // The retries run on the clock alone: one per 300 ms.
  Advance(280);
  EXPECT_EQ(1, sink_->Refusals());
  Advance(20);
  EXPECT_EQ(2, sink_->Refusals());
  Advance(300);
  EXPECT_EQ(3, sink_->Refusals());
  Advance(300);
  ASSERT_TRUE(sink_->WaitForEvent("all:0+40000")) << sink_->FailCode();
  EXPECT_EQ(3, sink_->Refusals());
  // The byte total catches a block delivered twice, which the range comparison below cannot do
  // because overlapping ranges merge into one.
  EXPECT_EQ(40000u, sink_->DeliveredBytes());  // no block twice
  EXPECT_EQ(0u, sink_->WrongBytes());
  EXPECT_TRUE(sink_->Delivered().IsEqual(RangeQueue(range(0, 40000))));
  EXPECT_EQ(0u, sink_->OutstandingBuffers());
  EXPECT_EQ(40000u, On([&] { return pipe_->GetRecvBytes(); }));
  // Waiting for memory was no failure.
  EXPECT_EQ(0, sink_->FailCode());
}

TEST_F(PeerResource, ABufferRefusedByTheTaskMemoryIsAskedForAgainOnceTheTaskMemoryTookOneBack) {
  StartStack();
  // The manager belongs to the thread that creates it, so it is set up on the engine thread and
  // before the pipe can be refused a buffer. The flag makes TearDown release it on that same
  // thread.
  thread_.Run([&] { taskMemory_ = zv_init_thread_task_memory_manager() == 0; });
  ASSERT_TRUE(taskMemory_);
  StartPeer(Serving());
  sink_->RefuseBuffers(1);
  sink_->Script({range(0, 40000)});
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(WaitUntil([&] { return sink_->Refusals() == 1; }));
  // A buffer of the thread's task memory comes back (a written block, say): the held
  // block is asked for again on a later turn, the clock standing still.
  thread_.Run([&] {
    TaskDataMemroy* memory = zv_get_thread_task_memory_manager();
    char* b = nullptr;
    ASSERT_EQ(0, memory->AllocMemory(7, 192, 1 << 20, &b, 100, false, __FILE__, __LINE__));
    // One waiter means the refused pipe has registered itself with the manager. Freeing the block
    // below is what wakes it. The clock never moves in this test, so the 300 ms retry cannot be
    // what fetched the data.
    EXPECT_EQ(1u, memory->WaiterCount());
    memory->FreeMemory(b);
  });
  ASSERT_TRUE(sink_->WaitForEvent("all:0+40000")) << sink_->FailCode();
  EXPECT_EQ(1, sink_->Refusals());
  EXPECT_EQ(40000u, sink_->DeliveredBytes());
  EXPECT_EQ(0u, sink_->WrongBytes());
  EXPECT_EQ(0u, sink_->OutstandingBuffers());
  EXPECT_EQ(0u, On([&] { return zv_get_thread_task_memory_manager()->WaiterCount(); }));
}

TEST_F(PeerResource, AClosedPipeNoLongerWaitsForTheTaskMemory) {
  StartStack();
  thread_.Run([&] { taskMemory_ = zv_init_thread_task_memory_manager() == 0; });
  ASSERT_TRUE(taskMemory_);
  StartPeer(Serving());
  sink_->RefuseBuffers(1);
  sink_->Script({range(0, 40000)});
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(WaitUntil([&] { return sink_->Refusals() == 1; }));
  // Closed and destroyed while waiting: no wake may reach it afterwards (ASan).
  thread_.Run([&] {
    EXPECT_EQ(1u, zv_get_thread_task_memory_manager()->WaiterCount());
    // The waiter count must drop from 1 to 0 within the delete itself. A registration left behind
    // would let a later FreeMemory call into a destroyed pipe.
    resource_->DeleteDataPipe(pipe_);
    pipe_ = nullptr;
    EXPECT_EQ(0u, zv_get_thread_task_memory_manager()->WaiterCount());
  });
}

// ---- Blocks handed up in larger buffers ----

struct GatherRow {
  const char* name;
  uint64_t size;                  // the file and the range [0, size)
  std::vector<fp::Block> blocks;  // what the peer sends (empty: the range in 16 KiB blocks)
  // How the case ends, which selects the branch of the switch in the test: the range completes,
  // the peer falls silent until the receive limit, or the pipe is deleted while it holds bytes.
  enum { kWhole, kStallThenTimeout, kDeletedWhileHeld } end;
  std::vector<range> handedUp;    // the task's buffers, in order
};

class Gather : public PeerResource, public ::testing::WithParamInterface<GatherRow> {};

TEST_P(Gather, BlocksReachTheTaskInBuffersOfUpTo256KiBAndHeldBytesAreNeverLost) {
  const GatherRow& row = GetParam();
  StartStack();
  // Replaces the sink made in SetUp, because each row has its own file size and the sink's text
  // must match it. This has to come before OpenPipe, which gives the sink's address to the
  // resource and the pipe.
  sink_ = std::make_unique<http_fakes::SinkFake>(Served(row.size));
  record_.fileSize = row.size;
  fp::Script s = Serving();
  s.ranges = {{0, row.size}};
  s.blocks = row.blocks;
  s.block_size = 16384;
  StartPeer(s);
  sink_->Script({range(0, row.size)});
  ASSERT_EQ(0, OpenPipe());
  // For the two rows that list blocks this is 16384 + 16384 = 32768. In the other rows it stays 0
  // and is not used.
  uint64_t sent = 0;
  for (const fp::Block& b : row.blocks)
    sent += b.length;
  switch (row.end) {
    case GatherRow::kWhole:
      ASSERT_TRUE(sink_->WaitForEvent("all:0+" + std::to_string(row.size))) << sink_->FailCode();
      break;
    case GatherRow::kStallThenTimeout:
      // The peer's blocks are in; it says nothing more: the 30 s receive limit ends the
      // pipe, and what it held goes to the task first.
      ASSERT_TRUE(WaitUntil([&] { return pipe_->PeerProtocolPipe()->range_received == sent; }));
      // The protocol pipe has counted all 32768 bytes, yet the task has seen none of them: they
      // sit in a buffer that is not full. This is the state in which a failure could lose them.
      EXPECT_TRUE(sink_->Blocks().empty());
      Advance(P2pDataPipe::kRecvTimeoutMs);
      ASSERT_TRUE(sink_->WaitForEvent("failed"));
      EXPECT_EQ(P2pDataPipe::kErrRecvTimeout, sink_->FailCode());
      // The bytes handed up with the failure count as received, so of 100000 bytes the range
      // 32768+67232 is left to fetch.
      EXPECT_EQ(range(sent, row.size - sent), Uncomplete());
      EXPECT_EQ(sent, On([&] { return pipe_->GetRecvBytes(); }));
      break;
    case GatherRow::kDeletedWhileHeld:
      // Closed with bytes held: they are not received (fetched again), and their
      // buffer goes back to the task.
      ASSERT_TRUE(WaitUntil([&] { return pipe_->PeerProtocolPipe()->range_received == sent; }));
      thread_.Run([&] {
        resource_->DeleteDataPipe(pipe_);
        pipe_ = nullptr;
      });
      // An empty turn. Whatever the delete posted to the engine thread can run before the buffers
      // are counted below.
      thread_.Run([] {});
      break;
  }
  EXPECT_EQ(row.handedUp, sink_->Blocks());
  EXPECT_EQ(0u, sink_->WrongBytes());
  EXPECT_EQ(0u, sink_->OutstandingBuffers());
}

// The second row shows the split: 600000 bytes fill two buffers of 262144, and the remaining 75712
// go up when the range ends. In the last two rows the peer stops after two 16 KiB blocks, and the
// same 32768 held bytes are handed up on a time-out but dropped on a delete.
const GatherRow kGatherRows[] = {
    {"a_range_below_one_buffer", 100000, {}, GatherRow::kWhole, {range(0, 100000)}},
    {"a_range_over_three_buffers",
     600000,
     {},
     GatherRow::kWhole,
     {range(0, 262144), range(262144, 262144), range(524288, 75712)}},
    {"held_bytes_of_a_stalled_peer_go_up_with_its_failure",
     100000,
     {{0, 0, 16384}, {0, 16384, 16384}},
     GatherRow::kStallThenTimeout,
     {range(0, 32768)}},
    {"held_bytes_of_a_deleted_pipe_are_dropped",
     100000,
     {{0, 0, 16384}, {0, 16384, 16384}},
     GatherRow::kDeletedWhileHeld,
     {}},
};
INSTANTIATE_TEST_SUITE_P(All, Gather, ::testing::ValuesIn(kGatherRows),
                         [](const ::testing::TestParamInfo<GatherRow>& i) { return std::string(i.param.name); });

// ---- Time limits ----

struct OpenTimeoutRow {
  const char* name;
  int64_t setting;  // -1: the default
  uint64_t expected;
};

class OpenTimeout : public PeerResource, public ::testing::WithParamInterface<OpenTimeoutRow> {};

TEST_P(OpenTimeout, APeerThatIsNotReadyInTimeFailsThePipeWith301) {
  // A setting of -1 writes nothing, so the engine's own default applies. The value has to be in
  // place before StartStack, which applies the settings.
  if (GetParam().setting >= 0)
    h_->content()["P2P"]["p2p_open_pipe_timeout"] = static_cast<Json::UInt>(GetParam().setting);
  StartStack();
  fp::Script s = Serving();
  // The TCP connection is made but the handshake stays unanswered, so the pipe remains connecting
  // and the open limit is the one that ends it.
  s.answer_handshake = false;
  StartPeer(s);
  ASSERT_EQ(0, OpenPipe());
  // Connected (the direct path's own steps are over) and the handshake sent.
  ASSERT_TRUE(peer_->WaitFor(100));
  // Nothing has advanced the clock since Open, so the limit is measured from 0. With the setting
  // of 5000 the pipe is still connecting at 4990 and has failed at 5000.
  Advance(GetParam().expected - 10);
  EXPECT_EQ(DPS_CONNECTING, State());
  Advance(10);
  ASSERT_TRUE(sink_->WaitForEvent("failed"));
  EXPECT_EQ(P2pDataPipe::kErrOpenTimeout, sink_->FailCode());
  EXPECT_EQ(DPS_FAILED, State());
  EXPECT_EQ(1, On([&] { return resource_->m_errorCount; }));
}

const OpenTimeoutRow kOpenTimeoutRows[] = {{"default_40000", -1, 40000}, {"setting_5000", 5000, 5000}};
INSTANTIATE_TEST_SUITE_P(All, OpenTimeout, ::testing::ValuesIn(kOpenTimeoutRows),
                         [](const ::testing::TestParamInfo<OpenTimeoutRow>& i) { return std::string(i.param.name); });

// ---- Failures: open failures or not ----

struct FailureRow {
  const char* name;
  fp::Script script;
  int32_t code;
  int openFailures;     // counted by the resource
  bool peerSeesClose;   // the peer is still there to see the engine close
};

fp::Script Refusing(uint8_t result) {
  fp::Script s = Serving();
  s.handshake_result = result;
  return s;
}
fp::Script RefusingRequests() {
  fp::Script s = Serving();
  s.refuse_on_request = true;
  return s;
}
fp::Script ClosingMidData() {
  fp::Script s = Serving();
  s.close_mid_data = true;
  return s;
}

class Failure : public PeerResource, public ::testing::WithParamInterface<FailureRow> {};

// The resource's error count is what separates the rows. A refused handshake comes before the pipe
// has connected and counts as 1; a refused request or a close in mid data comes after that and
// leaves the count at 0.
TEST_P(Failure, CountsAsAnOpenFailureOnlyBeforeThePipeConnected) {
  StartStack();
  StartPeer(GetParam().script);
  sink_->Script({range(0, 30000)});
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(sink_->WaitForEvent("failed"));
  EXPECT_EQ(GetParam().code, sink_->FailCode());
  EXPECT_EQ(DPS_FAILED, State());
  EXPECT_EQ(GetParam().openFailures, On([&] { return resource_->m_errorCount; }));
  EXPECT_EQ(1u, h_->stat().P2p("TotalFailPeerNum"));
  // A failure after the connection was made is never retried.
  EXPECT_TRUE(FakePaths::Get().calls.empty());
  EXPECT_EQ(1u, h_->stat().P2p("P2pConnectTotalNum"));
  // The connection goes on a later turn; the pipe stays until the dispatcher deletes it.
  if (GetParam().peerSeesClose) {
    // Skipped for the row in which the peer closes the connection itself, since it is then no
    // longer there to notice the engine's close.
    EXPECT_TRUE(peer_->WaitClosed());
  }
  EXPECT_EQ(0u, sink_->OutstandingBuffers());
}

const FailureRow kFailureRows[] = {
    {"handshake_refused_106", Refusing(106), ptl::kPipeErrUploadFull, 1, true},
    {"request_refused_112", RefusingRequests(), ptl::kPipeErrRefused, 0, true},
    {"closed_in_mid_data", ClosingMidData(), ptl::kPipeErrRemoteClose, 0, false},
};
INSTANTIATE_TEST_SUITE_P(All, Failure, ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& i) { return std::string(i.param.name); });

// ---- Retry over TCP ----

struct RetryRow {
  const char* name;
  uint32_t capability;
  int32_t selfInNat;
  bool udtDirectSetting;
  bool tcpAlive;                     // the record's TCP port is the scripted peer's
  uint32_t firstStrategy;
  std::vector<uint32_t> fakeCalls;   // strategies the fake broker / punch-hole paths saw
  uint32_t attempts;                 // open attempts counted
  uint32_t finalStrategy, previousStrategy;
  bool opens;
};

class Retry : public PeerResource, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(Retry, AConnectThatFailsWhileConnectingGoesOnOverTcpByItsStrategy) {
  const RetryRow& row = GetParam();
  // Both settings must precede StartStack. Whether this side is in a NAT is engine state and not a
  // setting, so it is set on the engine thread, before the pipe opens and picks its first
  // strategy.
  h_->content()["P2P"]["self_nat_is_support_udt_directly"] = row.udtDirectSetting;
  h_->content()["p2p_ob_version"]["p2p_ob_proto_version_udp"] = 2;
  StartStack();
  thread_.Run([&] { ptl::PeerCapability_set_self_is_in_nat(row.selfInNat); });
  StartPeer(Serving());
  std::vector<int> fds;
  if (!row.tcpAlive) {
    // A listener whose queue is full: the connect neither succeeds nor fails until
    // the direct path's steps run out.
    record_.tcpPort = loopback_peer::ListenNeverAccepting(&fds);
    ASSERT_NE(0, record_.tcpPort);
  }
  record_.udpPort = stack_harness::FreePort(SOCK_DGRAM);  // nothing answers there
  record_.capability = row.capability;
  sink_->Script({range(0, 20000)});
  uint32_t first = 0;
  // Read in the same turn as Open, because a retry replaces the connection and the first strategy
  // with it.
  ASSERT_EQ(0, OpenPipe(RCF_PHUB, [&] { first = pipe_->PeerProtocolPipe()->connection->info.strategy; }));
  EXPECT_EQ(row.firstStrategy, first);
  if (row.opens) {
    // Until the retried connect runs (the open timer starts again with it); then the
    // peer is reached in real time.
    ASSERT_TRUE(AdvanceUntil([&] {
      ptl::VOD_P2P_DATA_PIPE* p = pipe_->PeerProtocolPipe();
      // The loop stops advancing as soon as a connection with another strategy exists. The null
      // checks matter, as the old connection may be gone before the new one is there.
      return p != nullptr && p->connection != nullptr && p->connection->info.strategy != row.firstStrategy;
    }));
    ASSERT_TRUE(sink_->WaitForEvent("all:0+20000")) << sink_->FailCode();
    EXPECT_EQ(0u, sink_->WrongBytes());
    EXPECT_EQ(1, Count("open"));
  } else {
    ASSERT_TRUE(AdvanceUntil([&] { return pipe_->GetPipeState() == DPS_FAILED; }));
    ASSERT_TRUE(sink_->WaitForEvent("failed"));
    // The fake paths' own code must arrive unchanged, which shows that the last attempt's error is
    // the one reported and not a time-out of the pipe.
    EXPECT_EQ(kFakePathCode, sink_->FailCode());
    EXPECT_EQ(1, On([&] { return resource_->m_errorCount; }));
  }
  EXPECT_EQ(row.fakeCalls, On([&] { return FakePaths::Get().Strategies(); }));
  EXPECT_EQ(row.attempts, h_->stat().P2p("P2pConnectTotalNum"));
  // The strategy the statistics hold for the pipe: the last one tried.
  const uint64_t id = On([&] { return pipe_->m_serial; });
  EXPECT_EQ(static_cast<int32_t>(row.finalStrategy), h_->stat().P2pStrategy(id));
  // Only a pipe that opened still has a connection to ask. For the others the strategy is checked
  // through the statistics above, and previousStrategy is not compared.
  if (row.opens) {
    EXPECT_EQ(row.finalStrategy, Strategy().first);
    EXPECT_EQ(row.previousStrategy, Strategy().second);
  }
  // Deleted here and not left to TearDown, so that the connection is gone before the listening
  // sockets are closed.
  thread_.Run([&] {
    delete resource_;
    resource_ = nullptr;
    pipe_ = nullptr;
  });
  for (int fd : fds)
    close(fd);
}

const uint32_t kUdt = ptl::kPeerCapNewUdt;
const uint32_t kNated = ptl::kPeerCapNated;
// By the row names, strategy 1 is TCP directly, 2 UDP directly, 3 the UDP broker, 4 the TCP broker
// and 5 the punch hole. The second row tries 2, then 1, then 4: three attempts, of which the fakes
// see only the 4, as the direct paths are real. Strategies 4 and 5 end the chain, so those rows
// count one attempt.
const RetryRow kRetryRows[] = {
    {"udp_directly_then_tcp_directly", kUdt, 1, true, true, 2, {}, 2, 1, 2, true},
    {"udp_directly_then_tcp_directly_then_tcp_broker", kUdt, 1, true, false, 2, {4}, 3, 4, 1, false},
    {"tcp_directly_then_tcp_broker", 0, 1, false, false, 1, {4}, 2, 4, 1, false},
    {"udp_broker_then_tcp_broker", kNated | kUdt, 0, false, true, 3, {3, 4}, 2, 4, 3, false},
    {"punch_hole_not_retried", kNated | kUdt, 1, false, true, 5, {5}, 1, 5, 0, false},
    {"tcp_broker_not_retried", kNated, 0, false, true, 4, {4}, 1, 4, 0, false},
};
INSTANTIATE_TEST_SUITE_P(All, Retry, ::testing::ValuesIn(kRetryRows),
                         [](const ::testing::TestParamInfo<RetryRow>& i) { return std::string(i.param.name); });

TEST_F(PeerResource, AUdpBrokerRetryKeepsTheReliableUdpObfuscationVersion) {
  h_->content()["p2p_ob_version"]["p2p_ob_proto_version_udp"] = 2;
  StartStack();
  thread_.Run([&] { ptl::PeerCapability_set_self_is_in_nat(0); });
  record_.capability = kNated | kUdt | ptl::kPeerCapObProtocol;
  record_.tcpPort = 1;
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(AdvanceUntil([&] { return pipe_->GetPipeState() == DPS_FAILED; }));
  ASSERT_TRUE(sink_->WaitForEvent("failed"));
  // The list is copied on the engine thread, where the hooks write it. The second call goes over
  // the TCP broker, yet it must still carry version 2, the one configured for UDP, because the
  // retry takes it over from the first connection.
  const auto calls = On([&] { return FakePaths::Get().calls; });
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(3u, calls[0].strategy);
  EXPECT_EQ(2u, calls[0].ob);
  EXPECT_EQ(4u, calls[1].strategy);
  EXPECT_EQ(2u, calls[1].ob);
}

// ---- Close ----

TEST_F(PeerResource, ASecondCloseDoesNothingAndLowSpeedOnAClosedPipeIsOnlyStored) {
  StartStack();
  StartPeer(Serving());
  ASSERT_EQ(0, OpenPipe());
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  EXPECT_EQ(0, On([&] { return pipe_->Close(); }));
  EXPECT_EQ(DPS_CLOSED, State());
  EXPECT_TRUE(On([&] { return pipe_->PeerProtocolPipe() == nullptr; }));
  EXPECT_EQ(0, On([&] { return pipe_->Close(); }));
  EXPECT_EQ(DPS_CLOSED, State());
  EXPECT_TRUE(On([&] {
    pipe_->SetLowSpeed(true);
    return pipe_->m_lowSpeed && pipe_->GetSpeed() == 0;
  }));
  EXPECT_EQ(-1, Change({range(0, 10)}));
  EXPECT_TRUE(peer_->WaitClosed());
  // Nothing of the closed connection follows: the clock's timers are gone with it.
  Advance(60000);
  // The minute just advanced is longer than both the 40 s open limit and the 30 s receive limit,
  // so a timer that had survived the close would have reported a failure by now.
  EXPECT_EQ(0, sink_->FailCode());
  EXPECT_EQ(0, On([] { return ptl::g_p2p_pipe_count_4_ml; }));
}

TEST_F(PeerResource, APipeReplacedByANewerOneIsStillDestroyedWhenDeleted) {
  StartStack();
  StartPeer(Serving());
  int32_t rc = -1;
  thread_.Run([&] {
    http_fakes::SinkFake* s = sink_.get();
    resource_ = new P2pResource(s, s, record_, s);
    DataPipeContext c{s, s, s, s};
    IDataPipe* older = nullptr;
    IDataPipe* newer = nullptr;
    if (resource_->CreateDataPipe(&older, c) != 0 || resource_->CreateDataPipe(&newer, c) != 0)
      return;
    // Both hold a peer-protocol connection.
    if (older->Open() != 0 || newer->Open() != 0)
      return;
    // Taken while both pipes are open, so 2 proves that each holds a connection of its own. On any
    // earlier return rc keeps -1 and the check below fails.
    rc = static_cast<int32_t>(ptl::g_p2p_pipe_count_4_ml);
    // The current one first, then the one it replaced.
    resource_->DeleteDataPipe(newer);
    // This pipe is no longer the resource's current one, so a delete that looked only at the
    // current pipe would leave it alive. The count of 0 below shows that it was destroyed as well.
    resource_->DeleteDataPipe(older);
  });
  EXPECT_EQ(2, rc);
  EXPECT_EQ(0, On([] { return ptl::g_p2p_pipe_count_4_ml; }));
  EXPECT_EQ(nullptr, On([&] { return resource_->CurrentPipe(); }));
}

// ---- Events ----

struct DeletedRow {
  const char* name;
  bool deleteFirst;
};

class Events : public PeerResource, public ::testing::WithParamInterface<DeletedRow> {};

// No stack and no peer are needed: the reports are made by hand, as the protocol side would make
// them. They only queue events for the engine thread, so within this one turn the test can still
// delete the pipe before any of them is handled.
TEST_P(Events, OfADeletedPipeAreDroppedAndTheirBufferGoesBackOnce) {
  thread_.Run([&] {
    http_fakes::SinkFake* s = sink_.get();
    resource_ = new P2pResource(s, s, record_, s);
    IDataPipe* made = nullptr;
    DataPipeContext c{s, s, s, s};
    ASSERT_EQ(0, resource_->CreateDataPipe(&made, c));
    pipe_ = static_cast<P2pDataPipe*>(made);
    char* buffer = nullptr;
    ASSERT_EQ(0, s->AllocDataBuffer(&buffer, 100, 0, __FILE__, __LINE__));
    for (int i = 0; i < 100; ++i)
      buffer[i] = static_cast<char>(fp::PatternByte(static_cast<uint64_t>(i)));
    resource_->OnRecvData(pipe_, buffer, range(0, 100));
    resource_->OnError(pipe_, 5);
    // Two reports leave three events pending, and none has run because the turn has not ended.
    EXPECT_EQ(2u + 1u, pipe_->PendingEventCount());
    if (GetParam().deleteFirst) {
      EXPECT_EQ(0, resource_->DeleteDataPipe(pipe_));
      pipe_ = nullptr;
    }
  });
  if (GetParam().deleteFirst) {
    // The events' messages still arrive and are only freed.
    thread_.Run([] {});
    // Two empty turns let the queued messages arrive after the delete. The buffer must then be
    // back with the sink exactly once: OutstandingBuffers would show a missing return, and the
    // "bad-free" entry a wrong one.
    thread_.Run([] {});
    EXPECT_EQ(0u, sink_->OutstandingBuffers());
    EXPECT_EQ(0u, sink_->DeliveredBytes());
    for (const std::string& e : sink_->Log())
      EXPECT_NE("bad-free", e);
    EXPECT_EQ(nullptr, On([&] { return resource_->CurrentPipe(); }));
  } else {
    ASSERT_TRUE(sink_->WaitForEvent("failed:5"));
    EXPECT_EQ(100u, sink_->DeliveredBytes());
    EXPECT_EQ(0u, sink_->WrongBytes());
    EXPECT_EQ(0u, sink_->OutstandingBuffers());
  }
  // The pipe had not connected: an open failure either way; the bytes are counted.
  EXPECT_EQ(1, On([&] { return resource_->m_errorCount; }));
  // The bytes are counted when the data is reported and not when the event reaches the task, so
  // the total is 100 even in the row where the sink received nothing. Null is accepted for a count
  // the caller does not want.
  EXPECT_EQ(100u, On([&] {
              uint64_t received = 0;
              resource_->GetTransferInfo(&received, nullptr);
              return received;
            }));
}

const DeletedRow kDeletedRows[] = {{"run", false}, {"deleted_before_they_ran", true}};
INSTANTIATE_TEST_SUITE_P(All, Events, ::testing::ValuesIn(kDeletedRows),
                         [](const ::testing::TestParamInfo<DeletedRow>& i) { return std::string(i.param.name); });

TEST_F(PeerResource, AReportFromAPipeTheResourceDoesNotListPostsNothingAndCountsNothing) {
  thread_.Run([&] {
    http_fakes::SinkFake* s = sink_.get();
    resource_ = new P2pResource(s, s, record_, s);
    // Built directly and not through CreateDataPipe, so the resource does not know it although it
    // was given the resource as its owner. Each kind of report is tried, and each must be dropped
    // before it posts or counts anything.
    P2pDataPipe stray(resource_, record_, s, s, s);
    char* buffer = nullptr;
    ASSERT_EQ(0, s->AllocDataBuffer(&buffer, 64, 0, __FILE__, __LINE__));
    // The buffer is handed over with this call. Dropping the report does not end that duty: the
    // resource has to return the block, which the outstanding count checks after the turn.
    resource_->OnRecvData(&stray, buffer, range(0, 64));
    resource_->OnError(&stray, 5);
    resource_->OnOpen(&stray);
    resource_->OnAllDataRecved(&stray, range(0, 64));
    resource_->OnDispatch(&stray);
    resource_->OnGetCanDownloadRanges(&stray, RangeQueue(range(0, 64)));
    EXPECT_EQ(0u, stray.PendingEventCount());
    uint64_t received = 1;
    resource_->GetTransferInfo(&received, nullptr);
    EXPECT_EQ(0u, received);
    EXPECT_EQ(0, resource_->m_errorCount);
    RangeQueue q;
    EXPECT_FALSE(resource_->GetCanDownloadRanges(q));
  });
  // The stray block went back to the task's memory.
  EXPECT_EQ(0u, sink_->OutstandingBuffers());
  EXPECT_TRUE(sink_->Log().empty());
}

// ---- Id text ----

struct IdRow {
  const char* name;
  std::string peerId;
  uint32_t tcp, udp;
  std::string expected;
};

class IdText : public ::testing::TestWithParam<IdRow> {};

TEST_P(IdText, NamesThePeerAndItsPortsEndingWithABlank) {
  P2P_RESOURCE record;
  record.tcpPort = GetParam().tcp;
  record.udpPort = GetParam().udp;
  // Null for the memory, sink and listener is enough here, since no pipe is made and only the text
  // is read.
  P2pResource r(nullptr, nullptr, record, nullptr);
  r.SetPeerIdText(GetParam().peerId);
  EXPECT_EQ(GetParam().expected, r.GetResourceId());
  EXPECT_LE(r.PeerIdText().size(), 16u);
}

// The id is cut at 16 characters, so the 19 letters of the second row lose QRS. A short or empty
// id is neither padded nor replaced, and the blank after the udp port is part of the text in every
// row.
const IdRow kIdRows[] = {
    {"sixteen_characters", "ABCDEFGHIJKLMNOP", 10800, 3027, "peer:ABCDEFGHIJKLMNOP tcp:10800 udp:3027 "},
    {"longer_id_cut_at_sixteen", "ABCDEFGHIJKLMNOPQRS", 1, 2, "peer:ABCDEFGHIJKLMNOP tcp:1 udp:2 "},
    {"short", "abc", 65535, 0, "peer:abc tcp:65535 udp:0 "},
    {"empty", "", 0, 0, "peer: tcp:0 udp:0 "},
};
INSTANTIATE_TEST_SUITE_P(All, IdText, ::testing::ValuesIn(kIdRows),
                         [](const ::testing::TestParamInfo<IdRow>& i) { return std::string(i.param.name); });

TEST(PeerResourceTexts, JumpKeyAndAuthorisationPointTheRecordAtTheirText) {
  P2P_RESOURCE record;
  record.rangePos = 10;
  record.rangeLength = 20;
  P2pResource r(nullptr, nullptr, record, nullptr);
  EXPECT_EQ(nullptr, r.Record().jmpKey);
  EXPECT_EQ(range(10, 20), r.m_availableRange);
  r.setJmpKey("jump");
  r.setVipCdnAuth("authorisation");
  // The record holds a pointer and a length for each text, so the comparison uses the length and
  // does not rely on a terminator. The text itself is kept by the resource, so the pointers are to
  // be used only while it lives.
  EXPECT_EQ(std::string("jump"), std::string(r.Record().jmpKey, r.Record().jmpKeyLength));
  EXPECT_EQ(std::string("authorisation"), std::string(r.Record().vipCdnAuth, r.Record().vipCdnAuthLength));
  r.SetP2pId(77);
  EXPECT_EQ(77u, r.GetP2pId());
}

}  // namespace
