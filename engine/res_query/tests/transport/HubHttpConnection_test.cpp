/*
 * Tests a single HTTP connection against a local fake hub: lookup, connect, send, receive and
 * reuse. The connection reports to an owner through callbacks on the caller thread, and the
 * fixture's closures run on that thread too, so a closure never overlaps a callback. Connections
 * are made with new and never deleted here; Close gives them up, and the live count shows when
 * they are gone. The tests also check the DNS statistics, which tell whether a request looked up
 * its host or reused a socket.
 */
#include "engine/res_query/transport/HubHttpConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeAccessClient.h"
#include "FakeHub.h"
#include "engine/res_query/hub_errno.h"
#include "hub_test_fixture.h"
#include "runtime/platform/wyr_errno.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using fake_hub::Fault;
using fake_hub::FakeHub;
using net_test::WaitUntil;

// What the owner heard; written and read on the caller thread.
struct Owner : HubHttpConnectionEvent {
  void OnHubHttpConnectionErrorStoped(HubHttpConnection*, int32_t error) override { errors.push_back(error); }
  void OnHubHttpConnectionRecv(HubHttpConnection* c, const char* data, uint32_t length) override {
    bodies.emplace_back(data, length);
    // Close gives the connection up, even inside its own callback. The closed flag then keeps
    // TearDown from using the pointer again.
    if (close_on_body) {
      c->Close(HUB_HTTP_CLOSE_NORMAL);
      closed = true;
    }
  }
  bool OnHubHttpConnectionHeaderRecv(HubHttpConnection*, const char* data, uint32_t length) override {
    heads.emplace_back(data, length);
    // Returning false declines the body; the exchange then ends with neither a body nor an error.
    return want_body;
  }
  std::vector<int32_t> errors;
  std::vector<std::string> bodies, heads;
  bool want_body = true;
  bool close_on_body = false;
  bool closed = false;
};

class HubConnection : public fake_hub::HubFixture {
 protected:
  void TearDown() override {
    // Close has to run on the caller thread and before the base fixture goes down, while there is
    // still a network to finish it. The wait then catches any connection that a test forgot to
    // close.
    OnCaller([this] {
      if (conn_ != nullptr && !owner_.closed)
        conn_->Close(HUB_HTTP_CLOSE_NORMAL);
      conn_ = nullptr;
    });
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; })) << "a connection was left behind";
    HubFixture::TearDown();
  }
  void Make(const std::string& host, uint16_t port) {
    OnCaller([&] {
      // Owned by nobody here: Close ends it, either in TearDown or in the owner's callback.
      conn_ = new HubHttpConnection(&owner_, 42);
      ASSERT_EQ(conn_->SetHost(host, port), 0);
    });
  }
  int32_t Send(const std::string& request) {
    // The result says only whether the request was started. What became of it arrives later
    // through the owner, which is what Heard waits for.
    int32_t rc = -1;
    OnCaller([&] { rc = conn_->RequestSend(request.data(), static_cast<uint32_t>(request.size())); });
    return rc;
  }
  // Waits until the owner heard n things (bodies and errors).
  bool Heard(size_t n) {
    return WaitUntil([&] {
      // The total covers the owner's whole life, so a second exchange waits for 2. Heads are not
      // counted.
      size_t got = 0;
      OnCaller([&] { got = owner_.bodies.size() + owner_.errors.size(); });
      return got >= n;
    });
  }
  int32_t State() {
    int32_t s = -1;
    OnCaller([&] { s = conn_->GetState(); });
    return s;
  }

  Owner owner_;
  HubHttpConnection* conn_ = nullptr;
};

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";

TEST_F(HubConnection, ExchangesAndReusesTheKeptConnection) {
  FakeHub hub;
  hub.SetPathHandler("/ping", [](const fake_hub::Request&) { return fake_hub::Reply{200, "pong"}; });
  Make("hub.test", hub.port());
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1));
  EXPECT_EQ(owner_.bodies.at(0), "pong");
  // The idle state with a socket still attached, which lets the next send skip both lookup and
  // connect.
  EXPECT_EQ(State(), HUB_HTTP_IDLE_CONNECTED);
  EXPECT_EQ(stat_.Dns("DNSTriggerCount", "hub.test"), 1u);
  EXPECT_EQ(stat_.Dns("SuccessParseCount", "hub.test"), 1u);
  EXPECT_EQ(stat_.Dns("SuccessConnectCount", "hub.test"), 1u);
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(owner_.bodies.at(1), "pong");
  EXPECT_EQ(hub.connections.load(), 1);  // the same socket carried both
  // Still 1 after two requests: the second never asked for the address.
  EXPECT_EQ(stat_.Dns("DNSTriggerCount", "hub.test"), 1u);
}

