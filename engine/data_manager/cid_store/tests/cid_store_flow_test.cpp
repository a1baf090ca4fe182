// The store and the hubs, with the fake hub as peer hub and local-resource hub and
// the pure-upload switch on: the online answer and the list report, the sync and
// what its control flag asks for (the list query, the full report with its redirect),
// the inserts one at a time, the delete, StopPureUpload, and nothing at all with the
// switch off. Then the list the hub names: which of its files are taken.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "engine/res_query/IHubProtocol.h"
#include "runtime/identity/PermissionCtrl.h"

#include "cid_store_fixture.h"

namespace cid_store_test {
namespace {

using fake_hub::FakeHub;
using fake_hub::LocalResRequest;
using fake_hub::RcRequest;

class CidStoreFlow : public CidStoreFixture {
 protected:
  void SetUp() override {
    CidStoreFixture::SetUp();
    s_pureUpload = true;
    // By default the hub answers yes to the online query, nothing to sync, and takes
    // every insert, delete and list.
    hub_.SetPacketHandler(51, [this](const fake_hub::Request& r) {
      return FakeHub::ClassicReply(r, 52, 0, fake_hub::IsOnlineBody(online_));
    });
    hub_.SetPacketHandler(101, [this](const fake_hub::Request& r) {
      return FakeHub::ClassicReply(r, 102, 1, fake_hub::NeedSyncBody(flag_, host_, port_));
    });
    for (uint8_t c : {53, 55, 57})
      hub_.SetPacketHandler(c, [this, c](const fake_hub::Request& r) {
        uint8_t result = 0;
        if (c == 55 && failInserts_ > 0) {
          --failInserts_;
          result = 3;
        }
        return FakeHub::ClassicReply(r, static_cast<uint8_t>(c + 1), result);
      });
    hub_.SetPacketHandler(103, [this](const fake_hub::Request& r) {
      return FakeHub::ClassicReply(r, 104, 1, fake_hub::LocalResListBody("PEER0123456789AB", listFormat_, list_));
    });
  }
  // Waits until the hub read n requests of command.
  bool WaitFor(uint16_t command, size_t n) {
    return net_test::WaitUntil([&] { return Requests(command).size() >= n; });
  }
  // Waits until the store took n of the hub's answers of one command type: an answer
  // comes some time after the hub read its request.
  bool WaitAnswers(ProtocolType type, uint32_t n) {
    return net_test::WaitUntil(
        [&] {
          uint32_t got = 0;
          OnCaller([&] { got = Store() != nullptr ? Store()->AnswersTaken(type) : 0; });
          return got >= n;
        },
        60);
  }
  // Waits until each online query, list report, insert and delete the store sent has
  // had its answer taken, so that nothing of this run reaches the hub later.
  bool WaitAnswered() {
    return net_test::WaitUntil(
        [&] {
          bool quiet = false;
          OnCaller([&] {
            CidStoreDBManager* s = Store();
            if (s == nullptr)
              return;
            FakeStat::Record r = stat_.ById(static_cast<int32_t>(s->ReportId()));
            quiet = r.values["QueryIsRCOnlineCount"] == s->AnswersTaken(PROTOCOL_RES_LIST_ONLINE) &&
                    r.values["ReportRCListCount"] == s->AnswersTaken(PROTOCOL_RES_LIST_REPORT) &&
                    r.values["ReportInsertRCCount"] == s->AnswersTaken(PROTOCOL_LOCAL_RES_INSERT) &&
                    r.values["ReportDeleteRCCount"] == s->AnswersTaken(PROTOCOL_LOCAL_RES_DELETE);
          });
          return quiet;
        },
        60);
  }

