#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_stat_library.h"
#include "test_tasks.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/interface/Agent.h"
#include "unified_access_sdk/src/task_manager/TaskManager.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using access_test::Switches;

// What the callbacks received; the user data of every request points to one.
struct Answer {
  uint64_t task_id = 0;
  std::string host, ip;
  bool ip_null = true;
  int port = -1, protocol = -1, error = -1;
  std::thread::id thread;
  int inner_call = 0;  // what an interface call made inside the callback answered
};

class Recorder {
 public:
  void Add(const Answer& a) {
    std::lock_guard<std::mutex> lk(m_);
    answers_.push_back(a);
    cv_.notify_all();
  }
  bool WaitFor(size_t n, int seconds = 60) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return answers_.size() >= n; });
  }
  std::vector<Answer> All() {
    std::lock_guard<std::mutex> lk(m_);
    return answers_;
  }
  // Holds the next callbacks inside the callback thread until Release.
  void Hold() { held_ = true; }
  void Release() {
    std::lock_guard<std::mutex> lk(m_);
    held_ = false;
    cv_.notify_all();
  }
  void WaitWhileHeld() {
    std::unique_lock<std::mutex> lk(m_);
    ++holding_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_; });
    --holding_;
  }
  bool WaitHolding() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return holding_ > 0; });
  }
  std::atomic<bool> held_{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  int holding_ = 0;
};

int32_t OnAddr(const char* host, const char* ip, void* user, uint64_t id, int error) {
  auto* r = static_cast<Recorder*>(user);
  if (r->held_)
    r->WaitWhileHeld();
  Answer a;
  a.task_id = id;
  a.host = host;
  a.ip_null = ip == nullptr;
  a.ip = ip ? ip : "";
  a.error = error;
  a.thread = std::this_thread::get_id();
  uint64_t inner = 0;
  a.inner_call = zvuagc_getaddrinfo("inner.example", user, &inner, &OnAddr);
  r->Add(a);
  return 0;
}

int32_t OnProtocol(const char* host, const char* ip, int port, int protocol, void* user, uint64_t id, int error) {
  Answer a;
  a.task_id = id;
  a.host = host;
  a.ip_null = ip == nullptr;
  a.ip = ip ? ip : "";
  a.port = port;
  a.protocol = protocol;
  a.error = error;
  a.thread = std::this_thread::get_id();
  static_cast<Recorder*>(user)->Add(a);
  return 0;
}

int32_t OnList(const char**, int, const char**, void* user, uint64_t id, int) {
  Answer a;
  a.task_id = id;
  static_cast<Recorder*>(user)->Add(a);
  return 0;
}

int32_t OnCommunication(const char* data, int length, uint64_t id, void* user, int error) {
  Answer a;
  a.task_id = id;
  a.ip_null = data == nullptr;
  a.ip = data ? std::string(data, static_cast<size_t>(length)) : "";
  a.error = error;
  a.thread = std::this_thread::get_id();
  static_cast<Recorder*>(user)->Add(a);
  return 0;
}

TAG_ZVUAGC_INIT_PARAM Record(const char* app_name) {
  TAG_ZVUAGC_INIT_PARAM p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.app_name, app_name);
  std::strcpy(p.peer_id, "peer");
  return p;
}

TAG_ZVUAGC_COMMUNICATION_PARAM Gateway() {
  TAG_ZVUAGC_COMMUNICATION_PARAM p;
  std::strcpy(p.service, "mshub");
  std::strcpy(p.interface_name, "query");
  std::strcpy(p.interface_version, "v1.0");
  return p;
}

// Runs fn on the access client thread and waits.
template <typename Fn>
void OnClient(Fn fn) {
  ASSERT_GT(zvuagc::g_zvuagc_main_thread.Send(fn), 0);
}

size_t Tasks() {
  size_t n = 0;
  zvuagc::g_zvuagc_main_thread.Send([&] { n = zvuagc::g_zvuagc_task_manager.TaskCount(); });
  return n;
}

class ZvuagcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestTaskReset();
    zvuagc::SetTaskMakers(access_test::TestMakers());
    zvuagc::g_zvuagc_global_info.Reset();
    // The report library in memory unless a test says otherwise.
    zvuagc::FakeLibrary::events.clear();
    zvuagc::FakeLibrary::refuse = false;
    lib_ = zvuagc::FakeLibrary::Table();
    zvuagc::StatHelper::SetLibrary(&lib_);
  }
  void TearDown() override {
    if (zvuagc::Agent::ThreadState() == 1) {
      EXPECT_EQ(zvuagc_uninit(), 0);
    }
    EXPECT_EQ(zvuagc::g_zvuagc_main_thread.GetState(), zvuagc::ThreadHelper::E_STATE_STOPPED);
    EXPECT_EQ(zvuagc::g_zvuagc_main_thread.LastLoopCloseResult(), 0);
    zvuagc::SetTaskMakers(zvuagc::TaskMakers());
    zvuagc::SetDurationsForTest(nullptr);
    zvuagc::StatHelper::SetLibrary(nullptr);
  }
  static void TestTaskReset() {
    auto& s = Switches();
    s.init_ok = true;
    s.request_rc = 0;
    s.hold = false;
    s.error = 0;
    s.made = s.uninits = s.gslb_made = s.gslb_uninits = 0;
  }
  Recorder rec_;
  zvuagc::StatLibrary lib_;
};

struct CheckCase {
  const char* name;
  std::function<int()> call;
  int code;
};

