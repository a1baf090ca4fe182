// The collector hears of a single-file task's finished download from a real nginx:
// once, over HTTPS, with the content ids the task computed, the size and the URL
// without its userinfo; never for a stopped task, with "collect"/"switch" off or for
// a file the index rates at GCID level 100.
#include <gtest/gtest.h>
#include <json/json.h>

#include "FakeHub.h"
#include "TestFiles.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/types/wyr_hex.h"

namespace p2sp_test {
namespace {

using fake_hub::FakeHub;
using http_fakes::NginxOptions;

enum class End { kComplete, kUserStop };

struct CollectorRow {
  const char* name;
  End end;
  bool collectSwitch;   // "collect"/"switch"
  bool indexKnowsFile;  // the index answers the file's identity (else no record)
  uint32_t gcidLevel;   // the index's GCID level when it knows the file
  bool reported;
};

constexpr uint64_t kSize = 3 * 1048576 + 17;

class P2spCollector : public NginxTaskFixture, public ::testing::WithParamInterface<CollectorRow> {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.locations = {{.path = "/auth/", .limitRate = "4m", .user = "user", .password = "pw-secret"}};
    return options;
  }
  void BeforeNetStart() override {
    NginxTaskFixture::BeforeNetStart();
    zv_net_set_tls_extra_ca_file(collector_.ca_file());
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    SetSetting("origin", "origin_max_pipe_count", 1);
    SetSetting("server", "report_collector_host", "localhost");
    SetSetting("server", "report_collector_port", collector_.port());
    collector_.SetPathHandler("/collector/collect", [](const fake_hub::Request&) { return fake_hub::Reply{298, "{}"}; });
  }
  bool ReportsDone() {
    return RunUntil([] { return HubClientsManager::GetInstance()->DelegatedCount() == 0; }, 20, 5);
  }
  FakeHub collector_{true};
};

TEST_P(P2spCollector, HearsOfFinishedDownloadsOnly) {
  const CollectorRow& row = GetParam();
  const std::string content = http_fakes::MakeFile(kSize, 43);
  ASSERT_TRUE(nginx_.AddFile("/auth/c.bin", content));
  const ContentIds ids = IdsOf(content);
  if (row.indexKnowsFile) {
    IndexBodyOptions o;
    o.gcidLevel = row.gcidLevel;
    hub_.SetPacketHandler(2021, [=](const fake_hub::Request& r) {
      return FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size(), o));
    });
  }
  SetSetting("collect", "switch", row.collectSwitch);
  std::string url = nginx_.Url("/auth/c.bin");
  url.insert(url.find("//") + 2, "user:pw-secret@");
  P2spTask* task = Make(url, "c.bin", ZV_CREATE_TASK_MODE_NEW);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  if (row.end == End::kComplete) {
    ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
    EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
    EXPECT_EQ(Sha256(ReadWhole(Path("c.bin"))), Sha256(content));
  } else {
    ASSERT_TRUE(RunUntil([&] { return WrittenOf(task) >= content.size() / 2; }));
    OnCaller([&] { EXPECT_EQ(task->StopTask(0), ZV_SUCCESS); });
  }
  ASSERT_TRUE(ReportsDone()) << "a report got no answer";
  std::vector<fake_hub::Request> sent;
  for (const fake_hub::Request& r : collector_.Requests())
    if (r.path == "/collector/collect")
      sent.push_back(r);
  ASSERT_EQ(sent.size(), row.reported ? 1u : 0u);
  if (!row.reported)
    return;
  EXPECT_EQ(sent[0].plain.find("pw-secret"), std::string::npos) << sent[0].plain;
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(sent[0].plain, body)) << sent[0].plain;
  Json::Value expect;
  expect["cid"] = cid_to_hex_string(ids.cid);
  expect["gcid"] = cid_to_hex_string(ids.gcid);
  expect["size"] = std::to_string(content.size());
  expect["url"] = nginx_.Url("/auth/c.bin");
  EXPECT_EQ(body, expect);
}

INSTANTIATE_TEST_SUITE_P(
    All, P2spCollector,
    ::testing::Values(CollectorRow{"Finished", End::kComplete, true, false, 0, true},
                      CollectorRow{"FinishedAndKnownToTheIndex", End::kComplete, true, true, 10, true},
                      CollectorRow{"SwitchOff", End::kComplete, false, false, 0, false},
                      CollectorRow{"GcidLevel100", End::kComplete, true, true, 100, false},
                      CollectorRow{"Stopped", End::kUserStop, true, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2sp_test
