// The index info with the real index and BCID commands: their packets are built and
// their replies read by the commands themselves, through a transport that keeps what
// it was asked to send; results come back posted on an engine thread, as they do in
// the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/res_query/tests/query_cmds/hub_cmd_test_util.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "index/recording_task.h"

namespace {

using fake_hub::FieldReader;
using fake_hub::PutText;
using fake_hub::PutValue;
using hub_cmd_test::ReadHeader;
using hub_cmd_test::ReplyPacket;
using hub_cmd_test::Seen;
using hub_cmd_test::Stubbed;

const std::string kCid(20, '\x11');
const std::string kGcid(20, '\x22');
const std::string kBcid(40, '\x33');

// The real commands on the stub transport.
class RealQueriesIndexInfo : public TaskIndexInfo {
 public:
  explicit RealQueriesIndexInfo(Seen* seen) : seen_(seen) {}
  IHubProtocol* index = nullptr;
  IHubProtocol* bcid = nullptr;

 protected:
  ProtocolQueryResInfo* NewIndexQuery() override {
    auto* c = new Stubbed<ProtocolQueryResInfo>(seen_, this, 7u, uint64_t{1001});
    index = c;
    return c;
  }
  ProtocolQueryBcid* NewBcidQuery() override {
    auto* c = new Stubbed<ProtocolQueryBcid>(seen_, this);
    bcid = c;
    return c;
  }

 private:
  Seen* seen_;
};

// A resource-information reply body: ids, size, level, BCID (flagged when given),
// control word 0, strategy 1, status and error 0.
std::string ResInfoBody(const std::string& cid, const std::string& gcid, const std::string& bcid, uint64_t size) {
  std::string b;
  PutText(b, cid);
  PutValue(b, size);
  PutText(b, gcid);
  PutValue(b, uint32_t{262144});
  PutValue(b, uint32_t{40});  // level
  PutText(b, bcid);
  PutValue(b, uint32_t{0});
  PutValue(b, uint32_t{0});
  PutValue(b, uint32_t{0});
  PutValue(b, uint8_t{0});
  PutValue(b, uint8_t{0});
  PutText(b, "iso");
  PutValue(b, uint32_t{1});
  PutValue(b, static_cast<uint8_t>(bcid.empty() ? 0 : 1));
  PutValue(b, uint32_t{0});
  PutValue(b, uint32_t{0});
  return b;
}

std::string BcidBody(const std::string& gcid, const std::string& bcid) {
  std::string b;
  PutText(b, gcid);
  PutText(b, bcid);
  return b;
}

class IndexInfoRealQueries : public hub_cmd_test::HubCmdThreadTest {
 protected:
  void TearDown() override {
    thread_.Run([&] { info_.reset(); });
    HubCmdThreadTest::TearDown();
  }
  void Make(const std::string& url, int32_t type) {
    thread_.Run([&] {
      info_ = std::make_unique<RealQueriesIndexInfo>(&seen_);
      info_->SetTaskType(type);
      info_->SetTaskUrl(url, "");
      info_->SetReportId(7);
      info_->SetEvent(&task_);
    });
  }
  bool WaitCalls(size_t n) {
    return net_test::WaitUntil([&] {
      size_t got = 0;
      thread_.Run([&] { got = task_.calls.size(); });
      return got >= n;
    });
  }
  // Hands the command its reply as its transport would; the result is posted and
  // reaches the index info on a later turn of the thread.
  void Deliver(IHubProtocol* command, const std::string& reply) {
    thread_.Run([&] { command->OnPlainPackage(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()); });
  }

