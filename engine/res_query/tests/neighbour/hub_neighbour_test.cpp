#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeHubCommands.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/neighbour/HubNeighbourCommand.h"
#include "net_test_util.h"
#include "runtime/threads/wyr_thread_table.h"

using fake_hub::FakeHubCommands;

namespace {

struct Listener : IQueryHubEvent {
  void OnQuerySuccess(IHubProtocol* c, ProtocolResponse* r) override {
    types.push_back(c->GetProtocolType());
    if (r != nullptr) {
      r->AddRef();
      replies.push_back(r);
    }
  }
  void OnQueryFailed(IHubProtocol* c, int32_t code) override {
    types.push_back(c->GetProtocolType());
    codes.push_back(code);
  }
  ~Listener() override {
    for (ProtocolResponse* r : replies)
      r->Release();
  }
  size_t Answers() const { return types.size(); }
  std::vector<int32_t> types;
  std::vector<int32_t> codes;
  std::vector<ProtocolResponse*> replies;
};

// A command declared ahead of its exchange, as a subsystem declares one before its own
// lands, with its request and reply records.
class DeclaredParam : public ProtocolParam {
 public:
  std::string gcid;
};
class DeclaredResponse : public ProtocolResponse {
 public:
  std::vector<int32_t> entries;
};
class DeclaredCommand : public HubNeighbourCommand {
 public:
  static constexpr ProtocolType kType = PROTOCOL_BT_VOTE;
  explicit DeclaredCommand(IQueryHubEvent* listener) : HubNeighbourCommand(kType, listener, 0) {}
  int32_t Ask(const std::string& gcid) {
    DeclaredParam param;
    param.gcid = gcid;
    return NeighbourQuery(param);
  }
};
std::shared_ptr<ProtocolParam> CopyDeclared(const ProtocolParam& p) {
  return std::make_shared<DeclaredParam>(static_cast<const DeclaredParam&>(p));
}

// One declared command: how to make it and send its query.
struct CommandCase {
  const char* name;
  ProtocolType type;
  std::function<IHubProtocol*(IQueryHubEvent*)> make;
  std::function<int32_t(IHubProtocol*)> send;
};

std::vector<CommandCase> Cases() {
  const std::string cid(20, 'C'), gcid(20, 'G');
  return {
      {"Declared", DeclaredCommand::kType, [](IQueryHubEvent* l) { return new DeclaredCommand(l); },
       [](IHubProtocol* c) { return static_cast<DeclaredCommand*>(c)->Ask(std::string(40, 'A')); }},
  };
}

class HubNeighbour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(true), 0);
  }
  void TearDown() override {
    thread_.Stop();
    zv_thread_manager_uinit();
  }
  // Waits until the listener has n answers (read on the thread).
  bool WaitAnswers(Listener& l, size_t n) {
    return net_test::WaitUntil([&] {
      size_t got = 0;
      thread_.Run([&] { got = l.Answers(); });
      return got >= n;
    });
  }

  net_test::CallerThread thread_;
};

}  // namespace

// Without an implementation every declared command takes its query (0) and fails
// with HUB_ERR_NO_CLIENT on a later turn, never inside the call; a second query while
// that result is queued is refused.
TEST_F(HubNeighbour, AbsentCommandsFailOnALaterTurn) {
  for (const CommandCase& k : Cases()) {
    SCOPED_TRACE(k.name);
    Listener l;
    IHubProtocol* c = nullptr;
    thread_.Run([&] {
      c = k.make(&l);
      EXPECT_EQ(k.type, c->GetProtocolType());
      EXPECT_EQ(0, k.send(c));
      EXPECT_EQ(0u, l.Answers());
      EXPECT_EQ(HUB_ERR_QUEUED, k.send(c));
    });
    ASSERT_TRUE(WaitAnswers(l, 1));
    thread_.Run([&] {
      ASSERT_EQ(1u, l.codes.size());
      EXPECT_EQ(HUB_ERR_NO_CLIENT, l.codes[0]);
      EXPECT_EQ(k.type, l.types[0]);
      // The command can be asked again once its result was delivered.
      EXPECT_EQ(0, k.send(c));
      delete c;  // withdraws the queued result
    });
    thread_.Run([] {});
    thread_.Run([&] { EXPECT_EQ(1u, l.Answers()); });
  }
}

// A command whose result nobody waits for, taken by the hub clients' manager, is
// freed after its (absent) result.
TEST_F(HubNeighbour, DelegatedAbsentReportIsFreed) {
  HubClientsManager* manager = nullptr;
  thread_.Run([&] {
    manager = HubClientsManager::CreateInstance();
    auto* report = new DeclaredCommand(nullptr);
    EXPECT_EQ(0, report->Ask(std::string(40, 'A')));
    EXPECT_TRUE(manager->delegate(report));
    EXPECT_EQ(1u, manager->DelegatedCount());
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    size_t n = 1;
    thread_.Run([&] { n = manager->DelegatedCount(); });
    return n == 0;
  }));
  thread_.Run([] { HubClientsManager::ReleaseInstance(); });
}

