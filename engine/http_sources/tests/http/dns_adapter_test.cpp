// The DNS adapter of a resource: one lookup answers every pipe that waits, literals
// need none, and the time limits run on the thread's wheel (an injected clock here).
#include <gtest/gtest.h>
#include <netdb.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/http_sources/http/ResourceDnsAdapter.h"
#include "engine/http_sources/model/http_errno.h"
#include "net_test_util.h"
#include "runtime/net/DnsNewParser.h"

namespace {

using net_test::WaitUntil;

// Lookups answer from a table once the gate opens; counts the calls per host.
class GatedDns {
 public:
  // Matches the hook that SetUp installs, with the GatedDns passed as ctx. The call is counted
  // before the wait, so a lookup held at the gate already shows in Calls.
  static int Lookup(const char* host, std::vector<WYR_IPADDR>* out, void* ctx) {
    auto* self = static_cast<GatedDns*>(ctx);
    std::unique_lock<std::mutex> lk(self->m_);
    ++self->calls_[host];
    // Waiting releases the mutex, so Answer, Open and Calls still work while a lookup is held. The
    // gate never closes again, and later lookups pass straight through.
    self->cv_.wait(lk, [&] { return self->open_; });
    auto it = self->answers_.find(host);
    if (it == self->answers_.end()) return EAI_NONAME;
    *out = it->second;
    return 0;
  }
  void Answer(const std::string& host, uint32_t v4) {
    WYR_IPADDR a;
    a.SetIPv4(v4);
    std::lock_guard<std::mutex> lk(m_);
    answers_[host] = {a};
  }
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  int Calls(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    return calls_[host];
  }

 private:
  // Guards the gate, the answers and the counts, which the lookups share with the test's own
  // thread.
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::map<std::string, std::vector<WYR_IPADDR>> answers_;
  std::map<std::string, int> calls_;
};

// A waiting pipe: what it heard, on the caller thread.
struct Waiter : IDnsParserListener {
  void OnDnsParseFinsh(int32_t result, const WYR_IPADDR& address) override {
    // Both lists grow on each callback, failures included, so equal indexes belong to the same
    // answer.
    results.push_back(result);
    addresses.push_back(address.addr.v4);
  }
  std::vector<int32_t> results;
  std::vector<uint32_t> addresses;
};

class DnsAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    // Installed before the DNS layer starts, so lookups go to the table and not to the real
    // resolver.
    DnsNewParser::SetLookupFunction(GatedDns::Lookup, &dns_);
    ASSERT_EQ(caller_.Start(true), 0);
    int rc = -1;
    caller_.Run([&] { rc = zv_dns_wrap_init(); });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    // The gate must open first: a lookup still held there would keep its worker alive, and the
    // wait for zero workers below could not succeed.
    dns_.Open();
    caller_.Run([this] {
      delete adapter_;
      zv_dns_wrap_uninit();
    });
    // Workers use dns_ through the ctx pointer, so they must be gone before the fixture is
    // destroyed.
    ASSERT_TRUE(WaitUntil([] { return DnsNewParser::LiveWorkerCount() == 0; }));
    caller_.Stop();
    zv_thread_manager_uinit();
    DnsNewParser::SetLookupFunction(nullptr, nullptr);
  }
  // Runs fn on the caller thread, where the adapter and the waiters are used, and hands back its
  // result. The result type must be default-constructible and not void; calls without a result use
  // caller_.Run directly.
  template <class F>
  auto On(F fn) {
    decltype(fn()) out{};
    caller_.Run([&] { out = fn(); });
    return out;
  }

  GatedDns dns_;
  net_test::CallerThread caller_;
  ResourceDnsAdapter* adapter_ = nullptr;
  Waiter a_, b_, c_;
};

TEST_F(DnsAdapter, OneLookupAnswersEveryWaitingPipe) {
  dns_.Answer("files.example", 0x0100007f);
  caller_.Run([this] { adapter_ = new ResourceDnsAdapter("files.example", false); });
  // 0 means the pipe was queued and will hear later; 1 means it was answered during the call. The
  // closed gate keeps all three pipes waiting on the same lookup.
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&a_); }), 0);
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&b_); }), 0);
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&c_); }), 0);
  caller_.Run([this] { adapter_->Detach(&c_); });  // a pipe that went away hears nothing
  dns_.Open();
  ASSERT_TRUE(WaitUntil([this] { return On([this] { return a_.results.size() + b_.results.size(); }) == 2; }));
  caller_.Run([this] {
    EXPECT_EQ(a_.results, std::vector<int32_t>{0});
    EXPECT_EQ(b_.addresses, std::vector<uint32_t>{0x0100007fu});
    EXPECT_TRUE(c_.results.empty());
    EXPECT_EQ(adapter_->WaitingCount(), 0u);
    // The answer also cancelled the time limit, so no timeout can follow it.
    EXPECT_EQ(adapter_->PendingTimer(), 0u);
  });
  EXPECT_EQ(dns_.Calls("files.example"), 1);
}

