// Where the single-file task finds its further sources: which hub queries go out for
// which masks, restrictions, switches and sizes, when a peer query may go out again,
// how answers become sources, the anti-hijack steps, DCDN, and sources added through
// the API. The peer and tracker hubs and the CDN manager are fake hubs; the other hub
// commands not built yet are the registered fakes, which answer on a later turn of
// the download thread; the origin is a loopback port that accepts and stays silent,
// so it neither delivers nor fails while the test runs.
#include <gtest/gtest.h>

#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/ptl/P2pResource.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "engine/res_query/query_cmds/ProtocolReportRcQuality.h"
#include "fake_cdn_hub.h"
#include "fake_hub_cipher.h"
#include "fake_report_hub.h"
#include "p2sp/p2sp_sources_fixture.h"

namespace p2sp_test {
namespace {

// ---- Which queries go out ----

struct QueryCase {
  const char* name;
  uint64_t size;
  uint32_t allowed;      // SetAllowUseResource
  uint32_t restriction;  // SetDownloadStrategy after the start (0: none)
  bool p2pSwitch;
  bool peer, tracker, dphub;
};

class P2spQueryKinds : public P2spSources, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(P2spQueryKinds, GoOutByMaskRestrictionSwitchAndSize) {
  const QueryCase& c = GetParam();
  if (!c.p2pSwitch)
    SetSetting("P2P", "switch", false);
  P2spTask* task = Make(OriginUrl(), "f.bin", ZV_CREATE_TASK_MODE_NEW,
                        [&](P2spTask& t) { t.SetAllowUseResource(c.allowed); });
  OnCaller([&] {
    EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    if (c.restriction)
      task->SetDownloadStrategy(c.restriction, 0);
    task->SetIndexDirect(kCid, kGcid, kBcid, true, c.size, 10);
  });
  if (c.allowed != 1) {
    ASSERT_TRUE(RunUntil([&] { return task->IndexInfo().IsComplete(); }, 20, 1));
  }
  // A few ticks for the posted notice and the tick's own tries.
  Advance(1000);
  OnCaller([] {});
  if (c.peer) {
    EXPECT_TRUE(peer_hub_.WaitForRequests(1));
  }
  EXPECT_EQ(PeerQueries().size(), c.peer ? 1u : 0u);
  if (c.tracker) {
    EXPECT_TRUE(tracker_hub_.WaitForRequests(1));
  }
  EXPECT_EQ(TrackerQueries().size(), c.tracker ? 1u : 0u);
  if (c.dphub) {
    EXPECT_TRUE(net_test::WaitUntil([&] { return !DphubAsks().empty(); }));
  }
  EXPECT_EQ(DphubAsks().size(), c.dphub ? 1u : 0u);
  if (c.dphub && !DphubAsks().empty()) {
    EXPECT_EQ(DphubAsks()[0].gcid, kGcid);
    EXPECT_EQ(DphubAsks()[0].requestFrom, 0);
  }
  if (!c.dphub) {
    EXPECT_EQ(dphub_.Requests().size(), 0u);
  }
  if (c.peer && !PeerQueries().empty()) {
    const fake_hub::PeerQueryRequest p = PeerQueries()[0];
    EXPECT_EQ(p.cid, kCid);
    EXPECT_EQ(p.gcid, kGcid);
    EXPECT_EQ(p.fileSize, c.size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, P2spQueryKinds,
    ::testing::Values(QueryCase{"AllAllowed", kSize, 0xFFFFFFFFu, 0, true, true, true, true},
                      QueryCase{"AtTheDphubThreshold", 0xa00000, 0xFFFFFFFFu, 0, true, true, true, false},
                      QueryCase{"PeersNotAllowed", kSize, 0xFFFFFFF7u, 0, true, false, false, false},
                      QueryCase{"PeersRestricted", kSize, 0xFFFFFFFFu, 4, true, false, false, false},
                      QueryCase{"ServersRestricted", kSize, 0xFFFFFFFFu, 2, true, true, true, true},
                      QueryCase{"P2pSwitchOff", kSize, 0xFFFFFFFFu, 0, false, false, false, false},
                      QueryCase{"OriginOnly", kSize, 1, 0, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- When a peer query may go out again ----

TEST_F(P2spSources, PeerQueryWaitsAtLeastAMinuteEvenWhenTheHubSaysZero) {
  AnswerPeers({}, 0);  // the hub's "ask again" of 0 seconds
  P2spTask* task = StartWithIdentity();
  ASSERT_TRUE(peer_hub_.WaitForRequests(1));
  uint64_t wait = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        wait = task->NextPeerQueryTime() - clock_.NowMs();
        return Stat("QueryP2pResInfoResult") == 1;
      },
      10, 1));
  EXPECT_GE(wait, 59000u);
  // The dispatcher's wish for more sources may halve the wait, never to a tick.
  Advance(25000);
  EXPECT_EQ(PeerQueries().size(), 1u) << "re-queried at every tick";
  OnCaller([&] { EXPECT_EQ(task->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING); });
}

TEST_F(P2spSources, PeerQueryWaitFollowsTheHubAndIsHalvedWhenMoreSourcesAreWanted) {
  AnswerPeers({}, 200);
  P2spTask* task = StartWithIdentity();
  uint64_t nextAt = 0;
  ASSERT_TRUE(RunUntil([&] { return task->NextPeerQueryTime() > clock_.NowMs() + 60000; }, 10, 1));
  OnCaller([&] {
    // The hub's 200 s from the answer, which came a moment before this read.
    nextAt = task->NextPeerQueryTime();
    EXPECT_LE(nextAt, clock_.NowMs() + 200000);
    EXPECT_GE(nextAt + 1000, clock_.NowMs() + 200000);
    // More than a minute away: the dispatcher's wish does not move it.
    task->OnNeedMoreResource();
    EXPECT_EQ(task->NextPeerQueryTime(), nextAt);
  });
  Advance(150000);
  OnCaller([&] {
    const uint64_t now = clock_.NowMs();
    const uint64_t left = task->NextPeerQueryTime() - now;
    ASSERT_LE(left, 60000u);
    task->OnNeedMoreResource();
    EXPECT_EQ(task->NextPeerQueryTime(), now + left / 2);
  });
  EXPECT_EQ(PeerQueries().size(), 1u);
}

// ---- Answers become sources ----

TEST_F(P2spSources, PeerHubAndDphubAnswersBecomePeerSources) {
  AnswerPeers({Peer("peer-one-0000001"), Peer("peer-two-0000002"), Peer("peer-three-00003")}, 100);
  fake_hub::DphubPeer d;
  d.peerId = "dphub-peer-00001";
  d.tcpPort = 5000;
  d.capability = 1;
  AnswerDphubPeers({d});
  P2spTask* task = StartWithIdentity();
  // The two hubs answer in either order.
  ASSERT_TRUE(RunUntil([&] { return Stat("PhubResCount") == 3; }, 10, 1));
  EXPECT_EQ(Sources(task, RCF_PHUB), 3u);
  EXPECT_EQ(Stat("PhubInsertedRes"), 3u);
  EXPECT_EQ(Stat("PhubResCount"), 3u);

  ASSERT_TRUE(RunUntil([&] { return Stat("DPhubResCount") == 1; }, 10, 1));
  EXPECT_EQ(Sources(task, RCF_DPHUB), 1u);
  EXPECT_EQ(Stat("DPhubInsertedRes"), 1u);
}

TEST_F(P2spSources, TrackerAnswerSkipsUnreachablePeersAndMarksOwnClients) {
  auto entry = [](const std::string& id, uint16_t tcp) {
    fake_hub::TrackerPeer p;
    p.peerId = id;
    p.tcpPort = tcp;
    p.udpPort = 9;
    p.capability = 3;
    return p;
  };
  AnswerTracker({entry("abcdefghijklmnoV", 6000),  // own client: its first 'V' at index 15
                 entry("abcdefghijklmnop", 6001), entry("no-tcp-port-0000", 0)});
  P2spTask* task = StartWithIdentity();
  ASSERT_TRUE(tracker_hub_.WaitForRequests(1));
  ASSERT_EQ(TrackerQueries().size(), 1u);
  const fake_hub::TrackerQueryRequest q = TrackerQueries()[0];
  EXPECT_EQ(q.gcid, kGcid);
  EXPECT_EQ(q.fileSize, kSize);
  EXPECT_EQ(q.oneByte, 255);
  ASSERT_TRUE(RunUntil([&] { return Stat("TrackerResCount") == 3; }, 10, 1));
  EXPECT_EQ(Sources(task, RCF_TRACKER), 2u);
  // The entry without a port adds no source but is not a failed insertion.
  EXPECT_EQ(Stat("TrackerInsertedRes"), 3u);
  EXPECT_EQ(Stat("TrackerInsertedZVRes"), 1u);
  EXPECT_EQ(Stat("TrackerZVResCount"), 1u);
  OnCaller([&] {
    std::vector<IResource*> list;
    task->GetDispatcher()->Resources().getResource(RCF_TRACKER, &list, false);
    int own = 0;
    for (IResource* r : list) own += r->m_fromZvTracker ? 1 : 0;
    EXPECT_EQ(own, 1);
  });
}

TEST_F(P2spSources, AStoppedTaskSendsNothingMoreAndHearsNoLateAnswer) {
  P2spTask* task = StartWithIdentity();
  // The peer and tracker hubs hold their queries unanswered.
  ASSERT_TRUE(peer_hub_.WaitForRequests(1));
  ASSERT_TRUE(tracker_hub_.WaitForRequests(1));
  OnCaller([&] { EXPECT_EQ(task->StopTask(0), ZV_SUCCESS); });
  size_t sessions = 1;
  OnCaller([&] { sessions = DPhubManager::GetInstance()->SessionCount(); });
  EXPECT_EQ(sessions, 0u);
  // The command went with the stop: its transport sends no retry in two minutes.
  Advance(120000);
  EXPECT_EQ(PeerQueries().size(), 1u);
  EXPECT_EQ(TrackerQueries().size(), 1u);
  OnCaller([&] {
    for (P2spTaskTimerTag tag : {P2SP_TIMER_TICK, P2SP_TIMER_ORIGIN_HEAD, P2SP_TIMER_SERVER_RETRY,
                                 P2SP_TIMER_HIGH_CHECK, P2SP_TIMER_FILE_NAME})
      EXPECT_EQ(task->TimerId(tag), 0u) << tag;
  });
}

// ---- Anti-hijack ----

TEST_F(P2spSources, AntiHijackIsArmedByAnErrorBlockAndSentOnceTheHubMarksTheUrl) {
  // The CDN manager: a fake hub of its own on the hex-AES JSON path.
  fake_hub::FakeHub cdn;
  cdn.SetAesKey(fake_hub::CdnManagerKey());
  SetSetting("server", "query_cdn_aes_host", "hub.test");
  SetSetting("server", "query_cdn_aes_port", cdn.port());
  fake_hub::CdnEntry https = fake_hub::CdnHttpsEntry("https://127.0.0.1:1/anti.bin");
  fake_hub::CdnEntry peer = fake_hub::CdnPeerEntry("anti-peer-000001", "127.0.0.1", 7000, 7001);
  peer.protocol = "P2p";
  // A peer naming its host: the query looks it up before the task hears of it.
  fake_hub::CdnEntry named = fake_hub::CdnPeerEntry("anti-peer-000002", "anti-peer.test", 7002, 7003);
  fake_hub::CdnEntry other = fake_hub::CdnHttpsEntry("");
  other.protocol = "ftp";
  cdn.SetPathHandler(fake_hub::kCdnQueryPath, [=](const fake_hub::Request&) {
    return fake_hub::Reply{0, fake_hub::CdnReplyBody({https, peer, named, other})};
  });
  P2spTask* task = StartWithIdentity();
  OnCaller([&] {
    task->NotifyHasErrorBlock();
    // Armed, not sent: the query goes out in state 4.
    EXPECT_EQ(task->GetAntiState(), 2);
  });
  // Read in the same turn: the CDN answer may be handled on the next one.
  OnCaller([&] {
    task->OnIndexInfoFromHub("bin", 2, 0, 0, 0);
    EXPECT_EQ(task->GetAntiState(), 4);
  });
  ASSERT_TRUE(cdn.WaitForRequests(1));
  fake_hub::CdnQueryRequest q;
  ASSERT_TRUE(fake_hub::ReadCdnQuery(cdn.LastRequest().plain, &q));
  EXPECT_EQ(cdn.LastRequest().path, fake_hub::kCdnQueryPath);
  EXPECT_EQ(q.gcid, "6767676767676767676767676767676767676767");
  EXPECT_EQ(q.bodyKeys, (std::vector<std::string>{"gcid", "peer_capability"}));
  ASSERT_TRUE(RunUntil([&] { return task->GetAntiState() == 5; }, 20, 1));
  EXPECT_EQ(Sources(task, RCF_ANTIHTTPS), 1u);
  EXPECT_EQ(Sources(task, RCF_ANTIHACK), 2u);
  EXPECT_EQ(Stat("AntiInsertedRes"), 3u);
  EXPECT_EQ(Stat("AntiResCount"), 4u);
  EXPECT_EQ(Stat("IsQueryAntiResourceSuccess"), 1u);
  // The lookup time is one of the task's figures.
  EXPECT_EQ(stat_.Get("P2spTaskStat").values.count("AntiDNSParseTimeCost"), 1u);
  EXPECT_EQ(cdn.Requests().size(), 1u);
}

// ---- Sources added through the API ----

TEST_F(P2spSources, ServerSourcesOfTheApiKeepCookiesAndCredentialsOutOfTheStatistics) {
  P2spTask* task = StartWithIdentity();
  int32_t rc = 0;
  OnCaller([&] {
    rc = task->AddServerResource("http://user:secret@127.0.0.1:1/cdn.bin", "", "session=abc", 7,
                                 RES_USE_STRATEGY_DEFAULT, 0);
  });
  EXPECT_EQ(rc, ZV_SUCCESS);
  EXPECT_EQ(Sources(task, RCF_OFFLINE), 1u);
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.texts["CDNResSrcUrl"], "http://127.0.0.1:1/cdn.bin");
  EXPECT_EQ(r.texts["CDNUrlCookie"], "1");
  for (const auto& [key, text] : r.texts) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << key;
    EXPECT_EQ(text.find("session=abc"), std::string::npos) << key;
  }
}

TEST_F(P2spSources, AnOriginOnlyTaskRefusesApiSourcesWithoutAStatistic) {
  P2spTask* task = StartWithIdentity(kSize, [](P2spTask& t) { t.SetAllowUseResource(1); });
  int32_t server = 0, peer = 0;
  OnCaller([&] {
    server = task->AddServerResource("http://127.0.0.1:1/cdn.bin", "", "", 7, RES_USE_STRATEGY_DEFAULT, 0);
    P2PResourceInfo p = Peer("high-peer-000001");
    peer = task->AddPeerResource(&p, 3, 0, "", "", 0);
  });
  EXPECT_EQ(server, ZV_ERR_RESOURCE_REFUSED);
  EXPECT_EQ(peer, ZV_ERR_RESOURCE_REFUSED);
  EXPECT_EQ(Stat("CDNResCount"), 0u);
  EXPECT_EQ(Stat("HighResCount"), 0u);
}

TEST_F(P2spSources, HighSpeedPeersWithoutProgressAreReportedAfterTheSpeedUpTime) {
  SetSetting("high_source", "high_source_check_timerinterval_timeout", 1000);
  SetSetting("high_source", "high_source_speedup_timeout", 3000);
  P2spTask* task = StartWithIdentity();
  int32_t rc = 0;
  OnCaller([&] {
    P2PResourceInfo p = Peer("high-peer-000001");
    rc = task->AddPeerResource(&p, 3, 42, "key", "auth", 0);
  });
  ASSERT_EQ(rc, ZV_SUCCESS);
  EXPECT_EQ(Sources(task, RCF_HIGH), 1u);
  EXPECT_EQ(Stat("HighResCount"), 1u);
  EXPECT_EQ(Stat("HighTryout"), 0u);
  Advance(1500);
  OnCaller([&] {
    IResource* high = nullptr;
    std::vector<IResource*> list;
    task->GetDispatcher()->Resources().getResource(RCF_HIGH, &list, false);
    ASSERT_EQ(list.size(), 1u);
    high = list[0];
    task->OnRecvBytes(high, range(0, 16384));
  });
  Advance(1000);
  OnCaller([&] { EXPECT_EQ(task->GetHighSourceState(), 4u); });
  Advance(3500);
  OnCaller([&] { EXPECT_EQ(task->GetHighSourceState(), 1u); });
}

// ---- DCDN ----

// With designated ranges the query asks the range hub for the next missing slice,
// the peers come with the ranges they offer, and the bytes they deliver are booked
// for their accounts.
TEST_F(P2spSources, DcdnQueriesWithTheAccountsAndInsertsItsPeersAsType5) {
  SetSetting("dcdn", "switch", true);
  SetSetting("dcdn", "need_design_range", true);
  // No DCDN pipe may open and no further slice is asked for: the peers stay as
  // inserted (the silent origin holds every range, so a pipe's turn would drop them).
  SetSetting("dcdn", "max_pipe_count", 0);
  OnCaller([] { DcdnAccountsManager::CreateInstance(); });
  fake_hub::DcdnQueryAnswer answer;
  answer.cid = kCid;
  answer.gcid = kGcid;
  answer.fileSize = kSize;
  answer.withRange = true;
  answer.dcdnId = 77;
  for (const auto& [id, length] : {std::pair<const char*, uint64_t>{"dcdn-peer-000001", kSize}, {"dcdn-peer-000002", 1024}}) {
    fake_hub::DcdnPeerItem item;
    item.peerId = id;
    item.ip = htonl(0x7f000001);
    item.tcpPort = 4000;
    item.rangeLength = length;
    answer.peers.push_back(item);
  }
  AnswerDcdn(answer);
  P2spTask* task = StartWithIdentity();
  const std::string a1 = "account-one", a3 = "account-three";
  TAG_DCDN_PARAM param;
  param.account1 = a1.data();
  param.account1Length = static_cast<uint32_t>(a1.size());
  param.account3 = a3.data();
  param.account3Length = static_cast<uint32_t>(a3.size());
  int32_t rc = 0;
  OnCaller([&] {
    EXPECT_EQ(task->StartDcdn(nullptr, 0), ZV_ERR_INVALID_PARAM);
    rc = task->StartDcdn(&param, 0);
  });
  ASSERT_EQ(rc, ZV_SUCCESS);
  ASSERT_TRUE(dcdn_hub_.WaitForRequests(1));
  std::vector<fake_hub::DcdnQueryRequest> queries = DcdnQueries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].gcid, kGcid);
  EXPECT_EQ(queries[0].texts[0], a1);
  EXPECT_EQ(queries[0].texts[1], "");
  EXPECT_EQ(queries[0].texts[2], a3);
  EXPECT_EQ(queries[0].texts[3], OriginUrl());
  EXPECT_EQ(queries[0].rangeFlag, 1);
  EXPECT_EQ(queries[0].rangeStart, 0u);
  EXPECT_EQ(queries[0].rangeLength, 0x200000u);  // 1 MiB per 5 MiB of the file
  ASSERT_TRUE(RunUntil([&] { return Stat("DcdnResNum") == 2; }, 10, 1));
  EXPECT_EQ(Sources(task, RCF_DCDN), 2u);
  EXPECT_EQ(Stat("FullRangeDcdnResCount"), 1u);
  EXPECT_EQ(Stat("LessThanHalfFilesizeDcdnResCount"), 1u);
  DownBytesRecordMap booked;
  OnCaller([&] {
    std::vector<IResource*> list;
    task->GetDispatcher()->Resources().getResource(RCF_DCDN, &list, false);
    for (IResource* r : list) {
      EXPECT_EQ(r->m_discardKey, 5u);
      EXPECT_EQ(static_cast<P2pResource*>(r)->GetP2pId(), 77u);
      task->OnRecvBytes(r, range(0, 1000));
    }
    EXPECT_EQ(task->StopDcdn(0), ZV_SUCCESS);
    EXPECT_FALSE(task->IsDcdnStarted());
    booked = DcdnAccountsManager::GetInstance()->Storage().Records();
    DcdnAccountsManager::ReleaseInstance();
  });
  ASSERT_EQ(booked.size(), 2u);
  EXPECT_EQ(booked["dcdn-peer-000001"].bytes, 1000u);
  EXPECT_EQ(booked["dcdn-peer-000002"].bytes, 1000u);
  EXPECT_EQ(booked["dcdn-peer-000002"].p2pId, 77u);
  EXPECT_EQ(booked["dcdn-peer-000002"].gcid, kGcid);
  EXPECT_EQ(Sources(task, RCF_DCDN), 0u);
}