  int32_t online_ = 1;
  uint32_t flag_ = 0;
  std::string host_;
  uint32_t port_ = 0;
  std::atomic<int> failInserts_{0};
  std::string list_;
  uint8_t listFormat_ = 0;
};

TEST_F(CidStoreFlow, TheOnlineAnswerBringsTheListReport) {
  const Ids a = File("a.bin", 4000, 1);
  const Ids b = File("b.bin", 90000, 2);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  Add(dl_.file("b.bin"), 90000, b);
  WaitIdle();
  ASSERT_TRUE(WaitAnswered());
  StopStore();
  hub_.SetPacketHandler(55, [](const fake_hub::Request& r) { return FakeHub::ClassicReply(r, 56, 0); });
  const size_t before = Requests(53).size();
  StartStore();
  ASSERT_TRUE(WaitFor(53, before + 1));
  RcRequest list;
  ASSERT_TRUE(fake_hub::ReadRcRequest(Requests(53).back().plain, &list));
  ASSERT_EQ(list.list.size(), 2u);
  std::map<std::string, std::string> got;
  for (const auto& rc : list.list)
    got[rc.gcid] = rc.tcid;
  EXPECT_EQ(got[a.gcid], a.cid);
  EXPECT_EQ(got[b.gcid], b.cid);
  ASSERT_GE(Requests(51).size(), 2u);
}

TEST_F(CidStoreFlow, AnOnlineAnswerOfZeroBringsNoListReport) {
  online_ = 0;
  const Ids a = File("a.bin", 4000, 1);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  WaitIdle();
  ASSERT_TRUE(WaitFor(55, 1));
  ASSERT_TRUE(WaitFor(51, 1));
  ASSERT_TRUE(WaitAnswers(PROTOCOL_RES_LIST_ONLINE, 1));
  for (int i = 0; i < 5; ++i)
    OnCaller([] {});
  EXPECT_TRUE(Requests(53).empty());
}

TEST_F(CidStoreFlow, SyncBitOneBringsTheQueryAndBitZeroTheRedirectedReport) {
  const Ids a = File("a.bin", 4000, 1);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  WaitIdle();
  StopStore();
  FakeHub other;
  other.SetPacketHandler(103, [this](const fake_hub::Request& r) {
    return FakeHub::ClassicReply(r, 104, 1, fake_hub::LocalResListBody("PEER0123456789AB", 0, list_));
  });
  // Both bits: the query first (to the redirect target), then the report there.
  flag_ = 3;
  host_ = "other.test";
  port_ = other.port();
  StartStore();
  ASSERT_TRUE(other.WaitForRequests(2));
  std::vector<fake_hub::Request> seen = other.Requests();
  EXPECT_EQ(seen[0].command, 103);
  EXPECT_EQ(seen[1].command, 105);
  LocalResRequest report;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(seen[1].plain, &report));
  EXPECT_EQ(report.rcCount, 1u);
  EXPECT_EQ(report.fileFormat, 0);
  std::vector<fake_hub::LocalResRow> rows;
  ASSERT_TRUE(fake_hub::UnpackLocalResRows(report.block, report.fileFormat, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].gcid, a.gcid);
  EXPECT_EQ(rows[0].cid, a.cid);
  EXPECT_EQ(rows[0].fileSize, 4000u);
  EXPECT_EQ(rows[0].path, dl_.file("a.bin"));
  EXPECT_TRUE(Requests(103).empty());
  EXPECT_TRUE(Requests(105).empty());
}

TEST_F(CidStoreFlow, SyncBitZeroAloneSendsTheReportWithoutAQuery) {
  const Ids a = File("a.bin", 4000, 1);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  WaitIdle();
  StopStore();
  flag_ = 1;
  // A port that does not fit 16 bits: the settings' target stays.
  host_ = "elsewhere.test";
  port_ = 65616;
  StartStore();
  ASSERT_TRUE(WaitFor(105, 1));
  EXPECT_TRUE(Requests(103).empty());
}

TEST_F(CidStoreFlow, ABurstOfFinishedFilesGoesOutOneInsertAtATimeAndAFailureMovesOn) {
  failInserts_ = 1;
  StartStore();
  std::vector<Ids> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(File("f" + std::to_string(i), 1000 + i, 20 + i));
    Add(dl_.file("f" + std::to_string(i)), 1000 + i, ids.back());
  }
  ASSERT_TRUE(WaitFor(55, 4));
  ASSERT_TRUE(WaitAnswers(PROTOCOL_LOCAL_RES_INSERT, 4));
  WaitIdle();
  std::vector<fake_hub::Request> inserts = Requests(55);
  ASSERT_EQ(inserts.size(), 4u);
  for (size_t i = 0; i < inserts.size(); ++i) {
    RcRequest r;
    ASSERT_TRUE(fake_hub::ReadRcRequest(inserts[i].plain, &r));
    EXPECT_EQ(r.list[0].gcid, ids[i].gcid) << i;
    EXPECT_EQ(r.list[0].fileSize, 1000u + i);
  }
  // One at a time: the hub saw each insert on its own exchange, in order, the first
  // refused and the rest still sent.
  FakeStat::Record rec = stat_.ById(static_cast<int32_t>(Store()->ReportId()));
  EXPECT_EQ(rec.values["ReportInsertRCCount"], 4u);
  EXPECT_EQ(rec.values["ReportInsertRCResult"], 3u);
}

