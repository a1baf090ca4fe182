// The task manager on a real download thread, with fake task kinds registered through
// the maker entries: ids, identities, the task limit, the create checks of each kind,
// the status checks of the per-task requests and the release rules.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/task_manager/Task.h"
#include "manager/task_manager_fixture.h"
#include "runtime/types/KeyValue.h"

namespace {

using task_manager_testing::TaskManagerTest;
using task_manager_testing::UrlParam;

TEST_F(TaskManagerTest, IdsCountFromOneThousandAndARefusedTargetUsesOneUp) {
  EXPECT_EQ(On([&] { return manager_->GetLastTaskId(); }), 1000u);
  EXPECT_EQ(MustCreate("/dl", "a.bin"), 1000u);
  EXPECT_EQ(MustCreate("/dl/", "b.bin"), 1001u);
  UrlParam same;
  same.path = "/dl/";
  same.name = "a.bin";
  uint64_t id = 77;
  EXPECT_EQ(CreateUrl(same, &id), ZV_ERR_SAME_PATH_EXISTS);
  EXPECT_EQ(id, 77u) << "a refusal writes no id";
  EXPECT_EQ(MustCreate("/dl/", "c.bin"), 1003u) << "the refused create used up 1002";
  EXPECT_EQ(On([&] { return manager_->GetTaskCount(); }), 3u);
  // The folder gets its slash: "/dl" + "a.bin" is the same target as "/dl/a.bin".
  EXPECT_EQ(On([&] { return manager_->IsSamePathTaskExists("/dl/a.bin"); }), true);
}

TEST_F(TaskManagerTest, ASetUpFailureFreesTheTargetAndWritesIdZero) {
  fake_tasks::g_initResult = 111026;
  UrlParam u;
  u.path = "/dl/";
  u.name = "x.bin";
  uint64_t id = 5;
  EXPECT_EQ(CreateUrl(u, &id), 111026);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(fake_tasks::g_destroyed, 1);
  fake_tasks::g_initResult = 0;
  EXPECT_EQ(CreateUrl(u, &id), ZV_SUCCESS) << "the same target is free again";
  EXPECT_EQ(id, 1001u);
  // A name the task refuses (over 255 bytes) ends the same way.
  UrlParam longName;
  longName.path = "/dl/";
  longName.name = std::string(256, 'n');
  EXPECT_EQ(CreateUrl(longName, &id), ZV_ERR_FILE_NAME_TOO_LONG);
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists("/dl/" + longName.name); }));
}

TEST_F(TaskManagerTest, TheTaskLimitCountsEveryTaskAndSparesMagnets) {
  for (int i = 0; i < 20; ++i)
    MustCreate("/dl/", "f" + std::to_string(i));
  uint64_t id = 0;
  UrlParam u;
  EXPECT_EQ(CreateUrl(u, &id), ZV_ERR_TASK_FULL);
  // The checks of every other kind refuse alike; the magnet create goes past them
  // (and, with no magnet kind built, stops where the task would be made).
  std::string cid(20, 'c');
  EXPECT_EQ(On([&] {
              TAG_TASK_PARAM_CID p;
              p.cid = cid.data();
              p.cidLength = 20;
              return manager_->CreateCIDTask(&p, &id);
            }),
            ZV_ERR_TASK_FULL);
  std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  id = 9;
  EXPECT_EQ(On([&] {
              TAG_TASK_PARAM_VELMORAM p;
              p.link = magnet.c_str();
              p.linkLength = static_cast<uint32_t>(magnet.size());
              return manager_->CreateXtVelmoramTask(&p, &id);
            }),
            ZV_ERR_NOT_SUPPORT);
  EXPECT_EQ(id, 0u);
  // The limit is the setting, read on every check.
  SetTaskLimit(22);
  EXPECT_EQ(CreateUrl(u, &id), ZV_SUCCESS);
  SetTaskLimit(2);
  EXPECT_EQ(CreateUrl(u, &id), ZV_ERR_TASK_FULL);
}

struct UrlCreateCase {
  const char* what;
  std::string url, path, name;
  uint32_t mode;
  int32_t rc;
};

