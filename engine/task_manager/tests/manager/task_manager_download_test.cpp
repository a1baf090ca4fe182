// URL tasks made by the task manager's built-in kind (the single-file task) and
// downloaded from a real nginx on loopback: create, start, success, release, the same
// target again, and a running task that refuses its release until it is stopped; FTP
// and FTPS tasks from a real vsftpd.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "VsftpdFixture.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/task_manager/kinds/VelmoraeTask.h"
#include "engine/task_manager/manager/TaskKindMakers.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/net/zv_net_reactor.h"

namespace {

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

// The built-in URL kind, on the test's clock (the tasks' intervals and timers then
// move together with the download thread's wheel).
DispatchClock* g_clock = nullptr;
Task* MakeOnTestClock(const UrlTaskFields& fields, IGlobalInfo* manager) {
  Task* task = DefaultTaskKindMakers().make_url_task(fields, manager);
  if (task)
    static_cast<P2spTask*>(task)->SetClock(*g_clock);
  return task;
}

class TaskManagerDownload : public p2sp_test::P2spFixture {
 protected:
  void BeforeNetStart() override {
    if (!NginxFixture::Available())
      return;
    NginxOptions options;
    NginxLocation files;
    files.path = "/files/";
    NginxLocation slow;
    slow.path = "/slow/";
    slow.limitRate = "256k";
    // Slow enough that the whole file takes far longer than a player's start, however
    // many connections the task opens.
    NginxLocation crawl;
    crawl.path = "/crawl/";
    crawl.limitRate = "32k";
    // Stored .gz files, labelled gzip with their compressed length as servers send them.
    NginxLocation gz;
    gz.path = "/gz/";
    gz.labelGzip = true;
    options.locations = {files, slow, crawl, gz};
    nginx_ok_ = nginx_.Start(options);
    // The FTPS server's CA before the network thread starts: it reads the file then.
    if (http_fakes::VsftpdFixture::Available() && ftps_.Start({true, true, ""}) && ftp_.Start({}))
      zv_net_set_tls_extra_ca_file(ftps_.CaFile());
  }
  void SetUp() override {
    P2spFixture::SetUp();
    if (HasFatalFailure())
      return;
    if (!NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx_ok_);
    g_clock = &clock_;
    TaskKindMakers makers = DefaultTaskKindMakers();
    makers.make_url_task = &MakeOnTestClock;
    task_kind_set_makers(&makers);
    OnCaller([&] { manager_ = TaskManager::CreateInstance(); });
  }
  void TearDown() override {
    if (manager_) {
      OnCaller([&] {
        manager_->StopAllTask();
        TaskManager::ReleaseInstance();
        ReleaseSessionManager();  // the play server, when a test started it
      });
    }
    task_kind_set_makers(nullptr);
    P2spFixture::TearDown();
    zv_net_set_tls_extra_ca_file("");
  }
  int32_t Create(const std::string& url, const std::string& name, uint64_t* id) {
    int32_t rc = -1;
    std::string folder = dir_.path();
    OnCaller([&] {
      TAG_TASK_PARAM p;
      p.url = url.c_str();
      p.urlLength = static_cast<uint32_t>(url.size());
      p.path = folder.c_str();
      p.pathLength = static_cast<uint32_t>(folder.size());
      p.fileName = name.c_str();
      p.fileNameLength = static_cast<uint32_t>(name.size());
      rc = manager_->CreateP2spTask(&p, id);
    });
    return rc;
  }
  int32_t Do(const std::function<int32_t()>& fn) {
    int32_t rc = -1;
    OnCaller([&] { rc = fn(); });
    return rc;
  }
  // The task's status by its progress record, minus the refusal's code when there
  // is none; on the download thread.
  int32_t StatusHere(uint64_t id) {
    TAG_ZV_TASK_INFO_EX info;
    int32_t rc = manager_->GetTaskInfo(id, &info);
    return rc == ZV_SUCCESS ? info.status : -rc;
  }
  int32_t StatusOf(uint64_t id) {
    return Do([&] { return StatusHere(id); });
  }

  NginxFixture nginx_;
  bool nginx_ok_ = false;
  http_fakes::VsftpdFixture ftp_, ftps_;
  TaskManager* manager_ = nullptr;
};

TEST_F(TaskManagerDownload, CreateStartSucceedReleaseAndTheSameTargetAgain) {
  const std::string content = http_fakes::MakeFile(512 * 1024 + 3, 11);
  ASSERT_TRUE(nginx_.AddFile("/files/a.bin", content));
  uint64_t id = 0;
  ASSERT_EQ(Create(nginx_.Url("/files/a.bin"), "a.bin", &id), ZV_SUCCESS);
  EXPECT_EQ(id, TaskManager::kFirstTaskId);
  uint64_t twin = 0;
  EXPECT_EQ(Create(nginx_.Url("/files/a.bin"), "a.bin", &twin), ZV_ERR_SAME_PATH_EXISTS);
  ASSERT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return StatusHere(id) != ZV_TASK_STATUS_DOWNLOADING; }, 60)) << "the task did not end";
  EXPECT_EQ(StatusOf(id), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(p2sp_test::ReadWhole(Path("a.bin")), content);
  // A finished task is released without a stop; its target is free again.
  EXPECT_EQ(Do([&] { return manager_->ReleaseTask(id); }), ZV_SUCCESS);
  EXPECT_EQ(StatusOf(id), -ZV_ERR_TASK_NOT_EXIST);
  uint64_t again = 0;
  EXPECT_EQ(Create(nginx_.Url("/files/a.bin"), "a.bin", &again), ZV_SUCCESS);
  EXPECT_EQ(again, id + 2) << "the refused twin used up an id";
}

