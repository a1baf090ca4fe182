#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_stat.h"
#include "runtime/identity/NetworkAliveMonitor.h"
#include "runtime/identity/PingAlive.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/zvTimer.h"

namespace {

// A connection that records what it was asked; the test answers for the server.
class FakeAliveConnection : public IAliveHttpConnection {
 public:
  explicit FakeAliveConnection(IAliveHttpConnectionEvent* o) : owner(o) {}
  int32_t SetHost(const std::string& h, uint16_t p) override {
    host = h;
    port = p;
    return 0;
  }
  void SetSubmitHeaderFlag() override { heads = true; }
  int32_t RequestSend(const char* data, uint32_t length) override {
    s_requests.emplace_back(data, length);
    return s_send_rc;
  }
  void Close(int32_t) override {
    if (s_live == this)
      s_live = nullptr;
    ++s_closed;
    delete this;
  }
  static IAliveHttpConnection* Make(IAliveHttpConnectionEvent* owner) {
    ++s_made;
    s_live = new FakeAliveConnection(owner);
    return s_live;
  }
  // The server's answers.
  static void AnswerHead() { s_live->owner->OnHubHttpConnectionHeaderRecv(s_live, "HTTP/1.1 200 OK\r\n\r\n", 19); }
  static void AnswerError() { s_live->owner->OnHubHttpConnectionErrorStoped(s_live, 115032); }

  IAliveHttpConnectionEvent* owner;
  std::string host;
  uint16_t port = 0;
  bool heads = false;

  static inline std::vector<std::string> s_requests;
  static inline int s_made = 0, s_closed = 0;
  static inline int32_t s_send_rc = 0;
  static inline FakeAliveConnection* s_live = nullptr;

 private:
  ~FakeAliveConnection() override = default;
};

uint64_t g_now = 0;
uint64_t NowMs() { return g_now; }
uint64_t WheelClock(void*) { return g_now; }

class NetworkAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeAliveConnection::s_requests.clear();
    FakeAliveConnection::s_made = FakeAliveConnection::s_closed = 0;
    FakeAliveConnection::s_send_rc = 0;
    FakeAliveConnection::s_live = nullptr;
    g_now = 100000;
    timer_ = std::make_unique<zvTimer>(&WheelClock, nullptr);
    PingAlive::SetClock(&NowMs);
    PingAlive::SetTimerWheel(timer_.get());
    PingAlive::SetConnectionFactory(&FakeAliveConnection::Make);
    setting_ = Setting::CreateInstance();
    Enable(true);
  }
  void TearDown() override {
    monitors_.clear();
    EXPECT_EQ(PingAlive::GetInstance(), nullptr);
    PingAlive::SetConnectionFactory(nullptr);
    PingAlive::SetTimerWheel(nullptr);
    PingAlive::SetClock(nullptr);
    Setting::ReleaseInstance();
  }
  void Enable(bool on, const char* host = "127.0.0.1") {
    Json::Value s;
    if (on)
      s["content"]["netmonitor"]["ping_alive"] = true;
    if (host)
      s["content"]["netmonitor"]["ping_host"] = host;
    s["content"]["netmonitor"]["ping_port"] = 8081;
    setting_->SetSettings(s);
  }
  void Advance(uint64_t ms) {
    g_now += ms;
    timer_->PollTimer();
  }
  NetworkAliveMonitor* NewMonitor() {
    monitors_.push_back(std::make_unique<NetworkAliveMonitor>());
    return monitors_.back().get();
  }
  int32_t State() { return PingAlive::GetInstance()->GetAliveState(nullptr); }

  Setting* setting_ = nullptr;
  std::unique_ptr<zvTimer> timer_;
  std::vector<std::unique_ptr<NetworkAliveMonitor>> monitors_;
};

