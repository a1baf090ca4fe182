// What the task manager reaches beyond its tasks: the shared network services that
// follow the first and the last task, the BitTorrent kinds through their
// registration, the short-video create and the play server. Every neighbour is a
// recording fake behind its registration record, except the DCDN accounts, which are
// the real manager (read for its state).
#include <string>
#include <vector>

#include "engine/bt/BtHooks.h"
#include "engine/bt/DHTManager.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/UploadManager.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "manager/task_manager_fixture.h"
#include "runtime/identity/PermissionCtrl.h"
#include "stat/DnsStatInfo.h"

namespace {

using task_manager_testing::TaskManagerTest;
using task_manager_testing::UrlParam;

// The calls of the neighbours, in order. Written on the download thread while a
// command runs, read by the test between two commands.
std::vector<std::string> g_calls;
void Call(const std::string& what) { g_calls.push_back(what); }

// What the fake BitTorrent module does.
bool g_xtSchemeOk = true;
std::vector<fake_tasks::FakeXtTask*> g_xtMade;
std::vector<fake_tasks::FakeMagnetTask*> g_magnetMade;

class TaskManagerServicesTest : public TaskManagerTest {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_xtMade.clear();
    g_magnetMade.clear();
    g_xtSchemeOk = true;
    TaskManagerTest::SetUp();
    PtlHooks ptl;
    ptl.transfer_layer_init = [](ev_loop*) {
      Call("P2pTransferLayerNew_init");
      return 0;
    };
    ptl.transfer_layer_uninit = [] { Call("P2pTransferLayerNew_uninit"); };
    ptl.upload_start_speed_control = [] { Call("StartUploadSpeedContrl"); };
    ptl.upload_stop_speed_control = [] { Call("StopUploadSpeedContrl"); };
    ptl.nat_check_try_start = [] {
      Call("PtlNewNatCheck_try_start");
      return 0;
    };
    ptl.nat_check_stop = [] { Call("PtlNewNatCheck_stop"); };
    ptl_set_hooks(&ptl);
    DnsStatHooks dns;  // over the statistics fake's: only the report of the tasks that ran
    dns.report_retain_task = [] { Call("ReportDnsStatRetainTask"); };
    dns_stat_set_hooks(&dns);
    BtHooks bt;
    bt.dht_init = [] {
      Call("DHTManager::Init");
      return true;
    };
    bt.dht_uninit = [] { Call("DHTManager::Uninit"); };
    bt.module_init = [](const uint8_t* peerId) { Call("BTModule::Init " + std::to_string(peerId != nullptr)); };
    bt.module_uninit = [] { Call("BTModule::Uninit"); };
    bt.make_xt_task = [](uint32_t runFileCount) -> XtTask* {
      g_xtMade.push_back(new fake_tasks::FakeXtTask(runFileCount));
      return g_xtMade.back();
    };
    bt.make_magnet_task = []() -> XtVelmoramTask* {
      g_magnetMade.push_back(new fake_tasks::FakeMagnetTask);
      return g_magnetMade.back();
    };
    bt.xt_scheme_supported = [](const std::string&) { return g_xtSchemeOk; };
    bt_set_hooks(&bt);
    thread_.Run([] {
      DPhubManager::CreateInstance();
      UploadManager::CreateInstance();
      DcdnAccountsManager::CreateInstance();
      DHTManager::CreateInstance();
      DnsStatInfo::CreateInstance();
    });
  }
  void TearDown() override {
    TaskManagerTest::TearDown();  // its StopAllTask still reaches the fakes
    DPhubManager::ReleaseInstance();
    UploadManager::ReleaseInstance();
    DcdnAccountsManager::ReleaseInstance();
    DHTManager::ReleaseInstance();
    DnsStatInfo::ReleaseInstance();
    bt_set_hooks(nullptr);
    dns_stat_set_hooks(nullptr);
    ptl_set_hooks(nullptr);
    get_permission_ctrl().SetPermissionLevel(3);
  }
  // Whether the DCDN accounts are initialised.
  bool AccountsUp() {
    return On([] {
      DcdnAccountsManager* m = DcdnAccountsManager::GetInstance();
      return m->IsInitialised();
    });
  }
  // The count the task manager last gave the DPhub manager.
  uint32_t TaskCount() {
    return On([] { return DPhubManager::GetInstance()->TaskCount(); });
  }
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    calls.swap(g_calls);
    return calls;
  }
  int32_t CreateXt(const std::string& torrent, const std::string& folder, uint64_t* id, uint32_t runFiles = 2) {
    return On([&] {
      TAG_TASK_PARAM_XT p;
      p.appSeqId = 9;
      p.runningFileCount = runFiles;
      p.torrentPath = torrent.empty() ? nullptr : torrent.c_str();
      p.torrentPathLength = static_cast<uint32_t>(torrent.size());
      p.folder = folder.empty() ? nullptr : folder.c_str();
      p.folderLength = static_cast<uint32_t>(folder.size());
      return manager_->CreateXtTask(&p, id);
    });
  }
};

