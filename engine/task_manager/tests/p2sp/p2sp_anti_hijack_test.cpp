// A hijacked origin end to end: the index hub knows the file (its block digests) and
// marks the URL as hijacked; the origin serves other bytes of the same size, so every
// block it delivers fails its check; the task asks the CDN manager (a fake hub on the
// hex-AES JSON path), whose "https" entry is a real nginx over TLS holding the right
// file, and the task finishes with the source's bytes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "FakeHub.h"
#include "HostileOrigin.h"
#include "TestFiles.h"
#include "fake_cdn_hub.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/types/wyr_hex.h"

namespace p2sp_test {
namespace {

using fake_hub::FakeHub;
using http_fakes::HostileOrigin;
using http_fakes::NginxOptions;

constexpr uint64_t kSize = 2 * 1048576 + 4099;

class P2spAntiHijack : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.https = true;
    return options;
  }
  void BeforeNetStart() override {
    NginxTaskFixture::BeforeNetStart();
    zv_net_set_tls_extra_ca_file(nginx_.CaFile());
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    cdn_.SetAesKey(fake_hub::CdnManagerKey());
    SetSetting("server", "query_cdn_aes_host", "hub.test");
    SetSetting("server", "query_cdn_aes_port", cdn_.port());
  }

  HostileOrigin origin_;
  FakeHub cdn_;
};

// Holds the origin's answers until opened: a file the origin had delivered whole before
// the index hub's answer came would have nothing to be checked against.
class OriginGate {
 public:
  ~OriginGate() { Open(); }  // never leaves a serving thread waiting past the test
  void Open() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->open = true;
    m_state->cv.notify_all();
  }
  HostileOrigin::Reply Hold(HostileOrigin::Reply reply) const {
    return [state = m_state, reply](int fd, const HostileOrigin::Request& request, int index) {
      {
        std::unique_lock<std::mutex> lock(state->lock);
        state->cv.wait(lock, [&] { return state->open; });
      }
      return reply(fd, request, index);
    };
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

TEST_F(P2spAntiHijack, WrongBlocksFromTheOriginAreReplacedFromTheCdnsHttpsEntry) {
  const std::string content = http_fakes::MakeFile(kSize, 51);
  const std::string other = http_fakes::MakeFile(kSize, 52);
  ASSERT_TRUE(nginx_.AddFile("/cdn/f.bin", content));
  OriginGate gate;
  origin_.SetConcurrent();
  origin_.Script({gate.Hold(HostileOrigin::Serve(other))});
  const ContentIds ids = IdsOf(content);
  IndexBodyOptions o;
  o.resultStatus = 2;
  hub_.SetPacketHandler(2021, [=](const fake_hub::Request& r) {
    return FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size(), o));
  });
  const std::string cdnUrl = nginx_.Url("/cdn/f.bin");
  ASSERT_EQ(cdnUrl.rfind("https://", 0), 0u) << cdnUrl;
  cdn_.SetPathHandler(fake_hub::kCdnQueryPath, [=](const fake_hub::Request&) {
    return fake_hub::Reply{0, fake_hub::CdnReplyBody({fake_hub::CdnHttpsEntry(cdnUrl)})};
  });

  P2spTask* task = Make(origin_.Url("/f.bin"), "f.bin", ZV_CREATE_TASK_MODE_NEW);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  // The origin answers once the task holds the hub's block digests.
  const bool digests = RunUntil([&] { return task->IndexInfo().BCID().size() == ids.bcid.size(); });
  gate.Open();
  ASSERT_TRUE(digests) << "the index hub's answer never reached the task";
  ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS) << Error(task);
  EXPECT_EQ(Sha256(ReadWhole(Path("f.bin"))), Sha256(content));

  // One query went to the CDN manager, for the file's GCID.
  ASSERT_EQ(cdn_.Requests().size(), 1u);
  fake_hub::CdnQueryRequest q;
  ASSERT_TRUE(fake_hub::ReadCdnQuery(cdn_.LastRequest().plain, &q));
  EXPECT_EQ(q.gcid, cid_to_hex_string(ids.gcid));
  EXPECT_EQ(stat_.Value("P2spTaskStat", "IsQueryAntiResourceSuccess"), 1u);
  EXPECT_EQ(stat_.Value("P2spTaskStat", "AntiInsertedRes"), 1u);
  EXPECT_GT(stat_.Value("P2spTaskStat", "AntiHttpsResourceBytes"), 0u);
}

}  // namespace
}  // namespace p2sp_test
