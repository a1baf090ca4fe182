// A speed limit set with "fetchwell limit" while downloads from nginx run holds the
// real service's downloads near it: once it has taken hold, over a window read on the
// monotonic clock the bytes the tasks report grow by at most 10 % over the limit (the
// limiter grants at most 110 % in any second, and a loaded machine only slows a
// download), and by at least half of it (a limit that stalls the download gives a few
// per cent). Taken hold: the bytes the tasks report are those written, which lag the
// bytes received by a few seconds' worth, so what came at the old speed is still being
// written for a while after the limit; the window starts once the speed read over
// three seconds or more is down near the limit. A limit that never gets there fails.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "NginxFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "host/cli/TaskText.h"
#include "host/client/FetchwellClient.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

namespace {

constexpr int kExitOk = 0;
constexpr uint32_t kStateRunning = 1;

struct LimitRow {
  const char* name;
  int64_t kib;  // the limit "fetchwell limit" is given, KiB/s
  int tasks;
  bool long_row;  // runs with FW_LONG_ROWS=1
};
const LimitRow kLimitRows[] = {
    {"one_task_16_kib", 16, 1, false},
    {"three_tasks_16_kib", 16, 3, false},
    {"one_task_2_mib", 2048, 1, false},
    {"three_tasks_2_mib", 2048, 3, false},
    {"one_task_8_mib", 8192, 1, true},
    {"three_tasks_8_mib", 8192, 3, true},
};

class ServiceSpeedLimit : public ::testing::TestWithParam<LimitRow> {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  }
  std::string Dir() const { return home_.path() + "/out"; }
  // Every task as the service reports it; false (and why) when one cannot be read.
  bool Read(const std::vector<uint32_t>& ids, std::vector<fwhost::TaskView>* tasks, std::string* why) {
    fwhost::FetchwellClient c;
    fwhost::ClientContext ctx = fwhost::DefaultClientContext();
    ctx.download_dir = Dir();
    if (c.Open(ctx) != 0) return *why = "no service", false;
    tasks->assign(ids.size(), {});
    for (size_t i = 0; i < ids.size(); ++i) {
      fwipc::IpcValue v;
      if (c.GetTaskInfo(ids[i], &v) != 0 || !fwhost::ReadTaskView(v, &(*tasks)[i]))
        return *why = "no information of task " + std::to_string(ids[i]), false;
    }
    return true;
  }
  // The bytes of every task together; false (and why) unless each still runs.
  bool Done(const std::vector<uint32_t>& ids, uint64_t* done, std::string* why) {
    std::vector<fwhost::TaskView> tasks;
    if (!Read(ids, &tasks, why)) return false;
    *done = 0;
    for (const fwhost::TaskView& t : tasks) {
      if (t.state != kStateRunning)
        return *why = "task " + std::to_string(t.id) + " is " + fwhost::StateText(t.state) + " at " +
                      std::to_string(t.done) + " of " + std::to_string(t.size) + " bytes",
               false;
      *done += t.done;
    }
    return true;
  }

  ServiceHome home_{FW_FETCHWELLD};
  NginxFixture nginx_;
};