struct ServiceCase {
  int32_t level;
  std::vector<std::string> start, stop;
};

TEST_F(TaskManagerServicesTest, SharedServicesFollowTheFirstAndTheLastTask) {
  const ServiceCase cases[] = {
      // Level 1: the settings query and the report switch follow the tasks too.
      {1,
       {"P2pTransferLayerNew_init", "StartUploadSpeedContrl", "PtlNewNatCheck_try_start", "DHTManager::Init",
        "BTModule::Init 1"},
       {"P2pTransferLayerNew_uninit", "StopUploadSpeedContrl", "PtlNewNatCheck_stop", "ReportDnsStatRetainTask",
        "DHTManager::Uninit", "BTModule::Uninit"}},
      // Level 3 (pure upload): the transfer layer runs with the engine, not with the tasks.
      {3,
       {"StartUploadSpeedContrl", "PtlNewNatCheck_try_start", "DHTManager::Init", "BTModule::Init 1"},
       {"StopUploadSpeedContrl", "PtlNewNatCheck_stop", "ReportDnsStatRetainTask", "DHTManager::Uninit",
        "BTModule::Uninit"}},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.level);
    get_permission_ctrl().SetPermissionLevel(c.level);
    EXPECT_EQ(On([&] { return manager_->StopAllTask(); }), ZV_SUCCESS);
    EXPECT_TRUE(TakeCalls().empty()) << "StopAllTask with no task touches no service";
    EXPECT_FALSE(AccountsUp());
    uint64_t a = MustCreate("/dl/", "a");
    EXPECT_EQ(TakeCalls(), c.start);
    EXPECT_TRUE(AccountsUp());
    EXPECT_EQ(TaskCount(), 1u);
    if (c.level == 1) {
      EXPECT_EQ(stat_.ReportSwitch(), 1);
    }
    // Every create runs the whole start again (each service ignores a second start).
    uint64_t b = MustCreate("/dl/", "b");
    EXPECT_EQ(TakeCalls(), c.start);
    EXPECT_EQ(TaskCount(), 2u);
    EXPECT_EQ(On([&] { return manager_->ReleaseTask(a); }), ZV_SUCCESS);
    EXPECT_TRUE(TakeCalls().empty()) << "a task remains";
    EXPECT_TRUE(AccountsUp());
    EXPECT_EQ(On([&] { return manager_->ReleaseTask(b); }), ZV_SUCCESS);
    EXPECT_EQ(TakeCalls(), c.stop);
    EXPECT_FALSE(AccountsUp());
    EXPECT_EQ(TaskCount(), 0u);
    if (c.level == 1) {
      EXPECT_EQ(stat_.ReportSwitch(), 0);
    }
    // A create after the last release starts them again; StopAllTask stops them.
    MustCreate("/dl/", "c");
    EXPECT_EQ(TakeCalls(), c.start);
    EXPECT_TRUE(AccountsUp());
    EXPECT_EQ(TaskCount(), 1u);
    On([&] { return manager_->StopAllTask(); });
    EXPECT_EQ(TakeCalls(), c.stop);
    EXPECT_FALSE(AccountsUp());
    EXPECT_EQ(TaskCount(), 0u);
  }
}

