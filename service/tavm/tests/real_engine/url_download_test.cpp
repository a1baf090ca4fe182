// The task layer over the real engine: a URL task made through the tavm_ functions
// downloads from nginx on loopback, ends with the file's digest and the completed
// state and events, and is renamed on disk once finished.
#include <filesystem>
#include <string>

#include "real_engine/real_engine_fixture.h"
#include "service/tavm/manager/tavmTaskManager.h"

namespace {

using namespace tavm_real_engine;

TEST_F(TavmRealEngine, UrlTaskDownloadsCompletesAndRenames) {
  const std::string bytes = RandomBytes(3 * 1024 * 1024 + 5, 1);
  ASSERT_TRUE(m_nginx.AddFile("/files/a.bin", bytes));
  StartNginx();
  Init();
  const uint64_t id = Create(m_nginx.Url("/files/a.bin"), "a.bin");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_COMPLETED)) << "state " << Info(id).state << ", "
                                                       << Info(id).download_size << " bytes";
  EXPECT_TRUE(m_events.Saw(id, TAVM_EVENT_RUNNING));
  EXPECT_FALSE(m_events.Saw(id, TAVM_EVENT_FAILED));
  const Snapshot done = Info(id);
  EXPECT_EQ(done.state, TAVM_STATE_COMPLETED);
  EXPECT_EQ(done.file_size, bytes.size());
  EXPECT_EQ(done.download_size, bytes.size());
  EXPECT_EQ(Sha256(ReadFile(m_dl + "/a.bin")), Sha256(bytes));

  // The finished file moves to its new name; the record follows.
  ASSERT_EQ(tavm_rename_for_finished_task(id, "b.bin"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_dl + "/a.bin"));
  EXPECT_EQ(Sha256(ReadFile(m_dl + "/b.bin")), Sha256(bytes));
  EXPECT_EQ(Info(id).file_name, "b.bin");
  EXPECT_EQ(Info(id).state, TAVM_STATE_COMPLETED);
}

// The engine tells the task layer when a download ends, so its end is told without
// waiting for the next tick: with a tick of an hour, and no reads (a read would ask the
// engine), only that word can bring the task to its end.
TEST_F(TavmRealEngine, AnEndedDownloadIsToldWithoutWaitingForTheTick) {
  struct TickOfAnHour {
    double saved = tavmTaskManager::ms_tickSeconds;
    TickOfAnHour() { tavmTaskManager::ms_tickSeconds = 3600; }
    ~TickOfAnHour() { tavmTaskManager::ms_tickSeconds = saved; }
  } tick;
  const std::string bytes = RandomBytes(1024 * 1024 + 3, 2);
  ASSERT_TRUE(m_nginx.AddFile("/files/ends.bin", bytes));
  StartNginx();
  Init();
  struct Case {
    const char* name;
    std::string path;
    int32_t event;
    int32_t state;
  };
  const Case cases[] = {
      {"finished", "/files/ends.bin", TAVM_EVENT_COMPLETED, TAVM_STATE_COMPLETED},
      {"failed", "/files/absent.bin", TAVM_EVENT_FAILED, TAVM_STATE_FAILED},
  };
  for (const Case& c : cases) {
    const uint64_t id = Create(m_nginx.Url(c.path), std::string(c.name) + ".bin");
    ASSERT_NE(id, 0u) << c.name;
    ASSERT_TRUE(m_events.Wait(id, c.event)) << c.name;
    EXPECT_EQ(Info(id).state, c.state) << c.name;
  }
  EXPECT_EQ(Sha256(ReadFile(m_dl + "/finished.bin")), Sha256(bytes));
}

}  // namespace
