// Whole downloads from a real nginx on loopback through the HTTP resources and pipes,
// the task's dispatcher and the data manager, each ending with the source's SHA-256:
// a stand-in of the single-file task wires them as the task does.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "NginxFixture.h"
#include "PipeThread.h"
#include "TaskStandIn.h"
#include "TestFiles.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "runtime/threads/wyr_thread_table.h"

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using http_fakes::TaskStandIn;

namespace {

std::string Sha256(const std::string& s) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Row {
  const char* name;
  std::string path;
  size_t size;
  bool https = false;
  DOWNLOAD_STRATEGY strategy = DOWNLOAD_STRATEGY_COMMON;
  int32_t code = 0;             // the task's end; the SHA-256 is compared when 0
  int keepaliveRequests = 100;  // nginx's requests per connection
  bool echo = false;            // needs the echo module
  bool stopHalfway = false;     // a first task stops half-way, a second resumes from its record
  bool large = false;           // skipped under the sanitizers
  std::string userInfo = {};    // "user:password" put into the URL
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class WholeDownload : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    if (!NginxFixture::Available(row.echo))
      GTEST_SKIP() << "nginx or its echo module is not installed";
    if (row.large && kSanitized)
      GTEST_SKIP() << "too slow under the sanitizers";
    // nginx and its CA first: the network thread reads the CA file when it starts.
    NginxOptions options;
    options.https = row.https;
    options.keepaliveRequests = row.keepaliveRequests;
    options.echoModule = row.echo;
    NginxLocation files;
    files.path = "/files/";
    NginxLocation noRanges;
    noRanges.path = "/noranges/";
    noRanges.maxRanges = 0;
    NginxLocation slow;
    slow.path = "/slow/";
    slow.limitRate = "4m";
    NginxLocation redirect;
    redirect.path = "= /redir";
    redirect.directives = {"return 302 /files/f.bin;"};
    NginxLocation auth;
    auth.path = "/auth/";
    auth.user = "user";
    auth.password = "secret";
    options.locations = {files, noRanges, slow, redirect, auth};
    if (row.echo) {
      // The file through a subrequest: nginx knows no length and sends it chunked,
      // whole, whatever range was asked.
      NginxLocation chunked;
      chunked.path = "= /chunked";
      chunked.directives = {"echo_location /files/f.bin;"};
      options.locations.push_back(chunked);
    }
    ASSERT_TRUE(nginx_.Start(options));
    if (row.https)
      zv_net_set_tls_extra_ca_file(nginx_.CaFile());
    content_ = http_fakes::MakeFile(row.size, 17);
    for (const char* folder : {"/files/", "/noranges/", "/slow/", "/auth/"})
      ASSERT_TRUE(nginx_.AddFile(std::string(folder) + "f.bin", content_));
    ASSERT_EQ(thread_.Start(), 0);
    fs_ = zv_alloc_file_system();
    int rc = -1;
    thread_.Run([&] {
      zv_init_thread_task_memory_manager();
      TaskMemoryFree::CreateInstance();
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(DataCheckerFactory::CreateInstance()->init(2), 0);
    started_ = true;
  }
  void TearDown() override {
    if (!started_)
      return;
    thread_.Run([&] { task_.reset(); });
    thread_.Run([&] { zv_stop_file_system_thread(fs_); });
    DataCheckerFactory::ReleaseInstance();
    thread_.Run([&] {
      TaskMemoryFree::DestroyInstance();
      zv_uninit_thread_task_memory_manager();
    });
    thread_.Stop();
    zv_free_file_system(fs_);
    zv_net_set_tls_extra_ca_file("");
  }
  // Runs the download to its end or the deadline; the task's code. With stopAt, the
  // task is stopped once that many bytes are in the data file, its record saved, the task
  // destroyed and 0 returned; with resumeSize, the task starts from the record left behind.
  int32_t Download(const std::string& url, DOWNLOAD_STRATEGY strategy, uint64_t stopAt = 0,
                   uint64_t resumeSize = 0, int seconds = 120) {
    bool added = false;
    thread_.Run([&] {
      task_ = std::make_unique<TaskStandIn>(dir_.file("target.bin"), strategy);
      if (resumeSize != 0) {
        task_->LoadRecord(resumeSize);
        EXPECT_EQ(task_->LoadCode(), 0) << "the record did not load";
      }
      added = task_->AddOrigin(url);
      if (added)
        task_->Start();
    });
    EXPECT_TRUE(added) << url;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool done = false;
      int32_t code = -1;
      uint64_t written = 0;
      thread_.Run([&] {
        done = task_->Finished();
        code = task_->Code();
        written = task_->Written();
        received_ = task_->Received();
      });
      if (done)
        return code;
      if (stopAt != 0 && written >= stopAt) {
        thread_.Run([&] { task_->Stop(); });
        for (bool saving = true; saving;) {
          thread_.Run([&] { saving = task_->Saving(); });
          if (saving && std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the config record was not saved in " << seconds << " s";
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.Run([&] { task_.reset(); });
        return 0;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the download of " << url << " did not end in " << seconds << " s";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  http_fakes::PipeThread thread_;
  TAG_FILE_SYSTEM* fs_ = nullptr;
  FsysTempDir dir_;
  NginxFixture nginx_;
  std::unique_ptr<TaskStandIn> task_;
  std::string content_;
  uint64_t received_ = 0;  // the last task's bytes received
  bool started_ = false;
};

TEST_P(WholeDownload, EndsWithTheSourcesSha256) {
  const Row& row = GetParam();
  const std::string& content = content_;
  std::string url = nginx_.Url(row.path);
  if (!row.userInfo.empty())
    url.insert(url.find("://") + 3, row.userInfo + "@");
  if (row.stopHalfway) {
    ASSERT_EQ(Download(url, row.strategy, content.size() / 2), 0) << row.name;
    ASSERT_FALSE(task_) << row.name << ": the first task ended before half-way";
    ASSERT_EQ(Download(url, row.strategy, 0, content.size()), 0) << row.name;
    EXPECT_LT(received_, content.size()) << row.name << ": the resumed task fetched the whole file again";
  } else {
    ASSERT_EQ(Download(url, row.strategy), row.code) << row.name;
    if (row.code != 0)
      return;
  }
  const std::string got = ReadFile(dir_.file("target.bin"));
  EXPECT_EQ(got.size(), content.size()) << row.name;
  EXPECT_TRUE(Sha256(got) == Sha256(content)) << row.name << ": the file differs from the source";
}

const Row kRows[] = {
    {"one_byte", "/files/f.bin", 1},
    {"one_block_and_one", "/files/f.bin", 256 * 1024 + 1},
    {"sixteen_mib", "/files/f.bin", 16 << 20},
    {"no_range_support", "/noranges/f.bin", 3 << 20},
    {"redirect", "/redir", 2 << 20},
    {"limit_rate", "/slow/f.bin", 8 << 20},
    {"https", "/files/f.bin", 4 << 20, true},
    {.name = "resume_from_the_record", .path = "/slow/f.bin", .size = 16 << 20, .stopHalfway = true},
    {.name = "chunked", .path = "/chunked", .size = 3 << 20, .echo = true},
    {.name = "keepalive_two_requests", .path = "/files/f.bin", .size = 16 << 20, .keepaliveRequests = 2},
    {.name = "credentials_in_the_url", .path = "/auth/f.bin", .size = 2 << 20, .userInfo = "user:secret"},
    {.name = "browser_origin_404",
     .path = "/files/missing.bin",
     .size = 1 << 20,
     .strategy = DOWNLOAD_STRATEGY_BROWSER,
     .code = 111149},
    {.name = "two_hundred_mib", .path = "/files/f.bin", .size = size_t{200} << 20, .large = true},
};

INSTANTIATE_TEST_SUITE_P(All, WholeDownload, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The task's quick answer after a download through a redirect: the name comes from the
// redirect's Location, not from the task's own URL, and is ready with the size.
class QuickAnswer : public WholeDownload {};
TEST_P(QuickAnswer, NamesTheFileFromTheRedirect) {
  ASSERT_EQ(Download(nginx_.Url(GetParam().path), DOWNLOAD_STRATEGY_COMMON), 0);
  thread_.Run([&] {
    const TaskUrlQuickInfo& q = task_->UrlQuickInfo();
    EXPECT_EQ(q.m_name, "f.bin");
    EXPECT_EQ(q.m_state, TaskUrlQuickInfo::kReady);
    EXPECT_EQ(q.m_sizeKnown, 1);
  });
}
INSTANTIATE_TEST_SUITE_P(Nginx, QuickAnswer, ::testing::Values(Row{"redirect", "/redir", 1000}));

}  // namespace