TEST_F(P2spSources, DcdnRangeFlagAsksForTheWholeOfASmallFileAndClearsTheFlag) {
  SetSetting("dcdn", "switch", true);
  SetSetting("dcdn", "need_design_range", true);
  P2spTask* task = StartWithIdentity(0x5fffff);
  OnCaller([&] { task->TryStartDcdn(); });
  ASSERT_TRUE(dcdn_hub_.WaitForRequests(1));
  std::vector<fake_hub::DcdnQueryRequest> queries = DcdnQueries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].rangeLength, 0u);
  EXPECT_EQ(queries[0].rangeFlag, 0);
  OnCaller([&] { EXPECT_FALSE(task->GetDcdnRangeFlag()); });
}

// ---- Mirror reports at stop ----

struct StopReportCase {
  const char* name;
  bool identity;   // the content identity is known at stop
  bool fromHub;    // the mirror came from the hub's answer, not from the API
  bool bad;        // the mirror sent a block that failed verification
  bool quality;    // the quality report goes out
  bool change;     // the URL change report goes out
};

class P2spStopReports : public P2spSources, public ::testing::WithParamInterface<StopReportCase> {};

TEST_P(P2spStopReports, GoOutOnlyForHubMirrorsOfAKnownIdentity) {
  const StopReportCase& c = GetParam();
  // A report hub of its own (the fixture's hub stays silent) answers both reports.
  fake_hub::FakeHub reports;
  reports.SetExtendedRequests(true);
  SetSetting("server", "report_insert_res_port", reports.port());
  for (uint16_t command : {uint16_t{2009}, ProtocolReportRcQuality::kCommand})
    reports.SetPacketHandler(command, [command](const fake_hub::Request& r) {
      return fake_hub::FakeHub::ExtendedReply(63, r, static_cast<uint16_t>(command + 1), 1, "");
    });
  P2spTask* task = c.identity ? StartWithIdentity() : Make(OriginUrl(), "f.bin", ZV_CREATE_TASK_MODE_NEW);
  // The mirror's userinfo must never reach the hub.
  const std::string mirror = "http://user:secret@127.0.0.1:" + std::to_string(origin_.port()) + "/m.bin";
  OnCaller([&] {
    if (!c.identity) {
      EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    }
    if (c.fromHub) {
      task->QueryServerResourceCallBack(0, {ServerResource{mirror, "", 0, 1}});
    } else {
      EXPECT_EQ(task->AddServerResource(mirror, "", "", 0, RES_USE_STRATEGY{}, 0), ZV_SUCCESS);
    }
    std::vector<IResource*> list;
    task->GetDispatcher()->Resources().getResource(c.fromHub ? RCF_MIRROR : RCF_OFFLINE, &list, false);
    ASSERT_EQ(list.size(), 1u);
    if (c.bad)
      task->NotifyErrorBlock(list[0], range(0, 16384));
    EXPECT_EQ(task->StopTask(0), ZV_SUCCESS);
  });
  // The quality report goes to the report hub (the fake hub) as command 3019.
  auto qualitySent = [&] {
    std::vector<fake_hub::Request> out;
    for (const auto& r : reports.Requests())
      if (r.command == ProtocolReportRcQuality::kCommand)
        out.push_back(r);
    return out;
  };
  // The stop hands the report over at once; it is done once the hub answered it.
  ASSERT_TRUE(RunUntil(
      [] { return HubClientsManager::GetInstance()->DelegatedCount(PROTOCOL_RES_QUALITY_REPORT) == 0; }, 20, 5))
      << "the quality report got no answer";
  const auto quality = qualitySent();
  ASSERT_EQ(quality.size(), c.quality ? 1u : 0u);
  if (c.quality) {
    EXPECT_EQ(quality[0].plain.find("secret"), std::string::npos);
    fake_hub::QualityReport q;
    ASSERT_TRUE(fake_hub::ReadQualityReport(quality[0].plain, &q)) << "a quality report the hub cannot read: " << fake_hub::Hex(quality[0].plain);
    EXPECT_EQ(q.version, 61u);
    EXPECT_EQ(q.command, fake_hub::kQualityReportCommand);
    EXPECT_EQ(q.fileSize, kSize);
    EXPECT_EQ(q.cid, kCid);
    EXPECT_EQ(q.gcid, kGcid);
    ASSERT_EQ(q.urls.size(), 1u);
    EXPECT_EQ(q.urls[0].url1, "http://127.0.0.1:" + std::to_string(origin_.port()) + "/m.bin");
  }
  if (c.change) {
    ASSERT_TRUE(RunUntil(
        [&] {
          for (const auto& r : reports.Requests())
            if (r.command == 2009)
              return true;
          return false;
        },
        20, 1));
    for (const auto& r : reports.Requests()) {
      if (r.command == 2009) {
        EXPECT_NE(r.plain.find("/m.bin"), std::string::npos);
        EXPECT_EQ(r.plain.find("secret"), std::string::npos);
      }
    }
  } else {
    for (const auto& r : reports.Requests()) EXPECT_NE(r.command, 2009);
  }
}