TEST_F(TaskManagerServicesTest, StartReportsTheDcdnAccountsWhateverTheId) {
  EXPECT_EQ(On([&] { return manager_->StartTask(123, 0); }), ZV_ERR_TASK_NOT_EXIST);
  EXPECT_EQ(On([] { return DcdnAccountsManager::GetInstance()->ReportRequests(); }), 1u);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(TaskManagerServicesTest, BitTorrentCreate) {
  uint64_t id = 0;
  EXPECT_EQ(CreateXt("/t/a.torrent", "", &id), ZV_ERR_INVALID_PARAM) << "no folder";
  EXPECT_EQ(CreateXt("", "/bt/", &id), ZV_ERR_INVALID_PARAM) << "no torrent";
  g_xtSchemeOk = false;
  EXPECT_EQ(CreateXt("/t/a.txt", "/bt/", &id), ZV_ERR_SCHEMA_NOT_SUPPORT);
  g_xtSchemeOk = true;
  EXPECT_TRUE(g_xtMade.empty()) << "refusals make nothing";

  ASSERT_EQ(CreateXt("/t/a.torrent", "/bt", &id, 0), ZV_SUCCESS);
  EXPECT_EQ(id, 1000u);
  ASSERT_EQ(g_xtMade.size(), 1u);
  fake_tasks::FakeXtTask* xt = g_xtMade[0];
  EXPECT_EQ(xt->GetRunFileCount(), 1u) << "0 files at once means 1";
  EXPECT_EQ(xt->torrentPath, "/t/a.torrent");
  EXPECT_EQ(xt->GetPath(), "/bt/");
  EXPECT_EQ(xt->GetAppSeqId(), 9u);
  EXPECT_EQ(xt->fatalCodes, (std::vector<int32_t>{111085, 111128}));
  EXPECT_TRUE(On([&] { return manager_->IsSamePathTaskExists("/bt/"); })) << "the folder is the target";

  // The same folder again: 9128, and the id is used up.
  uint64_t again = 5;
  EXPECT_EQ(CreateXt("/t/b.torrent", "/bt/", &again), ZV_ERR_SAME_PATH_EXISTS);
  EXPECT_EQ(again, 5u);
  // A set-up failure: no target registered, id 0.
  fake_tasks::g_initResult = 111128;
  EXPECT_EQ(CreateXt("/t/b.torrent", "/bt2/", &again), 111128);
  EXPECT_EQ(again, 0u);
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists("/bt2/"); }));
  fake_tasks::g_initResult = 0;
  EXPECT_EQ(CreateXt("/t/b.torrent", "/bt2/", &again), ZV_SUCCESS);
  EXPECT_EQ(again, 1003u);
}

TEST_F(TaskManagerServicesTest, MagnetCreate) {
  std::string link = "MAGNET:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  auto create = [&](const std::string& l, uint64_t* id) {
    return On([&] {
      TAG_TASK_PARAM_VELMORAM p;
      p.link = l.c_str();
      p.linkLength = static_cast<uint32_t>(l.size());
      return manager_->CreateXtVelmoramTask(&p, id);
    });
  };
  uint64_t id = 0;
  EXPECT_EQ(create("http://h/x.torrent", &id), ZV_ERR_SCHEMA_NOT_SUPPORT);
  SetTaskLimit(1);
  MustCreate("/dl/", "full");
  ASSERT_EQ(create(link, &id), ZV_SUCCESS) << "magnets are spared the task limit";
  ASSERT_EQ(g_magnetMade.size(), 1u);
  EXPECT_EQ(g_magnetMade[0]->GetVelmoramUrl(), link);
  EXPECT_EQ(g_magnetMade[0]->GetTaskId(), id);
  EXPECT_EQ(g_magnetMade[0]->GetTaskType(), ZV_TASK_TYPE_MAGNET);
}

