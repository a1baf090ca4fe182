// The tracker manager with the real HTTP and UDP tracker commands: against
// opentracker with a libtorrent seed registered, against the fake HTTP and UDP
// trackers (the event of each announce, the walk of 25 trackers, the waits after
// successes and failures) and against ports that refuse or never answer. Every wait
// of the manager and of the commands runs on the download thread's injected clock,
// which the manager reads too; the clock moves only when a test moves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "FakeUdpTracker.h"
#include "LtPeer.h"
#include "OpenTracker.h"
#include "TorrentFiles.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/tracker/BtTrackerManager.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/tracker/HubClientBtUdpTracker.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "hub_test_fixture.h"
#include "runtime/platform/wyr_errno.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::FakeUdpTracker;

const std::string kHash(20, 'H');
const std::string kPeerId = "-ZV0018-abcdefghijkl";
constexpr uint32_t kReportId = 4242;
constexpr uint64_t kMinute = 60000;

// Every peer list the manager hands on, as "ip:port" texts. Download thread.
class PeerLists : public BtTrackerManagerEvent {
 public:
  void OnQueryBtTrackerSuccess(const std::vector<BtPeerInfo>& peers) override {
    std::vector<std::string> list;
    for (const BtPeerInfo& p : peers)
      list.push_back(p.ip + ":" + std::to_string(p.port));
    lists.push_back(list);
    if (after)
      after();
  }
  std::vector<std::vector<std::string>> lists;
  std::function<void()> after;  // runs at the end of each call
};

// A bencoded HTTP announce reply with the interval and compact peers.
std::string HttpReply(uint32_t interval, const std::string& compactPeers) {
  return "d8:intervali" + std::to_string(interval) + "e5:peers" + std::to_string(compactPeers.size()) + ":" +
         compactPeers + "e";
}

// The value of one parameter of an HTTP announce's query ("(none)" when absent).
std::string HttpParam(const std::string& path, const std::string& name) {
  size_t at = path.find("&" + name + "=");
  if (at == std::string::npos)
    at = path.find("?" + name + "=");
  if (at == std::string::npos)
    return "(none)";
  const size_t begin = at + name.size() + 2;
  return path.substr(begin, path.find('&', begin) - begin);
}
std::string HttpEvent(const std::string& path) { return HttpParam(path, "event"); }

// What one announce told the tracker, in either form.
struct Announced {
  std::string event;
  std::string peerId;
  uint64_t uploaded = 0, downloaded = 0, left = 0;
  uint32_t numwant = 0;
  uint16_t port = 0;
  bool operator==(const Announced& o) const {
    return event == o.event && peerId == o.peerId && uploaded == o.uploaded && downloaded == o.downloaded &&
           left == o.left && numwant == o.numwant && port == o.port;
  }
};
std::ostream& operator<<(std::ostream& os, const Announced& a) {
  return os << "{" << a.event << " " << a.peerId << " up " << a.uploaded << " down " << a.downloaded << " left "
            << a.left << " numwant " << a.numwant << " port " << a.port << "}";
}
Announced FromHttp(const std::string& path) {
  Announced a;
  a.event = HttpEvent(path);
  a.peerId = HttpParam(path, "peer_id");
  a.uploaded = std::stoull(HttpParam(path, "uploaded"));
  a.downloaded = std::stoull(HttpParam(path, "downloaded"));
  a.left = std::stoull(HttpParam(path, "left"));
  a.numwant = static_cast<uint32_t>(std::stoul(HttpParam(path, "numwant")));
  a.port = static_cast<uint16_t>(std::stoul(HttpParam(path, "port")));
  return a;
}
// The BEP 15 announce: downloaded at 56, left at 64, uploaded at 72, event at 80,
// num_want at 92, port at 96.
Announced FromUdp(const std::string& d) {
  Announced a;
  switch (FakeUdpTracker::Be32(d, 80)) {
    case 0:
      a.event = "";
      break;
    case 2:
      a.event = "started";
      break;
    default:
      a.event = "(other)";
      break;
  }
  a.peerId = d.substr(36, 20);
  a.downloaded = FakeUdpTracker::Be64(d, 56);
  a.left = FakeUdpTracker::Be64(d, 64);
  a.uploaded = FakeUdpTracker::Be64(d, 72);
  a.numwant = FakeUdpTracker::Be32(d, 92);
  a.port = static_cast<uint16_t>(FakeUdpTracker::Be32(d, 94) & 0xFFFF);
  return a;
}