// A registered fake records each request with its record, holds it until the test
// answers, and its answer still reaches the listener on a later turn.
TEST_F(HubNeighbour, FakeHoldsAndAnswersLater) {
  FakeHubCommands fake;
  fake.SetCopier(DeclaredCommand::kType, &CopyDeclared);
  for (const CommandCase& k : Cases()) {
    SCOPED_TRACE(k.name);
    Listener l;
    IHubProtocol* c = nullptr;
    thread_.Run([&] {
      c = k.make(&l);
      EXPECT_EQ(0, k.send(c));
      EXPECT_EQ(1u, fake.Pending(k.type));
      EXPECT_TRUE(fake.FailNext(k.type, 115009));
      EXPECT_EQ(0u, l.Answers());
      EXPECT_FALSE(fake.FailNext(k.type, 1));
    });
    ASSERT_TRUE(WaitAnswers(l, 1));
    thread_.Run([&] {
      EXPECT_EQ(115009, l.codes.at(0));
      delete c;
    });
    ASSERT_EQ(1u, fake.Requests(k.type).size());
    ASSERT_NE(nullptr, fake.Requests(k.type)[0].param);
  }
  // The record as the command filled it.
  const auto* declared = fake.Requests(DeclaredCommand::kType)[0].As<DeclaredParam>();
  ASSERT_NE(nullptr, declared);
  EXPECT_EQ(std::string(40, 'A'), declared->gcid);
}

// A success carries the fake's reply record; a rule answers at once (still on a later
// turn); a refusal is returned with no result; a command destroyed while held is
// forgotten.
TEST_F(HubNeighbour, FakeRepliesRulesRefusalsAndWithdrawals) {
  FakeHubCommands fake;
  fake.SetCopier(DeclaredCommand::kType, &CopyDeclared);
  Listener l;
  DeclaredCommand* first = nullptr;
  DeclaredCommand* second = nullptr;
  thread_.Run([&] {
    first = new DeclaredCommand(&l);
    EXPECT_EQ(0, first->Ask(std::string(40, 'A')));
    auto* reply = new DeclaredResponse();
    reply->entries.resize(2);
    reply->entries[1] = 8080;
    EXPECT_TRUE(fake.AnswerNext(DeclaredCommand::kType, reply));
  });
  ASSERT_TRUE(WaitAnswers(l, 1));
  thread_.Run([&] {
    ASSERT_EQ(1u, l.replies.size());
    auto* reply = static_cast<DeclaredResponse*>(l.replies[0]);
    ASSERT_EQ(2u, reply->entries.size());
    EXPECT_EQ(8080, reply->entries[1]);
  });

  fake.SetRule(DeclaredCommand::kType, [](const FakeHubCommands::Request& r) {
    FakeHubCommands::Answer a;
    auto* reply = new DeclaredResponse();
    reply->entries.resize(r.As<DeclaredParam>()->gcid == std::string(40, 'B') ? 3 : 0);
    a.reply = reply;
    return a;
  });
  thread_.Run([&] {
    second = new DeclaredCommand(&l);
    EXPECT_EQ(0, second->Ask(std::string(40, 'B')));
    EXPECT_EQ(1u, l.Answers());
    EXPECT_EQ(0u, fake.Pending(DeclaredCommand::kType));
  });
  ASSERT_TRUE(WaitAnswers(l, 2));
  thread_.Run([&] {
    EXPECT_EQ(DeclaredCommand::kType, l.types[1]);
    EXPECT_EQ(3u, static_cast<DeclaredResponse*>(l.replies.at(1))->entries.size());
  });

  fake.SetRule(DeclaredCommand::kType, [](const FakeHubCommands::Request&) {
    FakeHubCommands::Answer a;
    a.refuse = true;
    a.code = HUB_ERR_NO_MEMORY;
    return a;
  });
  thread_.Run([&] { EXPECT_EQ(HUB_ERR_NO_MEMORY, second->Ask(std::string(40, 'B'))); });
  fake.SetRule(DeclaredCommand::kType, nullptr);
  thread_.Run([&] {
    EXPECT_EQ(0, first->Ask(std::string(40, 'A')));
    EXPECT_EQ(1u, fake.Pending(DeclaredCommand::kType));
    delete first;
    EXPECT_EQ(0u, fake.Pending(DeclaredCommand::kType));
    EXPECT_FALSE(fake.AnswerNext(DeclaredCommand::kType, new DeclaredResponse()));
    delete second;
  });
  thread_.Run([] {});
  thread_.Run([&] { EXPECT_EQ(2u, l.Answers()); });
}

