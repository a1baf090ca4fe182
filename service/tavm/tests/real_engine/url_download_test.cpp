// The task layer over the real engine: a URL task made through the tavm_ functions
// downloads from nginx on loopback, ends with the file's digest and the completed
// state and events, and is renamed on disk once finished.
#include <filesystem>
#include <string>

#include "real_engine/real_engine_fixture.h"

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

}  // namespace