// The announce datagrams (98 bytes) among those a fake UDP tracker received.
std::vector<std::string> UdpAnnounces(FakeUdpTracker& tracker) {
  std::vector<std::string> out;
  for (const std::string& d : tracker.Received())
    if (d.size() == 98)
      out.push_back(d);
  return out;
}

class BtTrackerManagerTest : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    OnCaller([&] {
      HubClientsManager::CreateInstance();
      manager_ = std::make_unique<BtTrackerManager>(&peers_, kReportId);
      manager_->SetClock(&Clock, &caller_);
      manager_->SetPeerInfo(kHash, kPeerId, "127.0.0.1", 12345);
    });
  }
  void TearDown() override {
    OnCaller([&] {
      manager_.reset();
      HubClientsManager::ReleaseInstance();
    });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    EXPECT_TRUE(net_test::WaitUntil([] { return HubClientBtUdpTracker::LiveOperations() == 0; }));
    HubFixture::TearDown();
  }
  static uint64_t Clock(void* ctx) { return static_cast<net_test::CallerThread*>(ctx)->NowMs(); }

  int32_t Add(const std::string& url) {
    int32_t rc = -1;
    OnCaller([&] { rc = manager_->AddTracker(url); });
    return rc;
  }
  // One poll at the present of the injected clock; the announces in flight after it.
  uint16_t Poll() {
    uint16_t n = 0;
    OnCaller([&] {
      manager_->Poll(caller_.NowMs());
      n = manager_->GetQueryingCount();
    });
    return n;
  }
  // One poll, and which of urls it started announces of (in the order given): read in
  // the same turn of the download thread, before any answer can come.
  std::vector<std::string> PollStarted(const std::vector<std::string>& urls) {
    std::vector<std::string> started;
    OnCaller([&] {
      std::vector<bool> before;
      for (const std::string& url : urls)
        before.push_back(manager_->GetTrackerInfo(url)->query != nullptr);
      manager_->Poll(caller_.NowMs());
      for (size_t i = 0; i < urls.size(); ++i)
        if (!before[i] && manager_->GetTrackerInfo(urls[i])->query != nullptr)
          started.push_back(urls[i]);
    });
    return started;
  }
  uint16_t Querying() {
    uint16_t n = 0;
    OnCaller([&] { n = manager_->GetQueryingCount(); });
    return n;
  }
  // Until exactly n announces are in flight (the others have their results).
  bool WaitQuerying(uint16_t n) {
    return net_test::WaitUntil([&] { return Querying() == n; });
  }
  BtTrackerInfo Info(const std::string& url) {
    BtTrackerInfo info;
    OnCaller([&] {
      const BtTrackerInfo* t = manager_->GetTrackerInfo(url);
      ASSERT_NE(t, nullptr) << url;
      info = *t;
    });
    return info;
  }
  std::string Cursor() {
    std::string c;
    OnCaller([&] { c = manager_->GetCursor(); });
    return c;
  }
  std::vector<std::vector<std::string>> Lists() {
    std::vector<std::vector<std::string>> l;
    OnCaller([&] { l = peers_.lists; });
    return l;
  }
  // Moves the clock at once (for waits while no announce runs: no transport timer
  // lies in between).
  void Jump(uint64_t ms) { caller_.Advance(ms); }
  // Moves the clock on to the moment at.
  void JumpTo(uint64_t at) {
    ASSERT_GE(at, Now());
    Jump(at - Now());
  }
  uint64_t Now() { return caller_.NowMs(); }
  uint64_t Figure(const std::string& key) {
    const FakeStat::Record r = stat_.ById(static_cast<int32_t>(kReportId));
    auto it = r.values.find(key);
    return it == r.values.end() ? 0 : it->second;
  }
  std::vector<int64_t> Samples(const std::string& key) {
    const FakeStat::Record r = stat_.ById(static_cast<int32_t>(kReportId));
    auto it = r.samples.find(key);
    return it == r.samples.end() ? std::vector<int64_t>{} : it->second;
  }
  static std::string HttpUrl(const FakeHub& hub, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(hub.port()) + path;
  }
  static std::string UdpUrl(const FakeUdpTracker& t) {
    return "udp://127.0.0.1:" + std::to_string(t.port()) + "/announce";
  }

  PeerLists peers_;
  std::unique_ptr<BtTrackerManager> manager_;
};