TEST_F(TaskManagerTest, UrlCreateChecks) {
  const UrlCreateCase cases[] = {
      {"folder without name", "http://h/f", "/dl/", "", 0, ZV_ERR_INVALID_PARAM},
      {"name without folder", "http://h/f", "", "f", 0, ZV_ERR_INVALID_PARAM},
      {"no URL", "", "/dl/", "f", 0, ZV_ERR_INVALID_PARAM},
      {"unsupported scheme", "gopher://h/f", "/dl/", "f", 0, ZV_ERR_SCHEMA_NOT_SUPPORT},
      // The scheme is checked before the continue rule.
      {"continue, nothing, bad scheme", "gopher://h/f", "", "", 1, ZV_ERR_SCHEMA_NOT_SUPPORT},
      {"continue without target", "http://h/f", "", "", 1, ZV_ERR_CONTINUE_NEED_PATH},
      {"continue with target", "http://h/f", "/dl/", "c", 1, ZV_SUCCESS},
      {"folder with a way out", "http://h/f", "/dl/../etc/", "f", 0, ZV_ERR_INVALID_PARAM},
      {"neither folder nor name", "http://h/f", "", "", 0, ZV_SUCCESS},
  };
  for (const UrlCreateCase& c : cases) {
    UrlParam u;
    u.url = c.url;
    u.path = c.path;
    u.name = c.name;
    u.mode = c.mode;
    uint64_t id = 0;
    EXPECT_EQ(CreateUrl(u, &id), c.rc) << c.what;
  }
  // The URL fields and the create mode reached the task.
  fake_tasks::FakeTask* t = fake_tasks::g_made.back();
  EXPECT_EQ(t->fields.url, "http://h/f");
  EXPECT_EQ(t->GetAppSeqId(), 7u);
  EXPECT_EQ(t->manager, manager_);
}

TEST_F(TaskManagerTest, TheEd2kCreateChecksTheContinueRuleBeforeTheScheme) {
  std::string link = "gopher://h/f";
  uint64_t id = 0;
  EXPECT_EQ(On([&] {
              TAG_TASK_PARAM_VELMORAE p;
              p.createMode = 1;
              p.link = link.c_str();
              p.linkLength = static_cast<uint32_t>(link.size());
              return manager_->CreateVelmoraeTask(&p, &id);
            }),
            ZV_ERR_CONTINUE_NEED_PATH);
  EXPECT_EQ(On([&] {
              TAG_TASK_PARAM_VELMORAE p;
              p.link = link.c_str();
              p.linkLength = static_cast<uint32_t>(link.size());
              return manager_->CreateVelmoraeTask(&p, &id);
            }),
            ZV_ERR_SCHEMA_NOT_SUPPORT);
  // An ed2k link passes every check; without a maker for the kind: 9121, id 0, the
  // target free again.
  std::string ed2k = "ed2k://|file|a.bin|10|0123456789ABCDEF0123456789ABCDEF|/";
  std::string path = "/dl/", name = "a.bin";
  id = 3;
  auto create = [&] {
    TAG_TASK_PARAM_VELMORAE p;
    p.link = ed2k.c_str();
    p.linkLength = static_cast<uint32_t>(ed2k.size());
    p.path = path.c_str();
    p.pathLength = 4;
    p.fileName = name.c_str();
    p.fileNameLength = 5;
    return manager_->CreateVelmoraeTask(&p, &id);
  };
  EXPECT_EQ(On(create), ZV_ERR_NOT_SUPPORT);
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists("/dl/a.bin"); }));
}

struct CidCase {
  const char* what;
  std::string cid, gcid, bcid;
  int32_t rc;
  std::string wantCid, wantGcid, wantBcid;  // what the task got
};

