// The tavm_ functions: argument checks that never reach the task-layer thread, the
// answers before init, the thread round trip over the fake engine, and file-size
// queries answered by the fake query hub on loopback.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_query_hub.h"
#include "fakes/FakeEngine.h"
#include "fsys_temp_dir.h"
#include "kill9_harness.h"
#include "runtime/identity/Setting.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/tavm.h"

namespace {

using fake_engine::FakeEngine;

tavm_str Str(const std::string& s) { return tavm_str{const_cast<char*>(s.c_str()), s.size()}; }

TEST(TavmApiBeforeInit, AnswersWithoutTheThread) {
  const std::string dl = "/tmp", url = "http://h/a";
  tavm_create_task_param p;
  p.download_path = Str(dl);
  p.url = Str(url);
  uint64_t id = 77;
  // A create that cannot run is not reported as done.
  EXPECT_EQ(tavm_create_task(&p, &id), -1);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(tavm_get_task_count(), 0);
  EXPECT_EQ(tavm_check_try_accelerate(2), -1);
  EXPECT_EQ(tavm_set_favour(2, 1), -1);
  tavm_task_info* info = reinterpret_cast<tavm_task_info*>(&id);
  EXPECT_EQ(tavm_get_task_info(&info, 2), TAVM_ERR_NO_TASK);
  EXPECT_EQ(info, nullptr);
  // A start answers the task layer's code: without the thread, not initialised.
  EXPECT_EQ(tavm_start_task(2), -1);
  EXPECT_EQ(tavm_stop_task(2, 1), -1);
  EXPECT_STREQ(tavm_version(), "4.0907.460.9 - 4.0907.9r");
}

struct CreateCheck {
  const char* what;
  int32_t type;
  const char* path;
  const char* url;
  int32_t rc;
};
const CreateCheck kCreateChecks[] = {
    {"kind 5", 5, "/tmp", "http://h/a", TAVM_ERR_KIND},
    {"negative kind", -1, "/tmp", "http://h/a", TAVM_ERR_KIND},
    {"huge negative kind", INT32_MIN, "/tmp", "http://h/a", TAVM_ERR_KIND},
    {"empty folder", 0, "", "http://h/a", -1},
    {"no url", 0, "/tmp", "", -1},
    {"torrent without path", 1, "/tmp", "", -1},
};
class TavmApiCreateChecks : public ::testing::TestWithParam<CreateCheck> {};
TEST_P(TavmApiCreateChecks, RefusedOnTheCallersThread) {
  const std::string path = GetParam().path, url = GetParam().url;
  tavm_create_task_param p;
  p.type = GetParam().type;
  p.download_path = Str(path);
  p.url = Str(url);
  uint64_t id = 0;
  EXPECT_EQ(tavm_create_task(&p, &id), GetParam().rc) << GetParam().what;
}
INSTANTIATE_TEST_SUITE_P(All, TavmApiCreateChecks, ::testing::ValuesIn(kCreateChecks));

TEST(TavmApiChecks, GroupCombineRenameAndSelection) {
  EXPECT_EQ(tavm_create_task(nullptr, nullptr), -1);
  tavm_create_group_task_param g;
  EXPECT_EQ(tavm_create_group_task(&g, nullptr), -1);
  tavm_combine_group_task_param c;
  EXPECT_EQ(tavm_combine_group_task(&c, nullptr), -1);
  EXPECT_EQ(tavm_rename_for_finished_task(2, nullptr), -1);
  EXPECT_EQ(tavm_rename_for_finished_task(2, "a:b"), TAVM_ERR_BAD_NAME);
  EXPECT_EQ(tavm_rename_for_finished_task(2, ".."), TAVM_ERR_BAD_NAME);
  EXPECT_EQ(tavm_rename_for_finished_task(2, std::string(256, 'n').c_str()), TAVM_ERR_NAME_TOO_LONG);
  EXPECT_EQ(tavm_change_group_task_select(2, nullptr, 1), -1);
  EXPECT_EQ(tavm_add_tracker_nodes(2, nullptr), -1);
  EXPECT_EQ(tavm_set_wifi_bssid(""), -1);
}

struct QueryCheck {
  const char* url;
  int32_t rc;
};
const QueryCheck kQueryChecks[] = {
    {"HTTPS://H/x", 0},
    {"ftp://h/x", 0},
    {"ftps://h/x", 0},
    {"sftp://h/x", -1},       // holds "ftp://" only after a letter
    {"xhttp://h/x", -1},
    {"see?u=http://h/x", 0},  // the scheme text may stand after a non-letter
    {"gopher://h/x", -1},
    {"", -1},
};
class TavmApiQueryChecks : public ::testing::TestWithParam<QueryCheck> {};
TEST_P(TavmApiQueryChecks, SchemeText) {
  tavm_query_param q;
  q.url = GetParam().url;
  EXPECT_EQ(tavm_query_hub_info(nullptr, &q), GetParam().rc) << GetParam().url;
}
INSTANTIATE_TEST_SUITE_P(All, TavmApiQueryChecks, ::testing::ValuesIn(kQueryChecks));

TEST(TavmApiChecks, QueryRefusesNullAndLongUrls) {
  EXPECT_EQ(tavm_query_hub_info(nullptr, nullptr), -1);
  tavm_query_param q;
  EXPECT_EQ(tavm_query_hub_info(nullptr, &q), -1);
  const std::string longer = "http://h/" + std::string(2048, 'x');
  q.url = longer.c_str();
  EXPECT_EQ(tavm_query_hub_info(nullptr, &q), -1);
}

struct VelmoraCase {
  const char* link;
  int32_t engine;
  const char* decoded;
  uint32_t size;
  int32_t rc;
};
const VelmoraCase kVelmora[] = {
    {"velmora://abc", ZV_API_SUCCESS, "http://h/file", 64, 0},
    {"VELMORA://abc", ZV_API_SUCCESS, "http://h/file", 64, -1},
    {"velmora://abc", ZV_API_SUCCESS, "http://h/file", 13, TAVM_ERR_NO_MEMORY},
    {"velmora://abc", 9502, "", 64, TAVM_ERR_LINK_TOO_LONG},
    {"velmora://abc", 9305, "", 64, TAVM_ERR_LINK_DECODE},
    {"velmora://abc", 9112, "", 64, TAVM_ERR_ENGINE},
    {"velmora://abc", ZV_API_SUCCESS, "http://h/file", 0, -1},
};
class TavmApiVelmora : public ::testing::TestWithParam<VelmoraCase> {};
TEST_P(TavmApiVelmora, DecodesIntoTheBuffer) {
  {
    auto lock = FakeEngine::Get().Lock();
    FakeEngine::Get().velmoraResult = GetParam().engine;
    FakeEngine::Get().velmoraUrl = GetParam().decoded;
  }
  char out[64];
  std::memset(out, 'Z', sizeof(out));
  EXPECT_EQ(tavm_parser_velmora_url(out, GetParam().size, GetParam().link), GetParam().rc);
  if (GetParam().rc == 0) {
    EXPECT_STREQ(out, GetParam().decoded);
    EXPECT_EQ(out[GetParam().size - 1], '\0');  // the rest is zeroed
  }
}
INSTANTIATE_TEST_SUITE_P(All, TavmApiVelmora, ::testing::ValuesIn(kVelmora));

TEST(TavmApiHelpers, FileNameFromUrlIsCleanedAndCidUrlFitsOrFails) {
  FakeEngine::Get().Reset();
  {
    auto lock = FakeEngine::Get().Lock();
    FakeEngine::Get().urlNames["http://h/t"] = "a\tb:c.txt";
  }
  char out[64];
  EXPECT_EQ(tavm_get_filename_from_url(out, sizeof(out), "http://h/t"), 0);
  EXPECT_STREQ(out, "ab_c.txt");
  EXPECT_EQ(tavm_get_filename_from_url(out, sizeof(out), "http://h/unknown"), TAVM_ERR_ENGINE);
  char small[8];
  EXPECT_EQ(tavm_gen_cid_url(small, sizeof(small), "f", nullptr, nullptr, 1), -1);
  char big[1024];
  EXPECT_EQ(tavm_gen_cid_url(big, sizeof(big), "f", nullptr, nullptr, 1), 0);
  EXPECT_NE(std::strstr(big, "&mid=666&threshold=150&tid="), nullptr);
  EXPECT_EQ(tavm_gen_cid_url(big, sizeof(big), nullptr, nullptr, nullptr, 1), -1);
}

// ---- Through the task-layer thread ----

struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<uint64_t, int32_t>> events;
  std::vector<tavm_query_info> first, second;