// ---- The tracker list ----

TEST_F(BtTrackerManagerTest, AddTrackerTakesHttpHttpsAndUdpOnceEach) {
  struct Case {
    const char* url;
    int32_t rc;
  };
  const Case cases[] = {
      {"http://tracker.test/announce", 0},
      {"https://tracker.test/announce", 0},
      {"udp://tracker.test:6969/announce", 0},
      {"http://tracker.test/announce", WYR_ERR_ALREADY_EXISTS},  // listed already
      {"udp://tracker.test:6969/announce", WYR_ERR_ALREADY_EXISTS},
      {"ftp://tracker.test/announce", BT_ERR_TRACKER_SCHEME},  // well formed, another scheme
      {"wss://tracker.test/announce", BT_ERR_TRACKER_SCHEME},
      {"http://tracker.test:99999/announce", BT_ERR_TRACKER_URL},  // no such port
      {"tracker.test/announce", BT_ERR_TRACKER_URL},              // no scheme
      {"http:///announce", BT_ERR_TRACKER_URL},                   // no host
  };
  for (const Case& c : cases)
    EXPECT_EQ(Add(c.url), c.rc) << c.url;
  size_t count = 0;
  OnCaller([&] { count = manager_->GetTrackerCount(); });
  EXPECT_EQ(count, 3u);
}

// ---- Against opentracker, with a libtorrent seed registered there ----

class BtTrackerManagerOpenTracker : public BtTrackerManagerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!fake_hub::OpenTracker::Installed())
      GTEST_SKIP() << "opentracker is not installed (scripts/deps.sh)";
    BtTrackerManagerTest::SetUp();
  }
};