// Argument checks come before the thread's state: these answer the same initialised or
// not.
TEST_F(ZvuagcTest, ArgumentChecks) {
  static Recorder r;
  static uint64_t id = 0;
  static const char* hosts[] = {"a", nullptr};
  static TAG_ZVUAGC_COMMUNICATION_PARAM gw = Gateway();
  static TAG_ZVUAGC_COMMUNICATION_PARAM no_version = [] {
    auto p = Gateway();
    p.interface_version[0] = '\0';
    return p;
  }();
  const CheckCase cases[] = {
      {"init_null", [] { return zvuagc_init(nullptr); }, 2000},
      {"host_null", [] { return zvuagc_getaddrinfo(nullptr, &r, &id, &OnAddr); }, 2000},
      {"host_empty", [] { return zvuagc_getaddrinfo("", &r, &id, &OnAddr); }, 2000},
      {"cb_null", [] { return zvuagc_getaddrinfo("h", &r, &id, static_cast<zvuagc_addrinfo_cb>(nullptr)); }, 2000},
      {"id_null", [] { return zvuagc_getaddrinfo("h", &r, nullptr, &OnAddr); }, 2000},
      {"proto_host_null", [] { return zvuagc_getaddrinfo(nullptr, 1, &r, &id, &OnProtocol); }, 2000},
      // Caller texts go into a GET query, a path and a Host header: only host names,
      // addresses and plain path segments pass.
      {"host_rewrites_query", [] { return zvuagc_getaddrinfo("a&host=b", &r, &id, &OnAddr); }, 2001},
      {"host_crlf", [] { return zvuagc_getaddrinfo("a\r\nX-Injected: 1", &r, &id, &OnAddr); }, 2001},
      {"host_space", [] { return zvuagc_getaddrinfo("a b", &r, &id, &OnAddr); }, 2001},
      {"host_254_bytes", [] { return zvuagc_getaddrinfo(std::string(254, 'h').c_str(), &r, &id, &OnAddr); }, 2001},
      {"host_253_bytes", [] { return zvuagc_getaddrinfo(std::string(253, 'h').c_str(), &r, &id, &OnAddr); }, 1000},
      {"host_ipv6", [] { return zvuagc_getaddrinfo("::1", &r, &id, &OnAddr); }, 1000},
      {"host_underscore", [] { return zvuagc_getaddrinfo("_srv.a-b.example", &r, &id, &OnAddr); }, 1000},
      {"proto_host_empty", [] { return zvuagc_getaddrinfo("", 1, &r, &id, &OnProtocol); }, 2001},
      {"proto_host_query", [] { return zvuagc_getaddrinfo("a?b", 1, &r, &id, &OnProtocol); }, 2001},
      {"gw_subdomain_crlf",
       [] { return zvuagc_start_communication_task("s\r\nX: 1", &gw, "x", 1, &r, &id, &OnCommunication); }, 2001},
      {"gw_service_slash",
       [] {
         static TAG_ZVUAGC_COMMUNICATION_PARAM p = Gateway();
         strcpy(p.service, "a/../b");
         return zvuagc_start_communication_task("s", &p, "x", 1, &r, &id, &OnCommunication);
       },
       2001},
      {"gw_name_query",
       [] {
         static TAG_ZVUAGC_COMMUNICATION_PARAM p = Gateway();
         strcpy(p.interface_name, "q?x=1");
         return zvuagc_start_communication_task("s", &p, "x", 1, &r, &id, &OnCommunication);
       },
       2001},
      {"gw_version_space",
       [] {
         static TAG_ZVUAGC_COMMUNICATION_PARAM p = Gateway();
         strcpy(p.interface_version, "v1 HTTP/1.1");
         return zvuagc_start_communication_task("s", &p, "x", 1, &r, &id, &OnCommunication);
       },
       2001},
      {"list_count_0", [] { return zvuagc_getaddrinfo(hosts, 0, &r, &id, &OnList); }, 2000},
      {"list_null_entry", [] { return zvuagc_getaddrinfo(hosts, 2, &r, &id, &OnList); }, 2000},
      {"cancel_0", [] { return zvuagc_cancel_getaddrinfo(0); }, 2012},
      {"stop_0", [] { return zvuagc_stop_communication_task(0); }, 2012},
      {"gw_length_0", [] { return zvuagc_start_communication_task("s", &gw, "x", 0, &r, &id, &OnCommunication); }, 2000},
      {"gw_no_version",
       [] { return zvuagc_start_communication_task("s", &no_version, "x", 1, &r, &id, &OnCommunication); }, 2000},
      {"gw_no_subdomain", [] { return zvuagc_start_communication_task("", &gw, "x", 1, &r, &id, &OnCommunication); },
       2000},
      {"gw_data_null", [] { return zvuagc_start_communication_task("s", &gw, nullptr, 1, &r, &id, &OnCommunication); },
       2000},
      {"report_any_port", [] { return zvuagc_report_connect_status("1.2.3.4", 80, 16, false, 0); }, 2000},
      {"report_http_port_0", [] { return zvuagc_report_connect_status("1.2.3.4", 0, 1, false, 0); }, 2000},
      {"report_protocol_3", [] { return zvuagc_report_connect_status("1.2.3.4", 80, 3, false, 0); }, 2000},
      {"report_success_value_0", [] { return zvuagc_report_connect_status("1.2.3.4", true, 0L); }, 2000},
      {"report_ip_null", [] { return zvuagc_report_connect_status(nullptr, false, 0L); }, 2000},
      {"bssid_empty", [] { return zvuagc_notify_wifi_bssid(""); }, 2000},
      // Valid, but this thread never initialised.
      {"lookup", [] { return zvuagc_getaddrinfo("h", &r, &id, &OnAddr); }, 1000},
      {"report_fail", [] { return zvuagc_report_connect_status("1.2.3.4", 0, 16, false, 0); }, 1000},
      {"uninit", [] { return zvuagc_uninit(); }, 1000},
      {"cancel", [] { return zvuagc_cancel_getaddrinfo(5); }, 1000},
      {"notify", [] { return zvuagc_notify_network_type(9); }, 1000},
  };
  for (const CheckCase& c : cases)
    EXPECT_EQ(c.call(), c.code) << c.name;
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  for (const CheckCase& c : cases)
    if (c.code != 1000) {
      EXPECT_EQ(c.call(), c.code) << c.name << " (initialised)";
    }
}

