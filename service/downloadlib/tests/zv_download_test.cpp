// Whole downloads through the ZV functions on a running engine: URL tasks against a
// real nginx on loopback are created, started, polled to success, read (answer head,
// written ranges), stopped and released; the same target is refused while its task exists and taken again once
// released; an HTTPS origin signed by a test-made CA succeeds only when the settings
// file names that CA.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NginxFixture.h"
#include "engine/task_manager/TaskCreateMode.h"
#include "engine/task_manager/TaskTypes.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "engine_fixture.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/net/zv_net_reactor.h"

namespace {

using http_fakes::NginxFixture;
using http_fakes::NginxOptions;

std::string RandomBytes(size_t size) {
  std::mt19937 gen(7);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(gen());
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ZvDownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
  }

  // 9000 and the id, or the create's code.
  int32_t Create(const std::string& url, const std::string& name, uint64_t* id) {
    const std::string folder = m_dir.path() + "/";
    TAG_TASK_PARAM param;
    param.createMode = ZV_CREATE_TASK_MODE_NEW;
    param.url = url.c_str();
    param.urlLength = static_cast<uint32_t>(url.size());
    param.path = folder.c_str();
    param.pathLength = static_cast<uint32_t>(folder.size());
    param.fileName = name.c_str();
    param.fileNameLength = static_cast<uint32_t>(name.size());
    return ZVCreateP2spTask(&param, id);
  }

  // Polls the task as the task layer does until it ended (bounded); its last record.
  TAG_ZV_TASK_INFO_EX WaitForEnd(uint64_t id) {
    TAG_ZV_TASK_INFO_EX info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      info = TAG_ZV_TASK_INFO_EX{};
      EXPECT_EQ(ZVGetTaskInfo(id, &info), 9000);
      if (info.status == ZV_TASK_STATUS_SUCCESS || info.status == ZV_TASK_STATUS_FAILURE)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the task layer's poll, not a sync
    }
    return info;
  }

  NginxFixture m_nginx;
};