TEST_P(BtTrackerManagerOpenTracker, ThePeerListHoldsTheSeed) {
  const bool udp = GetParam();
  LtPeer lt;
  ASSERT_TRUE(lt.Running());
  TorrentFiles files("content.bin");
  files.Single(256 * 1024);
  ASSERT_TRUE(files.Make(lt, "libtorrent", "v1", 16384, 7)) << files.error;
  std::string hash;
  const std::string hex = files.InfoHashHex();
  ASSERT_EQ(hex.size(), 40u);
  for (size_t i = 0; i < 40; i += 2)
    hash.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  fake_hub::OpenTracker tracker({hash});
  ASSERT_TRUE(tracker.ok());
  // The seed announces over HTTP; opentracker keeps one swarm for both forms.
  const uint16_t seedPort = lt.Seed(files.TorrentPath(), std::filesystem::path(files.Root()).parent_path(), true,
                                    false, 0, tracker.HttpUrl());
  ASSERT_NE(seedPort, 0) << lt.error;
  const std::string seed = "127.0.0.1:" + std::to_string(seedPort);

  const std::string url = udp ? tracker.UdpUrl() : tracker.HttpUrl();
  OnCaller([&] { manager_->SetPeerInfo(hash, kPeerId, "127.0.0.1", 12345); });
  ASSERT_EQ(Add(url), 0);
  // opentracker now and then turns a listed hash away for a moment: that announce
  // fails, and the manager asks again once its wait has passed.
  bool found = false;
  for (int attempt = 0; attempt < 5 && !found; ++attempt) {
    ASSERT_EQ(Poll(), 1);
    ASSERT_TRUE(WaitQuerying(0));
    for (const auto& list : Lists())
      found = found || std::find(list.begin(), list.end(), seed) != list.end();
    if (!found)
      JumpTo(Info(url).nextQueryMs);
  }
  EXPECT_TRUE(found) << "the seed " << seed << " is in no list";
  const BtTrackerInfo info = Info(url);
  EXPECT_EQ(info.failures, 0u);
  EXPECT_TRUE(info.answered);
  EXPECT_GE(info.nextQueryMs, Now() + BtTrackerManager::kMinIntervalMs);
  EXPECT_EQ(Figure("QueryBtTrackerSuccessCount"), 1u);
}
INSTANTIATE_TEST_SUITE_P(Table, BtTrackerManagerOpenTracker, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Udp" : "Http"); });

// ---- The event of each announce ----

// Each form with a fake tracker that answers interval 60: the first announce says
// "started", the second (ten minutes later) no event; each carries the counters set
// before its poll.
class BtTrackerManagerEvents : public BtTrackerManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BtTrackerManagerEvents, StartedOnTheFirstAnnounceOnly) {
  const bool udp = GetParam();
  FakeHub hub;
  hub.SetRawHandler("GET", "/announce", [](const fake_hub::Request&) {
    return fake_hub::RawReply::Http(200, HttpReply(60, FakeUdpTracker::CompactPeer(0x0a000001, 6881)));
  });
  FakeUdpTracker udpTracker;
  udpTracker.SetAnnounceAnswer(60, FakeUdpTracker::CompactPeer(0x0a000001, 6881));
  const std::string url = udp ? UdpUrl(udpTracker) : HttpUrl(hub, "/announce");
  ASSERT_EQ(Add(url), 0);
  const uint64_t start = Now();
  OnCaller([&] { manager_->SetDownloadInfo(11, 22, 33); });
  ASSERT_EQ(Poll(), 1);
  ASSERT_TRUE(WaitQuerying(0));
  EXPECT_EQ(Info(url).nextQueryMs, start + 10 * kMinute);
  JumpTo(start + 10 * kMinute);
  OnCaller([&] { manager_->SetDownloadInfo(0, 0, 0); });
  ASSERT_EQ(Poll(), 1);
  ASSERT_TRUE(WaitQuerying(0));

