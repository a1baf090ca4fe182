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
#include "TestFiles.h"
#include "dispatch_fakes.h"
#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/data_manager/manager/IDataManagerEvent.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/IP2spTaskForDispatch.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "runtime/threads/wyr_thread_table.h"

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

namespace {

constexpr uint64_t kTaskId = 4711;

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

// The single-file task as far as a download needs it: its data manager, its
// dispatcher with the resource builder feeding it, the origin set up as the task sets
// it, the data path from the pipes to the data manager, and the end of the task.
// Download thread only.
class TaskStandIn : public IP2spTaskForDispatch,
                    public IDataManagerEvent,
                    public IDataManagerWriteData,
                    public IDataMemoryManager {
 public:
  TaskStandIn(const std::string& path, DOWNLOAD_STRATEGY strategy) {
    m_data = std::make_unique<P2spDataManager>(this, kTaskId, 0, false, &m_index);
    m_data->Init();
    m_data->SetFileName(path);
    m_dispatcher = std::make_unique<P2spDownloadDispatcher>(*m_data, this, &m_index, kTaskId, 0,
                                                            std::make_unique<ResourceManager>(kTaskId));
    m_builder = std::make_unique<ResourceBuilder>(this, this, m_dispatcher.get());
    m_dispatcher->SetStrategyType(strategy);
  }
  ~TaskStandIn() override {
    m_dispatcher->StopDispatcher();
    m_dispatcher.reset();
    m_data->Stop();
    m_data.reset();
  }
  bool AddOrigin(const std::string& url) {
    m_data->SetOrginalUrl(url);
    IResource* origin = m_builder->BuildServerResource(url, "", "", "", "", "", {});
    if (!origin)
      return false;
    origin->m_comeFrom = RCF_ORIGIN;
    origin->SetTaskId(static_cast<int32_t>(kTaskId));
    origin->m_level = -1;
    origin->m_oddResponseBudget = 5;
    origin->m_originRecord = &m_originRecord;
    if (!m_dispatcher->InsertResource(origin)) {
      delete origin;
      return false;
    }
    return true;
  }
  void Start() {
    m_dispatcher->StartDispatcher(1000);
    m_dispatcher->DoDispatch(true);
  }
  bool Finished() const { return m_finished; }
  int32_t Code() const { return m_code; }
  uint64_t Received() const { return m_dispatcher->GetRecvBytes(); }

  // IP2spTaskForDispatch.
  int32_t GetTaskType() override { return 1; }
  void NotifyTaskFinish(int32_t code, const std::string&) override { Finish(code); }
  void OnNeedMoreResource() override {}
  void RetryQueryDcdnResource() override {}
  void OnRecvBytes(IResource*, const range&) override {}
  void OnOriginFirstResponse(IResource*, bool sizeKnown, uint64_t size, bool) override {
    if (sizeKnown && !m_index.hasSize) {
      m_index.SetSize(size);
      m_data->SetTaskSize(size);
    }
  }
  void OnOriginPipeConnState(bool) override {}
  void OnHttpGetHeader(uint64_t) override {}
  void AbandonResourceExpectOrigin() override {}
  void ResetFilesizeByCompress(uint64_t) override {}

  // IDataManagerEvent.
  void NotifyTaskFinish(int code, std::string) override { Finish(code); }
  void NotifyLoadCfg(int, bool) override {}
  void NotifyTaskInfoChanged(int) override {}
  void NotifyErrorBlock(IResource* culprit, const range& block) override {
    if (culprit)
      m_dispatcher->RemoveResource(culprit);
    else
      m_dispatcher->NotifyErrorBlock(block);
  }
  bool NotifyWholeOriginBlockError() override { return true; }
  void NotifyHasErrorBlock() override {}
  void NotifyOriginErrorTooMuch() override {}

  // IDataManagerWriteData: every block goes to the data manager, which takes it.
  int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) override {
    return m_data->ComiteWriteOperator(source, buffer, position, length);
  }

  // IDataMemoryManager on the thread's task data memory.
  bool CanAllocDataBuffer(uint32_t) override { return true; }
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t, const char*, int32_t) override {
    *buffer = data_memory_alloc_buffer(kTaskId, length);
    return *buffer ? 0 : 111026;
  }

 private:
  void Finish(int32_t code) {
    if (m_finished)
      return;
    m_finished = true;
    m_code = code;
    m_dispatcher->StopDispatcher();
  }

  dispatch_test::FakeIndexInfo m_index;
  OriginResponseRecord m_originRecord;
  std::unique_ptr<P2spDataManager> m_data;
  std::unique_ptr<P2spDownloadDispatcher> m_dispatcher;
  std::unique_ptr<ResourceBuilder> m_builder;
  bool m_finished = false;
  int32_t m_code = -1;
};

struct Row {
  const char* name;
  std::string path;
  size_t size;
  bool https = false;
};

class WholeDownload : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
    // nginx and its CA first: the network thread reads the CA file when it starts.
    const Row& row = GetParam();
    NginxOptions options;
    options.https = row.https;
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
    options.locations = {files, noRanges, slow, redirect};
    ASSERT_TRUE(nginx_.Start(options));
    if (row.https)
      zv_net_set_tls_extra_ca_file(nginx_.CaFile());
    content_ = http_fakes::MakeFile(row.size, 17);
    for (const char* folder : {"/files/", "/noranges/", "/slow/"})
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
  // Runs the download to its end or the deadline; the task's code.
  int32_t Download(const std::string& url, DOWNLOAD_STRATEGY strategy, int seconds = 120) {
    bool added = false;
    thread_.Run([&] {
      task_ = std::make_unique<TaskStandIn>(dir_.file("target.bin"), strategy);
      added = task_->AddOrigin(url);
      if (added)
        task_->Start();
    });
    EXPECT_TRUE(added) << url;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool done = false;
      int32_t code = -1;
      thread_.Run([&] {
        done = task_->Finished();
        code = task_->Code();
      });
      if (done)
        return code;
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
  bool started_ = false;
};

TEST_P(WholeDownload, EndsWithTheSourcesSha256) {
  const Row& row = GetParam();
  const std::string& content = content_;
  EXPECT_EQ(Download(nginx_.Url(row.path), DOWNLOAD_STRATEGY_COMMON), 0) << row.name;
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
};

INSTANTIATE_TEST_SUITE_P(All, WholeDownload, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