TEST_F(ZvDownloadTest, UrlTaskCreateStartSucceedStopReleaseAndTheSameTargetAgain) {
  const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(m_nginx.AddFile("/files/a.bin", bytes));
  ASSERT_TRUE(m_nginx.Start(NginxOptions{}));
  Start();

  uint64_t id = 0, second = 0;
  ASSERT_EQ(Create(m_nginx.Url("/files/a.bin"), "a.bin", &id), 9000);
  EXPECT_GE(id, TaskManager::kFirstTaskId);
  EXPECT_EQ(Create(m_nginx.Url("/files/a.bin"), "a.bin", &second), 9128);  // same target
  EXPECT_EQ(ZVStartTask(id), 9000);
  TAG_ZV_TASK_INFO_EX info = WaitForEnd(id);
  ASSERT_EQ(info.status, ZV_TASK_STATUS_SUCCESS) << info.errorCode;
  EXPECT_EQ(info.fileSize, bytes.size());
  EXPECT_EQ(ReadFile(m_dir.file("a.bin")), bytes);

  // The origin's answer head, and the written ranges as text: copied only with room
  // for the text and its zero; otherwise 9601 and the buffer stays zeroed.
  auto header = std::make_unique<TAG_DOWNLOAD_HEADER>();
  header->state = 99;
  EXPECT_EQ(ZVGetDownloadHeader(id, header.get()), 9000);
  EXPECT_NE(std::string(header->header).find(" 200 "), std::string::npos) << header->header;
  EXPECT_EQ(header->state, 2);
  char ranges[4096];
  ASSERT_EQ(ZVGetDownloadRangeInfo(id, 0, ranges, sizeof ranges), 9000);
  const std::string text = ranges;
  EXPECT_NE(text.find("RangeInfo"), std::string::npos) << text;
  std::vector<char> exact(text.size() + 1, 'x');
  EXPECT_EQ(ZVGetDownloadRangeInfo(id, 0, exact.data(), static_cast<uint32_t>(exact.size())), 9000);
  EXPECT_EQ(std::string(exact.data()), text);
  std::vector<char> tight(text.size(), 'x');
  EXPECT_EQ(ZVGetDownloadRangeInfo(id, 0, tight.data(), static_cast<uint32_t>(tight.size())), 9601);
  EXPECT_EQ(std::count(tight.begin(), tight.end(), '\0'), static_cast<std::ptrdiff_t>(tight.size()));

  EXPECT_EQ(ZVStopTask(id), 9000);
  EXPECT_EQ(ZVReleaseTask(id), 9000);
  EXPECT_EQ(ZVGetTaskInfo(id, &info), 9104);  // gone

  // The target is free again; a new task gets a new id and downloads it again.
  ASSERT_EQ(ZVClearTaskFile(m_dir.file("a.bin").c_str()), 9000);
  ASSERT_EQ(Create(m_nginx.Url("/files/a.bin"), "a.bin", &second), 9000);
  EXPECT_GT(second, id);
  EXPECT_EQ(ZVStartTask2(second, 0), 9000);
  EXPECT_EQ(WaitForEnd(second).status, ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(ReadFile(m_dir.file("a.bin")), bytes);
  // The shutdown stops and releases what is left.
}

// A task's information shows the bytes written when it is read, not as of the
// task's last periodic update: read again and again during a slow download, each
// count lies between the written ranges read just before and just after it, and
// the count moves with the writes, never back.
TEST_F(ZvDownloadTest, TheWrittenCountIsTheOneOfTheMomentItIsRead) {
  const std::string bytes = RandomBytes(8 * 1024 * 1024);
  ASSERT_TRUE(m_nginx.AddFile("/files/w.bin", bytes));
  NginxOptions options;
  http_fakes::NginxLocation files;
  files.path = "/files/";
  files.limitRate = "512k";  // per connection: the download outlasts the reading
  files.directives = {"sendfile_max_chunk 16k;"};
  options.locations = {files};
  ASSERT_TRUE(m_nginx.Start(options));
  Start();
  uint64_t id = 0;
  ASSERT_EQ(Create(m_nginx.Url("/files/w.bin"), "w.bin", &id), 9000);
  ASSERT_EQ(ZVStartTask(id), 9000);
  // The bytes the written ranges hold, read through the API.
  auto writtenRanges = [&](uint64_t* total) {
    std::vector<char> text(64 * 1024);
    if (ZVGetDownloadRangeInfo(id, 0, text.data(), static_cast<uint32_t>(text.size())) != 9000)
      return false;
    Json::Value doc;
    if (JsonHelper::Parse(std::string(text.data()), doc) != 0)
      return false;
    *total = 0;
    for (const Json::Value& pair : doc["RangeInfo"])
      *total += pair[1].asUInt64();
    return true;
  };
  // Until the count moved 17 times (a hang guard, not a bound). Read from the task's
  // periodic update it would lag behind the ranges read before it whenever a write
  // came after the update.
  std::vector<uint64_t> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (seen.size() <= 16 && std::chrono::steady_clock::now() < until) {
    uint64_t before = 0, after = 0;
    ASSERT_TRUE(writtenRanges(&before));
    TAG_ZV_TASK_INFO_EX info;
    ASSERT_EQ(ZVGetTaskInfo(id, &info), 9000);
    ASSERT_TRUE(writtenRanges(&after));
    ASSERT_NE(info.status, ZV_TASK_STATUS_SUCCESS) << "the file must outlast the reading";
    ASSERT_NE(info.status, ZV_TASK_STATUS_FAILURE) << info.errorCode;
    ASSERT_LE(before, info.downloadedBytes) << "the count lags the writes (reading " << seen.size() << ")";
    ASSERT_LE(info.downloadedBytes, after);
    if (seen.empty() || info.downloadedBytes != seen.back()) {
      ASSERT_TRUE(seen.empty() || info.downloadedBytes > seen.back()) << "the count went back";
      seen.push_back(info.downloadedBytes);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(seen.size(), 16u) << "the count moved only " << seen.size() << " times";
}

// The network thread reads the extra CA file when it starts, so the settings file
// must name it before the engine starts.
TEST_F(ZvDownloadTest, HttpsOriginNeedsTheCaTheSettingsFileNames) {
  const std::string bytes = RandomBytes(64 * 1024);
  ASSERT_TRUE(m_nginx.AddFile("/files/s.bin", bytes));
  NginxOptions options;
  options.https = true;
  ASSERT_TRUE(m_nginx.Start(options));

  Start();
  uint64_t id = 0;
  ASSERT_EQ(Create(m_nginx.Url("/files/s.bin"), "untrusted.bin", &id), 9000);
  EXPECT_EQ(ZVStartTask(id), 9000);
  // No CA: the engine refuses the origin's certificate (nginx hears the alert) and
  // the task gets nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m_nginx.ErrorLog().find("SSL_do_handshake() failed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(m_nginx.ErrorLog().find("SSL_do_handshake() failed"), std::string::npos) << m_nginx.ErrorLog();
  TAG_ZV_TASK_INFO_EX untrusted;
  EXPECT_EQ(ZVGetTaskInfo(id, &untrusted), 9000);
  EXPECT_NE(untrusted.status, ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(untrusted.downloadedBytes, 0u);
  ASSERT_TRUE(RunOnDownloadThread([&] {
    Setting::GetInstance()->SetLocal("network", "tls_extra_ca_file", m_nginx.CaFile());
    SettingManager::GetInstance()->SaveSettingsToFile();
  }));
  Stop();

  Start();
  ASSERT_EQ(Create(m_nginx.Url("/files/s.bin"), "trusted.bin", &id), 9000);
  EXPECT_EQ(ZVStartTask(id), 9000);
  TAG_ZV_TASK_INFO_EX info = WaitForEnd(id);
  EXPECT_EQ(info.status, ZV_TASK_STATUS_SUCCESS) << info.errorCode;
  EXPECT_EQ(ReadFile(m_dir.file("trusted.bin")), bytes);
  Stop();
  zv_net_set_tls_extra_ca_file("");
}

}  // namespace


// A download limit holds the speed the engine's meter records near it, on one task
// and shared by three, from 16 KiB/s up. Once the meter's window holds only limited
// seconds, its samples (bytes the data side counted over its window) must average
// within 10 % of the limit; the limiter grants at most 110 % in any second, so the
// upper side holds as well. The long rows run with FW_LONG_ROWS=1.
struct LimitRow {
  const char* name;
  int64_t limit;  // bytes per second
  int tasks;
  bool long_row;
};
const LimitRow kLimitRows[] = {
    {"one_task_1_mib", 1 << 20, 1, false},
    {"one_task_16_kib", 16 << 10, 1, true},
    {"three_tasks_16_kib", 16 << 10, 3, true},
    {"one_task_2_mib", 2 << 20, 1, true},
    {"three_tasks_2_mib", 2 << 20, 3, true},
    {"one_task_8_mib", 8 << 20, 1, true},
};
class ZvSpeedLimit : public ZvDownloadTest, public ::testing::WithParamInterface<LimitRow> {};
TEST_P(ZvSpeedLimit, HoldsTheSpeedNearTheLimit) {
  const LimitRow& row = GetParam();
  const char* long_rows = std::getenv("FW_LONG_ROWS");
  if (row.long_row && (long_rows == nullptr || std::string(long_rows) != "1"))
    GTEST_SKIP() << "a long row: FW_LONG_ROWS=1 runs it";
  // The meter's window is five seconds: it is read once the first seconds (up to
  // 110 % each, the carried rest) have left it, over the seconds after.
  constexpr int kWarmSeconds = 7, kReadSeconds = 5;
  const size_t size = static_cast<size_t>(row.limit / row.tasks * (kWarmSeconds + kReadSeconds) * 2) + (1 << 20);
  const std::string bytes(size, 'L');  // what is in the file does not matter here
  for (int t = 0; t < row.tasks; ++t)
    ASSERT_TRUE(m_nginx.AddFile("/files/l" + std::to_string(t) + ".bin", bytes));
  ASSERT_TRUE(m_nginx.Start(NginxOptions{}));
  Start();
  ASSERT_EQ(ZVSetSpeedLimit(row.limit, -1), 9000);
  std::vector<uint64_t> ids(static_cast<size_t>(row.tasks));
  for (int t = 0; t < row.tasks; ++t) {
    const std::string name = "l" + std::to_string(t) + ".bin";
    ASSERT_EQ(Create(m_nginx.Url("/files/" + name), name, &ids[static_cast<size_t>(t)]), 9000);
    ASSERT_EQ(ZVStartTask(ids[static_cast<size_t>(t)]), 9000);
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kWarmSeconds));  // a wait, not a bound
  double sum = 0;
  int samples = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kWarmSeconds + kReadSeconds)) {
    uint64_t speed = 0;
    for (uint64_t id : ids) {
      TAG_ZV_TASK_INFO_EX info;
      ASSERT_EQ(ZVGetTaskInfo(id, &info), 9000);
      ASSERT_EQ(info.status, ZV_TASK_STATUS_DOWNLOADING) << "the file must outlast the reading";
      speed += info.speed;
    }
    sum += static_cast<double>(speed);
    ++samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_GT(samples, 0);
  const double mean = sum / samples;
  std::printf("%s: mean of %d samples %.0f bytes/s, limit %lld (%.1f %%)\n", row.name, samples, mean,
              static_cast<long long>(row.limit), 100.0 * mean / static_cast<double>(row.limit));
  EXPECT_NEAR(mean, static_cast<double>(row.limit), 0.1 * static_cast<double>(row.limit))
      << row.name << ": " << samples << " samples";
}
INSTANTIATE_TEST_SUITE_P(All, ZvSpeedLimit, ::testing::ValuesIn(kLimitRows),
                         [](const auto& info) { return std::string(info.param.name); });