  std::vector<Announced> got;
  if (udp) {
    for (const std::string& d : UdpAnnounces(udpTracker))
      got.push_back(FromUdp(d));
  } else {
    for (const fake_hub::Request& r : hub.Requests())
      got.push_back(FromHttp(r.path));
  }
  const std::vector<Announced> expected = {{"started", kPeerId, 11, 22, 33, 200, 12345},
                                           {"", kPeerId, 0, 0, 0, 200, 12345}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Lists(), (std::vector<std::vector<std::string>>{{"10.0.0.1:6881"}, {"10.0.0.1:6881"}}));
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 2u);
  EXPECT_EQ(Figure("QueryBtTrackerSuccessCount"), 2u);
}
INSTANTIATE_TEST_SUITE_P(Table, BtTrackerManagerEvents, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Udp" : "Http"); });

// An announce that failed may never have reached the tracker: "started" goes again
// until one is answered, and never after that.
TEST_F(BtTrackerManagerTest, StartedIsSentAgainUntilTheTrackerAnswersOne) {
  FakeHub hub;
  std::atomic<int> served{0};
  hub.SetRawHandler("GET", "/announce", [&](const fake_hub::Request&) {
    if (served++ == 0)
      return fake_hub::RawReply::Http(200, "d14:failure reason4:busye");
    return fake_hub::RawReply::Http(200, HttpReply(60, ""));
  });
  const std::string url = HttpUrl(hub, "/announce");
  ASSERT_EQ(Add(url), 0);
  for (int i = 0; i < 3; ++i) {
    JumpTo(Info(url).nextQueryMs > Now() ? Info(url).nextQueryMs : Now());
    ASSERT_EQ(Poll(), 1) << i;
    ASSERT_TRUE(WaitQuerying(0)) << i;
  }
  std::vector<std::string> events;
  for (const fake_hub::Request& r : hub.Requests())
    events.push_back(HttpEvent(r.path));
  EXPECT_EQ(events, (std::vector<std::string>{"started", "started", ""}));
}

// An "https" tracker goes through the HTTP command over TLS (certificate and host
// checked against the test's CA).
class BtTrackerManagerTls : public BtTrackerManagerTest {
 protected:
  void BeforeNetStart() override { zv_net_set_tls_extra_ca_file(hub_.ca_file()); }
  FakeHub hub_{true};
};

TEST_F(BtTrackerManagerTls, AnHttpsTrackerIsAskedOverTls) {
  hub_.SetRawHandler("GET", "/announce", [](const fake_hub::Request&) {
    return fake_hub::RawReply::Http(200, HttpReply(60, FakeUdpTracker::CompactPeer(0x0a000001, 443)));
  });
  const std::string url = "https://localhost:" + std::to_string(hub_.port()) + "/announce";
  ASSERT_EQ(Add(url), 0);
  ASSERT_EQ(Poll(), 1);
  ASSERT_TRUE(WaitQuerying(0));
  EXPECT_EQ(Lists(), (std::vector<std::vector<std::string>>{{"10.0.0.1:443"}}));
  EXPECT_EQ(Info(url).failures, 0u);
  ASSERT_EQ(hub_.Requests().size(), 1u);
  EXPECT_EQ(HttpEvent(hub_.Requests()[0].path), "started");
}

// ---- The walk and the limit of twenty ----

TEST_F(BtTrackerManagerTest, TwentyFiveTrackersRunTwentyAtATimeAndTheNextWalkBeginsAtTheTwentyFirst) {
  std::vector<std::unique_ptr<FakeUdpTracker>> trackers;
  std::map<std::string, FakeUdpTracker*> byUrl;  // in the manager's order
  for (int i = 0; i < 25; ++i) {
    trackers.push_back(std::make_unique<FakeUdpTracker>());
    FakeUdpTracker* t = trackers.back().get();
    // Connects are answered; announces are held until the test answers one.
    t->SetHandler([t](const std::string& r) -> std::vector<std::string> {
      if (r.size() == 16)
        return t->DefaultAnswer(r);
      return {};
    });
    byUrl[UdpUrl(*t)] = t;
    ASSERT_EQ(Add(UdpUrl(*t)), 0);
  }
  std::vector<std::string> urls;
  for (const auto& [url, t] : byUrl)
    urls.push_back(url);
  auto running = [&] {
    std::vector<bool> r;
    for (const std::string& url : urls)
      r.push_back(Info(url).query != nullptr);
    return r;
  };
  auto firstRunning = [](size_t n) {
    std::vector<bool> r(25, false);
    std::fill(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n), true);
    return r;
  };

  ASSERT_EQ(Poll(), 20);
  EXPECT_EQ(running(), firstRunning(20));
  EXPECT_EQ(Cursor(), urls[20]);
  // All twenty still run: nothing more starts.
  ASSERT_EQ(Poll(), 20);
  EXPECT_EQ(running(), firstRunning(20));

  // One answer, 1,234 ms after it started.
  FakeUdpTracker& answering = *byUrl[urls[3]];
  ASSERT_TRUE(answering.WaitForDatagrams(2));
  const std::string announce = answering.Received().back();
  ASSERT_EQ(announce.size(), 98u);
  Jump(1234);
  ASSERT_TRUE(answering.SendToLastSender(FakeUdpTracker::AnnounceReply(
      FakeUdpTracker::TransactionOf(announce), 900, FakeUdpTracker::CompactPeer(0x0a000007, 7000))));
  ASSERT_TRUE(WaitQuerying(19));
  EXPECT_EQ(Lists(), (std::vector<std::vector<std::string>>{{"10.0.0.7:7000"}}));
  EXPECT_EQ(Samples("QueryBtTrackerAvgCost"), std::vector<int64_t>{1234});
  EXPECT_EQ(Info(urls[3]).nextQueryMs, Now() + 900000);

  ASSERT_EQ(Poll(), 20);
  std::vector<bool> expected = firstRunning(21);
  expected[3] = false;
  EXPECT_EQ(running(), expected);
  EXPECT_EQ(Cursor(), urls[21]);
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 21u);

  // Five more answers: the walk starts the last four and, at the end of the list,
  // leaves the cursor empty; the next walk starts at the first tracker and finds
  // nothing due.
  for (size_t i = 4; i < 9; ++i) {
    FakeUdpTracker& t = *byUrl[urls[i]];
    ASSERT_TRUE(t.WaitForDatagrams(2)) << i;
    ASSERT_TRUE(t.SendToLastSender(
        FakeUdpTracker::AnnounceReply(FakeUdpTracker::TransactionOf(t.Received().back()), 900, "")));
  }
  ASSERT_TRUE(WaitQuerying(15));
  EXPECT_EQ(Poll(), 19);
  EXPECT_EQ(Cursor(), "");
  expected = std::vector<bool>(25, true);
  for (size_t i = 3; i < 9; ++i)
    expected[i] = false;
  EXPECT_EQ(running(), expected);
  EXPECT_EQ(Poll(), 19);
  EXPECT_EQ(Cursor(), "");
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 25u);
}

