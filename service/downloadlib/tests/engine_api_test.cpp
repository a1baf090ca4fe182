// The engine facade and the unified access bridge on a running engine: the posted and
// validated calls reaching the engine's global state, the access client started with
// the engine's identity and told of network changes, the client's answers carried to
// the download thread from the client's own thread, and the calls that race the
// shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeAccessClient.h"
#include "engine/bt/DHTManager.h"
#include "engine/bt/dht/dht.h"
#include "engine_fixture.h"
#include "fake_stat.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_socket.h"
#include "service/downloadlib/bridge/DownloadLibBridge.h"
#include "service/downloadlib/startup/download_main.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using fake_hub::FakeAccessClient;

std::thread::id DownloadThreadId() {
  std::thread::id id;
  EXPECT_TRUE(RunOnDownloadThread([&] { id = std::this_thread::get_id(); }));
  return id;
}

// What a requester's handlers saw.
struct Seen {
  std::mutex lock;
  std::vector<std::string> answers;  // "host address requester error" / "body length requester error"
  std::vector<std::thread::id> threads;
};
Seen g_seen;
void* const kRequester = reinterpret_cast<void*>(0x5eed);

void DnsHandler(const char* host, const char* address, void* requester, uint64_t, int32_t error) {
  std::lock_guard<std::mutex> lk(g_seen.lock);
  g_seen.answers.push_back(std::string(host) + " " + (address ? address : "-") + " " +
                           (requester == kRequester ? "R" : requester ? "?" : "null") + " " + std::to_string(error));
  g_seen.threads.push_back(std::this_thread::get_id());
}

void CommunicationHandler(const char* data, int32_t length, uint64_t, void* requester, int32_t error) {
  std::lock_guard<std::mutex> lk(g_seen.lock);
  g_seen.answers.push_back(std::string(data ? data : "<null>", data ? static_cast<size_t>(length) : 6) + " " +
                           std::to_string(length) + " " + (requester == kRequester ? "R" : requester ? "?" : "null") +
                           " " + std::to_string(error));
  g_seen.threads.push_back(std::this_thread::get_id());
}

// Waits (bounded) until the handlers saw count answers.
bool WaitForAnswers(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lk(g_seen.lock);
      if (g_seen.answers.size() >= count)
        return true;
    }
    // A sent no-op lets the download thread finish what was posted before it.
    DownloadThreadId();
  }
  return false;
}

class EngineApiTest : public EngineTest {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lk(g_seen.lock);
    g_seen.answers.clear();
    g_seen.threads.clear();
  }
  FakeStat m_stat;
  FakeAccessClient m_client;
};

TEST_F(EngineApiTest, AccessClientStartsWithTheEngineIdentityAndHearsNetworkChanges) {
  Start();
  TAG_ZVUAGC_INIT_PARAM init = m_client.LastInit();
  EXPECT_STREQ(init.app_name, "fetchwell-test");
  EXPECT_STREQ(init.product_name, "fetchwell-test");
  EXPECT_STREQ(init.product_version, "1.0.0");
  EXPECT_STREQ(init.app_key, "dGVzdGtleQ==");
  EXPECT_STREQ(init.peer_id, "0123456789ABCDEF");
  EXPECT_STREQ(init.guid, "00000000000000000000000000000001");
  EXPECT_EQ(init.permission_level, 3);
  EXPECT_EQ(std::string(init.stat_save_path).find(m_dir.path()), 0u) << init.stat_save_path;

  EXPECT_EQ(ZVNotifyNetWorkType(5), 9000);
  EXPECT_EQ(ZVNotifyNetWorkCarrier(2), 9000);
  EXPECT_EQ(ZVNotifyWifiBSSID("aa:bb", 5), 9000);
  DownloadThreadId();  // the posted notices have run
  EXPECT_EQ(get_global_info().GetNetWorkType(), 5);
  Stop();
  EXPECT_EQ(m_client.Events(),
            (std::vector<std::string>{"init", "type 9", "type 5", "carrier 2", "bssid aa:bb", "uninit"}));
}

