// Whole downloads from an origin and mirrors on one nginx, with the block digests a hub
// would give: the mirrors deliver blocks that are checked, a mirror of another size is
// dropped at its first answer, and the blocks of one serving other bytes of the same
// size fail the check and are fetched again; each download ends with the
// source's SHA-256. Also a task that starts in prefetch mode: one head-only request per
// source and no data, then the common mode downloads the file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "download_fixture.h"
#include "engine/http_sources/dispatch/PrefetchDispatchStrategy.h"

using download_test::BcidOf;
using download_test::DownloadFixture;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using http_fakes::TaskStandIn;
using http_fakes::TaskStandInOptions;

namespace {

constexpr size_t kSize = 12 << 20;

class MirrorDownload : public ::testing::Test, public DownloadFixture {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
    NginxOptions options;
    options.accessLogFormat = "$uri|$status|$body_bytes_sent";
    // The origin is slow after each request's first 256 KiB, so the mirrors carry most of it.
    NginxLocation origin;
    origin.path = "/origin/";
    origin.limitRate = "256k";
    // Each request's first 64 KiB comes at once, the rest trickles.
    NginxLocation trickle;
    trickle.path = "/trickle/";
    trickle.limitRate = "8k";
    trickle.directives = {"limit_rate_after 64k;"};
    options.locations = {origin, trickle};
    for (const char* m : {"/m1/", "/m2/", "/m3/", "/m4/"}) {
      NginxLocation l;
      l.path = m;
      options.locations.push_back(l);
    }
    ASSERT_TRUE(nginx_.Start(options));
    content_ = http_fakes::MakeFile(kSize, 23);
    std::string other = http_fakes::MakeFile(kSize, 24);
    ASSERT_TRUE(nginx_.AddFile("/origin/f.bin", content_));
    ASSERT_TRUE(nginx_.AddFile("/m1/f.bin", content_));
    ASSERT_TRUE(nginx_.AddFile("/m2/f.bin", content_ + "x"));  // another size
    ASSERT_TRUE(nginx_.AddFile("/m3/f.bin", other));           // the same size, other bytes
    ASSERT_TRUE(nginx_.AddFile("/m4/f.bin", content_));
    StartThreads();
  }
  void TearDown() override { StopThreads(); }

  // Body bytes nginx sent per location folder ("/m1/").
  std::map<std::string, uint64_t> SentByFolder() const {
    std::map<std::string, uint64_t> sent;
    for (const std::string& line : nginx_.AccessLines()) {
      size_t a = line.find('|'), b = line.rfind('|');
      std::string uri = line.substr(0, a);
      sent[uri.substr(0, uri.find('/', 1) + 1)] += std::stoull(line.substr(b + 1));
    }
    return sent;
  }
  // The task's mirror resources (dropped ones too) by folder.
  std::map<std::string, IResource*> Mirrors() {
    std::map<std::string, IResource*> out;
    thread_.Run([&] {
      std::vector<IResource*> list;
      task_->Dispatcher().Resources().getResource(RCF_MIRROR, &list, true);
      for (IResource* r : list) {
        std::string id = r->GetResourceId();
        size_t at = id.find("/m");
        if (at != std::string::npos)
          out[id.substr(at, 4)] = r;
      }
    });
    return out;
  }

  NginxFixture nginx_;
  std::string content_;
};

struct MirrorRow {
  const char* name;
  std::vector<std::string> mirrors;     // folders added as mirrors
  std::vector<std::string> delivering;  // folders whose bytes must have been taken
  std::string dropped;                  // a folder whose mirror must end dropped (bad blocks: may)
  uint8_t droppedFor = 0;               // and why (RES_FAIL_ bits)
};

class MirrorRows : public MirrorDownload, public ::testing::WithParamInterface<MirrorRow> {};

TEST_P(MirrorRows, EndsWithTheSourcesSha256) {
  const MirrorRow& row = GetParam();
  TaskStandInOptions options;
  options.bcid = BcidOf(content_);
  ASSERT_TRUE(Begin(nginx_.Url("/origin/f.bin"), DOWNLOAD_STRATEGY_COMMON, options, [&](TaskStandIn& t) {
    for (const std::string& m : row.mirrors) EXPECT_TRUE(t.AddMirror(nginx_.Url(m + "f.bin")));
  }));
  ASSERT_EQ(Finish(), 0) << row.name;
  ExpectTarget(content_, row.name);

  std::map<std::string, uint64_t> sent = SentByFolder();
  for (const std::string& folder : row.delivering) EXPECT_GT(sent[folder], 0u) << row.name << ": " << folder << " delivered nothing";
  std::map<std::string, IResource*> mirrors = Mirrors();
  for (const std::string& folder : row.mirrors) {
    ASSERT_TRUE(mirrors.count(folder)) << folder;
    IResource* r = mirrors[folder];
    if (folder == row.dropped && row.droppedFor == RES_FAIL_BAD_BLOCK) {
      // Blamed only for a block that lay wholly in its bytes; a block it shared with
      // another source blames nobody, and its bytes are dropped all the same.
      if (r->m_abandoned) {
        EXPECT_TRUE(r->m_failFlags & RES_FAIL_BAD_BLOCK) << row.name;
      }
    } else if (folder == row.dropped) {
      EXPECT_TRUE(r->m_abandoned) << row.name << ": " << folder << " was not dropped";
      EXPECT_EQ(r->m_failFlags & row.droppedFor, row.droppedFor) << row.name << ": " << folder;
    } else {
      EXPECT_FALSE(r->m_abandoned) << row.name << ": " << folder << " was dropped";
    }
  }
  if (row.droppedFor == RES_FAIL_BAD_BLOCK) {
    // The bad blocks were fetched again from the others.
    EXPECT_GT(received_, content_.size()) << row.name;
    EXPECT_GT(sent["/m3/"], 0u) << row.name << ": the bad mirror delivered nothing";
  }
}