TEST_F(TaskManagerTest, ContentIdCreate) {
  std::string raw(20, '\x11');
  const CidCase cases[] = {
      {"raw CID", raw, std::string(20, '\x22'), std::string(40, 'x'), ZV_SUCCESS, raw, std::string(20, '\x22'),
       std::string(40, 'x')},
      {"hex CID decodes GCID and BCID", std::string(40, 'A'), std::string(40, 'b'), std::string(40, '1'), ZV_SUCCESS,
       std::string(20, '\xAA'), std::string(20, '\xBB'), std::string(20, '\x11')},
      // Only whole ids reach the index.
      {"raw CID, BCID not whole blocks", raw, "", "xyz", ZV_ERR_INVALID_PARAM, "", "", ""},
      {"hex CID, GCID not 40 digits", std::string(40, '0'), "abc", "", ZV_ERR_INVALID_PARAM, "", "", ""},
      {"hex CID, BCID of odd length", std::string(40, '0'), "", std::string(41, '1'), ZV_ERR_INVALID_PARAM, "", "",
       ""},
      {"hex CID, BCID not hex", std::string(40, '0'), "", std::string(39, '1') + "g", ZV_ERR_INVALID_PARAM, "", "",
       ""},
      {"no CID", "", "", "", ZV_ERR_INVALID_PARAM, "", "", ""},
      {"CID of 21 bytes", std::string(21, 'a'), "", "", ZV_ERR_INVALID_PARAM, "", "", ""},
      {"hex CID that is not hex", std::string(40, 'z'), "", "", ZV_ERR_INVALID_PARAM, "", "", ""},
  };
  for (const CidCase& c : cases) {
    fake_tasks::g_made.clear();
    uint64_t id = 0;
    int32_t rc = On([&] {
      TAG_TASK_PARAM_CID p;
      p.cid = c.cid.empty() ? nullptr : c.cid.data();
      p.cidLength = static_cast<uint32_t>(c.cid.size());
      p.gcid = c.gcid.data();
      p.gcidLength = static_cast<uint32_t>(c.gcid.size());
      p.bcid = c.bcid.data();
      p.bcidLength = static_cast<uint32_t>(c.bcid.size());
      p.fileSize = 4096;
      return manager_->CreateCIDTask(&p, &id);
    });
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc != ZV_SUCCESS)
      continue;
    ASSERT_EQ(fake_tasks::g_made.size(), 1u);
    fake_tasks::FakeTask* t = fake_tasks::g_made[0];
    EXPECT_EQ(t->GetTaskType(), ZV_TASK_TYPE_CID);
    EXPECT_EQ(t->cid, c.wantCid) << c.what;
    EXPECT_EQ(t->gcid, c.wantGcid) << c.what;
    EXPECT_EQ(t->bcid, c.wantBcid) << c.what;
    EXPECT_EQ(t->indexSize, 4096u);
    EXPECT_TRUE(t->initDone) << "the identity comes after the set-up";
  }
}

TEST_F(TaskManagerTest, ReleaseRefusesADownloadingTaskAndFreesTheTarget) {
  uint64_t id = MustCreate("/dl/", "r.bin");
  EXPECT_EQ(On([&] { return manager_->StartTask(id, 0); }), ZV_SUCCESS);
  EXPECT_EQ(On([&] { return manager_->ReleaseTask(id); }), ZV_ERR_TASK_NOT_STOPPED);
  EXPECT_EQ(On([&] { return manager_->GetTaskById(id) != nullptr; }), true);
  EXPECT_EQ(On([&] { return manager_->StopTask(id, 5); }), ZV_SUCCESS);
  EXPECT_EQ(fake_tasks::g_made.back()->stopReason, 5u);
  EXPECT_EQ(On([&] { return manager_->ReleaseTask(id); }), ZV_SUCCESS);
  EXPECT_EQ(fake_tasks::g_uninit, 1);
  EXPECT_EQ(On([&] { return manager_->ReleaseTask(id); }), ZV_ERR_TASK_NOT_EXIST);
  EXPECT_EQ(MustCreate("/dl/", "r.bin"), id + 1) << "the same target is accepted again";
}

TEST_F(TaskManagerTest, StartModeOneIsMarkedOnTheTask) {
  uint64_t a = MustCreate("/dl/", "a"), b = MustCreate("/dl/", "b");
  On([&] { return manager_->StartTask(a, 1); });
  On([&] { return manager_->StartTask(b, 0); });
  EXPECT_TRUE(On([&] { return manager_->GetTaskById(a)->GetStartMode(); }));
  EXPECT_FALSE(On([&] { return manager_->GetTaskById(b)->GetStartMode(); }));
  EXPECT_EQ(On([&] { return manager_->StartTask(4242, 0); }), ZV_ERR_TASK_NOT_EXIST);
}