// ---- The wait after a success ----

TEST_F(BtTrackerManagerTest, TheNextAnnounceWaitsTheReplyIntervalButAtLeastTenMinutes) {
  struct Case {
    uint32_t interval;  // seconds, as the tracker says
    uint64_t waitMs;
  };
  const Case cases[] = {{1800, 30 * kMinute}, {60, 10 * kMinute}, {0, 10 * kMinute}, {601, 601000}};
  FakeHub hub;
  for (const Case& c : cases) {
    const std::string path = "/i" + std::to_string(c.interval);
    hub.SetRawHandler("GET", path, [c](const fake_hub::Request&) {
      return fake_hub::RawReply::Http(200, HttpReply(c.interval, ""));
    });
    ASSERT_EQ(Add(HttpUrl(hub, path)), 0);
  }
  const uint64_t start = Now();
  ASSERT_EQ(Poll(), 4);
  ASSERT_TRUE(WaitQuerying(0));
  for (const Case& c : cases)
    EXPECT_EQ(Info(HttpUrl(hub, "/i" + std::to_string(c.interval))).nextQueryMs, start + c.waitMs) << c.interval;

  // Just before ten minutes nobody is due; at ten minutes the trackers of 60 and 0;
  // the one of 1800 only at thirty minutes (the others are due again by then).
  std::vector<std::string> urls;
  for (const Case& c : cases)
    urls.push_back(HttpUrl(hub, "/i" + std::to_string(c.interval)));
  const std::string& i1800 = urls[0];
  const std::string& i60 = urls[1];
  const std::string& i0 = urls[2];
  const std::string& i601 = urls[3];
  using Urls = std::vector<std::string>;
  JumpTo(start + 10 * kMinute - 1);
  EXPECT_EQ(PollStarted(urls), Urls{});
  Jump(1);
  EXPECT_EQ(PollStarted(urls), (Urls{i60, i0}));
  ASSERT_TRUE(WaitQuerying(0));
  JumpTo(start + 30 * kMinute - 1);
  EXPECT_EQ(PollStarted(urls), (Urls{i60, i0, i601}));
  ASSERT_TRUE(WaitQuerying(0));
  Jump(1);
  EXPECT_EQ(PollStarted(urls), Urls{i1800});
  ASSERT_TRUE(WaitQuerying(0));
}