TEST_F(CidStoreFlow, WithTheSwitchOffRowsAreStoredAndNothingIsSent) {
  s_pureUpload = false;
  const Ids a = File("a.bin", 4000, 1);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  WaitIdle();
  EXPECT_TRUE(Holds(a));
  OnCaller([&] { EXPECT_EQ(Store()->StopPureUpload(dl_.file("a.bin"), 4000), 9000); });
  StopStore();
  StartStore();
  for (int i = 0; i < 5; ++i)
    OnCaller([] {});
  EXPECT_EQ(hub_.requests.load(), 0);
  EXPECT_EQ(hub_.connections.load(), 0);
}

TEST_F(CidStoreFlow, StopPureUploadOfAnUnknownFileChangesNothingAndOfAKnownOneTellsTheHub) {
  const Ids a = File("a.bin", 4000, 1);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  WaitIdle();
  OnCaller([&] {
    EXPECT_EQ(Store()->StopPureUpload(dl_.file("b.bin"), 4000), 9000);
    EXPECT_EQ(Store()->StopPureUpload(dl_.file("a.bin"), 4001), 9000);
  });
  EXPECT_TRUE(Holds(a));
  EXPECT_TRUE(s_deleted.empty());
  OnCaller([&] { EXPECT_EQ(Store()->StopPureUpload(dl_.file("a.bin"), 4000), 9000); });
  EXPECT_FALSE(Holds(a));
  ASSERT_EQ(s_deleted.size(), 1u);
  EXPECT_EQ(s_deleted[0].first, a.gcid);
  EXPECT_EQ(s_deleted[0].second, 4000u);
  ASSERT_TRUE(WaitFor(57, 1));
  RcRequest del;
  ASSERT_TRUE(fake_hub::ReadRcRequest(Requests(57)[0].plain, &del));
  EXPECT_EQ(del.list[0].tcid, a.cid);
  EXPECT_EQ(del.list[0].gcid, a.gcid);
  EXPECT_EQ(del.list[0].fileSize, 4000u);
  StopStore();
  EXPECT_TRUE(ReadTable(DbFile()).empty());
}

TEST_F(CidStoreFlow, DeletingASecondCopyKeepsTheServedOne) {
  // Two copies of one content: the row in memory is the later one.
  const std::string bytes = Bytes(3000, 7);
  fsys_write_file(dl_.file("copy1"), bytes);
  fsys_write_file(dl_.file("copy2"), bytes);
  const Ids ids = IdsOf(bytes);
  StartStore();
  Add(dl_.file("copy1"), 3000, ids);
  Add(dl_.file("copy2"), 3000, ids);
  WaitIdle();
  OnCaller([&] { Store()->DeleteRes(dl_.file("copy1"), 3000, ids.cid, ids.gcid); });
  EXPECT_TRUE(Holds(ids));
  for (int i = 0; i < 5; ++i)
    OnCaller([] {});
  EXPECT_TRUE(Requests(57).empty());
  StopStore();
  std::vector<DbRow> rows = ReadTable(DbFile());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, dl_.file("copy2"));
}

TEST_F(CidStoreFlow, AThousandRowsGoPlainAndOneMoreGzip) {
  flag_ = 1;
  online_ = 0;
  StartStore();
  for (int i = 0; i < 1001; ++i) {
    const std::string name = "r" + std::to_string(i);
    const Ids ids = File(name, 10 + i % 7, 100 + i);
    if (i < 1000)
      Add(dl_.file(name), 10 + i % 7, ids);
  }
  WaitIdle();
  StopStore();
  for (int round = 0; round < 2; ++round) {
    const size_t before = Requests(105).size();
    StartStore();
    ASSERT_TRUE(WaitFor(105, before + 1));
    LocalResRequest report;
    ASSERT_TRUE(fake_hub::ReadLocalResRequest(Requests(105).back().plain, &report));
    const uint32_t rows = round == 0 ? 1000 : 1001;
    EXPECT_EQ(report.rcCount, rows);
    EXPECT_EQ(report.fileFormat, round == 0 ? 0 : 2);
    std::vector<fake_hub::LocalResRow> got;
    ASSERT_TRUE(fake_hub::UnpackLocalResRows(report.block, report.fileFormat, &got));
    EXPECT_EQ(got.size(), rows);
    if (round == 0) {
      const std::string name = "r1000";
      Add(dl_.file(name), 10 + 1000 % 7, IdsOf(Bytes(10 + 1000 % 7, 1100)));
      WaitIdle();
    }
    StopStore();
  }
}

