// The DHT manager's test fixture: the thread table, a caller thread standing in for
// the download thread (its timing wheel on the test's clock; the node's own clock too
// when a row asks), the network thread, the resolver with a lookup of the test's own
// ("*.test" names are 127.0.0.1 and "nohost.test" does not resolve), the settings
// store, a working folder of the test's own and the manager with shortened waits.
// Searchers the rows make outlive the manager.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/DHTManager.h"
#include "engine/bt/dht/KrpcMessage.h"
#include "engine/bt/dht/dht.h"
#include "fsys_temp_dir.h"
#include "net_test_util.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/platform/WyrDir.h"

namespace dht_fixture {


using BT::dht::Endpoint;
using BT::dht::KrpcMethod;

inline std::atomic<net_test::CallerThread*> g_caller{nullptr};
inline int64_t CallerNow() { return static_cast<int64_t>(g_caller.load()->NowMs()); }

inline std::string Hash(char c) { return std::string(20, c); }

inline WYR_SOCKADDR Loopback(uint16_t port) {
  WYR_SOCKADDR a{};
  a.family = WYR_AF_INET;
  a.port = htons(port);
  a.addr.v4 = htonl(INADDR_LOOPBACK);
  return a;
}

inline std::string Records(const std::vector<Endpoint>& nodes) {
  std::string out;
  for (const Endpoint& at : nodes) {
    uint8_t rec[BT::dht::kCompactPeer];
    BT::dht::PutEndpoint(at, rec);
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  return out;
}

// A searcher that records its peers; what it does on its first peer is the test's.
class Searcher : public IDHTEvent {
 public:
  void OnDHTSearch(const uint8_t* infoHash, uint32_t ip, uint16_t port) override {
    std::function<void()> first;
    {
      std::lock_guard<std::mutex> lk(m_);
      peers_.push_back(Endpoint{ntohl(ip), ntohs(port)});
      hash_.assign(reinterpret_cast<const char*>(infoHash), 20);
      if (peers_.size() == 1)
        first = onFirst;
    }
    if (first)
      first();
  }
  std::vector<Endpoint> Peers() const {
    std::lock_guard<std::mutex> lk(m_);
    return peers_;
  }
  std::set<std::pair<uint32_t, uint16_t>> PeerSet() const {
    std::set<std::pair<uint32_t, uint16_t>> s;
    for (const Endpoint& e : Peers())
      s.insert({e.ip, e.port});
    return s;
  }
  std::function<void()> onFirst;

 private:
  mutable std::mutex m_;
  std::vector<Endpoint> peers_;
  std::string hash_;
};

class DhtManagerTest : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void SetUp() override {
    BtRegisterHooks();
    Setting::CreateInstance();
    SetRouters("");
    DnsNewParser::SetLookupFunction(&DhtManagerTest::Lookup, this);
    WyrDir::sSetCurrDir(dir_.path().c_str());
    NetFixture::SetUp();
    g_caller = &caller_;
    int rc = -1;
    caller_.Run([&] {
      rc = zv_dns_wrap_init();
      DHTManager::CreateInstance();
      dht_ = DHTManager::GetInstance();
      DHTManager::Timings& t = dht_->timings();
      t.stepMs = 100;
      t.saveMs = 3600000;
      t.retryFirstMs = 1000;
      t.retryLastMs = 4000;
      t.recvRetryMs = 100;
    });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    caller_.Run([] {
      DHTManager::ReleaseInstance();
      zv_dns_wrap_uninit();
    });
    net_test::WaitUntil([] { return DnsNewParser::LiveWorkerCount() == 0; });
    NetFixture::TearDown();
    dht_set_clock(nullptr);
    g_caller = nullptr;
    DnsNewParser::SetLookupFunction(nullptr, nullptr);
    Setting::ReleaseInstance();
    BtClearHooks();
  }

  // The node's own clock (query time-outs, token rotation, upkeep) is the real one
  // unless a row moves it with the wheel's: a peer that answers late on a loaded
  // machine must not time out on a clock the test runs fast.
  void NodeOnTheTestClock() { dht_set_clock(&CallerNow); }

  // "*.test" names are 127.0.0.1, "nohost.test" does not resolve; nothing else is
  // looked up.
  static int Lookup(const char* host, std::vector<WYR_IPADDR>* out, void* ctx) {
    auto* self = static_cast<DhtManagerTest*>(ctx);
    {
      std::lock_guard<std::mutex> lk(self->lookupsLock_);
      self->lookups_.push_back(host);
    }
    const std::string name = host;
    if (name == "nohost.test" || name.size() < 5 || name.compare(name.size() - 5, 5, ".test") != 0)
      return EAI_NONAME;
    WYR_IPADDR a;
    a.SetIPv4(htonl(INADDR_LOOPBACK));
    out->push_back(a);
    return 0;
  }
  std::vector<std::string> Lookups() {
    std::lock_guard<std::mutex> lk(lookupsLock_);
    return lookups_;
  }

  void SetRouters(const std::string& routers) {
    Json::Value content(Json::objectValue);
    content["dht"]["routers"] = routers;
    Setting::GetInstance()->SetContent(content);
  }
  template <class T>
  T On(std::function<T()> fn) {
    T v{};
    caller_.Run([&] { v = fn(); });
    return v;
  }
  bool Init() {
    return On<bool>([this] { return dht_->Init(); });
  }
  void Uninit() {
    caller_.Run([this] { dht_->Uninit(); });
  }
  int32_t State() {
    return On<int32_t>([this] { return dht_->BootstrapState(); });
  }
  uint16_t Port() {
    return On<uint16_t>([this] { return dht_->LocalPort(); });
  }
  bool Search(const std::string& hash, IDHTEvent* searcher) {
    return On<bool>([&] { return dht_->Search(hash, searcher); });
  }
  // Waits (real time bounds only a hang) for cond, asked on the caller thread, moving
  // both clocks on by stepMs between two asks.
  bool Until(std::function<bool()> cond, uint64_t stepMs = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
      if (On<bool>(cond))
        return true;
      if (stepMs > 0)
        caller_.Advance(stepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return On<bool>(cond);
  }
  // Routers naming the node at port on loopback; bootstrapped.
  void Bootstrap(uint16_t routerPort) {
    SetRouters("127.0.0.1:" + std::to_string(routerPort));
    ASSERT_TRUE(Init());
    ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == 1; }, 100));
  }
  // Good nodes of the running node (asked on the caller thread).
  static int GoodNodes() {
    sockaddr_in nodes[100];
    int n = 100;
    dht_get_nodes(nodes, &n, nullptr, nullptr);
    return n;
  }
  // Searchers outlive the manager (a delivery may be on its way when a row ends).
  Searcher& NewSearcher() { return searchers_.emplace_back(); }
  std::string File(const char* name) const { return dir_.path() + "/" + name; }

  std::deque<Searcher> searchers_;
  FsysTempDir dir_;
  DHTManager* dht_ = nullptr;
  std::mutex lookupsLock_;
  std::vector<std::string> lookups_;
};

}  // namespace dht_fixture