// ---- The waits after failures ----

// A tracker that keeps refusing: asked again after 10 and 20 minutes, then every 30
// minutes (it used to be dropped for good after the third failure); one success sets
// the count back, so that the next failure waits 10 minutes again.
TEST_F(BtTrackerManagerTest, FailuresWaitTenTwentyThenEveryThirtyMinutesAndASuccessResetsTheCount) {
  FakeHub hub;
  std::atomic<bool> answer{false};
  hub.SetRawHandler("GET", "/announce", [&](const fake_hub::Request&) {
    if (answer)
      return fake_hub::RawReply::Http(200, HttpReply(60, ""));
    return fake_hub::RawReply::Http(200, "d14:failure reason4:busye");
  });
  const std::string url = HttpUrl(hub, "/announce");
  ASSERT_EQ(Add(url), 0);
  struct Step {
    bool succeeds;
    uint32_t failures;  // after the announce
    uint64_t waitMs;    // until the next
  };
  const Step steps[] = {
      {false, 1, 10 * kMinute}, {false, 2, 20 * kMinute}, {false, 3, 30 * kMinute}, {false, 4, 30 * kMinute},
      {false, 5, 30 * kMinute}, {true, 0, 10 * kMinute},  {false, 1, 10 * kMinute},
  };
  uint64_t due = Now();
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("announce " + std::to_string(++n));
    answer = s.succeeds;
    if (due > Now()) {
      JumpTo(due - 1);
      EXPECT_EQ(Poll(), 0) << "asked before its wait was over";
      Jump(1);
    }
    ASSERT_EQ(Poll(), 1);
    ASSERT_TRUE(WaitQuerying(0));
    const BtTrackerInfo info = Info(url);
    EXPECT_EQ(info.failures, s.failures);
    EXPECT_EQ(info.nextQueryMs, Now() + s.waitMs);
    due = info.nextQueryMs;
  }
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 7u);
  EXPECT_EQ(Figure("QueryBtTrackerSuccessCount"), 1u);
}

// An announce that cannot start (its request cannot be built) counts a failure at
// once and is tried again ten minutes later.
TEST_F(BtTrackerManagerTest, AnAnnounceThatCannotStartIsTriedAgainTenMinutesLater) {
  const std::string url = "http://127.0.0.1:1/announce here";
  ASSERT_EQ(Add(url), 0);
  const uint64_t start = Now();
  EXPECT_EQ(Poll(), 0);
  BtTrackerInfo info = Info(url);
  EXPECT_EQ(info.failures, 1u);
  EXPECT_EQ(info.query, nullptr);
  EXPECT_EQ(info.nextQueryMs, start + 10 * kMinute);
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 1u);
  JumpTo(start + 10 * kMinute - 1);
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 1u);
  Jump(1);
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(Figure("QueryBtTrackerCount"), 2u);
  info = Info(url);
  EXPECT_EQ(info.failures, 2u);
  EXPECT_EQ(info.nextQueryMs, Now() + 20 * kMinute);
}

// Trackers that never answer the announce: the command gives up after its three
// 15-second waits on the injected clock, and the manager counts one failure.
enum class Silence { kRefusedPort, kTcpListener, kUdpListener };
class BtTrackerManagerSilence : public BtTrackerManagerTest, public ::testing::WithParamInterface<Silence> {};