TEST_F(TaskManagerTest, StopAllStopsOnlyTasksThatRanAndEmptiesTheRegistry) {
  uint64_t idle = MustCreate("/dl/", "idle"), running = MustCreate("/dl/", "run"),
           stopped = MustCreate("/dl/", "stop"), done = MustCreate("/dl/", "done");
  On([&] {
    manager_->StartTask(running, 0);
    manager_->StartTask(stopped, 0);
    manager_->StopTask(stopped, 1);
    static_cast<fake_tasks::FakeTask*>(manager_->GetTaskById(done))->SetStatus(ZV_TASK_STATUS_SUCCESS);
    return 0;
  });
  std::vector<uint32_t> reasons;
  fake_tasks::g_onDestroy = [&](uint32_t reason) { reasons.push_back(reason); };
  On([&] { return manager_->StopAllTask(); });
  fake_tasks::g_onDestroy = nullptr;
  // Creation order: idle (never stopped), running (903), stopped (its own 1), done (903).
  EXPECT_EQ(reasons, (std::vector<uint32_t>{0, 903, 1, 903}));
  EXPECT_EQ(On([&] { return manager_->GetTaskCount(); }), 0u);
  EXPECT_FALSE(On([&] { return manager_->IsSamePathTaskExists("/dl/run"); }));
  (void)idle;
}

// ---- Status checks of the per-task requests ----

struct StatusCase {
  const char* op;
  std::function<int32_t(TaskManager*, uint64_t)> call;
  int32_t idle, downloading, success, failure, stop;
};

TEST_F(TaskManagerTest, StatusChecksOfTheRequests) {
  const StatusCase cases[] = {
      {"AddServerResource",
       [](TaskManager* m, uint64_t id) {
         return m->AddServerResource(id, 0, "http://m/f", "", "", 0, static_cast<RES_USE_STRATEGY>(0));
       },
       9107, 9000, 9118, 9118, 9105},
      {"AddPeerResource",
       [](TaskManager* m, uint64_t id) { return m->AddPeerResource(id, 0, "peer", 0, "", "", 1, 2, 3, 4, 5, 6, 7); },
       9107, 9000, 9118, 9118, 9105},
      {"AddBatchDcdnPeerRes",
       [](TaskManager* m, uint64_t id) { return m->AddBatchDcdnPeerRes(id, 0, 1, nullptr, 0); }, 9107, 9000,
       9118, 9118, 9105},
      {"RemoveSpecialResources", [](TaskManager* m, uint64_t id) { return m->RemoveSpecialResources(id, 0, 5); },
       9107, 9000, 9118, 9118, 9105},
      {"GetHttpHeadersInfo", [](TaskManager* m, uint64_t id) { return m->GetHttpHeadersInfo(id, 0, nullptr); },
       9107, 111057, 111057, 111057, 9105},
      {"SetAllowUseResource",
       [](TaskManager* m, uint64_t id) { return m->SetAllowUseResource(id, DOWNLOADLIB_RESOURCE_ORIGIN); }, 9000,
       9106, 9118, 9118, 9105},
      {"SetTaskUid", [](TaskManager* m, uint64_t id) { return m->SetTaskUid(id, 42); }, 9000, 9120, 9120, 9120,
       9120},
      {"SetOriginUserAgent", [](TaskManager* m, uint64_t id) { return m->SetOriginUserAgent(id, "UA/1"); }, 9000,
       9120, 9120, 9120, 9120},
      {"SetHttpHeaderProperty",
       [](TaskManager* m, uint64_t id) { return m->SetHttpHeaderProperty(id, KeyValue("X-A", "1")); }, 9000, 9106,
       9118, 9118, 9105},
      {"EnterPrefetchMode", [](TaskManager* m, uint64_t id) { return m->EnterPrefetchMode(id); }, 9000, 9106,
       9106, 9106, 9106},
      {"SeDownloadTaskOrigin", [](TaskManager* m, uint64_t id) { return m->SeDownloadTaskOrigin(id, "web"); },
       9000, 9000, 9000, 9000, 9000},
      {"RemoveTaskCfg", [](TaskManager* m, uint64_t id) { return m->RemoveTaskCfg(id); }, 9000, 9000, 9000, 9000,
       9000},
  };
  const int32_t statuses[] = {ZV_TASK_STATUS_IDLE, ZV_TASK_STATUS_DOWNLOADING, ZV_TASK_STATUS_SUCCESS,
                              ZV_TASK_STATUS_FAILURE, ZV_TASK_STATUS_STOP};
  for (const StatusCase& c : cases) {
    const int32_t want[] = {c.idle, c.downloading, c.success, c.failure, c.stop};
    for (int s = 0; s < 5; ++s) {
      UrlParam u;  // no target: any number of these
      uint64_t id = 0;
      ASSERT_EQ(CreateUrl(u, &id), ZV_SUCCESS);
      int32_t rc = On([&] {
        static_cast<fake_tasks::FakeTask*>(manager_->GetTaskById(id))->SetStatus(statuses[s]);
        return c.call(manager_, id);
      });
      EXPECT_EQ(rc, want[s]) << c.op << " with status " << statuses[s];
      EXPECT_EQ(On([&] { return c.call(manager_, 999999); }), ZV_ERR_TASK_NOT_EXIST) << c.op;
      On([&] {
        static_cast<fake_tasks::FakeTask*>(manager_->GetTaskById(id))->SetStatus(ZV_TASK_STATUS_STOP);
        return manager_->ReleaseTask(id);
      });
    }
  }
}