TEST_F(ZvuagcTest, LookupsAnswerOnTheCallbackThreadWithConsecutiveIds) {
  const uint64_t before = zvuagc::Agent::LastTaskId();
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  EXPECT_EQ(zvuagc_init(&p), 0);  // a second init on this thread changes nothing
  uint64_t a = 0, b = 0, c = 0, l = 0, d = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("a.example", &rec_, &a, &OnAddr), 0);
  ASSERT_EQ(zvuagc_getaddrinfo("b.example", 2, &rec_, &b, &OnProtocol), 0);
  TAG_ZVUAGC_COMMUNICATION_PARAM gw = Gateway();
  ASSERT_EQ(zvuagc_start_communication_task("sub.example", &gw, "body", 4, &rec_, &c, &OnCommunication), 0);
  const char* hosts[] = {"x", "y"};
  ASSERT_EQ(zvuagc_getaddrinfo(hosts, 2, &rec_, &l, &OnList), 0);
  ASSERT_EQ(zvuagc_getaddrinfo("d.example", 2, &rec_, &d, &OnProtocol), 0);
  if (before == 0) {
    EXPECT_EQ(a, 1u);  // the process's first id
  }
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(l, a + 3);
  EXPECT_EQ(d, a + 4);
  ASSERT_TRUE(rec_.WaitFor(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<Answer> got = rec_.All();
  ASSERT_EQ(got.size(), 4u);  // the list form never calls back
  std::thread::id main_thread_id;
  OnClient([&] { main_thread_id = std::this_thread::get_id(); });
  for (const Answer& x : got) {
    EXPECT_NE(x.thread, std::this_thread::get_id());
    EXPECT_NE(x.thread, main_thread_id);
    EXPECT_NE(x.task_id, l);
  }
  EXPECT_EQ(got[0].task_id, a);
  EXPECT_EQ(got[0].ip, "10.0.0.1");
  EXPECT_EQ(got[0].error, 0);
  EXPECT_EQ(got[0].inner_call, ZVUAGC_ERR_SDK_NOT_INIT);  // a call from inside a callback
  EXPECT_EQ(got[1].task_id, b);
  EXPECT_EQ(got[1].port, 443);
  EXPECT_EQ(got[1].protocol, 2);
  EXPECT_EQ(got[2].task_id, c);
  EXPECT_EQ(got[2].ip, "sub.example|mshub|query|v1.0|body");
  EXPECT_EQ(got[3].task_id, d);
  EXPECT_EQ(Tasks(), 0u);
}

struct FailureCase {
  const char* name;
  bool protocol_form;
  int protocol;
  std::function<void()> set;
  int error;
};

// A lookup that fails calls back with the code, a null ip and (one-protocol form)
// port 0 and protocol 0.
TEST_F(ZvuagcTest, FailuresReachTheCallback) {
  const FailureCase cases[] = {
      {"any_for_one_protocol", true, 16, [] {}, ZVUAGC_ERR_TASK_INIT_FAIL},
      {"init_fails", false, 16, [] { Switches().init_ok = false; }, ZVUAGC_ERR_TASK_INIT_FAIL},
      {"request_fails", true, 1, [] { Switches().request_rc = 4202; }, 4202},
      {"task_error", false, 16, [] { Switches().error = 5101; }, 5101},
      {"no_address", true, 1,
       [] {
         std::lock_guard<std::mutex> lk(Switches().lock);
         Switches().ip = "";
       },
       ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY},
      {"no_maker", false, 16, [] { zvuagc::SetTaskMakers(zvuagc::TaskMakers()); }, ZVUAGC_ERR_TASK_INIT_FAIL},
  };
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  size_t n = 0;
  for (const FailureCase& c : cases) {
    TestTaskReset();
    {
      std::lock_guard<std::mutex> lk(Switches().lock);
      Switches().ip = "10.0.0.1";
    }
    zvuagc::SetTaskMakers(access_test::TestMakers());
    c.set();
    uint64_t id = 0;
    if (c.protocol_form) {
      ASSERT_EQ(zvuagc_getaddrinfo("h.example", c.protocol, &rec_, &id, &OnProtocol), 0) << c.name;
    } else {
      ASSERT_EQ(zvuagc_getaddrinfo("h.example", &rec_, &id, &OnAddr), 0) << c.name;
    }
    ASSERT_TRUE(rec_.WaitFor(++n)) << c.name;
    Answer a = rec_.All().back();
    EXPECT_EQ(a.task_id, id) << c.name;
    EXPECT_EQ(a.host, "h.example") << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
    EXPECT_TRUE(a.ip_null) << c.name;
    if (c.protocol_form) {
      EXPECT_EQ(a.port, 0) << c.name;
      EXPECT_EQ(a.protocol, 0) << c.name;
    }
    EXPECT_EQ(Tasks(), 0u) << c.name;
  }
}

TEST_F(ZvuagcTest, CancelBeforeAndAfterTheResult) {
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  Switches().hold = true;
  uint64_t held = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("held.example", &rec_, &held, &OnAddr), 0);
  EXPECT_EQ(Tasks(), 1u);
  EXPECT_EQ(zvuagc_cancel_getaddrinfo(held), 0);
  EXPECT_EQ(Tasks(), 0u);
  EXPECT_EQ(Switches().uninits.load(), 1);
  EXPECT_EQ(zvuagc_cancel_getaddrinfo(987654), 0);  // never existed
  // A result already handed to the callback thread is delivered after a cancel.
  Switches().hold = false;
  rec_.Hold();
  uint64_t first = 0, second = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("first.example", &rec_, &first, &OnAddr), 0);
  ASSERT_TRUE(rec_.WaitHolding());
  ASSERT_EQ(zvuagc_getaddrinfo("second.example", &rec_, &second, &OnAddr), 0);
  for (int i = 0; i < 1000 && Tasks() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Tasks(), 0u);  // both results posted
  EXPECT_EQ(zvuagc_cancel_getaddrinfo(second), 0);
  rec_.Release();
  ASSERT_TRUE(rec_.WaitFor(2));
  std::vector<Answer> got = rec_.All();
  EXPECT_EQ(got[0].task_id, first);
  EXPECT_EQ(got[1].task_id, second);
}