TEST_F(TaskManagerServicesTest, BitTorrentRequests) {
  uint64_t id = 0;
  ASSERT_EQ(CreateXt("/t/a.torrent", "/bt/", &id), ZV_SUCCESS);
  fake_tasks::FakeXtTask* xt = g_xtMade[0];
  uint64_t url = MustCreate("/dl/", "u");

  // Counted once against the limit, by its files in the total.
  EXPECT_EQ(On([&] { return manager_->GetTaskCount(); }), 2u);
  EXPECT_EQ(On([&] { return manager_->GetTotalTaskCount(); }), 4u);
  // Lookups by file reach the file's task; a sub-index selects a file.
  EXPECT_EQ(On([&] { return manager_->GetTaskFromFileName("/bt/file1"); }), xt->files[1]);
  EXPECT_EQ(On([&] { return manager_->GetTaskFromFileName("/dl/u"); }),
            On([&] { return manager_->GetTaskById(url); }));
  EXPECT_EQ(On([&] { return manager_->GetTaskFromId(id, 2); }), xt->files[2]);
  EXPECT_EQ(On([&] { return manager_->GetTaskFromId(id, -1); }), xt);
  EXPECT_EQ(On([&] { return manager_->GetTaskFromId(url, 2); }), On([&] { return manager_->GetTaskById(url); }));
  EXPECT_EQ(On([&] { return manager_->StatExternalInfo(id, 7, "K", "v"); }), ZV_ERR_TASK_NOT_EXIST)
      << "no file 7";

  uint32_t indices[] = {0, 2};
  On([&] {
    manager_->XtSelectSubTask(id, indices, 2);
    manager_->XtDeselectSubTask(id, indices, 1);
    manager_->SetXtPriorSubTask(id, 1);
    return manager_->AddBtTrackerNodes(id, "udp://tracker:6969");
  });
  EXPECT_EQ(xt->selections, (std::vector<int32_t>{0, 2, -1}));
  EXPECT_EQ(xt->prior, 1);
  EXPECT_EQ(xt->trackerNodes, "udp://tracker:6969");
  TAG_XT_TASK_STATUS status[3] = {-1, -1, -1};
  EXPECT_EQ(On([&] { return manager_->GetXtSubTaskStatus(id, status, 0, 3); }), ZV_SUCCESS);
  EXPECT_EQ(status[2], ZV_TASK_STATUS_IDLE);

  // The requests of URL tasks refuse it; a later name is ignored.
  EXPECT_EQ(On([&] { return manager_->SetHttpHeaderProperty(id, KeyValue("X-A", "1")); }), ZV_ERR_TASK_NOT_EXIST);
  EXPECT_EQ(On([&] { return manager_->SetOriginUserAgent(id, "UA"); }), ZV_ERR_NOT_SUPPORT);
  std::string name = "/bt2/x";
  EXPECT_EQ(On([&] { return manager_->SetFileName(id, name.data(), 6); }), ZV_SUCCESS);
  EXPECT_EQ(xt->GetPath(), "/bt/");
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists(name); }));
  // Its release frees the folder.
  On([&] {
    manager_->GetTaskById(id)->StopTask(1);
    return manager_->ReleaseTask(id);
  });
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists("/bt/"); }));
}

