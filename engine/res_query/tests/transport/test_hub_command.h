// A hub command for the transport tests: sends a given plain packet over the
// transport of a given HubType, configures it with the test's SetParam keys, and
// reports the parsed reply (or the failure) to a recorder. Download thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "hub_test_fixture.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/IHubProtocol.h"

namespace hub_test {

struct Outcome {
  bool done = false;
  bool success = false;
  int32_t code = 0;
  std::string reply;  // the plain reply as the transport handed it (after the parse)
  PlainPackCommonField field;
};

struct Recorder : IQueryHubEvent {
  void OnQuerySuccess(IHubProtocol*, ProtocolResponse* r) override;
  void OnQueryFailed(IHubProtocol*, int32_t code) override {
    outcomes.push_back(Outcome{true, false, code, "", {}});
  }
  std::vector<Outcome> outcomes;
};

struct TestReply : ProtocolResponse {
  std::string plain;
  PlainPackCommonField field;
};

struct TestParam : ProtocolParam {
  std::string packet;
};

class TestHubCommand : public IHubProtocol {
 public:
  TestHubCommand(Recorder* recorder, int32_t hub_type, std::string host, uint16_t port,
                 ProtocolType type = PROTOCOL_QUERY_BCID)
      : IHubProtocol(type, 0, 0), m_hubType(hub_type), m_host(std::move(host)), m_port(port) {
    m_listener = recorder;
    m_reply = new TestReply;
  }
  ~TestHubCommand() override {
    TakeBackHubClient();
    m_reply->Release();
  }
  int32_t Send(const std::string& packet) {
    if (m_successPosted) {
      m_reply->Release();
      m_reply = new TestReply;
    }
    TestParam p;
    p.packet = packet;
    return Query(&p);
  }
  const uint8_t* GetPlainPack(uint64_t* n) override {
    *n = m_plainPack.size();
    return m_plainPack.empty() ? nullptr : m_plainPack.data();
  }
  void OnPlainPackage(const uint8_t* data, uint64_t n) override {
    m_reply->plain.clear();
    if (parse && data != nullptr) {
      int32_t rc = m_client->ParsePlainPackCommonField(&data, &n, reply_command, &m_reply->field, special);
      if (rc != 0) {
        last_field = m_reply->field;
        PostQueryFailed(rc);
        return;
      }
    }
    if (data != nullptr)
      m_reply->plain.assign(reinterpret_cast<const char*>(data), n);
    PostQuerySuccess(m_reply);
  }
  void OnQueryFailed(int32_t code) override { PostQueryFailed(code); }
  bool KeepClientAfterResult() override { return keep_client; }
  int32_t SetQueryParam(ProtocolParam* param) override {
    auto* p = static_cast<TestParam*>(param);
    m_plainPack.assign(p->packet.begin(), p->packet.end());
    return 0;
  }
  IHubClient* GetHubClient() override {
    ++clients_made;
    return HubClientsManager::Get(m_hubType, m_host, m_port, m_serial);
  }
  int32_t InitSetClient(IHubClient* client) override {
    for (auto& [key, value] : params) {
      int32_t rc = client->SetParam(static_cast<HubClientParamType>(key), value);
      if (rc != 0)
        return rc;
    }
    if (init)
      init(client);
    return 0;
  }

  std::map<int32_t, uint64_t> params;      // SetParam keys for each new transport
  std::function<void(IHubClient*)> init;   // further set-up (AES key, path)
  bool parse = true;                       // run ParsePlainPackCommonField on replies
  uint16_t reply_command = 0x42;
  uint32_t special = 0;
  bool keep_client = false;
  int clients_made = 0;
  PlainPackCommonField last_field;

 private:
  int32_t m_hubType;
  std::string m_host;
  uint16_t m_port;
  TestReply* m_reply;
};

inline void Recorder::OnQuerySuccess(IHubProtocol*, ProtocolResponse* r) {
  auto* reply = static_cast<TestReply*>(r);
  outcomes.push_back(Outcome{true, true, 0, reply ? reply->plain : "", reply ? reply->field : PlainPackCommonField{}});
}

// The fixture of the transport tests that drive one TestHubCommand.
class CommandFixture : public fake_hub::HubFixture {
 protected:
  void TearDown() override {
    OnCaller([this] { command_.reset(); });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }))
        << "a connection was left behind";
    HubFixture::TearDown();
  }
  int32_t Send(const std::string& packet) {
    int32_t rc = -1;
    OnCaller([&] { rc = command_->Send(packet); });
    return rc;
  }
  // Waits until n outcomes were recorded.
  bool Outcomes(size_t n) {
    return net_test::WaitUntil([&] { return OutcomeCount() >= n; });
  }
  size_t OutcomeCount() {
    size_t n = 0;
    OnCaller([&] { n = recorder_.outcomes.size(); });
    return n;
  }

  Recorder recorder_;
  std::unique_ptr<TestHubCommand> command_;
};

// A classic plain packet: version 54, sequence, body length, command 0x41, payload.
inline std::string ClassicPacket(const std::string& payload, uint32_t seq = 1) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  std::string body = "\x41" + payload;
  return u32(54) + u32(seq) + u32(static_cast<uint32_t>(body.size())) + body;
}

}  // namespace hub_test
