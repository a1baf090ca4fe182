#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "fake_stat.h"
#include "net_test_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/threads/wyr_thread_table.h"
#include "stat/TaskStatModule.h"

namespace {

// A transport that answers at once, inside Start, as the worst-behaved transport may.
struct FakeClient : IHubClient {
  explicit FakeClient(int* alive) : alive_(alive) { ++*alive_; }
  ~FakeClient() override { --*alive_; }
  int32_t SetParam(HubClientParamType, uint64_t) override { return 0; }
  int32_t Start(IHubProtocol* command) override;
  int32_t Retry(int32_t, int32_t) override { return 0; }
  void Stop() override { ++stops; }
  int32_t ParsePlainPackCommonField(const uint8_t**, uint64_t*, uint16_t, PlainPackCommonField*, uint32_t) override {
    return 0;
  }
  bool CanReuse() override { return reuse; }
  std::string GetCurStateDescription() override { return "fake state"; }
  void SetReportId(uint32_t id) override { report_id = id; }
  int* alive_;
  bool reuse = true;
  bool fail = false;
  int stops = 0;
  uint32_t report_id = 0;
};

struct TestReply : ProtocolResponse {
  explicit TestReply(int* alive) : alive_(alive) { ++*alive_; }
  ~TestReply() override { --*alive_; }
  int* alive_;
  std::string text;
};

struct TestParam : ProtocolParam {
  std::string text;
};

class TestCommand : public IHubProtocol {
 public:
  TestCommand(IQueryHubEvent* listener, int* clients, int* replies, int* commands)
      : IHubProtocol(PROTOCOL_QUERY_BCID, 5, 0), clients_(clients), replies_(replies), commands_(commands) {
    m_listener = listener;
    reply_ = new TestReply(replies_);
    ++*commands_;
    Live().insert(this);
  }
  // Every command alive, to tell when no result is queued any more.
  static std::set<TestCommand*>& Live() {
    static std::set<TestCommand*> live;
    return live;
  }
  ~TestCommand() override {
    Live().erase(this);
    TakeBackHubClient();
    reply_->Release();
    --*commands_;
  }
  int32_t Send(const std::string& text) {
    if (m_successPosted) {
      reply_->Release();
      reply_ = new TestReply(replies_);
    }
    TestParam p;
    p.text = text;
    return Query(&p);
  }
  const uint8_t* GetPlainPack(uint64_t* n) override {
    *n = m_plainPack.size();
    return m_plainPack.data();
  }
  void OnPlainPackage(const uint8_t* data, uint64_t n) override {
    reply_->text.assign(reinterpret_cast<const char*>(data), n);
    PostQuerySuccess(reply_);
  }
  void OnQueryFailed(int32_t code) override { PostQueryFailed(code); }
  bool KeepClientAfterResult() override { return keep; }
  int32_t SetQueryParam(ProtocolParam* param) override {
    auto* p = static_cast<TestParam*>(param);
    m_plainPack.assign(p->text.begin(), p->text.end());
    return 0;
  }
  IHubClient* GetHubClient() override {
    if (hub_type >= 0)
      return HubClientsManager::Get(hub_type, "hub.invalid", 80, m_serial);
    last_client = new FakeClient(clients_);
    last_client->reuse = reuse;
    last_client->fail = fail;
    ++clients_made;
    return last_client;
  }
  int32_t InitSetClient(IHubClient*) override { return 0; }

  bool keep = false;
  bool reuse = true;
  bool fail = false;
  int hub_type = -1;
  int clients_made = 0;
  FakeClient* last_client = nullptr;

