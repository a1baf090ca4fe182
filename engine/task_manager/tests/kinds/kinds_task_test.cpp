// The content-id and ed2k link tasks end to end: the fake hub answers the ed2k hub's
// query, the BCID query and the server-resource query (a mirror on nginx), the file
// comes from nginx verified against the BCID and is exact; a full identity asks the
// index nothing; failing or empty hub answers end the task with its code.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <set>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/task_manager/kinds/CidTask.h"
#include "engine/task_manager/kinds/VelmoraeTask.h"
#include "fake_hub_reader.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/types/wyr_hex.h"

namespace p2sp_test {
namespace {

using fake_hub::FakeHub;
using fake_hub::PutText;
using fake_hub::PutValue;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The content identity the hubs would give for content: its block hashes, their
// hash, and a CID.
struct Identity {
  std::string cid, gcid, bcid;
};
Identity IdentityOf(const std::string& content) {
  Identity id;
  const uint64_t block = DownloadFile::GetBlockSizeFromFileSize(content.size());
  for (uint64_t at = 0; at < content.size(); at += block)
    id.bcid += Sha1(content.substr(at, block));
  id.gcid = Sha1(id.bcid);
  id.cid = Sha1("cid:" + content.substr(0, 1024));
  return id;
}

// One server-resource record naming url.
std::string ServerRecord(const std::string& url) {
  std::string rec;
  PutText(rec, url);
  PutValue(rec, uint32_t{0});
  PutText(rec, "");
  PutValue(rec, uint32_t{0});
  rec += std::string(21, '\0');
  PutValue(rec, uint8_t{0});
  PutValue(rec, uint8_t{0});
  std::string out;
  PutValue(out, static_cast<uint32_t>(rec.size()));
  return out + rec;
}

class KindsTask : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    NginxLocation files;
    files.path = "/files/";
    options.locations = {files};
    return options;
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    SetSetting("server", "ed2k_hub_host", "hub.test");
    SetSetting("server", "ed2k_hub_port", hub_.port());
    content_ = http_fakes::MakeFile(2 * 1024 * 1024 + 333, 11);
    id_ = IdentityOf(content_);
    ASSERT_TRUE(nginx_.AddFile("/files/m.bin", content_));
    // The server hub names the nginx copy as a mirror of the identity, and nothing for
    // another CID.
    hub_.SetPacketHandler(2023, [this](const fake_hub::Request& r) {
      const bool ours = r.plain.find(id_.cid) != std::string::npos;
      std::string body;
      PutText(body, id_.cid);
      PutValue(body, uint64_t{content_.size()});
      PutText(body, id_.gcid);
      PutValue(body, uint32_t{ours ? 1u : 0u});
      if (ours)
        body += ServerRecord(nginx_.Url("/files/m.bin"));
      PutValue(body, uint8_t{0});
      return FakeHub::ExtendedReply(61, r, 2024, 1, body);
    });
    hub_.SetPacketHandler(2003, [this](const fake_hub::Request& r) {
      std::string body;
      PutText(body, id_.gcid);
      PutText(body, id_.bcid);
      return FakeHub::ExtendedReply(60, r, 2004, 1, body);
    });
  }
  // Made as the task manager makes each kind: id, path, name, clock, then its own
  // set-up and InitManager.
  template <class Kind>
  Kind* MakeKind(const std::string& name, const std::function<void(Kind&)>& setup) {
    Kind* task = nullptr;
    OnCaller([&] {
      auto t = std::make_unique<Kind>();
      t->SetTaskId(++next_id_);
      EXPECT_EQ(t->SetPath(dir_.path() + "/"), ZV_SUCCESS);
      EXPECT_EQ(t->SetFileName(name), ZV_SUCCESS);
      t->SetCreateMode(ZV_CREATE_TASK_MODE_NEW);
      t->SetClock(clock_);
      setup(*t);
      EXPECT_EQ(t->InitManager(), 0);
      task = t.get();
      tasks_.push_back(std::move(t));
    });
    return task;
  }
  int32_t ErrorOf(P2spTask* task) {
    int32_t e = -1;
    OnCaller([&] { e = task->GetErrorCode(); });
    return e;
  }
  std::multiset<uint16_t> Commands() {
    std::multiset<uint16_t> c;
    for (const fake_hub::Request& r : hub_.Requests())
      c.insert(r.command);
    return c;
  }
  std::string Ed2kLink() const {
    return "ed2k://|file|m.bin|" + std::to_string(content_.size()) + "|0123456789ABCDEF0123456789ABCDEF|/";
  }
  // The ed2k hub's answer: found with the identity, or what body gives.
  void Ed2kHubAnswers(uint8_t result, const std::string& body) {
    hub_.SetPacketHandler(5001, [result, body](const fake_hub::Request& r) {
      return FakeHub::ExtendedReply(63, r, 5002, result, body);
    });
  }
  std::string FoundBody() const { return AnswerBody(1, id_.cid, id_.gcid); }
  static std::string AnswerBody(uint32_t found, const std::string& cid, const std::string& gcid) {
    std::string b;
    PutValue(b, found);
    PutText(b, "");
    PutText(b, "");
    PutText(b, cid);
    PutText(b, gcid);
    PutValue(b, uint32_t{0});
    PutValue(b, uint32_t{90});
    PutValue(b, uint32_t{0});
    PutValue(b, uint32_t{0});  // strategy: nothing restricted
    PutValue(b, uint32_t{0});
    return b;
  }