// Two users on two threads: the second record is ignored; the first user's uninit
// answers 0, closes its own tasks and withdraws its callbacks, while the other's keep
// working; the last uninit stops both threads.
TEST_F(ZvuagcTest, TwoUsers) {
  TAG_ZVUAGC_INIT_PARAM first = Record("first-app");
  ASSERT_EQ(zvuagc_init(&first), 0);
  std::promise<void> second_ready, second_done;
  std::promise<void> first_gone;
  std::shared_future<void> gone = first_gone.get_future().share();
  Recorder other;
  uint64_t other_id = 0;
  std::thread second([&] {
    TAG_ZVUAGC_INIT_PARAM p = Record("second-app");
    EXPECT_EQ(zvuagc_init(&p), 0);
    second_ready.set_value();
    gone.wait();
    EXPECT_EQ(zvuagc_getaddrinfo("other.example", &other, &other_id, &OnAddr), 0);
    EXPECT_TRUE(other.WaitFor(1));
    EXPECT_EQ(zvuagc_uninit(), 0);  // the last user
    second_done.set_value();
  });
  second_ready.get_future().wait();
  OnClient([] { EXPECT_EQ(zvuagc::g_zvuagc_global_info.GetProductChannel(), "first-app"); });
  // This user's held task and a callback held on the callback thread.
  Switches().hold = true;
  uint64_t mine = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("mine.example", &rec_, &mine, &OnAddr), 0);
  EXPECT_EQ(Tasks(), 1u);
  EXPECT_EQ(zvuagc_uninit(), 0);
  EXPECT_EQ(zvuagc::Agent::ThreadState(), 2);
  EXPECT_EQ(zvuagc_getaddrinfo("late.example", &rec_, &mine, &OnAddr), 1000);
  EXPECT_EQ(zvuagc::g_zvuagc_main_thread.GetState(), zvuagc::ThreadHelper::E_STATE_RUNNING);
  EXPECT_EQ(Tasks(), 0u);  // its task closed
  Switches().hold = false;
  first_gone.set_value();
  second_done.get_future().wait();
  second.join();
  EXPECT_EQ(other.All().size(), 1u);
  EXPECT_EQ(other.All()[0].error, 0);
  EXPECT_TRUE(rec_.All().empty());
  EXPECT_EQ(zvuagc::g_zvuagc_main_thread.GetState(), zvuagc::ThreadHelper::E_STATE_STOPPED);
}