TEST_F(TaskManagerDownload, ARunningTaskIsReleasedOnlyAfterItsStop) {
  ASSERT_TRUE(nginx_.AddFile("/slow/b.bin", http_fakes::MakeFile(4 * 1024 * 1024, 5)));
  uint64_t id = 0;
  ASSERT_EQ(Create(nginx_.Url("/slow/b.bin"), "b.bin", &id), ZV_SUCCESS);
  ASSERT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_SUCCESS);
  EXPECT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_ERR_TASK_RUNNING);
  EXPECT_EQ(Do([&] { return manager_->ReleaseTask(id); }), ZV_ERR_TASK_NOT_STOPPED);
  EXPECT_EQ(StatusOf(id), ZV_TASK_STATUS_DOWNLOADING);
  EXPECT_EQ(Do([&] { return manager_->StopTask(id, 0); }), ZV_SUCCESS);
  EXPECT_EQ(StatusOf(id), ZV_TASK_STATUS_STOP);
  EXPECT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_ERR_TASK_STOPPED) << "never restarted";
  EXPECT_EQ(Do([&] { return manager_->ReleaseTask(id); }), ZV_SUCCESS);
  EXPECT_EQ(Do([&] { return static_cast<int32_t>(manager_->GetTaskCount()); }), 0);
}

TEST_F(TaskManagerDownload, TheBuiltInContentIdAndEd2kKinds) {
  // A content-id task gets its identity, decoded from hexadecimal, after its set-up.
  const std::string cid(40, 'A'), gcid(40, 'b'), bcid(40, 'c');
  const std::string folder = dir_.path();
  uint64_t cidTask = 0;
  ASSERT_EQ(Do([&] {
              TAG_TASK_PARAM_CID p;
              p.cid = cid.c_str();
              p.cidLength = 40;
              p.gcid = gcid.c_str();
              p.gcidLength = 40;
              p.bcid = bcid.c_str();
              p.bcidLength = 40;
              p.fileSize = 12345;
              p.path = folder.c_str();
              p.pathLength = static_cast<uint32_t>(folder.size());
              p.fileName = "c.bin";
              p.fileNameLength = 5;
              return manager_->CreateCIDTask(&p, &cidTask);
            }),
            ZV_SUCCESS);
  OnCaller([&] {
    Task* t = manager_->GetTaskById(cidTask);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetTaskType(), ZV_TASK_TYPE_CID);
    EXPECT_EQ(t->IndexInfo().CID(), std::string(20, '\xAA'));
    EXPECT_EQ(t->IndexInfo().GCID(), std::string(20, '\xBB'));
    EXPECT_EQ(t->IndexInfo().GetFileSize(), 12345u);
  });
  // Given only its CID (size 0), the size is left to the index hub, not taken as 0.
  uint64_t bareTask = 0;
  const std::string bare(40, 'D');
  ASSERT_EQ(Do([&] {
              TAG_TASK_PARAM_CID p;
              p.cid = bare.c_str();
              p.cidLength = 40;
              p.path = folder.c_str();
              p.pathLength = static_cast<uint32_t>(folder.size());
              p.fileName = "d.bin";
              p.fileNameLength = 5;
              return manager_->CreateCIDTask(&p, &bareTask);
            }),
            ZV_SUCCESS);
  OnCaller([&] {
    Task* t = manager_->GetTaskById(bareTask);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->IndexInfo().CID(), std::string(20, '\xDD'));
    EXPECT_FALSE(t->IndexInfo().HasFileSize()) << "a size of 0 was taken as the file's";
  });
  // An ed2k link task keeps the link as its own text; other schemes are refused.
  const std::string link = "ed2k://|file|e.bin|10|0123456789ABCDEF0123456789ABCDEF|/";
  auto createEd2k = [&](const std::string& l, uint64_t* id) {
    return Do([&] {
      TAG_TASK_PARAM_VELMORAE p;
      p.link = l.c_str();
      p.linkLength = static_cast<uint32_t>(l.size());
      return manager_->CreateVelmoraeTask(&p, id);
    });
  };
  uint64_t ed2kTask = 0;
  EXPECT_EQ(createEd2k("http://h/e.bin", &ed2kTask), ZV_ERR_SCHEMA_NOT_SUPPORT);
  ASSERT_EQ(createEd2k(link, &ed2kTask), ZV_SUCCESS);
  OnCaller([&] {
    auto* t = static_cast<VelmoraeTask*>(manager_->GetTaskById(ed2kTask));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetTaskType(), ZV_TASK_TYPE_ED2K);
    EXPECT_EQ(t->GetLink(), link);
  });
}