  RecordingTask task_;
  std::unique_ptr<RealQueriesIndexInfo> info_;
};

TEST_F(IndexInfoRealQueries, ByUrlThenBcidByGcid) {
  Make("http://user:secret@files.example/a.iso", 1);
  thread_.Run([&] { ASSERT_TRUE(info_->TryDoIndexQuery()); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  {
    FieldReader r(seen_.packets[0]);
    ReadHeader(r, seen_.packets[0], 63, 1, 2021);
    EXPECT_EQ(r.Get<uint8_t>(), 0);  // by URL
    r.Get<uint32_t>();
    EXPECT_EQ(r.Text(), "http://files.example/a.iso");  // no credentials on the wire
  }
  // The hub knows the file but not its BCID: the index info asks for it by GCID.
  Deliver(info_->index, ReplyPacket(2022, 1, std::nullopt, std::nullopt, ResInfoBody(kCid, kGcid, "", 5000)));
  ASSERT_TRUE(WaitCalls(2)) << "no answer reached the task";
  ASSERT_TRUE(net_test::WaitUntil([&] {
    size_t n = 0;
    thread_.Run([&] { n = seen_.packets.size(); });
    return n == 2;
  })) << "no BCID query";
  {
    FieldReader r(seen_.packets[1]);
    ReadHeader(r, seen_.packets[1], 60, 1, 2003);
    EXPECT_EQ(r.Text(), "PEER0123456789AB");
    EXPECT_EQ(r.Text(), kGcid);
    EXPECT_EQ(r.Get<uint64_t>(), 5000u);
  }
  Deliver(info_->bcid, ReplyPacket(2004, 1, std::nullopt, std::nullopt, BcidBody(kGcid, kBcid)));
  ASSERT_TRUE(WaitCalls(5)) << "the BCID answer did not complete the identity";
  thread_.Run([&] {
    EXPECT_EQ(task_.calls, (std::vector<std::string>{"strategy 1 0", "incomplete 2", "strategy 1 0", "change 1",
                                                     "hub iso 0 0 0 2"}));
    EXPECT_TRUE(info_->IsComplete());
    EXPECT_EQ(info_->CID(), kCid);
    EXPECT_EQ(info_->GCID(), kGcid);
    EXPECT_EQ(info_->BCID(), kBcid);
    EXPECT_EQ(info_->GetFileSize(), 5000u);
    EXPECT_EQ(info_->GCIDLevel(), 40u);
  });
}

TEST_F(IndexInfoRealQueries, ByCidForAContentIdTask) {
  // A CID and a size without a GCID: asked by CID.
  Make("", 2);
  thread_.Run([&] {
    ASSERT_TRUE(info_->SetIndexInfo(INDEX_FROM_TASK, kCid, true, 9000, "", 0, ""));
    ASSERT_TRUE(info_->TryDoIndexQuery());
  });
  ASSERT_EQ(seen_.packets.size(), 1u);
  {
    FieldReader r(seen_.packets[0]);
    ReadHeader(r, seen_.packets[0], 63, 1, 2021);
    EXPECT_EQ(r.Get<uint8_t>(), 1);  // by CID
    r.Get<uint32_t>();
    EXPECT_EQ(r.Text(), kCid);
    EXPECT_EQ(r.Get<uint64_t>(), 9000u);
  }
  Deliver(info_->index, ReplyPacket(2022, 1, std::nullopt, std::nullopt, ResInfoBody(kCid, kGcid, kBcid, 9000)));
  ASSERT_TRUE(WaitCalls(3)) << "no answer reached the task";
  thread_.Run([&] {
    EXPECT_EQ(task_.calls, (std::vector<std::string>{"strategy 1 0", "change 1", "hub iso 0 0 0 1"}));
    EXPECT_TRUE(info_->IsComplete());
    EXPECT_EQ(info_->ReadySource(), INDEX_BY_CID);
  });
}

TEST_F(IndexInfoRealQueries, IncompleteUrlAnswerAsksAgainByCidOnTheSameCommand) {
  Make("http://files.example/c.iso", 1);
  thread_.Run([&] { ASSERT_TRUE(info_->TryDoIndexQuery()); });
  // The command is sent again from inside the delivery of its own answer.
  Deliver(info_->index, ReplyPacket(2022, 1, std::nullopt, std::nullopt, ResInfoBody(kCid, "", "", 5000)));
  ASSERT_TRUE(WaitCalls(2)) << "no answer reached the task";
  ASSERT_EQ(seen_.packets.size(), 2u);
  FieldReader r(seen_.packets[1]);
  ReadHeader(r, seen_.packets[1], 63, 3, 2021);  // each packet takes two numbers
  EXPECT_EQ(r.Get<uint8_t>(), 1);  // by CID
  r.Get<uint32_t>();
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Get<uint64_t>(), 5000u);
  EXPECT_EQ(r.Text(), "http://files.example/c.iso");  // a URL task keeps its URL in slot 1
  thread_.Run([&] { EXPECT_EQ(info_->GetQueryState(), INDEX_QUERY_BY_CID); });
}

TEST_F(IndexInfoRealQueries, HubFailureWithoutRetryReachesTheTask) {
  Make("http://files.example/b.iso", 1);
  thread_.Run([&] { ASSERT_TRUE(info_->TryDoIndexQuery()); });
  // Result 0 with control code 7: the command posts -7 and asks for no retry.
  Deliver(info_->index, ReplyPacket(2022, 0, 7u, std::nullopt, ""));
  ASSERT_TRUE(WaitCalls(1)) << "the failure did not reach the task";
  thread_.Run([&] {
    EXPECT_EQ(task_.calls, (std::vector<std::string>{"fail 1"}));
    EXPECT_EQ(info_->GetQueryState(), INDEX_QUERY_FAILED);
  });
}

}  // namespace