  std::string content_;
  Identity id_;
};

TEST_F(KindsTask, ContentIdWithTheFullIdentityDownloadsFromTheMirrorWithoutAnIndexQuery) {
  CidTask* task = MakeKind<CidTask>("m.bin", [&](CidTask& t) {
    t.SetIndexDirect(id_.cid, id_.gcid, id_.bcid, true, content_.size(), 0);
  });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS) << ErrorOf(task);
  EXPECT_EQ(Sha256(ReadWhole(Path("m.bin"))), Sha256(content_));
  const auto commands = Commands();
  EXPECT_EQ(commands.count(2021), 0u) << "a full identity needs no index query";
  EXPECT_EQ(commands.count(2003), 0u);
  EXPECT_GE(commands.count(2023), 1u);
  Drop(task);
  FakeStat::Record r = stat_.Get("CidTaskStat");
  EXPECT_EQ(r.texts["Url"], "zvcid:" + cid_to_hex_string(id_.cid) + "&filesize:" + std::to_string(content_.size()));
}

TEST_F(KindsTask, ContentIdWithoutBcidWhoseHubFailsEndsWith111148) {
  hub_.SetPacketHandler(2003, [](const fake_hub::Request& r) {
    return FakeHub::ExtendedReply(60, r, 2004, 0, FakeHub::U32(3));
  });
  CidTask* task = MakeKind<CidTask>("m.bin", [&](CidTask& t) {
    t.SetIndexDirect(id_.cid, id_.gcid, "", true, content_.size(), 0);
  });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(ErrorOf(task), P2SP_ERR_INDEX_FAILED);
  EXPECT_EQ(Commands().count(2023), 0u) << "no source query before the identity";
}

TEST_F(KindsTask, Ed2kLinkResolvedByTheHubDownloadsFromTheMirror) {
  Ed2kHubAnswers(1, FoundBody());
  VelmoraeTask* task = MakeKind<VelmoraeTask>("m.bin", [&](VelmoraeTask& t) { t.SetLink(Ed2kLink()); });
  OnCaller([&] {
    EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    std::string name, type;
    int64_t size = 0;
    EXPECT_EQ(task->GetUrlQuickInfo(name, type, size), 2);
    EXPECT_EQ(name, "m.bin");
    EXPECT_EQ(size, static_cast<int64_t>(content_.size()));
  });
  ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS) << ErrorOf(task);
  EXPECT_EQ(Sha256(ReadWhole(Path("m.bin"))), Sha256(content_));
  const auto commands = Commands();
  EXPECT_EQ(commands.count(5001), 1u);
  EXPECT_EQ(commands.count(2021), 0u) << "the index is never asked by the link";
  OnCaller([&] {
    EXPECT_FALSE(task->HasHubQuery());
    EXPECT_EQ(task->StartTask(), ZV_ERR_TASK_RUNNING) << "a finished ed2k task answers 9106";
  });
  Drop(task);
  FakeStat::Record r = stat_.Get("ed2kTaskStat");
  EXPECT_EQ(r.texts["Url"], Ed2kLink());
  EXPECT_EQ(r.values["FileSize"], content_.size());
  EXPECT_EQ(r.values["Queryed2kHubCount"], 1u);
  EXPECT_EQ(r.values["IsQueryed2kHub"], 1u);
}