TEST_F(HubConnection, RefusesBusyHostlessAndEmptyRequests) {
  Owner other;
  // Everything happens in one closure, so no lookup answer can come in between and the state after
  // the send is certain to be RESOLVE.
  OnCaller([&] {
    auto* c = new HubHttpConnection(&other, 1);
    EXPECT_EQ(c->RequestSend("x", 1), HUB_HTTP_ERR_NO_HOST);
    const std::vector<std::pair<std::string, uint16_t>> bad = {
        {"", 80}, {"hub.test", 0}, {"hub.test\r\nX: y", 80}, {"a b", 80}, {"a/b", 80}, {std::string("a\0b", 3), 80}};
    for (auto& [host, port] : bad)
      EXPECT_EQ(c->SetHost(host, port), HUB_HTTP_ERR_NO_HOST) << host;
    // Only now is there a valid host, so the next refusals are about the request and the busy
    // state, not about the address.
    ASSERT_EQ(c->SetHost("hub.test", 1), 0);
    EXPECT_EQ(c->RequestSend("", 0), HUB_HTTP_ERR_EMPTY_REQUEST);
    EXPECT_EQ(c->RequestSend("x", 1), 0);
    EXPECT_EQ(c->GetState(), HUB_HTTP_RESOLVE);
    EXPECT_EQ(c->RequestSend("x", 1), HUB_HTTP_ERR_BUSY);
    EXPECT_EQ(c->SetParam(3, true), HUB_ERR_BAD_PARAM_KEY);
    c->Close(HUB_HTTP_CLOSE_NORMAL);
  });
  // A normal close during the lookup counts as a cancel; a close for a timeout is counted
  // separately.
  EXPECT_EQ(stat_.Dns("CancelCount", "hub.test"), 1u);
  EXPECT_TRUE(other.errors.empty());
}

struct FaultCase {
  const char* name;
  Fault fault;
  // A value of -1 accepts any error code, but there must still be one.
  int32_t error;     // 0: a body
  std::string body;
};
const FaultCase kFaults[] = {
    {"no handler answers 404", Fault::kNone, HUB_HTTP_ERR_BAD_STATUS, ""},
    {"server error", Fault::kHttpError, HUB_HTTP_ERR_BAD_STATUS, ""},
    {"nine-digit length", Fault::kOversizedBody, HUB_HTTP_ERR_BAD_LENGTH, ""},
    {"truncated", Fault::kTruncated, WYR_ERR_PEER_CLOSED, ""},
    {"reset", Fault::kReset, -1, ""},
};
class ConnectionFaults : public HubConnection, public ::testing::WithParamInterface<FaultCase> {};
TEST_P(ConnectionFaults, EndWithTheirCode) {
  const FaultCase& c = GetParam();
  FakeHub hub;
  hub.fault = c.fault;
  // The first row installs no handler, and that is what makes the hub answer 404.
  if (c.fault != Fault::kNone)
    hub.SetPathHandler("/ping", [](const fake_hub::Request&) { return fake_hub::Reply{200, "pong"}; });
  Make("127.0.0.1", hub.port());
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1)) << c.name;
  // Heard also counts bodies, so this tells a real failure from a body that was delivered by
  // mistake.
  ASSERT_EQ(owner_.errors.size(), 1u) << c.name;
  if (c.error != -1) {
    EXPECT_EQ(owner_.errors[0], c.error) << c.name;
  }
  EXPECT_EQ(State(), HUB_HTTP_IDLE);
  EXPECT_EQ(stat_.Dns("DNSTriggerCount", "127.0.0.1"), 0u);  // a dotted address is not looked up
}
INSTANTIATE_TEST_SUITE_P(All, ConnectionFaults, ::testing::ValuesIn(kFaults));

TEST_F(HubConnection, CloseDelimitedBodyIsDeliveredWhole) {
  FakeHub hub;
  hub.fault = Fault::kNoContentLength;
  // Without a content length only the close marks the end, so the 10000 bytes must be gathered and
  // handed over in one callback.
  hub.SetPathHandler("/ping", [](const fake_hub::Request&) { return fake_hub::Reply{200, std::string(10000, 'z')}; });
  Make("hub.test", hub.port());
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1));
  ASSERT_EQ(owner_.bodies.size(), 1u);
  EXPECT_EQ(owner_.bodies[0], std::string(10000, 'z'));
  EXPECT_EQ(State(), HUB_HTTP_IDLE);  // the socket went with the close
  // The next request opens a new connection.
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(2));
  // A body that ends with the close costs the socket, so this exchange needs a second one, unlike
  // the kept connection above.
  EXPECT_EQ(hub.connections.load(), 2);
}