TEST_F(CidStoreFlow, EachCommandCountsItsSendsAndAnswers) {
  const auto level = get_permission_ctrl().GetPermissionLevel();
  get_permission_ctrl().SetPermissionLevel(3);  // pure upload allowed
  const Ids a = File("a.bin", 4000, 1);
  StartStore();
  Add(dl_.file("a.bin"), 4000, a);
  ASSERT_TRUE(WaitFor(55, 1));
  WaitIdle();
  OnCaller([&] { EXPECT_EQ(Store()->StopPureUpload(dl_.file("a.bin"), 4000), 9000); });
  ASSERT_TRUE(WaitFor(57, 1));
  ASSERT_TRUE(WaitAnswers(PROTOCOL_RES_LIST_ONLINE, 1));
  ASSERT_TRUE(WaitAnswers(PROTOCOL_LOCAL_RES_INSERT, 1));
  ASSERT_TRUE(WaitAnswers(PROTOCOL_LOCAL_RES_DELETE, 1));
  const int32_t id = static_cast<int32_t>(Store()->ReportId());
  StopStore();
  get_permission_ctrl().SetPermissionLevel(level);
  FakeStat::Record r = stat_.ById(id);
  EXPECT_EQ(r.values["QueryIsRCOnlineCount"], 1u);
  EXPECT_EQ(r.values["QueryIsRCOnlineResult"], 1u);
  EXPECT_EQ(r.values["ReportInsertRCCount"], 1u);
  EXPECT_EQ(r.values["ReportInsertRCResult"], 1u);
  EXPECT_EQ(r.values["ReportDeleteRCCount"], 1u);
  EXPECT_EQ(r.values["ReportDeleteRCResult"], 1u);
  EXPECT_EQ(r.values["PrueSwitch"], 1u);
  EXPECT_EQ(r.values.count("PureUploadinterestedRespCount"), 1u);
  EXPECT_EQ(r.values["ZVUAGCPHubSwitch"], 0u);
}

// ---- The list the hub names ----

struct ListedCase {
  const char* name;
  bool taken;
};

class CidStoreListed : public CidStoreFlow {
 protected:
  // Starts with one own file in the download folder, then serves rows as the hub's
  // list and waits until the store applied it.
  void Apply(const std::vector<fake_hub::LocalResRow>& rows, uint8_t format = 0) {
    const Ids own = File("own.bin", 2000, 1);
    StartStore();
    Add(dl_.file("own.bin"), 2000, own);
    WaitIdle();
    StopStore();
    list_ = fake_hub::PackLocalResRows(rows, format);
    listFormat_ = format;
    flag_ = 2;
    StartStore();
    ASSERT_TRUE(WaitFor(103, 1));
    // The query's answer, then the checks.
    ASSERT_TRUE(WaitAnswers(PROTOCOL_LOCAL_RES_QUERY, 1));
    WaitIdle();
  }
  static fake_hub::LocalResRow Row(const std::string& path, const std::string& bytes) {
    const Ids ids = IdsOf(bytes);
    return {bytes.size(), ids.gcid, 3, ids.cid, path};
  }
};

