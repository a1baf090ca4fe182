/*
 * Tests the DNS resolver from request to callback: a request made on the caller thread is looked
 * up on a worker thread, and its answer comes back on the caller thread. The main fixture swaps
 * the system lookup for a table-driven fake with a gate, so a test can hold lookups in progress
 * while it queues, cancels or tears down, then open the gate and compare what was delivered.
 * Callbacks copy their arguments into a mutex-guarded list that the test thread polls. Calls into
 * the resolver go through the caller thread, and cache age is driven by a fake clock. A few cases
 * use the real lookup or need no resolver at all.
 */
#include "runtime/net/DnsNewParser.h"

#include <netdb.h>

#include <condition_variable>
#include <new>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "net_test_util.h"
#include "runtime/net/DnsLocalLookup.h"
#include "runtime/net/DnsParseCache.h"

// Allocations that fail on demand: while armed on a thread, every nothrow allocation
// of that one size made there fails (the size of the resolver's request record).
namespace dns_alloc {
// Zero means disarmed. Since both variables are per thread, a test has to arm, disarm and read the
// count on the very thread whose allocations should fail.
thread_local size_t t_fail_size = 0;
thread_local int t_failed = 0;
}  // namespace dns_alloc

// Replaces the nothrow form of new for the whole test program. The match is on exact size, so
// while armed, another type that happens to have the same size is refused too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (dns_alloc::t_fail_size != 0 && size == dns_alloc::t_fail_size) {
    ++dns_alloc::t_failed;
    return nullptr;
  }
  // The function is noexcept, so a bad_alloc leaving it would end the process; it is turned into
  // the null that nothrow callers test for.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
// The language calls this form when a constructor throws inside a nothrow new expression. The
// block came from plain operator new above, so it goes back through plain operator delete.
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

using net_test::WaitUntil;

// V4(10, 0, 0, 1) builds 0x0A000001 and hands it over in network byte order. The casts come before
// the shifts because a promoted int would overflow its sign bit for a first octet of 128 or more.
WYR_IPADDR V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  WYR_IPADDR x;
  x.SetIPv4(htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d));
  return x;
}

// Gives 2001:db8::last, so V6(7) is 2001:db8::7; the bytes not listed in the initialiser are zero.
WYR_IPADDR V6(uint8_t last) {
  uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
  bytes[15] = last;
  WYR_IPADDR x;
  x.SetIPv6(bytes);
  return x;
}

// The lookup seam: answers from a table, held at a gate until the test opens it.
class FakeDns {
 public:
  // Runs on a resolver worker, with ctx being the FakeDns passed to SetLookupFunction. The call is
  // counted before it blocks, so a test can see a lookup that is still held. Waiting releases the
  // mutex, which lets several lookups be held side by side. A host without a table entry fails as
  // getaddrinfo would, leaving *out untouched.
  static int Lookup(const char* host, std::vector<WYR_IPADDR>* out, void* ctx) {
    auto* f = static_cast<FakeDns*>(ctx);
    std::unique_lock<std::mutex> lk(f->m_);
    ++f->calls_[host];
    ++f->running_;
    // Wakes WaitRunning, which sleeps on the same condition variable as the gate.
    f->cv_.notify_all();
    // Bounded: a test that never opens the gate must not keep the worker forever.
    f->cv_.wait_for(lk, std::chrono::seconds(60), [&] { return f->open_ || f->released_.count(host) != 0; });
    --f->running_;
    // The table is read after the gate, so an answer set while the lookup is held still counts.
    auto it = f->answers_.find(host);
    if (it == f->answers_.end())
      return EAI_NONAME;
    *out = it->second;
    return 0;
  }
  void Answer(const std::string& host, std::vector<WYR_IPADDR> addrs) {
    std::lock_guard<std::mutex> lk(m_);
    answers_[host] = std::move(addrs);
  }
  // Holds only lookups that reach the gate from now on, and hosts already named in Release still
  // pass.
  void Close() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Lets one host through while the gate stays closed for the others. The entry is kept, so later
  // lookups of that host pass as well.
  void Release(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    released_.insert(host);
    cv_.notify_all();
  }
  // Indexing inserts a zero for a host never looked up, so this is a write to the map and needs
  // the lock.
  int Calls(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    return calls_[host];
  }
  // Waits for exactly n held lookups, not at least n: if more than n are held, it keeps waiting
  // and returns false after 30 seconds. Tests therefore choose n as the full number they expect to
  // be held.
  bool WaitRunning(int n) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return running_ == n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  std::set<std::string> released_;
  std::map<std::string, std::vector<WYR_IPADDR>> answers_;
  std::map<std::string, int> calls_;
  int running_ = 0;
};