TEST_F(TaskManagerServicesTest, TorrentSummaryGoesToTheModule) {
  TAG_VELMORAZ_INFO info;
  EXPECT_EQ(TaskManager::GetVelmorazInfo("/t/a.torrent", 12, &info), ZV_ERR_TORRENT_UNREADABLE)
      << "no parser registered";
  BtHooks bt = bt_hooks();
  bt.get_velmoraz_info = [](const char*, uint32_t length, TAG_VELMORAZ_INFO* out) {
    out->fileCount = static_cast<int32_t>(length);
    return 9301;
  };
  bt_set_hooks(&bt);
  EXPECT_EQ(TaskManager::GetVelmorazInfo("/t/a.torrent", 12, &info), 9301);
  EXPECT_EQ(info.fileCount, 12);
}

struct VideoCase {
  const char* what;
  std::string url, path, name;
  int32_t total, preview;
  int32_t rc;
};

TEST_F(TaskManagerServicesTest, ShortVideoCreate) {
  const VideoCase cases[] = {
      {"no URL", "", "/v/", "a.mp4", 3, 1, ZV_ERR_INVALID_PARAM},
      {"no folder", "http://v/a.mp4", "", "a.mp4", 3, 1, ZV_ERR_INVALID_PARAM},
      {"no name", "http://v/a.mp4", "/v/", "", 3, 1, ZV_ERR_INVALID_PARAM},
      {"no parts", "http://v/a.mp4", "/v/", "a.mp4", 0, 0, ZV_ERR_INVALID_PARAM},
      {"preview below -2", "http://v/a.mp4", "/v/", "a.mp4", 3, -3, ZV_ERR_INVALID_PARAM},
      {"preview past the parts", "http://v/a.mp4", "/v/", "a.mp4", 3, 4, ZV_ERR_INVALID_PARAM},
      {"unsupported scheme", "gopher://v/a.mp4", "/v/", "a.mp4", 3, 1, ZV_ERR_SCHEMA_NOT_SUPPORT},
      // The previewing kind is not built: 9121 where it would be made.
      {"previewed", "http://v/a.mp4", "/v", "a.mp4", 3, 1, ZV_ERR_NOT_SUPPORT},
      {"whole file", "http://v/a.mp4", "/v", "a.mp4", 3, -2, ZV_SUCCESS},
      {"same target", "http://v/b.mp4", "/v/", "a.mp4", 3, -2, ZV_ERR_SAME_PATH_EXISTS},
  };
  uint64_t expectId = 1000;
  for (const VideoCase& c : cases) {
    uint64_t id = 0;
    int32_t rc = On([&] {
      TAG_VIDEO_TASK_PARAM p;
      p.appSeqId = 4;
      p.url = c.url.c_str();
      p.path = c.path.c_str();
      p.fileName = c.name.c_str();
      p.totalParts = c.total;
      p.previewParts = c.preview;
      return manager_->CreateShortVideoTask(&p, &id);
    });
    EXPECT_EQ(rc, c.rc) << c.what;
    // Every call uses up an id; a failure past the checks writes 0.
    EXPECT_EQ(id, rc == ZV_ERR_NOT_SUPPORT ? 0 : expectId) << c.what;
    ++expectId;
  }
  fake_tasks::FakeTask* t = fake_tasks::g_made.back();
  EXPECT_EQ(t->GetTaskType(), ZV_TASK_TYPE_SHORT_VIDEO);
  EXPECT_EQ(t->fields.url, "http://v/a.mp4");
  EXPECT_EQ(t->GetAllowUseResource(), static_cast<uint32_t>(DOWNLOADLIB_RESOURCE_PEER));
  EXPECT_EQ(t->GetCreateMode(), static_cast<uint32_t>(ZV_CREATE_TASK_MODE_CONTINUE));
  EXPECT_EQ(t->GetPath() + t->GetFileName(), "/v/a.mp4");
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists("/v/b.mp4"); }));

  // With the switch off every create answers 9121 at once, the id still taken.
  SetSetting("short_video", "short_video_switch", false);
  uint64_t id = 0;
  EXPECT_EQ(On([&] {
              TAG_VIDEO_TASK_PARAM p;
              return manager_->CreateShortVideoTask(&p, &id);
            }),
            ZV_ERR_NOT_SUPPORT);
  EXPECT_EQ(id, expectId);
}