TEST_F(HubConnection, HeadsGoToTheOwnerWhoMayDeclineTheBody) {
  FakeHub hub;  // 404: accepted because the owner sees the head
  Make("hub.test", hub.port());
  // Without this flag a 404 ends in the bad status error; with it the status is left to the owner
  // and the body is delivered.
  OnCaller([&] { conn_->SetSubmitHeaderFlag(); });
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1));
  EXPECT_EQ(owner_.heads.at(0).compare(0, 12, "HTTP/1.1 404"), 0);
  EXPECT_EQ(owner_.bodies.size(), 1u);
  owner_.want_body = false;
  ASSERT_EQ(Send(kPing), 0);
  // Heard would not notice a declined body, as it produces neither a body nor an error, so the
  // heads are counted instead.
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    OnCaller([&] { n = owner_.heads.size(); });
    return n == 2;
  }));
  // Declining the body does not cost the connection.
  EXPECT_EQ(State(), HUB_HTTP_IDLE_CONNECTED);
  EXPECT_EQ(owner_.bodies.size(), 1u);
}

TEST_F(HubConnection, RefusedConnectAndFailedLookup) {
  net_test::RefusingPort refusing;
  Make("hub.test", refusing.port());
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1));
  EXPECT_EQ(owner_.errors.at(0), HUB_ERR_CONNECT_FAILED);
  EXPECT_EQ(stat_.Dns("FailConnectCount", "hub.test"), 1u);
  // An error leaves the connection object usable: it can take another host and send again.
  OnCaller([&] { ASSERT_EQ(conn_->SetHost("nohost.test", 80), 0); });
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(owner_.errors.at(1), HUB_ERR_DNS_FAILED);
  EXPECT_EQ(stat_.Dns("FailParseCount", "nohost.test"), 1u);
  EXPECT_EQ(stat_.Dns("AverageParseTime", "nohost.test"), 1u);
}

// Close in every state: no callback afterwards and the connection is gone.
TEST_F(HubConnection, CloseInEveryState) {
  FakeHub hub;
  hub.fault = Fault::kSilent;
  for (int32_t target : {HUB_HTTP_IDLE, HUB_HTTP_RESOLVE, HUB_HTTP_CONNECT, HUB_HTTP_RECV_HEAD}) {
    Owner quiet;
    HubHttpConnection* c = nullptr;
    // Every state but the last is checked and closed in the closure that started the
    // exchange, before any answer can come back.
    OnCaller([&] {
      c = new HubHttpConnection(&quiet, 1);
      // A dotted address needs no lookup, so its request goes straight to CONNECT, while the name
      // stops in RESOLVE first.
      c->SetHost(target == HUB_HTTP_CONNECT ? "127.0.0.1" : "hub.test", hub.port());
      if (target != HUB_HTTP_IDLE) {
        ASSERT_EQ(c->RequestSend(kPing.data(), static_cast<uint32_t>(kPing.size())), 0);
      }
      if (target != HUB_HTTP_RECV_HEAD) {
        EXPECT_EQ(c->GetState(), target);
        c->Close(HUB_HTTP_CLOSE_TIMEOUT);
      }
    });
    // This state needs a finished connect, so it can only be polled for. The silent hub then holds
    // the connection there until it is closed.
    if (target == HUB_HTTP_RECV_HEAD) {
      ASSERT_TRUE(WaitUntil([&] {
        int32_t s = 0;
        OnCaller([&] { s = c->GetState(); });
        return s == HUB_HTTP_RECV_HEAD;
      }));
      OnCaller([&] { c->Close(HUB_HTTP_CLOSE_TIMEOUT); });
    }
    // The owner is local to this pass of the loop, so the connection must be gone before the pass
    // ends.
    ASSERT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; })) << target;
    // Gives a timer left behind by the close the chance to fire before the owner is checked.
    Advance(10);
    OnCaller([&] {
      EXPECT_TRUE(quiet.errors.empty()) << target;
      EXPECT_TRUE(quiet.bodies.empty()) << target;
    });
  }
  // All four passes close for a timeout, but only the one closed in RESOLVE had a lookup of this
  // name open.
  EXPECT_EQ(stat_.Dns("TimeOutCount", "hub.test"), 1u);
}

