// The task layer over the real engine: a stopped URL task continues where it was.
#include <chrono>
#include <string>
#include <thread>

#include "real_engine/real_engine_fixture.h"

namespace {

using namespace tavm_real_engine;

TEST_F(TavmRealEngine, StoppedTaskContinuesWhereItWas) {
  const std::string bytes = RandomBytes(4 * 1024 * 1024, 2);
  ASSERT_TRUE(m_nginx.AddFile("/slow/c.bin", bytes));
  StartNginx("200k");
  Init();
  const uint64_t id = Create(m_nginx.Url("/slow/c.bin"), "c.bin");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(id, [](const Snapshot& s) { return s.download_size >= 512 * 1024; }))
      << "no bytes reported: state " << Info(id).state;
  ASSERT_EQ(tavm_stop_task(id, 0), 0);
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_PAUSED));
  const Snapshot paused = Info(id);
  EXPECT_EQ(paused.state, TAVM_STATE_PAUSED);
  ASSERT_LT(paused.download_size, bytes.size()) << "finished before the stop";

  ASSERT_EQ(tavm_start_task(id), 0);
  EXPECT_GE(Info(id).download_size, paused.download_size);
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_COMPLETED)) << Info(id).download_size << " bytes";
  EXPECT_EQ(Info(id).state, TAVM_STATE_COMPLETED);
  EXPECT_EQ(Sha256(ReadFile(m_dl + "/c.bin")), Sha256(bytes));
  // The second run asked only for what was missing: the origin sent the file once,
  // plus at most what the first run had in flight and not yet kept. Starting over
  // would add everything the first run received. nginx logs a request once it ended.
  auto sent = [&] {
    uint64_t total = 0;
    for (const std::string& line : m_nginx.AccessLines())
      if (line.find("/slow/c.bin") != std::string::npos)
        total += std::stoull(line.substr(line.rfind('|') + 1));
    return total;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sent() < bytes.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(sent(), bytes.size());
  EXPECT_LT(sent(), bytes.size() + paused.download_size) << m_nginx.AccessLog();
}

}  // namespace