  template <typename P>
  bool Wait(P done) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), done);
  }
};
Seen* g_seen = nullptr;

int32_t OnEvent(uint64_t id, int32_t event, tavm_task_info*) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  g_seen->events.emplace_back(id, event);
  g_seen->changed.notify_all();
  return 0;
}
int32_t OnFirst(tavm_query_info* info) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  g_seen->first.push_back(*info);
  g_seen->changed.notify_all();
  return 0;
}
int32_t OnSecond(tavm_query_info* info) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  g_seen->second.push_back(*info);
  g_seen->changed.notify_all();
  return 0;
}

class TavmApiThread : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &m_seen;
    FakeEngine::Get().Reset();
    Setting* setting = Setting::CreateInstance();
    Json::Value content;
    content["server"]["query_hub_host"] = "127.0.0.1";
    content["server"]["query_hub_port"] = m_hub.port();
    setting->SetContent(content);
    m_dl = m_dir.file("dl");
    m_cfg = m_dir.file("cfg");
    std::filesystem::create_directories(m_dl);
    std::filesystem::create_directories(m_cfg);
    tavm_init_param p;
    p.download_path = Str(m_dl);
    p.config_path = Str(m_cfg);
    p.stat_save_path = Str(m_cfg);
    p.stat_config_save_path = Str(m_cfg);
    p.peer_id = Str(m_peer);
    p.network_type = 5;
    ASSERT_EQ(tavm_init(&p), 0);
  }
  void TearDown() override {
    tavm_uninit();
    m_hub.Stop();
    Setting::ReleaseInstance();
    g_seen = nullptr;
  }
  uint64_t Create(const std::string& url, const std::string& name) {
    tavm_create_task_param p;
    p.download_path = Str(m_dl);
    p.url = Str(url);
    p.file_name = Str(name);
    uint64_t id = 0;
    EXPECT_EQ(tavm_create_task(&p, &id), 0);
    return id;
  }
  FsysTempDir m_dir;
  std::string m_dl, m_cfg, m_peer = "PEERID0123456789";
  fake_hub::FakeQueryHub m_hub;
  Seen m_seen;
};