// A copy of everything one callback received, so it can be checked after the callback has
// returned. A count of -1 stands for null response data, while 0 is a response that carries no
// address.
struct Delivered {
  int tag;
  int32_t rc;
  int32_t count;
  std::vector<std::string> addrs;
  std::string host;
  bool on_caller;
};

// Members are shared between three kinds of thread: the test thread queues and checks, the caller
// thread issues requests and runs callbacks, and workers sit in the fake lookup.
class DnsResolver : public ::testing::Test {
 protected:
  // The fake is installed before init so that no worker can start out with the system lookup.
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(caller_.Start(), 0);
    if (UseFake())
      DnsNewParser::SetLookupFunction(FakeDns::Lookup, &fake_);
    int rc = -1;
    // Init runs on the caller thread, where the tests expect the callbacks. The clock is swapped
    // in the same turn, before any request can fill the cache.
    caller_.Run([&] {
      rc = zv_dns_wrap_init();
      DnsParseCache::GetInstance()->SetClock([](void* c) { return static_cast<std::atomic<uint32_t>*>(c)->load(); },
                                             &clock_s_);
    });
    ASSERT_EQ(rc, 0);
  }
  // The gate is opened first, because a worker held in the fake would otherwise stay alive until
  // its 60 second limit and the wait for zero workers would suffer.
  void TearDown() override {
    fake_.Open();
    caller_.Run([] { zv_dns_wrap_uninit(); });
    // Workers hold a pointer to fake_, a member of this fixture. They must be gone before the
    // caller thread stops and the fixture is destroyed.
    ASSERT_TRUE(WaitUntil([] { return DnsNewParser::LiveWorkerCount() == 0; }));
    caller_.Stop();
    zv_thread_manager_uinit();
    DnsNewParser::SetLookupFunction(nullptr, nullptr);
  }
  // Asked from SetUp and not from a constructor, so a derived fixture's override takes effect.
  virtual bool UseFake() { return true; }

  // The user pointer handed to the resolver. slots_ owns each one through a unique_ptr, so its
  // address holds while the vector grows and it outlives late callbacks.
  struct Slot {
    DnsResolver* self;
    int tag;
    std::function<void()> then;  // run inside the callback
  };
  // The callback for every request made here. It copies the response first, then records it, and
  // only then runs the follow-up, which may cancel other requests or even delete the parser;
  // nothing of the response is touched after that.
  static void OnDns(int32_t rc, void* user, TAG_DNS_RESPONSE_DATA* data) {
    auto* s = static_cast<Slot*>(user);
    Delivered d{s->tag, rc, data != nullptr ? data->_count : -1, {}, data != nullptr ? data->_host : "",
                s->self->caller_.on_thread()};
    for (int32_t i = 0; data != nullptr && i < data->_count; ++i)
      d.addrs.push_back(IpAddrToString(data->_addrs[i]));
    {
      // The lock ends before the follow-up runs, so a follow-up may itself read the delivered list
      // without deadlocking.
      std::lock_guard<std::mutex> lk(s->self->m_);
      s->self->delivered_.push_back(d);
    }
    if (s->then)
      s->then();
  }
  // Requests host on the caller thread; returns Parse's result, the id in *id.
  int Parse(const char* host, int tag, uint64_t* id = nullptr, bool urgent = false,
            std::function<void()> then = nullptr) {
    slots_.push_back(std::make_unique<Slot>(Slot{this, tag, std::move(then)}));
    Slot* s = slots_.back().get();
    int rc = 0;
    uint64_t ignored = 0;
    // rc and the id are locals captured by reference, so this relies on Run returning only after
    // the lambda has finished.
    caller_.Run([&] {
      rc = zv_parse_dns_with_type(host, OnDns, s, id != nullptr ? id : &ignored, urgent ? 0 : 1);
    });
    return rc;
  }
  // Returns a copy, so a test can loop over it while the caller thread keeps appending.
  std::vector<Delivered> Delivered_() {
    std::lock_guard<std::mutex> lk(m_);
    return delivered_;
  }
  // Satisfied by n or more deliveries. A test that must rule out an extra one compares the tags or
  // the size afterwards.
  bool WaitDelivered(size_t n) {
    return WaitUntil([&] { return Delivered_().size() >= n; });
  }
  std::vector<int> Tags() {
    std::vector<int> t;
    for (const Delivered& d : Delivered_())
      t.push_back(d.tag);
    return t;
  }
  DnsNewParser* Parser() { return DnsNewParser::GetInstance(); }
  // Fetches a value on the caller thread, so parser state is read on the thread that changes it
  // and not from the test thread. T must be default constructible.
  template <class T>
  T OnCaller(std::function<T()> fn) {
    T v{};
    caller_.Run([&] { v = fn(); });
    return v;
  }

  net_test::CallerThread caller_;
  FakeDns fake_;
  // Seconds seen by the cache. Time stands still unless a test adds to it; it is atomic because
  // the test thread writes it while the cache reads it through the clock callback.
  std::atomic<uint32_t> clock_s_{100000};
  // Guards delivered_ alone. slots_ needs no lock, as only the test thread adds to it.
  std::mutex m_;
  std::vector<Delivered> delivered_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