TEST_F(CidStoreListed, OnlyRightFilesInADownloadFolderAreTaken) {
  const std::string right = Bytes(80000, 30);
  fsys_write_file(dl_.file("right.bin"), right);
  const std::string small = Bytes(500, 31);
  fsys_write_file(dl_.file("small.bin"), small);
  // A file whose GCID the hub gets wrong.
  const std::string wrong = Bytes(80000, 32);
  fsys_write_file(dl_.file("wrong.bin"), wrong);
  fake_hub::LocalResRow wrongRow = Row(dl_.file("wrong.bin"), wrong);
  wrongRow.gcid[0] ^= 1;
  // A symbolic link to a right file, a dot-file, a path through "..", a file outside
  // the download folders, and a system file with its true size.
  const std::string linked = Bytes(4000, 33);
  FsysTempDir elsewhere;
  fsys_write_file(elsewhere.file("target"), linked);
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dl_.file("link").c_str()), 0);
  const std::string dot = Bytes(4000, 34);
  fsys_write_file(dl_.file(".hidden"), dot);
  const std::string outside = Bytes(4000, 35);
  fsys_write_file(elsewhere.file("outside"), outside);
  std::string passwd = fsys_read_file("/etc/passwd");
  std::vector<fake_hub::LocalResRow> rows = {
      Row(dl_.file("right.bin"), right),
      Row(dl_.file("small.bin"), small),
      wrongRow,
      Row(dl_.file("link"), linked),
      Row(dl_.file(".hidden"), dot),
      Row(dl_.path() + "/../" + dl_.path().substr(dl_.path().rfind('/') + 1) + "/right.bin", Bytes(80000, 30)),
      Row(elsewhere.file("outside"), outside),
      Row("/etc/passwd", passwd),
  };
  // The ".." row names right.bin again: make it a content of its own.
  rows[5].gcid = std::string(20, 'x');
  Apply(rows);
  EXPECT_TRUE(Holds(IdsOf(right)));
  EXPECT_TRUE(Holds(IdsOf(small)));
  EXPECT_FALSE(Holds(IdsOf(wrong)));
  EXPECT_FALSE(Holds(IdsOf(linked)));
  EXPECT_FALSE(Holds(IdsOf(dot)));
  EXPECT_FALSE(Holds(IdsOf(outside)));
  EXPECT_FALSE(Holds(IdsOf(passwd)));
  bool dotdot = false;
  OnCaller([&] {
    CRcInfo r;
    dotdot = Store()->QueryByGcid(std::string(20, 'x'), r);
  });
  EXPECT_FALSE(dotdot);
  // The two taken went into the table in one batch, beside the own row.
  StopStore();
  std::vector<DbRow> table = ReadTable(DbFile());
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1].insertTime, table[2].insertTime);
  std::set<std::string> paths = {table[1].path, table[2].path};
  EXPECT_EQ(paths, (std::set<std::string>{dl_.file("right.bin"), dl_.file("small.bin")}));
  EXPECT_EQ(table[1].hubType, 3);
}

TEST_F(CidStoreListed, AGzipListIsReadAndItsRowsListed) {
  const std::string right = Bytes(6000, 40);
  fsys_write_file(dl_.file("right.bin"), right);
  hub_.SetPacketHandler(55, [](const fake_hub::Request& r) { return FakeHub::ClassicReply(r, 56, 0); });
  Apply({Row(dl_.file("right.bin"), right)}, 2);
  EXPECT_TRUE(Holds(IdsOf(right)));
  // The list report carries it with the own file.
  ASSERT_TRUE(net_test::WaitUntil([&] {
    for (const fake_hub::Request& r : Requests(53)) {
      RcRequest l;
      if (fake_hub::ReadRcRequest(r.plain, &l) && l.list.size() == 2)
        return true;
    }
    return false;
  }));
}

TEST_F(CidStoreListed, ABadListIsDiscarded) {
  const std::string right = Bytes(6000, 41);
  fsys_write_file(dl_.file("right.bin"), right);
  std::vector<fake_hub::LocalResRow> rows = {Row(dl_.file("right.bin"), right)};
  std::string packed = fake_hub::PackLocalResRows(rows, 0);
  packed[packed.size() - 1] ^= 1;  // the CRC no longer matches
  const Ids own = File("own.bin", 2000, 1);
  StartStore();
  Add(dl_.file("own.bin"), 2000, own);
  WaitIdle();
  StopStore();
  list_ = packed;
  flag_ = 2;
  StartStore();
  ASSERT_TRUE(WaitFor(103, 1));
  ASSERT_TRUE(WaitAnswers(PROTOCOL_LOCAL_RES_QUERY, 1));
  WaitIdle();
  EXPECT_FALSE(Holds(IdsOf(right)));
  EXPECT_TRUE(Holds(own));
}

}  // namespace
}  // namespace cid_store_test
