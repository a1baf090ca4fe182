#include "unified_access_sdk/ZvuagcParserContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fsys_temp_dir.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

int32_t Drop(const char*, const char*, void*, uint64_t, int) { return 0; }
int32_t DropBody(const char*, int, uint64_t, void*, int) { return 0; }

// Without a registered client the real one serves: a thread that never initialised is
// refused every request and notice, and its init starts the client.
TEST(Zvuagc, WithoutAClientTheRealClientServes) {
  zvuagc_set_client(nullptr);
  uint64_t id = 77;
  EXPECT_EQ(zvuagc_getaddrinfo("hub.example", nullptr, &id, &Drop), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_getaddrinfo("hub.example", nullptr, &id, nullptr), ZVUAGC_ERR_PARAM_EMPTY);
  TAG_ZVUAGC_COMMUNICATION_PARAM param;
  std::strcpy(param.service, "mshub");
  std::strcpy(param.interface_name, "query");
  std::strcpy(param.interface_version, "v1.0");
  EXPECT_EQ(zvuagc_start_communication_task("h", &param, "x", 1, nullptr, &id, &DropBody), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_cancel_getaddrinfo(1), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_stop_communication_task(1), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_report_connect_status("1.2.3.4", true, 10L), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_notify_network_type(9), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_notify_network_carrier(1), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_notify_wifi_bssid("aa:bb"), ZVUAGC_ERR_NOT_INIT);
  EXPECT_EQ(zvuagc_notify_wifi_bssid(""), ZVUAGC_ERR_PARAM_EMPTY);
  EXPECT_EQ(zvuagc_notify_wifi_bssid(nullptr), ZVUAGC_ERR_PARAM_EMPTY);
  EXPECT_EQ(zvuagc_init(nullptr), ZVUAGC_ERR_PARAM_EMPTY);
  FsysTempDir dir;
  TAG_ZVUAGC_INIT_PARAM init{};
  std::strcpy(init.stat_save_path, dir.path().c_str());
  std::strcpy(init.stat_config_path, dir.path().c_str());
  EXPECT_EQ(zvuagc_init(&init), 0);
  EXPECT_EQ(zvuagc_notify_network_type(9), 0);
  EXPECT_EQ(zvuagc_uninit(), 0);
  EXPECT_EQ(zvuagc_uninit(), ZVUAGC_ERR_NOT_INIT);
}

struct Seen {
  std::string address;
  void* requester = reinterpret_cast<void*>(1);
  int calls = 0;
};
Seen g_seen;
void Handler(const char*, const char* address, void* requester, uint64_t, int32_t) {
  g_seen.address = address ? address : "";
  g_seen.requester = requester;
  ++g_seen.calls;
}

TEST(ZvuagcParserContainer, EntriesAndDelivery) {
  ZvuagcParserContainer::CreateInstance();
  int requester = 0;
  EXPECT_TRUE(ZvuagcParserContainer::AddDnsInfo(5, &requester));
  EXPECT_EQ(ZvuagcParserContainer::FindDnsInfo(5), &requester);
  g_seen = Seen{};
  ZvuagcParserContainer::DnsBridge()("h", "10.0.0.1", reinterpret_cast<void*>(&Handler), 5, 0);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.requester, &requester);
  EXPECT_EQ(g_seen.address, "10.0.0.1");
  EXPECT_EQ(ZvuagcParserContainer::FindDnsInfo(5), nullptr);  // gone after delivery
  // A withdrawn request reaches the handler with no requester.
  ZvuagcParserContainer::DeliverHttpDns("h", nullptr, reinterpret_cast<void*>(&Handler), 6, 1);
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.requester, nullptr);
}

TEST(ZvuagcParserContainer, AfterDestroyLateCallsDoNothingAndMakeNoContainer) {
  ZvuagcParserContainer::CreateInstance();
  int requester = 0;
  ZvuagcParserContainer::AddDnsInfo(1, &requester);
  ZvuagcParserContainer::DestroyInstance();
  EXPECT_FALSE(ZvuagcParserContainer::IsOpen());
  EXPECT_EQ(ZvuagcParserContainer::FindDnsInfo(1), nullptr);
  ZvuagcParserContainer::DeleteDnsInfo(1);
  EXPECT_FALSE(ZvuagcParserContainer::AddDnsInfo(2, &requester));
  EXPECT_EQ(ZvuagcParserContainer::Count(), 0u);
  EXPECT_FALSE(ZvuagcParserContainer::IsOpen());
  ZvuagcParserContainer::CreateInstance();
  EXPECT_TRUE(ZvuagcParserContainer::AddDnsInfo(2, &requester));
  ZvuagcParserContainer::DestroyInstance();
  ZvuagcParserContainer::CreateInstance();
  EXPECT_EQ(ZvuagcParserContainer::Count(), 0u);
}

// A refusal on the client's thread deletes entries while the shutdown destroys the
// container: TSan and ASan watch this.
TEST(ZvuagcParserContainer, DeletesRacingTheShutdown) {
  for (int round = 0; round < 20; ++round) {
    ZvuagcParserContainer::CreateInstance();
    for (uint64_t i = 0; i < 100; ++i)
      ZvuagcParserContainer::AddDnsInfo(i, nullptr);
    std::thread client([] {
      for (uint64_t i = 0; i < 100; ++i) {
        ZvuagcParserContainer::DeleteDnsInfo(i);
        ZvuagcParserContainer::FindDnsInfo(i + 1);
      }
    });
    ZvuagcParserContainer::DestroyInstance();
    client.join();
  }
  ZvuagcParserContainer::CreateInstance();
}

}  // namespace