TEST_F(HubConnection, TheOwnerMayCloseInsideItsCallback) {
  FakeHub hub;
  hub.SetPathHandler("/ping", [](const fake_hub::Request&) { return fake_hub::Reply{200, "pong"}; });
  owner_.close_on_body = true;
  Make("hub.test", hub.port());
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1));
  // The connection must go away by itself after the callback returns; TearDown no longer touches
  // it.
  ASSERT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
}

TEST_F(HubConnection, HttpDnsThroughTheAccessClient) {
  fake_hub::FakeAccessClient client;
  ZvuagcParserContainer::CreateInstance();
  SetSetting("http_dns", "switch", true);
  FakeHub hub;
  hub.SetPathHandler("/ping", [](const fake_hub::Request&) { return fake_hub::Reply{200, "pong"}; });
  Make("gslb.test", hub.port());
  ASSERT_EQ(Send(kPing), 0);
  // The fake client answers only when told to, so the request stays in its lookup until the test
  // supplies the address.
  ASSERT_EQ(client.Calls().size(), 1u);
  fake_hub::FakeAccessClient::Call call = client.Calls()[0];
  EXPECT_TRUE(call.dns);
  EXPECT_EQ(call.host, "gslb.test");
  OnCaller([&] { client.AnswerDns(call.task_id, "127.0.0.1", 0); });
  ASSERT_TRUE(Heard(1));
  EXPECT_EQ(owner_.bodies.at(0), "pong");
  // The address that carried the exchange is reported back to the client, once.
  ASSERT_EQ(client.Reports().size(), 1u);
  EXPECT_EQ(client.Reports()[0], std::make_pair(std::string("127.0.0.1"), 1));
  EXPECT_EQ(ZvuagcParserContainer::Count(), 0u);
  // A lookup answered after its connection went counts a late figure only.
  Owner other;
  OnCaller([&] {
    // Closing cancels the lookup, yet the answer still comes. It must reach neither the closed
    // connection nor its owner, only the statistics.
    auto* c = new HubHttpConnection(&other, 1);
    c->SetHost("late.test", 80);
    ASSERT_EQ(c->RequestSend("x", 1), 0);
    c->Close(HUB_HTTP_CLOSE_NORMAL);
  });
  uint64_t late = client.Calls().back().task_id;
  EXPECT_TRUE(client.Calls().back().cancelled);
  OnCaller([&] { client.AnswerDns(late, "127.0.0.1", 0); });
  EXPECT_EQ(stat_.Dns("TimeOutSuccessParseCount", "late.test"), 1u);
  // With HTTP-DNS not allowed the engine resolver serves.
  OnCaller([&] { conn_->SetParam(HubHttpConnection::kParamHttpDns, false); });
  size_t calls = client.Calls().size();
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(client.Calls().size(), calls);
}

class HubConnectionTls : public HubConnection {
 protected:
  // Only the CA of the first hub becomes trusted, and it is set before the network starts. The
  // second hub has a certificate of its own that this file does not vouch for.
  void BeforeNetStart() override { zv_net_set_tls_extra_ca_file(trusted_.ca_file()); }
  FakeHub trusted_{true};
  FakeHub untrusted_{true};
};

TEST_F(HubConnectionTls, ChecksTheCertificateEvenWithoutVerifyFlag) {
  trusted_.SetPathHandler("/ping", [](const fake_hub::Request&) { return fake_hub::Reply{200, "secure"}; });
  Make("localhost", trusted_.port());
  // The flag is off for both hubs, so the refusal of the second one shows that it does not switch
  // the check off.
  OnCaller([&] { conn_->UseHttps(false); });
  ASSERT_EQ(Send(kPing), 0);
  ASSERT_TRUE(Heard(1));
  ASSERT_EQ(owner_.bodies.size(), 1u);
  EXPECT_EQ(owner_.bodies[0], "secure");
  // A hub whose certificate no trusted CA signed is refused.
  OnCaller([&] { ASSERT_EQ(conn_->SetHost("localhost", untrusted_.port()), 0); });
  OnCaller([&] { conn_->Close(HUB_HTTP_CLOSE_NORMAL); });
  OnCaller([&] {
    // A new connection rather than a new host on the old one, so the socket kept from the first
    // hub cannot serve this request.
    conn_ = new HubHttpConnection(&owner_, 2);
    conn_->SetHost("localhost", untrusted_.port());
    conn_->UseHttps(false);
  });
  ASSERT_EQ(Send(kPing), 0);
  // The owner is shared by both connections: the first body and this error make 2. A refused
  // certificate is reported as a failed connect.
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(owner_.errors.at(0), HUB_ERR_CONNECT_FAILED);
}

}  // namespace