TEST_F(NetworkAliveTest, FirstMonitorSendsTheRequest) {
  NetworkAliveMonitor* m = NewMonitor();
  ASSERT_EQ(FakeAliveConnection::s_requests.size(), 1u);
  EXPECT_EQ(FakeAliveConnection::s_requests[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
  ASSERT_NE(FakeAliveConnection::s_live, nullptr);
  EXPECT_EQ(FakeAliveConnection::s_live->host, "127.0.0.1");
  EXPECT_EQ(FakeAliveConnection::s_live->port, 8081);
  EXPECT_TRUE(FakeAliveConnection::s_live->heads);
  EXPECT_TRUE(m->IsPingTimerArmed());
  FakeAliveConnection::AnswerHead();
  EXPECT_EQ(State(), 1);
  // The monitor takes the ping at its 5.5 s timer.
  Advance(5510);
  EXPECT_EQ(m->GetMask(), NetworkAliveMonitor::kKindPing);
  EXPECT_EQ(m->GetHistoryCode(), 4u);
}

struct StateCase {
  const char* name;
  int answer;  // 0 head, 1 error, 2 silence
  int32_t state;
  bool connection_kept;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }


const StateCase kStateCases[] = {
    {"HeadAnswers", 0, 1, true},
    {"ErrorIsMinusOne", 1, -1, true},
    {"SilenceIsZero", 2, 0, false},
};

class PingStates : public NetworkAliveTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PingStates, ResultOfOnePing) {
  NewMonitor();
  if (GetParam().answer == 0)
    FakeAliveConnection::AnswerHead();
  if (GetParam().answer == 1)
    FakeAliveConnection::AnswerError();
  Advance(5010);
  int32_t count = 0;
  EXPECT_EQ(PingAlive::GetInstance()->GetAliveState(&count), GetParam().state);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(FakeAliveConnection::s_live != nullptr, GetParam().connection_kept);
}

INSTANTIATE_TEST_SUITE_P(All, PingStates, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkAliveTest, TwoTriesWithinFiveSecondsSendOne) {
  NewMonitor();
  FakeAliveConnection::AnswerHead();
  PingAlive* ping = PingAlive::GetInstance();
  Advance(1000);
  EXPECT_FALSE(ping->TryDoPingAlive());
  Advance(3000);
  EXPECT_FALSE(ping->TryDoPingAlive());
  EXPECT_EQ(FakeAliveConnection::s_requests.size(), 1u);
  Advance(1100);  // 5.1 s after the result
  EXPECT_TRUE(ping->TryDoPingAlive());
  EXPECT_TRUE(ping->TryDoPingAlive());  // pending: under way, nothing new
  EXPECT_EQ(FakeAliveConnection::s_requests.size(), 2u);
  EXPECT_EQ(FakeAliveConnection::s_made, 1);  // the connection is reused
}

TEST_F(NetworkAliveTest, NoResultYetNoSecondPing) {
  NewMonitor();
  PingAlive* ping = PingAlive::GetInstance();
  EXPECT_TRUE(ping->TryDoPingAlive());  // the first one is still pending
  Advance(5010);                        // it times out
  Advance(6000);
  EXPECT_TRUE(ping->TryDoPingAlive());
  EXPECT_EQ(FakeAliveConnection::s_requests.size(), 2u);
  EXPECT_EQ(FakeAliveConnection::s_made, 2);  // the time-out dropped the first connection
}

struct OffCase {
  const char* name;
  bool enabled;
  const char* host;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }


// Without the switch, or without a configured server, no request is ever sent.
const OffCase kOffCases[] = {
    {"SwitchMissing", false, "127.0.0.1"},
    {"HostMissing", true, nullptr},
    {"HostEmpty", true, ""},
};

class PingOff : public NetworkAliveTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(PingOff, NeverSends) {
  Enable(GetParam().enabled, GetParam().host);
  NetworkAliveMonitor* m = NewMonitor();
  m->HandleConnSet(1, true);
  m->HandleConnSet(2, true);
  m->NoticeTaskSpeed(10);
  m->NoticeTaskSpeed(0);
  Advance(60000);
  EXPECT_FALSE(PingAlive::GetInstance()->TryDoPingAlive());
  EXPECT_TRUE(FakeAliveConnection::s_requests.empty());
  EXPECT_EQ(FakeAliveConnection::s_made, 0);
}

INSTANTIATE_TEST_SUITE_P(All, PingOff, ::testing::ValuesIn(kOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkAliveTest, SwitchOffReportHasOnlySpeeds) {
  Enable(false);
  FakeStat stat;
  NetworkAliveMonitor* m = NewMonitor();
  int32_t id = wyr_stat_generate_report_id("task");
  m->DoReport(id);
  FakeStat::Record r = stat.Get("task");
  EXPECT_EQ(r.values.count("NetAlive"), 0u);
  EXPECT_EQ(r.values.count("NetAliveDev"), 0u);
  EXPECT_EQ(r.values.count("S10Speed"), 1u);
}

// Sequences of observations and the history code they leave.
struct HistoryStep {
  int op;  // 0 HandleConnSet(kind, ok), 1 set query flag, 2 set origin flag
  uint32_t kind;
  bool ok;
};

struct HistoryCase {
  const char* name;
  std::vector<HistoryStep> steps;
  uint32_t code;
  uint32_t mask;
  uint32_t alive;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }


const HistoryCase kHistoryCases[] = {
    // Ping answered at construction (units 4), origin up, query failed: units 5,
    // and digit 8 becomes 5 once all three were seen.
    {"OriginQueryFailedPingAnswered", {{0, 1, true}, {0, 2, false}}, 500000005, 7, 1},
    // A later answered ping with the query flag set and the origin down adds a 6.
    {"LaterPingAddsDigit",
     {{0, 1, true}, {0, 2, false}, {1, 0, true}, {2, 0, false}, {0, 4, true}},
     650000005, 7, 1},
    {"TwoLaterPings",
     {{0, 1, true}, {0, 2, false}, {1, 0, true}, {2, 0, true}, {0, 4, true}, {0, 4, false}},
     375000005, 7, 0},
    {"ObservationsRepeatBeforeAllSeenIgnored", {{0, 1, true}, {0, 1, false}}, 5, 5, 1},
    {"LaterOriginAndQueryIgnored", {{0, 1, true}, {0, 2, false}, {0, 1, false}, {0, 2, true}}, 500000005, 7, 1},
    {"NothingSucceeded", {{0, 1, false}, {0, 2, false}}, 400000004, 7, 1},
    {"UnknownKindIgnored", {{0, 8, true}}, 4, 4, 1},
};

class AliveHistory : public NetworkAliveTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(AliveHistory, Code) {
  // An answered ping before the monitor (of another task, which keeps PingAlive):
  // the monitor takes the state at once.
  NewMonitor();
  FakeAliveConnection::AnswerHead();
  Advance(1000);
  NetworkAliveMonitor* m = NewMonitor();
  ASSERT_EQ(m->GetMask(), NetworkAliveMonitor::kKindPing);
  for (const HistoryStep& s : GetParam().steps) {
    if (s.op == 0)
      m->HandleConnSet(s.kind, s.ok);
    else if (s.op == 1)
      m->SetQueryFlag(s.ok);
    else
      m->SetOriginFlag(s.ok);
  }
  EXPECT_EQ(m->GetHistoryCode(), GetParam().code);
  EXPECT_EQ(m->GetMask(), GetParam().mask);
  EXPECT_EQ(m->GetAliveValue(), GetParam().alive);
}

INSTANTIATE_TEST_SUITE_P(All, AliveHistory, ::testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second monitor within 5 s of the result gets the state at once instead of a
// new ping.
TEST_F(NetworkAliveTest, SecondMonitorTakesTheKnownState) {
  NewMonitor();
  FakeAliveConnection::AnswerHead();
  NetworkAliveMonitor* second = NewMonitor();
  EXPECT_FALSE(second->IsPingTimerArmed());
  EXPECT_EQ(second->GetHistoryCode(), 4u);
  EXPECT_EQ(FakeAliveConnection::s_requests.size(), 1u);
}

struct SpeedCase {
  const char* name;
  uint64_t stop_after_ms;
  bool s10, s20, s30;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }


const SpeedCase kSpeedCases[] = {
    {"StoppedAfter15s", 15000, true, false, false},
    {"StoppedAfter25s", 25000, true, true, false},
    {"StoppedAfter35s", 35000, true, true, true},
    {"StoppedAfter5s", 5000, false, false, false},
};

class SpeedMarks : public NetworkAliveTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedMarks, TakenOncePastEachMark) {
  FakeStat stat;
  NetworkAliveMonitor* m = NewMonitor();
  uint64_t passed = 0;
  uint64_t speed = 1000;
  while (passed + 1000 <= GetParam().stop_after_ms) {
    Advance(1000);
    passed += 1000;
    m->NoticeTaskSpeed(speed++);
  }
  int32_t id = wyr_stat_generate_report_id("task");
  m->DoReport(id);
  FakeStat::Record r = stat.Get("task");
  // The first speed after more than 10 s is the one at 11 s: 1010, stored plus one.
  EXPECT_EQ(r.values["S10Speed"], GetParam().s10 ? 1011u : 0u);
  EXPECT_EQ(r.values["S20Speed"], GetParam().s20 ? 1021u : 0u);
  EXPECT_EQ(r.values["S30Speed"], GetParam().s30 ? 1031u : 0u);
}

INSTANTIATE_TEST_SUITE_P(All, SpeedMarks, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkAliveTest, SpeedDropToZeroPingsAgain) {
  NetworkAliveMonitor* m = NewMonitor();
  FakeAliveConnection::AnswerHead();
  m->NoticeTaskSpeed(500);  // a running task: no 48 s timer when all are seen
  m->SetOriginFlag(true);
  m->HandleConnSet(1, true);
  m->SetQueryFlag(true);
  m->HandleConnSet(2, true);
  Advance(5510);  // the first ping observation
  ASSERT_EQ(m->GetMask(), 7u);
  EXPECT_EQ(m->GetHistoryCode(), 700000007u);
  EXPECT_FALSE(m->IsLongTimerArmed());
  Advance(1000);
  m->NoticeTaskSpeed(0);
  EXPECT_TRUE(m->IsLongTimerArmed());
  EXPECT_TRUE(m->IsPingTimerArmed());
  ASSERT_EQ(FakeAliveConnection::s_requests.size(), 2u);
  Advance(5010);  // no answer: 0
  Advance(500);   // the 5.5 s wait ends
  EXPECT_EQ(m->GetHistoryCode(), 370000007u);
  // Still zero at 48 s: the state is taken again and the timer re-armed.
  Advance(48000);
  EXPECT_EQ(m->GetHistoryCode(), 337000007u);
  EXPECT_TRUE(m->IsLongTimerArmed());
  FakeStat stat;
  int32_t id = wyr_stat_generate_report_id("task");
  m->DoReport(id);
  EXPECT_EQ(stat.Value("task", "NetAlive"), 0u);
  EXPECT_EQ(stat.Value("task", "NetAliveDev"), 1337000007u);
}

TEST_F(NetworkAliveTest, LastPingDecidesAliveWhenComplete) {
  FakeStat stat;
  NetworkAliveMonitor* m = NewMonitor();
  FakeAliveConnection::AnswerHead();
  m->HandleConnSet(1, true);
  m->HandleConnSet(2, true);
  Advance(5510);
  int32_t id = wyr_stat_generate_report_id("task");
  m->DoReport(id);
  EXPECT_EQ(stat.Value("task", "NetAlive"), 1u);
  EXPECT_EQ(stat.Value("task", "NetAliveDev"), 1700000007u);
}

TEST_F(NetworkAliveTest, NoPingSeenReportsTwo) {
  FakeStat stat;
  NetworkAliveMonitor* m = NewMonitor();  // the ping is pending
  m->HandleConnSet(1, true);
  int32_t id = wyr_stat_generate_report_id("task");
  m->DoReport(id);
  EXPECT_EQ(stat.Value("task", "NetAlive"), 2u);
  EXPECT_EQ(stat.Value("task", "NetAliveDev"), 1u);
}

TEST_F(NetworkAliveTest, LastMonitorReleasesPingAlive) {
  NewMonitor();
  NewMonitor();
  EXPECT_EQ(PingAlive::GetRefCount(), 2);
  monitors_.pop_back();
  EXPECT_NE(PingAlive::GetInstance(), nullptr);
  monitors_.clear();
  EXPECT_EQ(PingAlive::GetInstance(), nullptr);
  EXPECT_EQ(FakeAliveConnection::s_closed, 1);
  EXPECT_EQ(timer_->GetTimerCount(), 0u);
}

TEST_F(NetworkAliveTest, FailedSendIsNotAPing) {
  FakeAliveConnection::s_send_rc = 115101;
  NetworkAliveMonitor* m = NewMonitor();
  EXPECT_FALSE(m->IsPingTimerArmed());
  EXPECT_EQ(m->GetMask(), NetworkAliveMonitor::kKindPing);  // recorded at once, not answered
  EXPECT_EQ(m->GetHistoryCode(), 0u);
}

}  // namespace
