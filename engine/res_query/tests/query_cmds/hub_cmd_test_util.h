// Helpers of the hub command tests: a transport that keeps what it was asked to send
// and checks replies with the real reply-header check, commands that take it, a
// listener that records results, and reply packets built field by field.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/res_query/IHubClient.h"
#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "fake_hub_reader.h"
#include "net_test_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/threads/wyr_thread_table.h"

namespace hub_cmd_test {

// What the stub transports of one test saw; outlives each transport.
struct Seen {
  std::vector<std::string> packets;
  std::map<int32_t, uint64_t> params;  // the last SetParam of each key
  int transports = 0;
};

struct StubClient : IHubClient {
  explicit StubClient(Seen* seen) : seen_(seen) { ++seen_->transports; }
  int32_t SetParam(HubClientParamType key, uint64_t value) override {
    seen_->params[key] = value;
    return 0;
  }
  int32_t Start(IHubProtocol* command) override {
    uint64_t n = 0;
    const uint8_t* p = command->GetPlainPack(&n);
    seen_->packets.emplace_back(reinterpret_cast<const char*>(p), n);
    return 0;
  }
  int32_t Retry(int32_t, int32_t) override { return 0; }
  void Stop() override {}
  int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected,
                                    PlainPackCommonField* field, uint32_t special) override {
    return hub_parse_reply_header(data, length, expected, field, special, nullptr);
  }
  bool CanReuse() override { return true; }
  std::string GetCurStateDescription() override { return std::string(); }
  void SetReportId(uint32_t) override {}
  Seen* seen_;
};

// A command whose transport is the stub.
template <class Cmd>
struct Stubbed : Cmd {
  template <class... A>
  explicit Stubbed(Seen* seen, A&&... args) : Cmd(std::forward<A>(args)...), seen_(seen) {}
  IHubClient* GetHubClient() override { return new StubClient(seen_); }
  Seen* seen_;
};

// Records results; keeps a reference to every reply it got.
struct Listener : IQueryHubEvent {
  ~Listener() override {
    for (ProtocolResponse* r : replies)
      if (r != nullptr)
        r->Release();
  }
  void OnQuerySuccess(IHubProtocol*, ProtocolResponse* reply) override {
    if (reply != nullptr)
      reply->AddRef();
    replies.push_back(reply);
    ++successes;
  }
  void OnQueryFailed(IHubProtocol*, int32_t code) override { codes.push_back(code); }
  int results() const { return successes + static_cast<int>(codes.size()); }
  int successes = 0;
  std::vector<ProtocolResponse*> replies;
  std::vector<int32_t> codes;
};

// A reply packet with the extended header of version 63 and a control code when given.
inline std::string ReplyPacket(uint16_t command, uint8_t result, std::optional<uint32_t> code,
                               std::optional<uint32_t> arg, const std::string& body) {
  std::string rest;
  fake_hub::PutValue(rest, uint32_t{0});
  fake_hub::PutValue(rest, uint16_t{0});
  fake_hub::PutText(rest, "srv-reserve");
  fake_hub::PutValue(rest, command);
  fake_hub::PutValue(rest, result);
  if (code) {
    fake_hub::PutValue(rest, *code);
    if (arg)
      fake_hub::PutValue(rest, *arg);
  }
  rest += body;
  std::string p;
  fake_hub::PutValue(p, uint32_t{63});
  fake_hub::PutValue(p, uint32_t{1});
  fake_hub::PutValue(p, static_cast<uint32_t>(rest.size()));
  return p + rest;
}

// Reads and checks the extended request header; the reader is left at the body.
inline void ReadHeader(fake_hub::FieldReader& r, const std::string& packet, uint32_t version, uint32_t sequence,
                       uint16_t command) {
  EXPECT_EQ(r.Get<uint32_t>(), version);
  EXPECT_EQ(r.Get<uint32_t>(), sequence);
  EXPECT_EQ(r.Get<uint32_t>(), packet.size() - 12);  // the body length is the real one
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Get<uint16_t>(), 0);
  const uint32_t reserve = r.Get<uint32_t>();
  r.Skip(reserve);
  EXPECT_EQ(r.Get<uint16_t>(), command);
  ASSERT_TRUE(r.ok());
}

// The commands run on an engine thread, where their results are delivered.
class HubCmdThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(true), 0);
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
  }
  void TearDown() override {
    thread_.Stop();
    zv_thread_manager_uinit();
  }
  // Runs fn on the thread, then waits for the listener's first result.
  void RunAndWait(const std::function<void()>& fn, Listener& l) {
    thread_.Run(fn);
    ASSERT_TRUE(net_test::WaitUntil([&] {
      int n = 0;
      thread_.Run([&] { n = l.results(); });
      return n > 0;
    })) << "no result";
  }
  // Sends with send() on the thread, hands the command reply as its transport would,
  // and waits for the listener.
  void Exchange(IHubProtocol& cmd, Listener& l, const std::function<int32_t()>& send, const std::string& reply) {
    RunAndWait([&] {
      ASSERT_EQ(send(), 0);
      cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    }, l);
  }

  net_test::CallerThread thread_;
  Seen seen_;
};

}  // namespace hub_cmd_test