class DnsSystemResolver : public DnsResolver {
 protected:
  bool UseFake() override { return false; }
};

struct SystemCase {
  const char* name;
  const char* host;
  const char* first;  // expected first address; null: any loopback address
};

const SystemCase kSystemCases[] = {
    {"IPv4Literal", "127.0.0.1", "127.0.0.1"},
    {"IPv6Literal", "::1", "::1"},
    {"Localhost", "localhost", nullptr},
};

class DnsSystem : public DnsSystemResolver, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(DnsSystem, ResolvesOnAWorkerAndAnswersOnTheCallerThread) {
  ASSERT_EQ(Parse(GetParam().host, 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  Delivered d = Delivered_()[0];
  EXPECT_EQ(d.rc, 0);
  EXPECT_TRUE(d.on_caller);
  EXPECT_EQ(d.host, GetParam().host);
  ASSERT_GE(d.count, 1);
  if (GetParam().first != nullptr) {
    EXPECT_EQ(d.addrs[0], GetParam().first);
  } else {
    // Whether localhost yields the IPv4 or the IPv6 loopback first depends on the machine, so
    // either is accepted.
    EXPECT_TRUE(d.addrs[0] == "127.0.0.1" || d.addrs[0] == "::1") << d.addrs[0];
  }
}

INSTANTIATE_TEST_SUITE_P(All, DnsSystem, ::testing::ValuesIn(kSystemCases),
                         [](const ::testing::TestParamInfo<SystemCase>& i) { return std::string(i.param.name); });

struct HostCase {
  const char* name;
  size_t length;  // 0 with null: a null host
  bool null_host;
  int rc;
};

// The limits are tested from both sides: 0 is refused and 1 accepted, 127 accepted and 128
// refused.
const HostCase kHostCases[] = {
    {"Null", 0, true, -1},
    {"Empty", 0, false, -1},
    {"OneCharacter", 1, false, 0},
    {"Exactly127", 127, false, 0},
    {"Over127", 128, false, -1},
};

class DnsHosts : public DnsResolver, public ::testing::WithParamInterface<HostCase> {};

TEST_P(DnsHosts, AcceptsOneTo127Characters) {
  // For the null case this is an empty string, used only as the key when checking that nothing was
  // looked up.
  std::string host(GetParam().length, 'h');
  fake_.Answer(host, {V4(10, 0, 0, 1)});
  int rc = Parse(GetParam().null_host ? nullptr : host.c_str(), 1);
  EXPECT_EQ(rc, GetParam().rc);
  if (rc == 0) {
    ASSERT_TRUE(WaitDelivered(1));
    EXPECT_EQ(Delivered_()[0].rc, 0);
  } else {
    EXPECT_EQ(fake_.Calls(host), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(All, DnsHosts, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& i) { return std::string(i.param.name); });

TEST_F(DnsResolver, OneLookupServesEveryRequestOfAHostInOrder) {
  fake_.Answer("one.test", {V4(10, 0, 0, 1), V4(10, 0, 0, 2)});
  fake_.Close();
  ASSERT_EQ(Parse("one.test", 1), 0);
  // Makes sure the first lookup is held before the other two requests arrive, so they find it in
  // progress. If it could finish early, they might be answered from the cache and the test would
  // prove nothing about sharing.
  ASSERT_TRUE(fake_.WaitRunning(1));
  ASSERT_EQ(Parse("one.test", 2), 0);
  ASSERT_EQ(Parse("one.test", 3), 0);
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(3));
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 3}));
  for (const Delivered& d : Delivered_()) {
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.addrs, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(d.on_caller);
  }
  EXPECT_EQ(fake_.Calls("one.test"), 1);
}