TEST_F(TaskManagerTest, StoredValuesReachTheTask) {
  uint64_t id = MustCreate("/dl/", "v");
  On([&] {
    manager_->SetAllowUseResource(id, DOWNLOADLIB_RESOURCE_PEER);
    manager_->SetTaskUid(id, 42);
    manager_->SetOriginUserAgent(id, "UA/1");
    manager_->SetHttpHeaderProperty(id, KeyValue("X-A", "1"));
    manager_->SeDownloadTaskOrigin(id, "web");
    return 0;
  });
  fake_tasks::FakeTask* t = fake_tasks::g_made.back();
  EXPECT_EQ(t->GetAllowUseResource(), 8u);
  EXPECT_EQ(t->GetTaskUid(), 42u);
  EXPECT_EQ(t->userAgent, "UA/1");
  ASSERT_EQ(t->headers.size(), 1u);
  EXPECT_EQ(t->headers[0], KeyValue("X-A", "1"));
  EXPECT_EQ(t->origin, "web");
}

TEST_F(TaskManagerTest, UrlRequestsOnAnotherKind) {
  std::string cid(20, 'c');
  uint64_t id = 0;
  ASSERT_EQ(On([&] {
              TAG_TASK_PARAM_CID p;
              p.cid = cid.data();
              p.cidLength = 20;
              return manager_->CreateCIDTask(&p, &id);
            }),
            ZV_SUCCESS);
  EXPECT_EQ(On([&] { return manager_->SetHttpHeaderProperty(id, KeyValue("X-A", "1")); }), ZV_ERR_TASK_NOT_EXIST);
  EXPECT_EQ(On([&] { return manager_->SetOriginUserAgent(id, "UA"); }), ZV_ERR_NOT_SUPPORT);
  // BitTorrent requests refuse a task of another kind.
  EXPECT_EQ(On([&] { return manager_->SetXtPriorSubTask(id, 0); }), ZV_ERR_INVALID_PARAM);
  EXPECT_EQ(On([&] { return manager_->AddBtTrackerNodes(id, "n"); }), ZV_ERR_INVALID_PARAM);
  EXPECT_EQ(On([&] { return manager_->AddBtTrackerNodes(TaskManager::kAllTasksId, "udp://t:1"); }), ZV_SUCCESS);
}

// ---- SetFileName and the identities ----

struct NameCase {
  const char* what;
  std::string firstPath, firstName;  // the task's target at its create (may be empty)
  std::string text;                  // the SetFileName text
  int32_t rc;
  bool textRegistered;   // the text is a registered identity afterwards
  bool firstRegistered;  // the create's identity still is
};