 private:
  int* clients_;
  int* replies_;
  int* commands_;
  TestReply* reply_;
};

int32_t FakeClient::Start(IHubProtocol* command) {
  uint64_t n = 0;
  const uint8_t* p = command->GetPlainPack(&n);
  if (fail)
    command->OnQueryFailed(115009);
  else
    command->OnPlainPackage(p, n);
  return 0;
}

struct Listener : IQueryHubEvent {
  void OnQuerySuccess(IHubProtocol* c, ProtocolResponse* r) override {
    ++successes;
    auto* reply = static_cast<TestReply*>(r);
    texts.push_back(reply ? reply->text : "");
    if (keep_reply) {
      r->AddRef();
      kept.push_back(reply);
    }
    if (delete_command)
      delete c;
  }
  void OnQueryFailed(IHubProtocol* c, int32_t code) override {
    codes.push_back(code);
    if (delete_command)
      delete c;
  }
  int successes = 0;
  std::vector<std::string> texts;
  std::vector<int32_t> codes;
  bool keep_reply = false;
  bool delete_command = false;
  std::vector<TestReply*> kept;
};

class HubProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(true), 0);
  }
  void TearDown() override {
    thread_.Stop();
    zv_thread_manager_uinit();
    EXPECT_EQ(clients_, 0);
    EXPECT_EQ(replies_, 0);
    EXPECT_EQ(commands_, 0);
  }
  // Runs fn on the thread, then waits until every queued result was delivered.
  void On(std::function<void()> fn) {
    thread_.Run(std::move(fn));
    ASSERT_TRUE(net_test::WaitUntil([this] {
      bool idle = true;
      thread_.Run([&] {
        for (TestCommand* c : TestCommand::Live())
          idle = idle && c->QueuedResultCount() == 0;
      });
      return idle;
    })) << "a result stayed queued";
  }
  TestCommand* Make(IQueryHubEvent* l) { return new TestCommand(l, &clients_, &replies_, &commands_); }

  net_test::CallerThread thread_;
  int clients_ = 0, replies_ = 0, commands_ = 0;
};

TEST_F(HubProtocolTest, TheResultComesOnALaterTurnNeverInsideQuery) {
  Listener l;
  TestCommand* c = nullptr;
  thread_.Run([&] {
    c = Make(&l);
    EXPECT_EQ(c->Send("one"), 0);
    EXPECT_EQ(l.successes, 0);
    EXPECT_EQ(c->QueuedResultCount(), 1u);
    // Still queued: a second query is refused and the result stays.
    EXPECT_EQ(c->Send("two"), HUB_ERR_QUEUED);
    EXPECT_EQ(c->QueuedResultCount(), 1u);
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    int n = 0;
    thread_.Run([&] { n = l.successes; });
    return n == 1;
  }));
  thread_.Run([&] {
    EXPECT_EQ(l.texts.at(0), "one");
    // Delivery gave the transport back (and saved its state text).
    EXPECT_EQ(c->GetClient(), nullptr);
    EXPECT_EQ(c->GetClientStateDescription(), "fake state");
    delete c;
  });
}

TEST_F(HubProtocolTest, QueryWithoutARecordAndWithoutATransport) {
  Listener l;
  On([&] {
    TestCommand* c = Make(&l);
    EXPECT_EQ(c->Query(nullptr), HUB_ERR_NO_PARAM);
    c->hub_type = 99;  // a HubType outside the table gives no transport
    EXPECT_EQ(c->Send("x"), HUB_ERR_NO_CLIENT);
    delete c;
  });
  EXPECT_EQ(l.successes + static_cast<int>(l.codes.size()), 0);
}

TEST_F(HubProtocolTest, ReAddressingDeliversToTheNewListenerOnly) {
  Listener a, b;
  TestCommand* c = nullptr;
  On([&] {
    c = Make(&a);
    c->fail = true;
    EXPECT_EQ(c->Send("x"), 0);
    c->SetCallback(&b);
    EXPECT_EQ(c->QueuedResultCount(), 1u);
  });
  On([&] {});
  EXPECT_TRUE(a.codes.empty());
  ASSERT_EQ(b.codes.size(), 1u);
  EXPECT_EQ(b.codes[0], 115009);
  On([&] { delete c; });
}

TEST_F(HubProtocolTest, DestroyedWithAResultQueuedCallsNobody) {
  Listener l;
  On([&] {
    TestCommand* c = Make(&l);
    EXPECT_EQ(c->Send("x"), 0);
    delete c;
  });
  On([] {});
  EXPECT_EQ(l.successes, 0);
}

TEST_F(HubProtocolTest, AListenerMayDeleteTheCommandInItsCallback) {
  Listener l;
  l.delete_command = true;
  On([&] {
    TestCommand* c = Make(&l);
    EXPECT_EQ(c->Send("x"), 0);
  });
  On([] {});
  EXPECT_EQ(l.successes, 1);
}

TEST_F(HubProtocolTest, AKeptReplyOutlivesTheNextQuery) {
  Listener l;
  l.keep_reply = true;
  TestCommand* c = nullptr;
  On([&] {
    c = Make(&l);
    EXPECT_EQ(c->Send("first"), 0);
  });
  On([&] { EXPECT_EQ(c->Send("second"), 0); });
  On([&] {});
  ASSERT_EQ(l.kept.size(), 2u);
  EXPECT_NE(l.kept[0], l.kept[1]);
  EXPECT_EQ(l.kept[0]->text, "first");
  EXPECT_EQ(l.kept[1]->text, "second");
  On([&] {
    delete c;
    for (TestReply* r : l.kept)
      r->Release();
  });
}