TEST_F(DnsResolver, CancellingTheRunningRequestHandsTheLookupToTheNextWaiting) {
  fake_.Answer("c.test", {V4(10, 0, 0, 9)});
  fake_.Close();
  uint64_t first = 0;
  ASSERT_EQ(Parse("c.test", 1, &first), 0);
  ASSERT_TRUE(fake_.WaitRunning(1));
  ASSERT_EQ(Parse("c.test", 2), 0);
  ASSERT_EQ(Parse("c.test", 3), 0);
  // The first cancel removes the request, so the same id is unknown the second time. The lookup
  // itself goes on: tags 2 and 3 are answered from it, and the call count stays at 1.
  EXPECT_EQ(OnCaller<int>([&] { return zv_dns_cancel(first); }), 0);
  EXPECT_EQ(OnCaller<int>([&] { return zv_dns_cancel(first); }), WYR_ERR_NOT_FOUND);
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(2));
  // An empty trip through the caller thread gives a stray callback for the cancelled request the
  // chance to show up before the tags are compared.
  caller_.Run([] {});
  EXPECT_EQ(Tags(), (std::vector<int>{2, 3}));
  EXPECT_EQ(fake_.Calls("c.test"), 1);
}

TEST_F(DnsResolver, ACancelledWaitingRequestIsNeverCalled) {
  fake_.Answer("w.test", {V4(10, 0, 0, 3)});
  fake_.Close();
  uint64_t waiting = 0;
  ASSERT_EQ(Parse("w.test", 1), 0);
  ASSERT_TRUE(fake_.WaitRunning(1));
  ASSERT_EQ(Parse("w.test", 2, &waiting), 0);
  EXPECT_EQ(OnCaller<int>([&] { return zv_dns_cancel(waiting); }), 0);
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(1));
  caller_.Run([] {});
  EXPECT_EQ(Tags(), (std::vector<int>{1}));
  EXPECT_EQ(OnCaller<int>([] { return static_cast<int>(DnsNewParser::GetInstance()->PendingRequestCount()); }), 0);
}

TEST_F(DnsResolver, ACancelFromACallbackKeepsALaterDeliveryFromRunning) {
  fake_.Answer("d.test", {V4(10, 0, 0, 4)});
  fake_.Close();
  uint64_t third = 0;
  // third is captured by reference because its id is assigned only by a later Parse. The closed
  // gate keeps this callback from running before then.
  ASSERT_EQ(Parse("d.test", 1, nullptr, false, [&] { EXPECT_EQ(zv_dns_cancel(third), 0); }), 0);
  ASSERT_TRUE(fake_.WaitRunning(1));
  ASSERT_EQ(Parse("d.test", 2), 0);
  ASSERT_EQ(Parse("d.test", 3, &third), 0);
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(2));
  caller_.Run([] {});
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
  // The cancel made inside the first callback already used up the id, so a second one finds
  // nothing.
  EXPECT_EQ(OnCaller<int>([&] { return zv_dns_cancel(third); }), WYR_ERR_NOT_FOUND);
}

// The last reference let go inside a callback deletes the parser under its own
// delivery loop: the rest of that host's requests get no callback and nothing of the
// deleted parser is read (the address sanitizer shows a read).
TEST_F(DnsResolver, AnUninitFromACallbackThatDeletesTheParserEndsTheDeliveries) {
  fake_.Answer("u.test", {V4(10, 0, 0, 6)});
  fake_.Close();
  // SetUp took the only reference, so this single uninit is the one that deletes the parser.
  ASSERT_EQ(Parse("u.test", 1, nullptr, false, [] { zv_dns_wrap_uninit(); }), 0);
  ASSERT_TRUE(fake_.WaitRunning(1));
  ASSERT_EQ(Parse("u.test", 2), 0);
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(1));
  caller_.Run([] {});
  EXPECT_EQ(Tags(), (std::vector<int>{1}));
  EXPECT_EQ(DnsNewParser::GetInstance(), nullptr);
  ASSERT_TRUE(WaitUntil([] { return DnsNewParser::LiveWorkerCount() == 0; })) << "workers left running";
}