struct HubEnd {
  const char* name;
  uint8_t result;
  std::string body;
  int32_t code;
};
std::string NotFound() {
  std::string b;
  PutValue(b, uint32_t{0});
  PutValue(b, uint32_t{0});
  return b;
}
class Ed2kHubEnds : public KindsTask, public ::testing::WithParamInterface<HubEnd> {};
TEST_P(Ed2kHubEnds, TheTaskWithItsCode) {
  Ed2kHubAnswers(GetParam().result, GetParam().body);
  VelmoraeTask* task = MakeKind<VelmoraeTask>("m.bin", [&](VelmoraeTask& t) { t.SetLink(Ed2kLink()); });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(ErrorOf(task), GetParam().code);
  OnCaller([&] { EXPECT_FALSE(task->HasHubQuery()); });
  EXPECT_EQ(Commands().count(2023), 0u);
}
INSTANTIATE_TEST_SUITE_P(All, Ed2kHubEnds,
                         ::testing::Values(HubEnd{"hub_fails", 0, FakeHub::U32(3), VELMORAE_ERR_HUB_FAILED},
                                           HubEnd{"no_record", 1, NotFound(), VELMORAE_ERR_NO_IDENTITY}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's old binary config record beside a data file (the separate-file form):
// a file size, a written range from 0 and the identity.
std::string OldConfigRecord(uint64_t size, uint64_t written, const std::string& cid, const std::string& gcid = "",
                            const std::string& bcid = "") {
  std::string b;
  auto text = [&b](const std::string& t) {
    PutValue(b, static_cast<uint32_t>(t.size()));
    b += t;
  };
  PutValue(b, uint32_t{1});
  PutValue(b, uint32_t{1});
  PutValue(b, size);
  PutValue(b, uint64_t{0});
  text(gcid);
  text(bcid);
  text("");
  PutValue(b, uint32_t{0});
  text("");
  PutValue(b, uint32_t{1});
  PutValue(b, uint32_t{16});
  PutValue(b, uint64_t{0});
  PutValue(b, written);
  PutValue(b, uint32_t{0});
  PutValue(b, uint32_t{0});
  PutValue(b, uint32_t{0});
  text(cid);
  PutValue(b, uint32_t{0});
  std::string out;
  PutValue(out, uint64_t{0x0102030405060708ull});
  PutValue(out, static_cast<uint32_t>(b.size()));
  return out + b;
}

// A resumed ed2k task beside the engine's old record. A record of another file of the
// same name (another size) vouches for nothing: the task starts afresh. A record that
// holds the whole identity gives the index a query state when the hub answers: an
// answer without a whole identity of its own still counts, and the loaded identity is
// what the sources are asked by.
struct Ed2kResumeCase {
  const char* name;
  bool staleRecord;  // the record and data file are of another file of the same name
  bool hubFound;     // the hub answers with the file's identity (else with the fields below)
  uint32_t found;
  std::string cid, gcid;
  uint64_t loadConfigFail;  // "LoadConfigFail"
};
class Ed2kResume : public KindsTask, public ::testing::WithParamInterface<Ed2kResumeCase> {};
TEST_P(Ed2kResume, DownloadsWhatTheRecordLacksOrStartsAfresh) {
  const Ed2kResumeCase& c = GetParam();
  Ed2kHubAnswers(1, c.hubFound ? FoundBody() : AnswerBody(c.found, c.cid, c.gcid));
  {
    std::ofstream f(Path("m.bin"), std::ios::binary);
    std::ofstream r(Path("m.bin.cfg"), std::ios::binary);
    if (c.staleRecord) {
      const std::string stale(4096, 'z');
      f << stale;
      r << OldConfigRecord(stale.size(), stale.size(), std::string(20, 'o'));
    } else {
      const uint64_t written = DownloadFile::GetBlockSizeFromFileSize(content_.size());
      f << content_.substr(0, written);
      r << OldConfigRecord(content_.size(), written, id_.cid, id_.gcid, id_.bcid);
    }
  }
  VelmoraeTask* task = MakeKind<VelmoraeTask>("m.bin", [&](VelmoraeTask& t) {
    t.SetLink(Ed2kLink());
    t.SetCreateMode(ZV_CREATE_TASK_MODE_CONTINUE);
  });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS) << ErrorOf(task);
  EXPECT_EQ(Sha256(ReadWhole(Path("m.bin"))), Sha256(content_));
  const auto commands = Commands();
  EXPECT_EQ(commands.count(5001), 1u) << "the hub is asked once the record was read";
  if (!c.staleRecord) {
    EXPECT_GE(commands.count(2023), 1u);
    for (const fake_hub::Request& q : hub_.Requests()) {
      if (q.command == 2021 || q.command == 2023) {
        EXPECT_NE(q.plain.find(id_.cid), std::string::npos) << q.command << " asks by another CID";
      }
    }
    OnCaller([&] { EXPECT_FALSE(task->HasHubQuery()); });
  }
  Drop(task);
  EXPECT_EQ(stat_.Get("ed2kTaskStat").values["LoadConfigFail"], c.loadConfigFail);
}
INSTANTIATE_TEST_SUITE_P(
    All, Ed2kResume,
    ::testing::Values(
        // 111124: the record was of another size.
        Ed2kResumeCase{"RecordOfAnotherSizeStartsAfresh", true, true, 0, "", "", 111124},
        Ed2kResumeCase{"LoadedIdentityHubNotFound", false, false, 0, "", "", 0},
        Ed2kResumeCase{"LoadedIdentityHubAnotherCidWithoutGcid", false, false, 1, std::string(20, 'x'), "", 0},
        Ed2kResumeCase{"LoadedIdentityHubShortIds", false, false, 1, std::string(19, 'x'), std::string(19, 'y'), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KindsTask, Ed2kLinksThatDoNotParseOrAreTooLongAreRefusedAtStart) {
  const std::string good = Ed2kLink();
  const std::string cases[] = {
      "ed2k://|file|m.bin|5|0123456789ABCDEF0123456789ABCDE|/",  // 31 hash digits
      good + std::string(1024 - good.size(), 'x'),                  // 1024 characters
  };
  for (const std::string& link : cases) {
    VelmoraeTask* task = MakeKind<VelmoraeTask>("m.bin", [&](VelmoraeTask& t) { t.SetLink(link); });
    OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_ERR_INVALID_PARAM); });
    EXPECT_EQ(Status(task), ZV_TASK_STATUS_IDLE);
    Drop(task);
  }
  EXPECT_EQ(Commands().count(5001), 0u);
}

}  // namespace
}  // namespace p2sp_test