TEST_F(TaskManagerTest, SetFileNameIdentities) {
  const NameCase cases[] = {
      {"unnamed task takes the name", "", "", "/dl/late.bin", ZV_SUCCESS, true, false},
      {"no slash", "", "", "late.bin", ZV_ERR_INVALID_PARAM, false, false},
      {"nothing after the slash", "", "", "/dl/", ZV_ERR_INVALID_PARAM, false, false},
      {"name too long", "", "", "/dl/" + std::string(256, 'n'), ZV_ERR_FILE_NAME_TOO_LONG, false, false},
      {"a way out of the folder", "", "", "/dl/../x.bin", ZV_ERR_INVALID_PARAM, false, false},
      {"named task keeps its name and identity", "/dl/", "kept.bin", "/dl/other.bin", ZV_SUCCESS, false, true},
  };
  for (const NameCase& c : cases) {
    uint64_t id = 0;
    UrlParam u;
    u.path = c.firstPath;
    u.name = c.firstName;
    ASSERT_EQ(CreateUrl(u, &id), ZV_SUCCESS) << c.what;
    int32_t rc = On([&] { return manager_->SetFileName(id, c.text.data(), static_cast<uint32_t>(c.text.size())); });
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(On([&] { return manager_->IsSamePathTaskExists(c.text); }), c.textRegistered) << c.what;
    if (!c.firstName.empty()) {
      EXPECT_EQ(On([&] { return manager_->IsSamePathTaskExists(c.firstPath + c.firstName); }), c.firstRegistered)
          << c.what;
    }
    if (rc == ZV_SUCCESS && c.textRegistered) {
      EXPECT_EQ(fake_tasks::g_made.back()->laterName, c.text) << c.what;
    }
    On([&] { return manager_->StopAllTask(); });
    EXPECT_EQ(On([&] { return manager_->IsSamePathTaskExists(c.text); }), false)
        << c.what << ": the release frees what the task holds";
  }
}

TEST_F(TaskManagerTest, SetFileNameRefusesATakenTargetAndARefusalLeavesNothing) {
  MustCreate("/dl/", "taken.bin");
  uint64_t a = 0;
  ASSERT_EQ(CreateUrl(UrlParam{}, &a), ZV_SUCCESS);
  std::string taken = "/dl/taken.bin";
  EXPECT_EQ(On([&] { return manager_->SetFileName(a, taken.data(), 13); }), ZV_ERR_SAME_PATH_EXISTS);
  std::string bad = "/dl/" + std::string(300, 'x');
  EXPECT_EQ(On([&] { return manager_->SetFileName(a, bad.data(), static_cast<uint32_t>(bad.size())); }),
            ZV_ERR_FILE_NAME_TOO_LONG);
  // The refused text was never registered: another task may take it.
  uint64_t b = 0;
  ASSERT_EQ(CreateUrl(UrlParam{}, &b), ZV_SUCCESS);
  std::string good = "/dl/free.bin";
  EXPECT_EQ(On([&] { return manager_->SetFileName(a, good.data(), 12); }), ZV_SUCCESS);
  EXPECT_EQ(On([&] { return manager_->SetFileName(b, good.data(), 12); }), ZV_ERR_SAME_PATH_EXISTS);
  EXPECT_EQ(On([&] { return manager_->SetFileName(777, good.data(), 12); }), ZV_ERR_TASK_NOT_EXIST);
  // Once a is released, b may take the name.
  On([&] { return manager_->ReleaseTask(a); });
  EXPECT_EQ(On([&] { return manager_->SetFileName(b, good.data(), 12); }), ZV_SUCCESS);
}

// ---- Queries ----

TEST_F(TaskManagerTest, UrlQuickInfo) {
  uint64_t id = MustCreate("/dl/", "q");
  fake_tasks::FakeTask* t = fake_tasks::g_made.back();
  TAG_URL_QUICK_INFO info;
  info.size = 123;
  // Not downloading: state 0, empty texts, the size as the caller left it.
  EXPECT_EQ(On([&] { return manager_->GetUrlQuickInfo(id, &info); }), ZV_SUCCESS);
  EXPECT_EQ(info.state, 0u);
  EXPECT_EQ(info.size, 123);
  On([&] { return manager_->StartTask(id, 0); });
  On([&] {
    t->UrlQuickInfo().m_state = 1;
    return 0;
  });
  EXPECT_EQ(On([&] { return manager_->GetUrlQuickInfo(id, &info); }), ZV_SUCCESS);
  EXPECT_EQ(info.state, 1u);
  EXPECT_EQ(info.size, -1);
  On([&] {
    t->UrlQuickInfo().m_state = 2;
    t->UrlQuickInfo().m_name = std::string(300, 'n');
    t->UrlQuickInfo().m_contentType = std::string(70, 't');
    return 0;
  });
  EXPECT_EQ(On([&] { return manager_->GetUrlQuickInfo(id, &info); }), ZV_SUCCESS);
  EXPECT_EQ(info.state, 2u);
  EXPECT_EQ(std::strlen(info.name), 255u);
  EXPECT_EQ(std::strlen(info.contentType), 63u);
  EXPECT_EQ(On([&] { return manager_->GetUrlQuickInfo(5, &info); }), ZV_ERR_TASK_NOT_EXIST);
}