// Memory that runs out when a lookup's result is handed out loses no answer: each
// request goes out through the record it was accepted with.
TEST_F(DnsResolver, EveryRequestIsAnsweredWhenMemoryRunsOutAtDelivery) {
  fake_.Answer("m.test", {V4(10, 0, 0, 7)});
  fake_.Close();
  ASSERT_EQ(Parse("m.test", 1), 0);
  ASSERT_TRUE(fake_.WaitRunning(1));
  ASSERT_EQ(Parse("m.test", 2), 0);
  // Armed on the caller thread, where results are handed out, and only after both requests were
  // accepted, so their own records were allocated normally.
  caller_.Run([] {
    dns_alloc::t_failed = 0;
    dns_alloc::t_fail_size = sizeof(DnsWaitingRequest);
  });
  fake_.Open();
  bool delivered = WaitDelivered(2);
  int failed = 0;
  // Disarmed before the assertion below, which leaves the test on failure; otherwise the caller
  // thread would still refuse allocations during TearDown.
  caller_.Run([&] {
    dns_alloc::t_fail_size = 0;
    failed = dns_alloc::t_failed;
  });
  ASSERT_TRUE(delivered) << "answers lost; allocations refused: " << failed;
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
  for (const Delivered& d : Delivered_())
    EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(OnCaller<int>([] { return static_cast<int>(DnsNewParser::GetInstance()->PendingRequestCount()); }), 0);
}