// A user's uninit returns only when none of its callbacks runs or will run: one that
// runs is waited for, one that is queued is withdrawn.
TEST_F(ZvuagcTest, UninitWithdrawsTheUsersCallbacks) {
  std::promise<void> keeper_ready, keeper_release;
  std::thread keeper([&] {
    TAG_ZVUAGC_INIT_PARAM p = Record("keeper");
    EXPECT_EQ(zvuagc_init(&p), 0);
    keeper_ready.set_value();
    keeper_release.get_future().wait();
    EXPECT_EQ(zvuagc_uninit(), 0);
  });
  keeper_ready.get_future().wait();
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  rec_.Hold();
  uint64_t running = 0, queued = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("running.example", &rec_, &running, &OnAddr), 0);
  ASSERT_TRUE(rec_.WaitHolding());
  ASSERT_EQ(zvuagc_getaddrinfo("queued.example", &rec_, &queued, &OnAddr), 0);
  for (int i = 0; i < 1000 && Tasks() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec_.Release();
  });
  EXPECT_EQ(zvuagc_uninit(), 0);
  // The running callback finished before the uninit returned; the queued one never runs.
  std::vector<Answer> got = rec_.All();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].task_id, running);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rec_.All().size(), 1u);
  releaser.join();
  keeper_release.set_value();
  keeper.join();
}

