// The short-video task against nginx serving MP4 files the test writes: a preview
// of one part in four ends with 9410 once exactly the boxes before the media data,
// its header, a quarter of its payload and the boxes after it are on disk; preview
// -1, a file of exactly 1 MiB and a box the walk cannot step over download the whole
// file; an origin that never answers ends the task with 111176.
#include <gtest/gtest.h>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/task_manager/kinds/ConnectionPoolMgr.h"
#include "engine/task_manager/kinds/ShortVideoTask.h"
#include "net_test_util.h"
#include "runtime/platform/wyr_errno.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// A box: its header with size_field (the real size when -1), then the payload; with
// large, size 1 and the 64-bit real size after the type.
std::string Box(const char* type, const std::string& payload, int64_t size_field = -1, bool large = false) {
  if (large) {
    const uint64_t size = 16 + payload.size();
    return Be32(1) + type + Be32(static_cast<uint32_t>(size >> 32)) + Be32(static_cast<uint32_t>(size)) + payload;
  }
  const uint32_t size = size_field >= 0 ? static_cast<uint32_t>(size_field) : static_cast<uint32_t>(8 + payload.size());
  return Be32(size) + type + payload;
}

struct Row {
  const char* name;
  int32_t preview;            // preview parts of 4
  std::string file;
  int32_t code;               // 9410, or 0 for a whole download
  std::vector<range> required;  // when code is 9410
};

std::vector<Row> Rows() {
  const std::string ftyp = Box("ftyp", std::string(16, 'f'));
  const std::string moov = Box("moov", http_fakes::MakeFile(4000, 1));
  const std::string media = http_fakes::MakeFile(3 * 1024 * 1024, 2);
  const std::string tail = Box("free", std::string(1000, 't'));
  const std::string common = ftyp + moov + Box("mdat", media) + tail;
  const uint64_t mdat = ftyp.size() + moov.size();
  const uint64_t quarter = media.size() / 4;
  const std::string first = Box("mdat", media) + moov;
  const std::string to_end = ftyp + moov + Box("mdat", media, 0);
  // A media-data box that claims more than the file holds is clipped at the end.
  const std::string past_end = ftyp + moov + Box("mdat", media, static_cast<int64_t>(8 + media.size() + 100000));
  const std::string large = ftyp + moov + Box("mdat", media, -1, true) + tail;
  const std::string odd = ftyp + Box("junk", "x", 5) + moov + Box("mdat", media);
  // Exactly 1 MiB: boxes before, media data filling the rest.
  const std::string small_head = ftyp + moov;
  const std::string one_mib = small_head + Box("mdat", std::string(1048576 - small_head.size() - 8, 'm'));
  return {
      {"preview_one_of_four", 1, common, SHORT_VIDEO_PREVIEW_DONE,
       {{0, mdat + 8 + quarter}, {mdat + 8 + media.size(), tail.size()}}},
      {"media_data_first", 1, first, SHORT_VIDEO_PREVIEW_DONE, {{0, 8 + quarter}, {8 + media.size(), moov.size()}}},
      {"media_data_to_the_end", 1, to_end, SHORT_VIDEO_PREVIEW_DONE, {{0, mdat + 8 + quarter}}},
      {"media_data_past_the_end", 1, past_end, SHORT_VIDEO_PREVIEW_DONE, {{0, mdat + 8 + quarter}}},
      {"media_data_with_64_bit_size", 1, large, SHORT_VIDEO_PREVIEW_DONE,
       {{0, mdat + 16 + quarter}, {mdat + 16 + media.size(), tail.size()}}},
      {"whole_file_asked", -1, common, 0, {}},
      {"exactly_one_mebibyte", 1, one_mib, 0, {}},
      {"box_size_five", 1, odd, 0, {}},
  };
}

class ShortVideo : public NginxTaskFixture, public ::testing::WithParamInterface<Row> {
 protected:
  // A rate limit, so that a preview can end before the whole file arrived. nginx caps
  // each request, and the task asks several ranges at once: at 2 MiB/s a loaded machine
  // saw the whole file land before the preview's check, so the cap leaves a wide margin.
  NginxOptions NginxSetup() override {
    NginxOptions options;
    NginxLocation files;
    files.path = "/v/";
    files.limitRate = "256k";
    // nginx's rate limit lets a whole socket buffer go at once; small sends pace it
    // from the first byte.
    files.directives = {"sendfile_max_chunk 16k;"};
    options.locations = {files};
    return options;
  }
  // The tasks go first: their pipes' connections give their sockets back to the
  // pool as they close; then the pool, so no pooled socket outlives the test.
  void TearDown() override {
    OnCaller([&] {
      ReleaseTasks();
      ConnectionPoolMgr::releaseInstance();
    });
    NginxTaskFixture::TearDown();
  }
  ShortVideoTask* MakeVideo(const std::string& url, int32_t preview) {
    ShortVideoTask* task = nullptr;
    OnCaller([&] {
      auto t = std::make_unique<ShortVideoTask>(3, url, ++next_id_, 4, preview, nullptr);
      t->SetClock(clock_);
      EXPECT_EQ(t->InitManager(dir_.path() + "/", "v.mp4"), 0);
      task = t.get();
      tasks_.push_back(std::move(t));
    });
    return task;
  }
};