const MirrorRow kMirrorRows[] = {
    {"two_mirrors_deliver", {"/m1/", "/m4/"}, {"/m1/", "/m4/"}, "", 0},
    {"mirror_of_another_size_is_dropped", {"/m1/", "/m2/"}, {"/m1/"}, "/m2/", RES_FAIL_SIZE_DIFFERS},
    {"mirror_of_other_bytes_refetched", {"/m1/", "/m3/"}, {"/m1/"}, "/m3/", RES_FAIL_BAD_BLOCK},
};
INSTANTIATE_TEST_SUITE_P(Nginx, MirrorRows, ::testing::ValuesIn(kMirrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A mirror that comes once the origin's pipes hold every byte still gets a share, and
// then more as its speed shows: the download does not wait on the slow origin. Two
// origin pipes take all of a 768 KiB file at once: the first from byte 0 on, the
// other the part past the first one's 512 KiB head.
TEST_F(MirrorDownload, AMirrorJoiningOnceEveryByteIsAssignedDelivers) {
  const std::string small = http_fakes::MakeFile(768 * 1024, 25);
  ASSERT_TRUE(nginx_.AddFile("/trickle/small.bin", small));
  ASSERT_TRUE(nginx_.AddFile("/m1/small.bin", small));
  TaskStandInOptions options;
  options.bcid = BcidOf(small);
  ASSERT_TRUE(Begin(nginx_.Url("/trickle/small.bin"), DOWNLOAD_STRATEGY_COMMON, options));
  auto allAssigned = [](TaskStandIn& t) {
    DispatchInfo& d = t.Dispatcher().Info();
    RangeQueue open = d.unassignedRanges;
    if (d.originFirstPipe)
      open -= range(0, d.assignRangeSize);  // the first pipe's head
    return d.HasFileSize() && d.downloadingRanges.RangeQueueSize() != 0 && open.RangeQueueSize() == 0;
  };
  ASSERT_TRUE(WaitFor(allAssigned, 120)) << "the origin's pipes never held every byte";
  thread_.Run([&] { EXPECT_TRUE(task_->AddMirror(nginx_.Url("/m1/small.bin"))); });
  // Alone, the origin would take about a minute.
  ASSERT_EQ(Finish(20), 0) << nginx_.AccessLog();
  ExpectTarget(small, "late mirror");
  EXPECT_GT(SentByFolder()["/m1/"], 0u) << "the late mirror delivered nothing";
}

// Prefetch mode opens the sources to learn about them without fetching data; the task
// then switches to the common mode, which downloads the file from them.
TEST_F(MirrorDownload, PrefetchLearnsTheSourcesThenTheCommonModeDownloads) {
  TaskStandInOptions options;
  options.bcid = BcidOf(content_);
  ASSERT_TRUE(Begin(nginx_.Url("/m4/f.bin"), DOWNLOAD_STRATEGY_PREFETCH, options, [&](TaskStandIn& t) {
    EXPECT_TRUE(t.AddMirror(nginx_.Url("/m1/f.bin")));
  }));
  auto prefetched = [](TaskStandIn& t) {
    auto* strategy = dynamic_cast<PrefetchDispatchStrategy*>(t.Dispatcher().GetDispatchStrategy());
    return strategy ? strategy->PrefetchedCount() : 0;
  };
  ASSERT_TRUE(WaitFor([&](TaskStandIn& t) { return t.Size() == kSize && prefetched(t) == 2; }, 60))
      << "the sources were not asked, or the size was not learnt";
  // Some turns later nothing was fetched: each source had its head only.
  for (int i = 0; i < 20; ++i) thread_.Run([] {});
  thread_.Run([&] {
    EXPECT_EQ(task_->Received(), 0u);
    EXPECT_EQ(task_->Written(), 0u);
    EXPECT_FALSE(task_->Finished());
  });

  thread_.Run([&] {
    task_->Dispatcher().SetStrategyType(DOWNLOAD_STRATEGY_COMMON);
    task_->Dispatcher().ForceDispatcher(false);
  });
  ASSERT_EQ(Finish(), 0);
  ExpectTarget(content_, "after prefetch");
}

}  // namespace