TEST_F(TaskManagerTest, QueriesOverAllTasks) {
  uint64_t a = MustCreate("/dl/", "a.bin");
  uint64_t b = MustCreate("/dl/", "b.bin");
  fake_tasks::g_made[0]->speed = 100;
  fake_tasks::g_made[1]->speed = 50;
  fake_tasks::g_made[1]->gcidValue = "G2";
  EXPECT_EQ(On([&] { return manager_->GetAllTaskDownloadSpeed(); }), 150u);
  EXPECT_EQ(On([&] { return manager_->GetTotalTaskCount(); }), 2u);
  EXPECT_EQ(On([&] { return manager_->TaskNumber(); }), 2u);
  EXPECT_EQ(On([&] { return manager_->GetTaskByGcid("G2"); }), On([&] { return manager_->GetTaskById(b); }));
  EXPECT_EQ(On([&] { return manager_->GetTaskByGcid("G3"); }), nullptr);
  EXPECT_EQ(On([&] { return manager_->GetTaskFromFileName("/dl/a.bin"); }),
            On([&] { return manager_->GetTaskById(a); }));
  EXPECT_EQ(On([&] { return manager_->GetTaskFromFileName("/dl/a.bi"); }), nullptr);
  // The speed-limit mark reaches the running tasks only.
  On([&] { return manager_->StartTask(a, 0); });
  On([&] { return manager_->RecordLimitSpeed(); });
  EXPECT_TRUE(fake_tasks::g_made[0]->IsLimitSpeedRecorded());
  EXPECT_FALSE(fake_tasks::g_made[1]->IsLimitSpeedRecorded());
}

TEST_F(TaskManagerTest, ExternalStatisticsGoToRunningTasksOnly) {
  uint64_t id = MustCreate("/dl/", "s");
  uint32_t reportId = fake_tasks::g_made.back()->GetReportId();
  ASSERT_NE(reportId, 0u);
  // Not downloading: ignored, still 9000.
  EXPECT_EQ(On([&] { return manager_->StatExternalInfo(id, 0, "Key", "v0"); }), ZV_SUCCESS);
  On([&] { return manager_->StartTask(id, 0); });
  On([&] {
    manager_->StatExternalInfo(id, 0, "Key", "v1");
    manager_->StatExternalInfoU64(id, 0, "Once", 1, 0);
    manager_->StatExternalInfoU64(id, 0, "Once", 2, 0);
    manager_->StatExternalInfoU64(id, 0, "Last", 1, 1);
    manager_->StatExternalInfoU64(id, 0, "Last", 2, 1);
    manager_->StatExternalInfoU64(id, 0, "Sum", 3, 2);
    manager_->StatExternalInfoU64(id, 0, "Sum", 4, 2);
    manager_->StatExternalInfoU64(id, 0, "Avg", 10, 3);
    manager_->StatExternalInfoU64(id, 0, "Avg", 20, 3);
    manager_->StatExternalInfoU64(id, 0, "None", 20, 4);
    return 0;
  });
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.texts["Key"], "v1");
  EXPECT_EQ(r.values["Once"], 1u);
  EXPECT_EQ(r.values["Last"], 2u);
  EXPECT_EQ(r.values["Sum"], 7u);
  EXPECT_EQ(r.samples["Avg"], (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(r.values.count("None"), 0u);
  EXPECT_EQ(On([&] { return manager_->StatExternalInfoU64(31337, 0, "K", 1, 1); }), ZV_ERR_TASK_NOT_EXIST);
}

TEST_F(TaskManagerTest, FixedAnswers) {
  bool on = true;
  EXPECT_EQ(On([&] { return manager_->IsLogTurnOn(on); }), ZV_SUCCESS);
  EXPECT_FALSE(on);
  EXPECT_EQ(On([&] { return manager_->SetReleaseLog(true, nullptr); }), ZV_ERR_NOT_AVAILABLE);
  bool value = false;
  EXPECT_EQ(On([&] { return manager_->GetSettingValue("short_video", "short_video_switch", value, true); }),
            ZV_SUCCESS);
  EXPECT_TRUE(value);
}

}  // namespace