TEST_P(ShortVideo, EndsWhenWhatItNeedsIsOnDisk) {
  const Row& row = GetParam();
  ASSERT_TRUE(nginx_.AddFile("/v/v.mp4", row.file));
  ShortVideoTask* task = MakeVideo(nginx_.Url("/v/v.mp4"), row.preview);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  // Until the first byte, the clock barely moves: the origin's first answer then
  // always comes long before the 10 s without data that end the task, however slow
  // nginx is to answer on a loaded machine.
  ASSERT_TRUE(RunUntil(
      [&] { return task->IsTaskFinished() || (task->GetDispatcher() && task->GetDispatcher()->GetRecvBytes() != 0); },
      120, 1));
  // Then it moves 100 ms a turn while bytes come, so the dispatcher ticks many times
  // while the rate limit still spreads the file over a second or more, however slow
  // the turns are; a turn without new bytes moves it 1 ms only: on a loaded machine
  // nginx can send nothing for a second, and at 100 ms a turn the task's 10 s without
  // data would pass in a fraction of that.
  uint64_t received = 0;
  ASSERT_TRUE(RunUntilStepping([&] { return task->IsTaskFinished(); },
                               [&] {
                                 const uint64_t now = task->GetDispatcher() ? task->GetDispatcher()->GetRecvBytes() : 0;
                                 const uint64_t step = now != received ? 100 : 1;
                                 received = now;
                                 return step;
                               }))
      << "the task did not end";
  int32_t error = -1;
  RangeQueue written, required;
  OnCaller([&] {
    error = task->GetErrorCode();
    required = task->RequiredRanges();
    if (task->GetDataManager())
      task->GetDataManager()->GetWritedRangeQueue(written);
  });
  EXPECT_EQ(error, row.code);
  if (row.code == 0) {
    EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
    EXPECT_EQ(Sha256(ReadWhole(Path("v.mp4"))), Sha256(row.file));
    return;
  }
  RangeQueue want;
  for (const range& r : row.required)
    want += r;
  EXPECT_EQ(required.Ranges(), want.Ranges());
  EXPECT_TRUE(written.IsContain(want));
  EXPECT_LT(written.AllRangeLength(), row.file.size()) << "a preview is not the whole file";
}

INSTANTIATE_TEST_SUITE_P(All, ShortVideo, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// An origin that goes away after the first bytes (its port refuses): the task asks
// again no sooner than its reopen wait, and, with no other source and no hub, ends
// with the refusal once a second try brought nothing, instead of reconnecting at
// every tick for ever.
class ShortVideoGone : public ShortVideo {};

TEST_F(ShortVideoGone, AnOriginGoneAfterTheFirstBytesEndsTheTask) {
  ASSERT_TRUE(nginx_.AddFile("/v/v.mp4", http_fakes::MakeFile(3 * 1024 * 1024, 7)));
  ShortVideoTask* task = MakeVideo(nginx_.Url("/v/v.mp4"), -1);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(RunUntil(
      [&] { return task->IsTaskFinished() || (task->GetDispatcher() && task->GetDispatcher()->GetRecvBytes() != 0); },
      120, 1));
  nginx_.Stop();
  // 100 ms a turn: 600 turns are a minute on the task's clock.
  ASSERT_TRUE(WaitFinished(task, 120, 100)) << "the task kept reconnecting";
  int32_t error = 0;
  uint32_t opened = 0;
  OnCaller([&] {
    error = task->GetErrorCode();
    opened = task->OpenedPipes();
  });
  EXPECT_EQ(error, WYR_ERR_CONN_REFUSED);
  EXPECT_LE(opened, 40u) << "pipes opened";
}

class ShortVideoSilent : public P2spFixture {
 protected:
  void TearDown() override {
    OnCaller([&] {
      ReleaseTasks();
      ConnectionPoolMgr::releaseInstance();
    });
    P2spFixture::TearDown();
  }
};

// An origin that takes the connection and never answers.
TEST_F(ShortVideoSilent, EndsWith111176) {
  net_test::LoopbackListener silent;
  auto task = std::make_unique<ShortVideoTask>(3, "http://127.0.0.1:" + std::to_string(silent.port()) + "/v.mp4",
                                               1, 4, 1, nullptr);
  ShortVideoTask* t = task.get();
  OnCaller([&] {
    task->SetClock(clock_);
    EXPECT_EQ(task->InitManager(dir_.path() + "/", "s.mp4"), 0);
    tasks_.push_back(std::move(task));
    EXPECT_EQ(t->StartTask(), ZV_SUCCESS);
  });
  ASSERT_TRUE(WaitFinished(t, 120, 100));
  int32_t error = 0;
  OnCaller([&] { error = t->GetErrorCode(); });
  EXPECT_EQ(error, P2SP_ERR_NO_DATA);
}

}  // namespace
}  // namespace p2sp_test