TEST_F(TavmApiThread, CreateReportsAndListsOverTheThread) {
  {
    auto lock = FakeEngine::Get().Lock();
    EXPECT_EQ(FakeEngine::Get().netType, 9);  // type 5 maps to the engine's Wi-Fi
  }
  tavm_set_event_callback(&OnEvent);
  const uint64_t id = Create("http://h/a", "a.bin");
  EXPECT_EQ(id, 1u);
  // The callback ran on the task-layer thread before the sent create returned.
  ASSERT_TRUE(m_seen.Wait([&] { return !m_seen.events.empty(); }));
  EXPECT_EQ(tavm_get_task_count(), 1);
  tavm_task_info* info = nullptr;
  ASSERT_EQ(tavm_get_task_info(&info, id), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(tavm_text(info->create_param->url), "http://h/a");
  tavm_task_info_free(info);
  EXPECT_EQ(tavm_get_task_info(&info, 999), TAVM_ERR_NO_TASK);
  EXPECT_EQ(info, nullptr);
  tavm_task_list* list = nullptr;
  EXPECT_EQ(tavm_get_all_task_info(&list, 10), 1);
  tavm_task_list_free(list);
  EXPECT_EQ(tavm_set_favour(id, 3), 0);
  EXPECT_EQ(tavm_set_favour(999, 3), TAVM_ERR_NO_TASK);
  EXPECT_EQ(tavm_rename_for_finished_task(id, "b.bin"), TAVM_ERR_NOT_COMPLETED);
  tavm_set_max_running_num(7);
  EXPECT_EQ(tavm_get_max_running_num(), 7);
  EXPECT_EQ(tavm_check_try_accelerate(id), 0);
  tavm_destroy_task(id, 1);
  EXPECT_EQ(tavm_get_task_count(), 0);
}

TEST_F(TavmApiThread, SameMaximumLeavesTheQueueAlone) {
  tavm_set_max_running_num(1);
  const uint64_t a = Create("http://h/a", "a.bin");
  const uint64_t b = Create("http://h/b", "b.bin");
  auto state = [](uint64_t id) {
    tavm_task_info* info = nullptr;
    if (tavm_get_task_info(&info, id) != 0)
      return -1;
    const int32_t s = info->state;
    tavm_task_info_free(info);
    return s;
  };
  ASSERT_EQ(state(b), TAVM_STATE_QUEUED);
  // Stopped without the rebalance flag: a slot is free and b still waits.
  tavm_stop_task(a, 0);
  EXPECT_EQ(state(a), TAVM_STATE_PAUSED);
  tavm_set_max_running_num(1);
  EXPECT_EQ(state(b), TAVM_STATE_QUEUED);
  tavm_set_max_running_num(2);
  EXPECT_EQ(state(b), TAVM_STATE_RUNNING);
}

// Holds the task-layer thread inside the event callback of one task until opened.
struct Hold {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t task = 0;  // whose event holds the thread
  bool holding = false, open = false;
};
Hold* g_hold = nullptr;
int32_t HoldOnEvent(uint64_t id, int32_t, tavm_task_info*) {
  std::unique_lock<std::mutex> g(g_hold->lock);
  if (id != g_hold->task)
    return 0;
  g_hold->holding = true;
  g_hold->changed.notify_all();
  g_hold->changed.wait_for(g, std::chrono::seconds(120), [] { return g_hold->open; });
  return 0;
}

// The state a read hands out, -1 for none.
int32_t ReadState(uint64_t id) {
  tavm_task_info* info = nullptr;
  if (tavm_get_task_info(&info, id) != 0 || info == nullptr)
    return -1;
  const int32_t s = info->state;
  tavm_task_info_free(info);
  return s;
}

// A client that follows a task reads it while the task-layer thread is busy (here: a
// create whose event callback does not return); a read after a posted call of its own
// still waits for that call and reads what it changed. Each read bounded by a minute,
// so a read that waits for the thread fails instead of hanging.
TEST_F(TavmApiThread, AFollowedTaskIsReadWhileTheThreadIsBusyButAfterItsOwnPostedCalls) {
  Hold hold;
  g_hold = &hold;
  tavm_set_max_running_num(1);
  const uint64_t a = Create("http://h/a", "a.bin");
  const uint64_t b = Create("http://h/b", "b.bin");
  ASSERT_EQ(ReadState(a), TAVM_STATE_RUNNING);  // the first reads follow the tasks
  ASSERT_EQ(ReadState(b), TAVM_STATE_QUEUED);
  tavm_set_event_callback(&HoldOnEvent);
  hold.task = b + 1;  // the next create's
  std::thread creator([this] { Create("http://h/c", "c.bin"); });
  auto open = [&] {
    std::lock_guard<std::mutex> g(hold.lock);
    hold.open = true;
    hold.changed.notify_all();
  };
  {
    std::unique_lock<std::mutex> g(hold.lock);
    ASSERT_TRUE(hold.changed.wait_for(g, std::chrono::seconds(60), [&] { return hold.holding; }));
  }
  auto busy_read = std::async(std::launch::async, [a] { return ReadState(a); });
  const bool answered = busy_read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered)
    open();
  EXPECT_TRUE(answered) << "the read waited for the busy thread";
  EXPECT_EQ(busy_read.get(), TAVM_STATE_RUNNING);
  // Posted while the thread is still held: the read goes behind it.
  tavm_set_max_running_num(2);
  auto after_post = std::async(std::launch::async, [b] { return ReadState(b); });
  open();
  EXPECT_EQ(after_post.get(), TAVM_STATE_RUNNING);
  creator.join();
  // A task destroyed by a posted call reads as gone.
  tavm_destroy_task(a, 0);
  EXPECT_EQ(ReadState(a), -1);
  tavm_set_event_callback(nullptr);
  g_hold = nullptr;
}

