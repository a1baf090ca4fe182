// The HTTP pipe on pooled connections against a real nginx, which logs the
// connection of every request ($connection): one pipe after another reuses the
// connection within 5 s and not after; a connection nginx closed on its keep-alive
// time-out is dropped and the next pipe connects afresh; an answer with
// "Connection: close" is not pooled; HTTPS connections are reused as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NginxFixture.h"
#include "SourceTest.h"
#include "TestFiles.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/task_manager/kinds/ConnectionPoolMgr.h"
#include "engine/task_manager/kinds/ShortVideoTcpConnection.h"
#include "net_test_util.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/types/Uri.h"

namespace {

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

const std::string kFile = http_fakes::MakeFile(200000, 5);

enum class Between { Nothing, PastFiveSeconds, ServerTimedOut };

struct Row {
  const char* name;
  bool https;
  int keepaliveRequests;
  int keepaliveTimeoutSeconds;
  Between between;
  bool pooledAfterFirst;
  bool sameConnection;
};

const Row kRows[] = {
    {"reused_within_five_seconds", false, 100, 10, Between::Nothing, true, true},
    {"not_reused_after_five_seconds", false, 100, 10, Between::PastFiveSeconds, true, false},
    {"stale_after_the_servers_time_out", false, 100, 1, Between::ServerTimedOut, true, false},
    {"connection_close_is_not_pooled", false, 1, 10, Between::Nothing, false, false},
    {"https_reused", true, 100, 10, Between::Nothing, true, true},
};

class PooledPipe : public http_fakes::SourceTest, public ::testing::WithParamInterface<Row> {
 protected:
  void TearDown() override {
    CloseSource();
    if (thread_.started())
      thread_.Run([] { ConnectionPoolMgr::releaseInstance(); });
    SourceTest::TearDown();
    zv_net_set_tls_extra_ca_file("");
  }
  static uint64_t Clock(void* self) { return static_cast<PooledPipe*>(self)->now_ms_.load(); }
  // One pipe on a pooled connection fetches the range and is deleted.
  void Fetch(const Uri& uri, range r) {
    http_fakes::SinkFake& sink = NewSink(kFile);
    sink.Script({r});
    ASSERT_EQ(OpenSource(uri, RCF_ORIGIN, nullptr,
                         [](IDataPipe* p) { static_cast<HttpDataPipe*>(p)->selectTcpConnection(true); }),
              0);
    ASSERT_TRUE(sink.WaitForEnd(30));
    EXPECT_EQ(sink.FailCode(), 0);
    EXPECT_EQ(sink.WrongBytes(), 0u);
    EXPECT_EQ(sink.DeliveredBytes(), r.length);
    CloseSource();
  }
  size_t Pooled() {
    size_t n = 0;
    thread_.Run([&] { n = ConnectionPoolMgr::getInstance()->size(); });
    return n;
  }
  std::atomic<uint64_t> now_ms_{100000};
};

TEST_P(PooledPipe, ReusesWhatThePoolMayKeep) {
  const Row& row = GetParam();
  if (!NginxFixture::Available())
    GTEST_SKIP() << "nginx is not installed";
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/f.bin", kFile));
  NginxOptions o;
  o.https = row.https;
  o.keepaliveRequests = row.keepaliveRequests;
  o.keepaliveTimeoutSeconds = row.keepaliveTimeoutSeconds;
  o.accessLogFormat = "$request|$status|$connection";
  NginxLocation files;
  files.path = "/files/";
  o.locations = {files};
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  if (row.https)
    zv_net_set_tls_extra_ca_file(nginx.CaFile());
  ASSERT_EQ(thread_.Start(), 0);
  thread_.Run([this] { ConnectionPoolMgr::getInstance()->setClock(&PooledPipe::Clock, this); });
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(nginx.Url("/files/f.bin"), uri));

  Fetch(uri, range(0, 70000));
  EXPECT_EQ(Pooled(), row.pooledAfterFirst ? 1u : 0u);
  if (row.between == Between::PastFiveSeconds) {
    now_ms_ += ConnectionPoolMgr::kIdleLimitMs + 1;
    thread_.Run([] { ConnectionPoolMgr::getInstance()->update(); });
    EXPECT_EQ(Pooled(), 0u);
  } else if (row.between == Between::ServerTimedOut) {
    // nginx closes the idle connection after its 1 s; taking it then drops it.
    WYR_IPADDR loopback;
    loopback.SetIPv4(htonl(INADDR_LOOPBACK));
    const std::string key = ShortVideoTcpConnection::CalcKey(loopback, htons(nginx.port()), false, "127.0.0.1");
    ASSERT_TRUE(net_test::WaitUntil([&] {
      bool dropped = false;
      thread_.Run([&] {
        ConnectionPoolMgr* pool = ConnectionPoolMgr::getInstance();
        BIO* tls = nullptr;
        const int sock = pool->popSocket(key, &tls);
        dropped = sock < 0;
        if (!dropped)
          pool->pushSocket(key, sock, tls);
      });
      return dropped;
    }, 60));
  }
  Fetch(uri, range(100000, 50000));
  ASSERT_TRUE(net_test::WaitUntil([&] { return nginx.AccessLines().size() == 2; }, 60)) << nginx.AccessLog();
  const std::vector<std::string> lines = nginx.AccessLines();
  auto connection = [](const std::string& l) { return l.substr(l.rfind('|') + 1); };
  EXPECT_EQ(connection(lines[0]) == connection(lines[1]), row.sameConnection) << nginx.AccessLog();
  for (const std::string& l : lines)
    EXPECT_NE(l.find("|206|"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(All, PooledPipe, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