TEST_F(EngineApiTest, PostedTextsReachTheEngineAndBadOnesNeverQueue) {
  // Validation runs before the count: a text that cannot be copied is 9112 even while
  // stopped; a good one is 9102 then.
  EXPECT_EQ(ZVSetUserId(nullptr, 3), 9112);
  EXPECT_EQ(ZVSetUserId("u-1", 3), 9102);
  EXPECT_EQ(ZVStopPureUpload(nullptr, 1), 9112);
  EXPECT_EQ(ZVAddBtTrackerNodes(1000, nullptr), 9102);  // the count comes first here
  Start();
  EXPECT_EQ(ZVAddBtTrackerNodes(1000, nullptr), 9112);
  EXPECT_EQ(ZVSetUserId("user-42xx", 7), 9000);
  EXPECT_EQ(ZVSetMac("0a:0b", 5), 9000);
  EXPECT_EQ(ZVSetUlmoVersion("Linux/6", 7), 9000);
  EXPECT_EQ(ZVSetLocalProperty("k", 1, nullptr, 0), 9000);  // a null value is empty
  DownloadThreadId();
  EXPECT_EQ(get_global_info().GetUserId(), "user-42");
  EXPECT_EQ(get_global_info().GetMac(), "0a:0b");
  EXPECT_EQ(get_global_info().GetUlmoVersion(), "Linux/6");
  // The engine start-up started the content-id store: a file it does not hold gives
  // 9000 and changes nothing.
  EXPECT_EQ(ZVStopPureUpload("/no/such/file", 10), 9000);
}