TEST_F(DnsAdapter, ALiteralIsAnsweredInsideTheCall) {
  caller_.Run([this] { adapter_ = new ResourceDnsAdapter("127.0.0.1", true); });
  // The gate stays closed here, so an answer that needed a lookup could not arrive.
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&a_); }), 1);
  caller_.Run([this] {
    ASSERT_EQ(a_.results, std::vector<int32_t>{0});
    EXPECT_EQ(a_.addresses[0], 0x0100007fu);
    EXPECT_EQ(adapter_->PendingLookup(), 0u);
  });
}

struct TimeoutCase {
  bool origin;
  uint64_t limitMs;
};
class DnsAdapterTimeout : public DnsAdapter, public ::testing::WithParamInterface<TimeoutCase> {};
// The gate is never opened during the test, so only the timer can end the wait. The clock stops 20
// ms before the limit, where nothing may have been heard, then moves 40 ms to 20 ms past it.
TEST_P(DnsAdapterTimeout, EndsTheWaitAndLetsTheNextPipeAskAgain) {
  bool origin = GetParam().origin;
  caller_.Run([&] { adapter_ = new ResourceDnsAdapter("slow.example", origin); });
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&a_); }), 0);
  caller_.Advance(GetParam().limitMs - 20);
  caller_.Run([this] { EXPECT_TRUE(a_.results.empty()); });
  caller_.Advance(40);
  caller_.Run([this] {
    EXPECT_EQ(a_.results, std::vector<int32_t>{HTTP_ERR_DNS_TIMEOUT});
    EXPECT_EQ(adapter_->PendingLookup(), 0u);  // withdrawn: it never answers late
    // The next pipe starts a fresh lookup instead of waiting for the withdrawn one.
    EXPECT_EQ(adapter_->QueryIpAddress(&b_), 0);
    EXPECT_NE(adapter_->PendingLookup(), 0u);
  });
}
INSTANTIATE_TEST_SUITE_P(All, DnsAdapterTimeout,
                         ::testing::Values(TimeoutCase{true, ResourceDnsAdapter::kOriginTimeoutMs},
                                           TimeoutCase{false, ResourceDnsAdapter::kOtherTimeoutMs}));

TEST_F(DnsAdapter, AFailedLookupAndARedirectedHost) {
  caller_.Run([this] { adapter_ = new ResourceDnsAdapter("nowhere.example", false); });
  // Still held at the gate when the redirect comes, so the only result a_ can hear is the change
  // of host.
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&a_); }), 0);
  // A redirect to another host tells the waiting pipe and takes a literal at once.
  EXPECT_EQ(On([this] { return adapter_->OnResourceRedirect("127.0.0.2", RCF_ORIGIN); }), 1);
  caller_.Run([this] {
    EXPECT_EQ(a_.results, std::vector<int32_t>{HTTP_ERR_HOST_CHANGED});
    // Answered at once from the address the redirect supplied.
    EXPECT_EQ(adapter_->QueryIpAddress(&b_), 1);
  });
  // Back to a name nobody knows: the lookup fails for the pipe that waits.
  EXPECT_EQ(On([this] { return adapter_->OnResourceRedirect("gone.example", RCF_ORIGIN); }), 0);
  EXPECT_EQ(On([this] { return adapter_->QueryIpAddress(&c_); }), 0);
  // No answer was ever registered, so the lookup returns EAI_NONAME, which the pipe hears as
  // HTTP_ERR_DNS_FAILED.
  dns_.Open();
  ASSERT_TRUE(WaitUntil([this] { return On([this] { return c_.results.size(); }) == 1; }));
  caller_.Run([this] { EXPECT_EQ(c_.results[0], HTTP_ERR_DNS_FAILED); });
}

}  // namespace