TEST_F(TavmApiThread, FileSizeAnswersGoToTheLastCallbackWithTheWholeUrl) {
  // The hub holds its answers until both queries reached it, so the second callback
  // is in place before any answer travels back.
  struct Gate {
    std::mutex lock;
    std::condition_variable both;
    int seen = 0;
  };
  auto gate = std::make_shared<Gate>();
  m_hub.SetHandler([gate](const fake_hub::QueryRequest& r) {
    std::unique_lock<std::mutex> g(gate->lock);
    ++gate->seen;
    gate->both.notify_all();
    gate->both.wait_for(g, std::chrono::seconds(60), [&] { return gate->seen >= 2; });
    return fake_hub::MakeQueryReply(1, {}, r.url.size() * 1000);
  });
  const std::string first = "http://h/one", second = "http://h/" + std::string(2047 - 9, 'u');
  ASSERT_EQ(second.size(), 2047u);
  tavm_query_param q;
  q.url = first.c_str();
  ASSERT_EQ(tavm_query_hub_info(&OnFirst, &q), 0);
  q.url = second.c_str();
  ASSERT_EQ(tavm_query_hub_info(&OnSecond, &q), 0);
  ASSERT_TRUE(m_seen.Wait([&] { return m_seen.second.size() == 2; }));
  std::lock_guard<std::mutex> g(m_seen.lock);
  EXPECT_TRUE(m_seen.first.empty());
  std::map<std::string, uint64_t> sizes;
  for (const tavm_query_info& i : m_seen.second) {
    EXPECT_EQ(i.url[sizeof(i.url) - 1], '\0');
    sizes[i.url] = i.file_size;
  }
  EXPECT_EQ(sizes[first], first.size() * 1000);
  EXPECT_EQ(sizes[second], second.size() * 1000);
  const auto requests = m_hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].second, m_peer);
}