TEST_P(BtTrackerManagerSilence, TheAnnounceTimesOutAndCountsAFailure) {
  net_test::RefusingPort refusing;
  net_test::LoopbackListener listener;  // never accepts: the kernel takes the bytes
  FakeUdpTracker udp;
  udp.SetHandler([](const std::string&) { return std::vector<std::string>{}; });
  std::string url;
  switch (GetParam()) {
    case Silence::kRefusedPort:
      url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/announce";
      break;
    case Silence::kTcpListener:
      url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/announce";
      break;
    case Silence::kUdpListener:
      url = UdpUrl(udp);
      break;
  }
  ASSERT_EQ(Add(url), 0);
  const uint64_t start = Now();
  ASSERT_EQ(Poll(), 1);
  if (GetParam() == Silence::kUdpListener) {
    // Each step's timer is set once its datagram has gone out.
    for (size_t sent = 1; sent <= 3; ++sent) {
      ASSERT_TRUE(udp.WaitForDatagrams(sent));
      Advance(15000);
    }
  } else {
    Advance(45000);
  }
  ASSERT_TRUE(WaitQuerying(0));
  const BtTrackerInfo info = Info(url);
  EXPECT_EQ(info.failures, 1u);
  EXPECT_FALSE(info.answered);
  if (GetParam() == Silence::kRefusedPort) {
    // The third connection's refusal may end the announce before its timer does.
    EXPECT_GE(info.nextQueryMs, start + 30000 + 10 * kMinute);
    EXPECT_LE(info.nextQueryMs, start + 45000 + 10 * kMinute);
  } else {
    EXPECT_EQ(info.nextQueryMs, start + 45000 + 10 * kMinute);
  }
  if (GetParam() == Silence::kUdpListener) {
    EXPECT_EQ(udp.Received().size(), 3u);  // three connect requests, no announce
  }
  EXPECT_TRUE(Lists().empty());
  EXPECT_EQ(Figure("QueryBtTrackerSuccessCount"), 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, BtTrackerManagerSilence,
                         ::testing::Values(Silence::kRefusedPort, Silence::kTcpListener, Silence::kUdpListener),
                         [](const auto& info) {
                           switch (info.param) {
                             case Silence::kRefusedPort:
                               return std::string("RefusedPort");
                             case Silence::kTcpListener:
                               return std::string("TcpListener");
                             default:
                               return std::string("UdpListener");
                           }
                         });

// Deleting the manager while announces run withdraws them: their transports go
// back (the fixture waits for every connection and datagram operation to end) and no
// result reaches the deleted manager.
TEST_F(BtTrackerManagerTest, DeletingTheManagerWithdrawsItsAnnounces) {
  FakeHub hub;
  hub.SetRawHandler("GET", "/announce", [](const fake_hub::Request&) {
    return fake_hub::RawReply::Http(200, HttpReply(60, FakeUdpTracker::CompactPeer(0x0a000001, 1)));
  });
  FakeUdpTracker udp;
  ASSERT_EQ(Add(HttpUrl(hub, "/announce")), 0);
  ASSERT_EQ(Add(UdpUrl(udp)), 0);
  // In one turn of the download thread, so that no answer comes in between.
  OnCaller([&] {
    manager_->Poll(caller_.NowMs());
    EXPECT_EQ(manager_->GetQueryingCount(), 2);
    manager_.reset();
  });
  EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
  EXPECT_TRUE(net_test::WaitUntil([] { return HubClientBtUdpTracker::LiveOperations() == 0; }));
  OnCaller([] {});
  EXPECT_TRUE(Lists().empty());
}

// The task may end inside the manager's call (its last file done, say) and delete it
// there: nothing of the manager is touched after the call.
TEST_F(BtTrackerManagerTest, TheListenerMayDeleteTheManagerInsideItsCall) {
  FakeHub hub;
  hub.SetRawHandler("GET", "/announce", [](const fake_hub::Request&) {
    return fake_hub::RawReply::Http(200, HttpReply(60, FakeUdpTracker::CompactPeer(0x0a000001, 1)));
  });
  ASSERT_EQ(Add(HttpUrl(hub, "/announce")), 0);
  peers_.after = [&] { manager_.reset(); };
  ASSERT_EQ(Poll(), 1);
  bool gone = false;
  EXPECT_TRUE(net_test::WaitUntil([&] {
    OnCaller([&] { gone = manager_ == nullptr; });
    return gone;
  }));
  EXPECT_EQ(Lists(), (std::vector<std::vector<std::string>>{{"10.0.0.1:1"}}));
}

}  // namespace