TEST_P(ServiceSpeedLimit, HoldsTheDownloadsNearTheLimit) {
  const LimitRow& row = GetParam();
  const char* long_rows = std::getenv("FW_LONG_ROWS");
  if (row.long_row && (long_rows == nullptr || std::string(long_rows) != "1"))
    GTEST_SKIP() << "a long row: FW_LONG_ROWS=1 runs it";
  // Waits (not bounds): the limit settles while the bytes already granted and the
  // first refills' carried rest drain; then the window is read. From 11 s on, the
  // limiter's arithmetic (a refill gives at most the limit plus a tenth, and a window
  // can span one more refill than its length) stays inside 110 % of the window.
  // The window is long beside what a loaded file thread may still have to write of
  // what came in before the limit (it shows as written speed past the limit).
  constexpr int kSettleSeconds = 3, kWindowSeconds = 24;
  // How long the speed may take to come down near the limit; what counts as near
  // (the written bytes move in steps of whole blocks, so a little over the limit); the
  // span of readings a speed is read over.
  // The speed read is of bytes written: what came in before the limit took hold is
  // still being written while a slow (sanitized, loaded) file thread catches up, so
  // the window starts only once the written speed itself has been near the limit
  // for a while.
  constexpr int kSettleMaxSeconds = 60;
  constexpr double kSettledRatio = 1.1;
  constexpr double kSpeedSpanSeconds = 6.0;
  const int64_t limit = row.kib * 1024;
  // nginx gives each connection twice the limit, so a limit that does not take hold
  // shows as a speed past it; the files have room for the seconds before the limit
  // (a task may have several connections), for twice the least settle and the window,
  // and for the longest settling at the limit.
  const size_t size =
      static_cast<size_t>(limit / row.tasks * (kSettleSeconds + kWindowSeconds) * 2 + (kSettleMaxSeconds - 2) * limit) +
      (1 << 20);
  const std::string bytes(size, 'L');  // what is in the file does not matter here
  for (int t = 0; t < row.tasks; ++t) ASSERT_TRUE(nginx_.AddFile("/files/l" + std::to_string(t) + ".bin", bytes));
  NginxOptions o;
  NginxLocation files;
  files.path = "/files/";
  files.limitRate = std::to_string(2 * row.kib) + "k";
  // Without a small chunk nginx hands its first second's worth to the socket at once.
  files.directives = {"sendfile_max_chunk 64k;"};
  o.locations = {files};
  ASSERT_TRUE(nginx_.Start(o));

  std::vector<uint32_t> ids;
  for (int t = 0; t < row.tasks; ++t) {
    CliRun r = RunCli({"add", "--dir", Dir(), nginx_.Url("/files/l" + std::to_string(t) + ".bin")});
    const std::string says = "added task ";
    const size_t at = r.out.find(says);
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    ids.push_back(static_cast<uint32_t>(std::stoul(r.out.substr(at + says.size()))));
  }
  // The limit comes once every task has its first bytes: during the downloads.
  std::string why;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
    std::vector<fwhost::TaskView> tasks;
    ASSERT_TRUE(Read(ids, &tasks, &why)) << why;
    bool all = true;
    for (const fwhost::TaskView& t : tasks) all = all && t.state == kStateRunning && t.done > 0;
    if (all) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the downloads got no bytes";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CliRun r = RunCli({"limit", std::to_string(row.kib)});
  ASSERT_EQ(r.exit, kExitOk) << r.out << r.err;

  // Waits (not bounds) until the limit has taken hold; the reading that finds it so
  // starts the window, which runs from before it was asked to after the last reading
  // came: the bytes between the two were written inside it.
  using Clock = std::chrono::steady_clock;
  const auto limited = Clock::now();
  struct Reading {
    Clock::time_point asked;
    uint64_t done;
  };
  std::vector<Reading> seen;
  uint64_t first = 0, last = 0;
  Clock::time_point from;
  for (;;) {
    const auto asked = Clock::now();
    ASSERT_TRUE(Done(ids, &first, &why)) << why;
    seen.push_back({asked, first});
    const double waited = std::chrono::duration<double>(asked - limited).count();
    // The speed since the newest reading at least the span before this one.
    bool down = false;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      const double span = std::chrono::duration<double>(asked - it->asked).count();
      if (span < kSpeedSpanSeconds) continue;
      down = static_cast<double>(first - it->done) <= kSettledRatio * static_cast<double>(limit) * span;
      break;
    }
    if (down && waited >= kSettleSeconds) {
      from = asked;
      break;
    }
    ASSERT_LT(waited, kSettleMaxSeconds) << row.name << ": the downloads did not come down to the limit";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::printf("%s: down near the limit %.1f s after it was set\n", row.name,
              std::chrono::duration<double>(from - limited).count());
  std::this_thread::sleep_for(std::chrono::seconds(kWindowSeconds));
  ASSERT_TRUE(Done(ids, &last, &why)) << why << " (the files must outlast the window)";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double got = static_cast<double>(last - first);
  const double ratio = got / (static_cast<double>(limit) * seconds);
  std::printf("%s: %.0f bytes in %.2f s, %.1f %% of the limit\n", row.name, got, seconds, 100.0 * ratio);
  EXPECT_LE(ratio, 1.10) << row.name << ": the downloads ran past the limit";
  EXPECT_GE(ratio, 0.5) << row.name << ": the limit stalled the downloads";
}
INSTANTIATE_TEST_SUITE_P(All, ServiceSpeedLimit, ::testing::ValuesIn(kLimitRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
#endif