struct ReuseCase {
  bool keep;
  bool reuse;
  int clients_for_two_queries;
};
const ReuseCase kReuseCases[] = {{false, true, 2}, {true, true, 1}, {true, false, 2}};
class TransportReuse : public HubProtocolTest, public ::testing::WithParamInterface<ReuseCase> {};
TEST_P(TransportReuse, OnlyAKeptReusableTransportServesTheNextQuery) {
  Listener l;
  TestCommand* c = nullptr;
  On([&] {
    c = Make(&l);
    c->keep = GetParam().keep;
    c->reuse = GetParam().reuse;
    EXPECT_EQ(c->Send("a"), 0);
    EXPECT_EQ(c->last_client->report_id, 5u);
  });
  On([&] { EXPECT_EQ(c->Send("b"), 0); });
  On([&] {
    EXPECT_EQ(c->clients_made, GetParam().clients_for_two_queries);
    delete c;
  });
  EXPECT_EQ(l.successes, 2);
}
INSTANTIATE_TEST_SUITE_P(All, TransportReuse, ::testing::ValuesIn(kReuseCases));

TEST_F(HubProtocolTest, DelegatedCommandsAreDestroyedAfterTheirResult) {
  Listener l;
  On([&] {
    HubClientsManager::CreateInstance();
    TestCommand* c = Make(&l);
    HubClientsManager* m = HubClientsManager::GetInstance();
    EXPECT_TRUE(m->delegate(c));
    EXPECT_TRUE(m->delegate(c));  // a second delegate changes nothing
    EXPECT_EQ(m->DelegatedCount(), 1u);
    EXPECT_EQ(c->Send("x"), 0);
    // One still waiting when the manager goes.
    TestCommand* d = Make(&l);
    m->delegate(d);
  });
  On([&] {
    EXPECT_EQ(commands_, 1);
    HubClientsManager::ReleaseInstance();
  });
  EXPECT_EQ(l.successes, 0);
}

TEST_F(HubProtocolTest, SequenceStartsAtOneAndGrowsPerCall) {
  Listener l;
  On([&] {
    TestCommand* c = Make(&l);
    EXPECT_EQ(c->GetQuerySeq(), 1u);
    EXPECT_EQ(c->GetQuerySeq(), 2u);
    delete c;
  });
}

TEST_F(HubProtocolTest, HostStatisticNamesTheHubKind) {
  FakeStat stat;
  Listener l;
  On([&] {
    TestCommand* c = Make(&l);
    c->SetReportID(static_cast<uint32_t>(zvdownloadlib::TaskStat().GenerateReportId("task")));
    c->AddHostStatInfo("hub.example", "hub.example", "IndexHub", "SHUB");
    EXPECT_EQ(stat.Get("task").texts["IndexHub"], "SHUB");
    c->AddHostStatInfo("other.example", "hub.example", "IndexHub", "SHUB");
    EXPECT_EQ(stat.Get("task").texts["IndexHub"], "MSHUB");
    c->AddHostStatInfo("other.example", "hub.example", "IndexHub", "PHUB");
    EXPECT_EQ(stat.Get("task").texts["IndexHub"], "SHUB");
    delete c;
  });
}

TEST(HubReserveBlock, LayoutAndRebuild) {
  // "app", NUL, id 0x1234 little-endian, kind 1 in Base64.
  const char* key = "YXBwADQSAQ==";
  get_global_info().SetSystemInfo(key, 12, "name", 4, "1.2.3", 5, "", 0, "", 0, "", 0, "", 0, 5);
  uint32_t n = 0;
  const uint8_t* b = IHubProtocol::BuildReserve6x(&n, true);
  std::string expect("\x2D\0\0\0", 4);
  expect += std::string("\x05\0\0\0", 4) + "1.2.3";
  expect += std::string("\x01\0\0\x80", 4);
  expect += std::string("\x04\0\0\0", 4) + "4660";
  expect += std::string("\x0C\0\0\0", 4) + "4.0907.460.9";
  expect += std::string("\x04\0\0\0", 4) + "ulmo";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), n), expect);
  get_global_info().SetSystemInfo("", 0, "", 0, "9.9.9", 5, "", 0, "", 0, "", 0, "", 0, 5);
  uint32_t again = 0;
  IHubProtocol::BuildReserve6x(&again, false);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), again), expect);  // same bytes until a rebuild
  EXPECT_EQ(IHubProtocol::ExtendedHeaderLength(), 12 + 6 + n + 2);
}

}  // namespace
