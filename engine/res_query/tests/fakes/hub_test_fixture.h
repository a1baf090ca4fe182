// The fixture of the hub transport tests, for any folder's tests that talk to a
// fake hub: the thread table, a caller thread standing in for the download thread
// (with a timing wheel on a clock the test moves), the network thread, the engine
// resolver with a lookup of our own ("*.test" and "localhost" are 127.0.0.1, a name
// starting with "nohost" does not resolve), the settings store and the statistics
// fake.
#pragma once

#include <json/json.h>

#include <string>

#include "fake_stat.h"
#include "net_test_util.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/zv_net_reactor.h"

namespace fake_hub {

class HubFixture : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void SetUp() override {
    Setting::CreateInstance();
    Setting::GetInstance()->SetContent(Json::Value(Json::objectValue));
    DnsNewParser::SetLookupFunction(&HubFixture::Lookup, nullptr);
    NetFixture::SetUp();
    int rc = -1;
    caller_.Run([&] { rc = zv_dns_wrap_init(); });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    caller_.Run([] { zv_dns_wrap_uninit(); });
    net_test::WaitUntil([] { return DnsNewParser::LiveWorkerCount() == 0; });
    NetFixture::TearDown();
    DnsNewParser::SetLookupFunction(nullptr, nullptr);
    zv_net_set_tls_extra_ca_file("");
    Setting::ReleaseInstance();
  }
  // Sets "content" / section / key.
  void SetSetting(const std::string& section, const std::string& key, const Json::Value& value) {
    Json::Value content = Setting::GetInstance()->GetSettings()["content"];
    if (!content.isObject())
      content = Json::Value(Json::objectValue);
    content[section][key] = value;
    Setting::GetInstance()->SetContent(content);
  }

  // Moves the download thread's clock on in steps the real loop would take (it polls
  // its wheel every few milliseconds), letting the thread poll after each.
  void Advance(uint64_t ms) {
    while (ms > 0) {
      uint64_t step = ms < kAdvanceStepMs ? ms : kAdvanceStepMs;
      caller_.Advance(step);
      ms -= step;
    }
  }
  static constexpr uint64_t kAdvanceStepMs = 100;

  static int Lookup(const char* host, std::vector<WYR_IPADDR>* out, void*) {
    std::string h = host;
    if (h.rfind("nohost", 0) == 0)
      return -2;  // EAI_NONAME
    WYR_IPADDR a;
    a.SetIPv4(htonl(INADDR_LOOPBACK));
    out->push_back(a);
    return 0;
  }

  FakeStat stat_;
};

}  // namespace fake_hub