TEST_F(DnsResolver, CacheAnswersComeOnALaterTurnNeverInsideTheRequest) {
  fake_.Answer("k.test", {V4(10, 0, 0, 5)});
  ASSERT_EQ(Parse("k.test", 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  bool called_inside = true;
  slots_.push_back(std::make_unique<Slot>(Slot{this, 2, nullptr}));
  Slot* s = slots_.back().get();
  // The request and the check share one turn of the caller thread, so a delivery queued for a
  // later turn cannot slip in between. The list still holding just the first answer shows that the
  // callback did not run inside the request.
  caller_.Run([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_parse_dns("k.test", OnDns, s, &id), 0);
    EXPECT_NE(id, 0u);
    called_inside = Delivered_().size() != 1;
  });
  EXPECT_FALSE(called_inside);
  ASSERT_TRUE(WaitDelivered(2));
  Delivered d = Delivered_()[1];
  EXPECT_EQ(d.rc, 0);
  EXPECT_TRUE(d.on_caller);
  EXPECT_EQ(d.addrs, (std::vector<std::string>{"10.0.0.5"}));
  EXPECT_EQ(fake_.Calls("k.test"), 1);
  // A cancelled cache answer runs and says nothing.
  slots_.push_back(std::make_unique<Slot>(Slot{this, 3, nullptr}));
  Slot* third = slots_.back().get();
  caller_.Run([&] {
    uint64_t id = 0;
    ASSERT_EQ(zv_parse_dns("k.test", OnDns, third, &id), 0);
    EXPECT_EQ(zv_dns_cancel(id), 0);
  });
  // Gives the cancelled answer its turns on the caller thread before the count is checked; it must
  // still be 2.
  caller_.Run([] {});
  caller_.Run([] {});
  EXPECT_EQ(Delivered_().size(), 2u);
}

TEST_F(DnsResolver, KeepsTheFirstTenAddressesIPv4First) {
  std::vector<WYR_IPADDR> mixed;
  for (uint8_t i = 1; i <= 3; ++i)
    mixed.push_back(V6(i));
  for (uint8_t i = 1; i <= 12; ++i)
    mixed.push_back(V4(10, 1, 0, i));
  fake_.Answer("many.test", mixed);
  ASSERT_EQ(Parse("many.test", 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  Delivered d = Delivered_()[0];
  ASSERT_EQ(d.count, 10);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(d.addrs[static_cast<size_t>(i)], "10.1.0." + std::to_string(i + 1));

  std::vector<WYR_IPADDR> few = {V6(7), V4(10, 2, 0, 1)};
  fake_.Answer("few.test", few);
  ASSERT_EQ(Parse("few.test", 2), 0);
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(Delivered_()[1].addrs, (std::vector<std::string>{"10.2.0.1", IpAddrToString(V6(7))}));
}

TEST_F(DnsResolver, NoAddressGives111077AndFillsNoCache) {
  ASSERT_EQ(Parse("missing.test", 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(Delivered_()[0].rc, WYR_ERR_DNS_NO_ADDRESS);
  EXPECT_EQ(Delivered_()[0].count, 0);
  ASSERT_EQ(Parse("missing.test", 2), 0);
  ASSERT_TRUE(WaitDelivered(2));
  // A cached failure would have left this at 1; the second request had to look the name up again.
  EXPECT_EQ(fake_.Calls("missing.test"), 2);
}

TEST_F(DnsResolver, CachedAnswersExpireAfter1200Seconds) {
  fake_.Answer("e.test", {V4(10, 0, 0, 6)});
  ASSERT_EQ(Parse("e.test", 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  // At an age of exactly 1200 seconds the entry is still served, and one second more makes it
  // stale. The hit at 1200 therefore does not renew the entry.
  clock_s_ += 1200;
  ASSERT_EQ(Parse("e.test", 2), 0);
  ASSERT_TRUE(WaitDelivered(2));
  EXPECT_EQ(fake_.Calls("e.test"), 1);
  clock_s_ += 1;
  ASSERT_EQ(Parse("e.test", 3), 0);
  ASSERT_TRUE(WaitDelivered(3));
  EXPECT_EQ(fake_.Calls("e.test"), 2);
}

TEST_F(DnsResolver, VotesReorderWhatTheCacheAnswers) {
  fake_.Answer("v.test", {V4(10, 0, 0, 1), V4(10, 0, 0, 2), V4(10, 0, 0, 3)});
  ASSERT_EQ(Parse("v.test", 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  std::string first;
  caller_.Run([&] {
    EXPECT_EQ(zv_dns_vote("v.test", V4(10, 0, 0, 1), false), 0);
    WYR_IPADDR a;
    EXPECT_EQ(zv_dns_from_cache("v.test", &a), 0);
    first = IpAddrToString(a);
    EXPECT_EQ(zv_dns_from_cache("nothing.test", &a), -1);
  });
  EXPECT_EQ(first, "10.0.0.2");
  ASSERT_EQ(Parse("v.test", 2), 0);
  ASSERT_TRUE(WaitDelivered(2));
  // The failed address is last; the answer rotates on from where the last one began.
  EXPECT_EQ(Delivered_()[1].addrs, (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
}

TEST_F(DnsResolver, NonUrgentRequestsGrowThePoolOnlyForAQueueOfHosts) {
  fake_.Close();
  // The pool starts with two idle workers, the base for the thresholds below.
  EXPECT_EQ(OnCaller<int>([this] { return static_cast<int>(Parser()->IdleCount()); }), 2);
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(Parse(("h" + std::to_string(i) + ".test").c_str(), i), 0);
  ASSERT_TRUE(fake_.WaitRunning(2));
  // Four pending hosts against two busy workers: fewer than 2 * 2 + 1.
  EXPECT_EQ(OnCaller<int>([this] { return static_cast<int>(Parser()->BusyCount()); }), 2);
  // The fifth pending host reaches 2 * 2 + 1, so a third worker is added.
  ASSERT_EQ(Parse("h5.test", 5), 0);
  ASSERT_TRUE(fake_.WaitRunning(3));
  EXPECT_EQ(OnCaller<int>([this] { return static_cast<int>(Parser()->BusyCount()); }), 3);
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(5));
  for (const Delivered& d : Delivered_())
    EXPECT_EQ(d.rc, WYR_ERR_DNS_NO_ADDRESS);
}

TEST_F(DnsResolver, UrgentRequestsGrowThePoolToTwentyBusyThenWaitAndIdleWorkersRetire) {
  fake_.Close();
  for (int i = 1; i <= 21; ++i)
    ASSERT_EQ(Parse(("u" + std::to_string(i) + ".test").c_str(), i, nullptr, /*urgent=*/true), 0);
  ASSERT_TRUE(fake_.WaitRunning(20));
  EXPECT_EQ(OnCaller<int>([this] { return static_cast<int>(Parser()->BusyCount()); }), 20);
  EXPECT_EQ(fake_.Calls("u21.test"), 0);
  // Only u1 is let go while the other nineteen stay held, so its worker is the one that can become
  // free for u21.
  fake_.Release("u1.test");
  ASSERT_TRUE(WaitDelivered(1));
  // The freed worker goes to the waiting urgent host.
  ASSERT_TRUE(WaitUntil([this] { return fake_.Calls("u21.test") == 1; }));
  fake_.Open();
  ASSERT_TRUE(WaitDelivered(21));
  // The last callback may arrive before the last worker is counted as idle, so the idle count is
  // read only after the busy count has dropped to zero.
  ASSERT_TRUE(WaitUntil([this] { return OnCaller<int>([this] { return static_cast<int>(Parser()->BusyCount()); }) == 0; }));
  // Finished workers retire once at least three are idle and the idle ones
  // outnumber the busy: the pool shrinks, never below three idle.
  int idle = OnCaller<int>([this] { return static_cast<int>(Parser()->IdleCount()); });
  EXPECT_GE(idle, 3);
  EXPECT_LT(idle, 20);
  // Live threads must come down to the idle count, which shows that retired workers really ended
  // and were not just dropped from the pool's books.
  ASSERT_TRUE(WaitUntil([idle] { return DnsNewParser::LiveWorkerCount() == static_cast<uint32_t>(idle); }));
}

TEST_F(DnsResolver, TracksTheFirstAddressOfTrackedHosts) {
  fake_.Answer("t.test", {V4(10, 9, 9, 9)});
  caller_.Run([this] {
    Parser()->TrackHostForStat("t.test");
    Parser()->TrackHostForStat("a.test");
  });
  ASSERT_EQ(Parse("t.test", 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  std::string s;
  caller_.Run([&] { s = Parser()->GetTrackStatString(); });
  // Hosts come out in name order, not in the order they were tracked, and a tracked host that was
  // never resolved shows empty brackets.
  EXPECT_EQ(s, "a.test()t.test(10.9.9.9)");
}

// A plain test without the fixture, so nothing has called init and each entry point must refuse
// with -1.
TEST(DnsResolverIdle, RefusesEverythingBeforeInit) {
  uint64_t id = 0;
  EXPECT_EQ(zv_parse_dns("x.test", nullptr, nullptr, &id), -1);
  EXPECT_EQ(zv_dns_cancel(1), -1);
  WYR_IPADDR a;
  EXPECT_EQ(zv_dns_from_cache("x.test", &a), -1);
  EXPECT_EQ(zv_dns_vote("x.test", a, true), -1);
}

}  // namespace

// Names under ".invalid" (RFC 6761) fail on a later turn of the caller's loop and
// never reach the lookup; a name that only looks like one is looked up.
struct InvalidNameCase {
  const char* name;
  const char* host;
  bool invalid;
};
const InvalidNameCase kInvalidNames[] = {
    {"Under", "natcheck.p2p.fetchwell.invalid", true},
    {"Bare", "invalid", true},
    {"UpperCase", "Ping.P2P.Fetchwell.INVALID", true},
    {"FinalDot", "nat.p2p.fetchwell.invalid.", true},
    {"LooksLike", "fetchwell-invalid", false},
    {"InTheMiddle", "invalid.example", false},
};
class DnsInvalidName : public DnsResolver, public ::testing::WithParamInterface<InvalidNameCase> {};

TEST_P(DnsInvalidName, FailsWithoutALookupOnlyUnderInvalid) {
  const InvalidNameCase& c = GetParam();
  ASSERT_EQ(Parse(c.host, 1), 0);
  ASSERT_TRUE(WaitDelivered(1));
  const Delivered d = Delivered_()[0];
  EXPECT_TRUE(d.on_caller);
  EXPECT_EQ(c.host, d.host);
  EXPECT_EQ(0, d.count);
  EXPECT_EQ(111077, d.rc);  // the fake's table is empty: every looked-up name fails too
  // Both kinds of name end with the same error and no address, so the lookup count and the
  // parser's own counter are what tell them apart.
  EXPECT_EQ(c.invalid ? 0 : 1, fake_.Calls(c.host));
  EXPECT_EQ(c.invalid ? 1u : 0u, OnCaller<uint64_t>([this] { return Parser()->InvalidNameAnswers(); }));
}
INSTANTIATE_TEST_SUITE_P(All, DnsInvalidName, ::testing::ValuesIn(kInvalidNames),
                         [](const ::testing::TestParamInfo<InvalidNameCase>& i) { return std::string(i.param.name); });

TEST_F(DnsResolver, AnInvalidNameIsNeverAnsweredInsideTheRequestAndCanBeCancelled) {
  uint64_t id = 0;
  bool inside = true;
  slots_.push_back(std::make_unique<Slot>(Slot{this, 1, nullptr}));
  Slot* slot = slots_.back().get();
  // Request, check and cancel happen in one turn, so the failure queued for a later turn cannot be
  // delivered before the cancel.
  caller_.Run([&] {
    ASSERT_EQ(0, zv_parse_dns("a.invalid", OnDns, slot, &id));
    inside = !Delivered_().empty();
    EXPECT_EQ(0, zv_dns_cancel(id));
  });
  EXPECT_FALSE(inside);
  // Another request afterwards is answered; the cancelled one never is.
  ASSERT_EQ(Parse("b.invalid", 2), 0);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_EQ(std::vector<int>{2}, Tags());
}

// ---- Lookups kept on the machine ----

struct LocalNameCase {
  const char* name;
  const char* host;
  bool local;
};
// The local names cover case, a final dot and subdomains. The others show that localhost must be
// the last whole label, and that a shortened IPv4 form does not count as a literal.
const LocalNameCase kLocalNames[] = {
    {"IPv4Literal", "127.0.0.1", true},     {"IPv6Literal", "::1", true},
    {"Localhost", "localhost", true},       {"LocalhostAnyCaseDotted", "LocalHost.", true},
    {"UnderLocalhost", "a.localhost", true}, {"PublicName", "router.example.com", false},
    {"LocalhostSuffixOnly", "evillocalhost", false}, {"LocalhostAsLabel", "localhost.example.com", false},
    {"Empty", "", false},                   {"ShortIPv4", "127.1.", false},
};
class DnsLocalName : public ::testing::TestWithParam<LocalNameCase> {};
TEST_P(DnsLocalName, Classifies) { EXPECT_EQ(GetParam().local, dns_is_local_name(GetParam().host)); }
INSTANTIATE_TEST_SUITE_P(All, DnsLocalName, ::testing::ValuesIn(kLocalNames),
                         [](const ::testing::TestParamInfo<LocalNameCase>& i) { return std::string(i.param.name); });

class DnsRestricted : public DnsResolver {
 protected:
  // The restriction is set before the resolver starts, so it already holds for the first lookup a
  // worker makes.
  void SetUp() override {
    dns_restrict_lookups({"Own.Test"}, dir_.path() + "/refused");
    DnsResolver::SetUp();
  }
  // The real lookup stays in place, because the restriction is what this fixture tests.
  bool UseFake() override { return false; }
  FsysTempDir dir_;
};

TEST_F(DnsRestricted, OnlyTheMachinesOwnNamesAreLookedUpTheOthersAreRecorded) {
  ASSERT_EQ(Parse("localhost", 1), 0);
  ASSERT_EQ(Parse("127.0.0.1", 2), 0);
  ASSERT_EQ(Parse("router.example.com", 3), 0);
  ASSERT_TRUE(WaitDelivered(3));
  // Checked by tag and not by position, since different hosts may be resolved on different workers
  // and finish in any order.
  for (const Delivered& d : Delivered_()) {
    if (d.tag <= 2) {
      EXPECT_EQ(0, d.rc) << d.host;
      EXPECT_GE(d.count, 1) << d.host;
    } else if (d.tag == 3) {
      EXPECT_EQ(111077, d.rc);
    }
  }
  // The refused name is recorded twice, in memory and as one line in the file; the two local names
  // must appear in neither.
  EXPECT_EQ(std::vector<std::string>{"router.example.com"}, dns_refused_lookups());
  EXPECT_EQ("router.example.com\n", fsys_read_file(dir_.path() + "/refused"));
}