TEST_F(TavmApiThread, AnswerAfterUninitCallsNobody) {
  m_hub.SetHandler([](const fake_hub::QueryRequest&) {
    fake_hub::QueryAnswer a;
    a.mode = fake_hub::QueryAnswer::SILENT;
    return a;
  });
  tavm_query_param q;
  const std::string url = "http://h/late";
  q.url = url.c_str();
  ASSERT_EQ(tavm_query_hub_info(&OnFirst, &q), 0);
  ASSERT_TRUE(m_hub.WaitRequests(1, 5000));
  tavm_uninit();
  std::lock_guard<std::mutex> g(m_seen.lock);
  EXPECT_TRUE(m_seen.first.empty());
  // Calls after uninit answer as before init.
  EXPECT_EQ(tavm_get_task_count(), 0);
}

}  // namespace

namespace {

TEST(TavmApiExit, ProcessEndsCleanlyWithoutUninit) {
  FsysTempDir dir;
  // What a process leaves at its end is not the point here (OpenSSL keeps per-thread
  // state past its own exit handler): crashes, races and freed objects are.
  const char* before = std::getenv("ASAN_OPTIONS");
  const std::string saved = before != nullptr ? before : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  const kill9::RunEnd end = kill9::SpawnAndWait(FW_HELPER_EXIT_WITHOUT_UNINIT, {dir.path()}, 20000);
  if (before != nullptr)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(end.started);
  EXPECT_FALSE(end.killed);
  EXPECT_EQ(end.exit_code, 0);
}

}  // namespace