// ---- The play server ----

int32_t g_playInit = 0;
int32_t g_playUrl = 0;
int32_t g_playInfo = 0;

class TaskManagerPlayTest : public TaskManagerTest {
 protected:
  void TearDown() override {
    TaskManagerTest::TearDown();
    ReleaseSessionManager();
    session_manager_set_hooks(nullptr);
  }
  void RegisterPlayServer() {
    SessionManagerHooks h;
    h.init = [] { return g_playInit; };
    h.start = [] { return 0; };
    h.get_local_url = [](const std::string& path, std::string& url) {
      url = "http://127.0.0.1:1/" + path;
      return g_playUrl;
    };
    h.get_session_info_by_url = [](const std::string&, uint64_t& a, uint64_t& b) {
      a = 1;
      b = 2;
      return g_playInfo;
    };
    session_manager_set_hooks(&h);
  }
  int32_t LocalUrl(const std::string& path) {
    return On([&] {
      std::string url;
      return manager_->GetLocalUrl(path, url);
    });
  }
};

TEST_F(TaskManagerPlayTest, WithoutAPlayServerNothingIsKept) {
  EXPECT_EQ(LocalUrl("/dl/a.mp4"), ZV_ERR_PLAY_SERVER_UNAVAILABLE);
  EXPECT_EQ(SessionManager::GetInstance(), nullptr);
  uint64_t a = 0, b = 0;
  EXPECT_EQ(On([&] { return manager_->GetSessionInfoByUrl("http://127.0.0.1:1/x", a, b); }),
            ZV_ERR_PLAY_SERVER_UNAVAILABLE);
  // A server that fails to start is not kept either.
  RegisterPlayServer();
  g_playInit = -1;
  EXPECT_EQ(LocalUrl("/dl/a.mp4"), ZV_ERR_PLAY_SERVER_UNAVAILABLE);
  EXPECT_EQ(SessionManager::GetInstance(), nullptr);
  g_playInit = 0;
}

struct PlayCase {
  std::string path;
  int32_t serverAnswer;
  int32_t rc;
};

TEST_F(TaskManagerPlayTest, LocalUrlAnswers) {
  RegisterPlayServer();
  g_playInit = 0;
  const PlayCase cases[] = {
      {"abc", 1, ZV_ERR_PLAY_BAD_PATH},          {"abcdef", 1, ZV_ERR_PLAY_NOT_ABSOLUTE},
      {"/dl/a.mp4", 1, ZV_SUCCESS},              {"/dl/a.mp4", -3, ZV_ERR_PLAY_BAD_PATH},
      {"/dl/a.mp4", -2, ZV_ERR_PLAY_SERVER_UNAVAILABLE}, {"/dl/a.mp4", -1, ZV_ERR_PLAY_REFUSED},
      {"/dl/a.mp4", 0, ZV_ERR_PLAY_FAILED},      {"/dl/a.mp4", -7, ZV_ERR_PLAY_FAILED},
  };
  for (const PlayCase& c : cases) {
    g_playUrl = c.serverAnswer;
    EXPECT_EQ(LocalUrl(c.path), c.rc) << c.path << " " << c.serverAnswer;
  }
  EXPECT_EQ(SessionManager::GetRefCount(), 1) << "started once, kept until the shutdown";
  uint64_t a = 0, b = 0;
  g_playInfo = 0;
  EXPECT_EQ(On([&] { return manager_->GetSessionInfoByUrl("u", a, b); }), ZV_ERR_TASK_NOT_EXIST);
  g_playInfo = 1;
  EXPECT_EQ(On([&] { return manager_->GetSessionInfoByUrl("u", a, b); }), ZV_SUCCESS);
  EXPECT_EQ(a + b, 3u);
}

}  // namespace