TEST_F(TaskManagerDownload, FtpAndFtpsUrlsDownloadAsTasks) {
  if (ftp_.port() == 0 || ftps_.port() == 0)
    GTEST_SKIP() << "vsftpd is not installed or this is not root";
  const std::string content = http_fakes::MakeFile(700 * 1024 + 5, 13);
  ASSERT_TRUE(ftp_.AddFile("f.bin", content));
  ASSERT_TRUE(ftps_.AddFile("f.bin", content));
  for (const std::string& url : {ftp_.Url("/f.bin"), ftps_.Url("/f.bin")}) {
    std::string name = url.substr(0, 4) == "ftps" ? "tls.bin" : "plain.bin";
    uint64_t id = 0;
    ASSERT_EQ(Create(url, name, &id), ZV_SUCCESS) << url;
    ASSERT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return StatusHere(id) != ZV_TASK_STATUS_DOWNLOADING; }, 60)) << url;
    EXPECT_EQ(StatusOf(id), ZV_TASK_STATUS_SUCCESS) << url;
    EXPECT_TRUE(p2sp_test::ReadWhole(Path(name)) == content) << url;
  }
}

TEST_F(TaskManagerDownload, APlayerReadsARunningTaskThroughItsLocalUrl) {
  const std::string content = http_fakes::MakeFile(16 * 1024 * 1024, 7);
  ASSERT_TRUE(nginx_.AddFile("/crawl/movie.mp4", content));
  uint64_t id = 0;
  ASSERT_EQ(Create(nginx_.Url("/crawl/movie.mp4"), "movie.mp4", &id), ZV_SUCCESS);
  ASSERT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_SUCCESS);
  std::string url;
  ASSERT_EQ(Do([&] { return manager_->GetLocalUrl(Path("movie.mp4"), url); }), ZV_SUCCESS);
  // A range far from the start while the task still downloads.
  const std::string out = Path("played.bin");
  std::atomic<bool> done{false};
  int rc = -1;
  std::thread player([&] {
    std::string cmd = "curl -s -f --max-time 60 -r 3000000-3099999 -o '" + out + "' '" + url + "'";
    rc = std::system(cmd.c_str());
    done = true;
  });
  bool ended = RunUntil([&] { return done.load(); }, 90);
  player.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(rc, 0) << url;
  EXPECT_EQ(StatusOf(id), ZV_TASK_STATUS_DOWNLOADING) << "read after the task ended";
  EXPECT_TRUE(p2sp_test::ReadWhole(out) == content.substr(3000000, 100000));
  EXPECT_EQ(Do([&] { return manager_->StopTask(id, 0); }), ZV_SUCCESS);
}

}  // namespace

// An origin's answer labelled gzip carries the length of its compressed bytes: the
// task stores the decoded file whole, small or large, never cut at that length.
TEST_F(TaskManagerDownload, AGzipAnswerIsStoredDecodedAtItsDecodedLength) {
  struct Row {
    const char* name;
    std::string content;
  } rows[] = {{"small", http_fakes::TextFile(330)}, {"large", http_fakes::TextFile(3 * 1024 * 1024 + 17)}};
  for (const Row& row : rows) {
    const std::string gz = http_fakes::GzipOf(row.content);
    ASSERT_LT(gz.size(), row.content.size() / 2) << row.name;
    const std::string name = std::string(row.name) + ".txt";
    ASSERT_TRUE(nginx_.AddFile("/gz/" + name, gz));
    uint64_t id = 0;
    ASSERT_EQ(Create(nginx_.Url("/gz/" + name), name, &id), ZV_SUCCESS) << row.name;
    ASSERT_EQ(Do([&] { return manager_->StartTask(id, 0); }), ZV_SUCCESS) << row.name;
    ASSERT_TRUE(RunUntil([&] { return StatusHere(id) != ZV_TASK_STATUS_DOWNLOADING; }, 60)) << row.name;
    EXPECT_EQ(StatusOf(id), ZV_TASK_STATUS_SUCCESS) << row.name;
    const std::string stored = p2sp_test::ReadWhole(Path(name));
    EXPECT_EQ(stored.size(), row.content.size()) << row.name;
    EXPECT_TRUE(stored == row.content) << row.name;
    TAG_ZV_TASK_INFO_EX info;
    ASSERT_EQ(Do([&] { return manager_->GetTaskInfo(id, &info); }), ZV_SUCCESS);
    EXPECT_EQ(info.fileSize, row.content.size()) << row.name;
  }
}