// The node reaches the running DHT's table as the IPv4 address and port given.
TEST_F(EngineApiTest, DhtNodeIsQueuedAndReachesTheDhtAsAnIpv4Address) {
  Start();
  bool running = false;
  ASSERT_TRUE(RunOnDownloadThread([&] { running = DHTManager::GetInstance()->Init(); }));
  ASSERT_TRUE(running);
  EXPECT_EQ(ZVInsertDHTNode("abcdefghijklmnopqrst", "127.0.0.1", 6881), 9000);
  EXPECT_EQ(ZVInsertDHTNode("abcdefghijklmnopqrst", "not-an-address", 6881), 9000);  // queued, then dropped
  std::vector<sockaddr_in> nodes(8);
  int count = 0;
  ASSERT_TRUE(RunOnDownloadThread([&] {
    count = static_cast<int>(nodes.size());
    dht_get_nodes(nodes.data(), &count, nullptr, nullptr);
  }));
  Stop();
  ASSERT_EQ(count, 1);
  EXPECT_EQ(nodes[0].sin_family, AF_INET);
  EXPECT_EQ(nodes[0].sin_port, htons(6881));
  EXPECT_EQ(nodes[0].sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

// A requester on the download thread starts a lookup and a gateway request through
// the bridge; the client answers from a thread of its own.
TEST_F(EngineApiTest, BridgeCarriesAnswersToTheDownloadThread) {
  Start();
  const std::thread::id downloadThread = DownloadThreadId();
  uint64_t kept = 0, withdrawn = 0, body = 0, empty = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("kept.example", reinterpret_cast<void*>(&DnsHandler), &kept,
                               ZvuagcParserContainer::DnsBridge()),
            0);
  ASSERT_EQ(zvuagc_getaddrinfo("gone.example", reinterpret_cast<void*>(&DnsHandler), &withdrawn,
                               ZvuagcParserContainer::DnsBridge()),
            0);
  TAG_ZVUAGC_COMMUNICATION_PARAM param;
  std::strcpy(param.service, "mshub");
  std::strcpy(param.interface_name, "query");
  std::strcpy(param.interface_version, "v1.0");
  ASSERT_EQ(zvuagc_start_communication_task("hub", &param, "q", 1, reinterpret_cast<void*>(&CommunicationHandler),
                                            &body, ZvuagcParserContainer::CommunicationBridge()),
            0);
  ASSERT_EQ(zvuagc_start_communication_task("hub", &param, "q", 1, reinterpret_cast<void*>(&CommunicationHandler),
                                            &empty, ZvuagcParserContainer::CommunicationBridge()),
            0);
  for (uint64_t id : {kept, withdrawn, body, empty})
    ZvuagcParserContainer::AddDnsInfo(id, kRequester);
  ZvuagcParserContainer::DeleteDnsInfo(withdrawn);  // the requester withdrew

  std::thread client([&] {
    m_client.AnswerDns(kept, "192.0.2.7", 0);
    m_client.AnswerDns(withdrawn, "192.0.2.8", 0);
    m_client.AnswerCommunication(body, std::string("ab\0c", 4), 0);
    m_client.AnswerCommunication(empty, std::string(), 0);
  });
  client.join();
  ASSERT_TRUE(WaitForAnswers(4));
  {
    std::lock_guard<std::mutex> lk(g_seen.lock);
    EXPECT_EQ(g_seen.answers, (std::vector<std::string>{"kept.example 192.0.2.7 R 0", "gone.example 192.0.2.8 null 0",
                                                        std::string("ab\0c 4 R 0", 10), " 0 R 0"}));
    for (std::thread::id id : g_seen.threads)
      EXPECT_EQ(id, downloadThread);
  }
  // An entry goes right after its requester heard the answer, in the same command on
  // the download thread: once a later command has run, all of them are gone.
  ASSERT_TRUE(RunOnDownloadThread([] {}));
  EXPECT_EQ(ZvuagcParserContainer::Count(), 0u);  // every entry is gone once delivered
}

// Once the command list is closed (the shutdown has begun, the statistics still
// exist) an answer cannot be carried over: the entry goes, a failed lookup counts one
// time-out for its host, and the client hears 9102.
const char* g_refusalStep = nullptr;
std::atomic<int32_t> g_refusalDns{0};
std::atomic<int32_t> g_refusalCommunication{0};
std::atomic<size_t> g_entriesLeft{99};
void RefuseDuringShutdown(const char* step) {
  if (std::strcmp(step, g_refusalStep) != 0)
    return;
  ZvuagcParserContainer::AddDnsInfo(77, kRequester);
  ZvuagcParserContainer::AddDnsInfo(78, kRequester);
  std::thread client([] {
    g_refusalDns = NoticeHttpDnsParseCallBack("late.example", nullptr, reinterpret_cast<void*>(&DnsHandler), 77, 0);
    g_refusalCommunication =
        NoticeCommunicationCallback("x", 1, 78, reinterpret_cast<void*>(&CommunicationHandler), 0);
  });
  client.join();
  g_entriesLeft = ZvuagcParserContainer::Count();
}

TEST_F(EngineApiTest, AnswersAfterTheListClosedAreRefusedAndCounted) {
  g_refusalStep = "-DnsStatInfo";  // shutdown part 2, the list long closed
  DownloadStartSeams seams;
  seams.trace = &RefuseDuringShutdown;
  download_set_start_seams(&seams);
  Start();
  Stop();
  download_set_start_seams(nullptr);
  EXPECT_EQ(g_refusalDns.load(), 9102);
  EXPECT_EQ(g_refusalCommunication.load(), 9102);
  EXPECT_EQ(g_entriesLeft.load(), 0u);
  EXPECT_EQ(m_stat.Dns("TimeOutFailParseCount", "late.example"), 1u);
  EXPECT_EQ(m_stat.Dns("TimeOutSuccessParseCount", "late.example"), 0u);
  std::lock_guard<std::mutex> lk(g_seen.lock);
  EXPECT_TRUE(g_seen.answers.empty());
}

// Unlocked calls and client answers from other threads while ZVUnInit runs: each is
// either carried out or answers 9102, and nothing touches a freed list (TSan, ASan).
TEST_F(EngineApiTest, UnlockedCallsAndAnswersRaceTheShutdown) {
  for (int round = 0; round < 3; ++round) {
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!stop) {
        int32_t rc = ZVSetSpeedLimit(-1, -1);
        if (rc != 9000 && rc != 9102)
          ++odd;
      }
    });
    threads.emplace_back([&] {
      int64_t speed = 0;
      while (!stop) {
        int32_t rc = ZvGetMaxDownloadSpeed(&speed);
        if (rc != 9000 && rc != 9130 && rc != 9102)
          ++odd;
      }
    });
    threads.emplace_back([&] {
      while (!stop) {
        int32_t rc = NoticeHttpDnsParseCallBack("race.example", "192.0.2.1", reinterpret_cast<void*>(&DnsHandler),
                                                12345, 0);
        if (rc != 9000 && rc != 9102)
          ++odd;
        rc = NoticeCommunicationCallback("", 0, 12346, reinterpret_cast<void*>(&CommunicationHandler), 0);
        if (rc != 9000 && rc != 9102)
          ++odd;
      }
    });
    DownloadThreadId();
    Stop();
    stop = true;
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(ZVSetSpeedLimit(-1, -1), 9102);
  }
}

}  // namespace