INSTANTIATE_TEST_SUITE_P(All, P2spStopReports,
                         ::testing::Values(StopReportCase{"GoodHubMirror", true, true, false, true, false},
                                           StopReportCase{"BadHubMirror", true, true, true, false, true},
                                           StopReportCase{"ApiServer", true, false, false, false, false},
                                           StopReportCase{"BadApiServer", true, false, true, false, false},
                                           StopReportCase{"IdentityUnknown", false, true, false, false, false},
                                           StopReportCase{"BadMirrorIdentityUnknown", false, true, true, false,
                                                          false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2spSources, MirrorQueryNoticesTellObserversOfTheStartAndOfAFailure) {
  struct Listener : IP2spTaskEvents {
    std::vector<int> events;  // 0 begin, else the failure code
    void OnBeginQueryMirrorResource() override { events.push_back(0); }
    void OnQueryMirrorResourceFail(int code) override { events.push_back(code); }
  } listener;
  P2spTask* task = Make(OriginUrl(), "f.bin", ZV_CREATE_TASK_MODE_NEW,
                        [&](P2spTask& t) { t.AttachEvents(&listener); });
  OnCaller([&] {
    EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    task->SetIndexDirect(kCid, kGcid, kBcid, true, kSize, 10);
  });
  // The server query goes to the silent hub and stays open.
  ASSERT_TRUE(RunUntil([&] { return !listener.events.empty(); }, 20, 1));
  OnCaller([&] {
    EXPECT_EQ(listener.events, std::vector<int>{0});
    task->QueryServerResourceCallBack(115001, {});
    EXPECT_EQ(listener.events, (std::vector<int>{0, 115001}));
    task->DetachEvents(&listener);
  });
}

// ---- Restricting sources ----

struct StrategyCase {
  const char* name;
  uint32_t mask, reason;
  bool kept;          // the call answers that the task goes on
  int32_t error;      // the finish code; 0 while downloading
  size_t origins, servers;
};

class P2spStrategy : public P2spSources, public ::testing::WithParamInterface<StrategyCase> {};

TEST_P(P2spStrategy, DropsTheRestrictedClassesAndFailsWhenNothingIsLeft) {
  const StrategyCase& c = GetParam();
  P2spTask* task = StartWithIdentity();
  const std::string base = "http://127.0.0.1:" + std::to_string(origin_.port());
  OnCaller([&] {
    task->QueryServerResourceCallBack(0, {ServerResource{base + "/m.bin", "", 0, 1}});
    EXPECT_EQ(task->AddServerResource(base + "/api.bin", "", "", 0, RES_USE_STRATEGY{}, 0), ZV_SUCCESS);
  });
  ASSERT_EQ(Sources(task, RCF_ORIGIN), 1u);
  ASSERT_EQ(Sources(task, RCF_MIRROR | RCF_OFFLINE), 2u);
  OnCaller([&] {
    EXPECT_EQ(task->SetDownloadStrategy(c.mask, c.reason), c.kept);
    EXPECT_EQ(task->IsTaskFinished(), c.error != 0);
    EXPECT_EQ(task->GetErrorCode(), c.error);
  });
  if (c.error == 0) {
    EXPECT_EQ(Sources(task, RCF_ORIGIN), c.origins);
    EXPECT_EQ(Sources(task, RCF_MIRROR | RCF_OFFLINE), c.servers);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, P2spStrategy,
    ::testing::Values(StrategyCase{"NoMaskChangesNothing", 0, 0, true, 0, 1, 2},
                      StrategyCase{"Origin", 1, 0, true, 0, 0, 2},
                      StrategyCase{"Servers", 2, 0, true, 0, 1, 0},
                      StrategyCase{"Peers", 4, 0, true, 0, 1, 2},
                      StrategyCase{"ServersAndPeersLeaveTheOrigin", 6, 0, true, 0, 1, 0},
                      StrategyCase{"AllWithoutReason", 7, 0, false, 111151, 0, 0},
                      StrategyCase{"AllReasonBelowTheTable", 7, 1, false, 111151, 0, 0},
                      StrategyCase{"AllReasonFirst", 7, 2, false, 111152, 0, 0},
                      StrategyCase{"AllReasonLast", 7, 6, false, 111156, 0, 0},
                      StrategyCase{"AllReasonPastTheTable", 7, 7, false, 111151, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2sp_test