// A request handed on while the client's thread is down is refused, not lost.
TEST_F(ZvuagcTest, RequestWhileTheClientThreadIsDown) {
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  ASSERT_EQ(zvuagc::g_zvuagc_main_thread.Uninit(), 0);
  uint64_t id = 0;
  EXPECT_EQ(zvuagc_getaddrinfo("h.example", &rec_, &id, &OnAddr), ZVUAGC_ERR_THREAD_NOT_INIT);
  EXPECT_NE(id, 0u);
  TAG_ZVUAGC_COMMUNICATION_PARAM gw = Gateway();
  EXPECT_EQ(zvuagc_start_communication_task("s", &gw, "x", 1, &rec_, &id, &OnCommunication),
            ZVUAGC_ERR_THREAD_NOT_INIT);
  EXPECT_EQ(zvuagc_cancel_getaddrinfo(id), ZVUAGC_ERR_THREAD_NOT_INIT);
  // Nothing runs the task manager's uninit; the stop finds the thread down.
  EXPECT_EQ(zvuagc_uninit(), ZVUAGC_ERR_THREAD_NOT_INIT);
  // The test stopped the thread behind the task manager's back: tear the rest down.
  ASSERT_EQ(zvuagc::g_zvuagc_main_thread.Init(false, true), 0);
  const auto me = std::this_thread::get_id();
  int rc = -1;
  OnClient([&] { rc = zvuagc::g_zvuagc_task_manager.Uninit(me); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(zvuagc::g_zvuagc_main_thread.Uninit(), 0);
}

// Without a statistics instance the client still serves lookups, and init answers 0.
TEST_F(ZvuagcTest, RunsWithoutStatistics) {
  zvuagc::FakeLibrary::refuse = true;
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  uint64_t id = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("h.example", &rec_, &id, &OnAddr), 0);
  ASSERT_TRUE(rec_.WaitFor(1));
  EXPECT_EQ(rec_.All()[0].error, 0);
  zvuagc::FakeLibrary::refuse = false;
}

// The hourly reset (shortened) empties the host address cache and makes the GSLB
// selection afresh; the flush (shortened) sends the finished reports.
TEST_F(ZvuagcTest, PeriodicJobs) {
  zvuagc::Durations d;
  d.stat_timer_ms = 20;
  d.host_ip_cache_timer_ms = 30;
  zvuagc::SetDurationsForTest(&d);
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  EXPECT_EQ(Switches().gslb_made.load(), 1);
  ASSERT_EQ(zvuagc_report_connect_status("10.1.2.3", 0, 16, false, 0), 0);
  zvuagc::GSLBAddr a;
  a.ip = "10.0.0.9";
  a.protocol = 16;
  OnClient([&] { zvuagc::g_host_ip_cache.Insert("h", {a}, zvuagc::HostIPCache::E_IP_SOURCE_DNS); });
  bool cleared = false;
  for (int i = 0; i < 2000 && !cleared; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    OnClient([&] { cleared = zvuagc::g_host_ip_cache.AddrsOf("h").empty(); });
  }
  EXPECT_TRUE(cleared);
  for (int i = 0; i < 2000 && zvuagc::FakeLibrary::events.empty(); ++i)
    OnClient([] {});
  OnClient([&] {
    ASSERT_FALSE(zvuagc::FakeLibrary::events.empty());
    EXPECT_EQ(zvuagc::FakeLibrary::events[0].key, "ip_quality");
    EXPECT_NE(zvuagc::FakeLibrary::events[0].ext.find("ConnectFailCount=1,ReportIP=10.1.2.3"), std::string::npos);
  });
  EXPECT_GE(Switches().gslb_made.load(), 2);
  EXPECT_EQ(zvuagc_uninit(), 0);
  EXPECT_EQ(Switches().gslb_made.load(), Switches().gslb_uninits.load());
  EXPECT_EQ(zvuagc::FakeLibrary::live, 0);
}

struct ReportCase {
  const char* name;
  int port, protocol;
  bool success;
  long value;
  uint64_t successes, failures;
  int64_t last_success;
};

TEST_F(ZvuagcTest, ReportConnectStatusFeedsTheCache) {
  const ReportCase cases[] = {
      {"success", 0, 16, true, 1000, 1, 0, 1000},
      {"failure", 0, 16, false, 0, 0, 1, 0},
      {"https_port", 443, 2, true, 7, 1, 0, 7},
  };
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  for (const ReportCase& c : cases) {
    const std::string ip = std::string("10.2.0.") + std::to_string(c.port);
    ASSERT_EQ(zvuagc_report_connect_status((ip + c.name).c_str(), c.port, c.protocol, c.success, c.value), 0);
    zvuagc::GSLBAddr a;
    a.ip = ip + c.name;
    a.protocol = c.protocol;
    a.port = static_cast<uint32_t>(c.port);
    zvuagc::HostIPCache::IPProperty prop;
    bool found = false;
    OnClient([&] { found = zvuagc::g_host_ip_cache.GetProperty(a, &prop); });
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(prop.success_times, c.successes) << c.name;
    EXPECT_EQ(prop.fail_times, c.failures) << c.name;
    EXPECT_EQ(prop.last_success_times, c.last_success) << c.name;
  }
  // The task manager ignores an empty ip.
  OnClient([] {
    zvuagc::g_zvuagc_task_manager.ReportConnectStatus("", 0, 16, true, 5);
    zvuagc::GSLBAddr empty;
    empty.protocol = 16;
    zvuagc::HostIPCache::IPProperty prop;
    EXPECT_FALSE(zvuagc::g_host_ip_cache.GetProperty(empty, &prop));
  });
}

TEST_F(ZvuagcTest, NoticesReachTheGlobalInfo) {
  TAG_ZVUAGC_INIT_PARAM p = Record("app");
  ASSERT_EQ(zvuagc_init(&p), 0);
  EXPECT_EQ(zvuagc_notify_network_type(9), 0);
  EXPECT_EQ(zvuagc_notify_network_carrier(3), 0);
  EXPECT_EQ(zvuagc_notify_wifi_bssid("aa:bb"), 0);
  OnClient([] {
    EXPECT_EQ(zvuagc::g_zvuagc_global_info.GetNetworkType(), 9);
    EXPECT_EQ(zvuagc::g_zvuagc_global_info.GetNetworkCarrier(), 3);
    EXPECT_EQ(zvuagc::g_zvuagc_global_info.GetWifiBSSID(), "aa:bb");
    EXPECT_EQ(zvuagc::g_zvuagc_global_info.GetPeerId(), "peer");
  });
}

}  // namespace
