// The import of the earlier release's store on the real engine: a paused URL task with
// its partial data file and progress record, imported when the task layer starts,
// resumes from nginx where its written blocks end and completes exact; an existing
// file of another imported task's name is left alone.
#include <sstream>

#include "old_store_records.h"
#include "real_engine_fixture.h"

namespace tavm_real_engine {
namespace {

using tavm_test::OldCfg;
using tavm_test::OldRecord;
using tavm_test::Store;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, '|');)
    out.push_back(f);
  return out;
}

TEST_F(TavmRealEngine, AnImportedPausedPartialTaskResumesWhereItsBlocksEndAndCompletesExact) {
  const std::string content = RandomBytes(3 * 1024 * 1024 + 17, 29);
  const uint32_t blocks = 20;  // written by the earlier release, 64 KiB each
  const uint64_t written = uint64_t{blocks} * 65536;
  ASSERT_TRUE(m_nginx.AddFile("/files/m.bin", content));
  StartNginx();
  const std::string url = m_nginx.Url("/files/m.bin");

  fsys_write_file(m_dl + "/m.bin.td", content.substr(0, written));
  fsys_write_file(m_dl + "/m.bin.td.cfg", OldCfg(3, content.size(), {{0, blocks}}, 0, "", -1, url));
  fsys_write_file(m_dl + "/taken.bin", "the user's own file");
  fsys_write_file(m_dl + "/taken.bin.td", "old data");
  OldRecord resumed;
  resumed.id = 40;
  resumed.folder = m_dl;
  resumed.name = "m.bin";
  resumed.url = url;
  resumed.state = 2;  // paused
  resumed.size = content.size();
  resumed.done = written;
  OldRecord taken = resumed;
  taken.id = 41;
  taken.name = "taken.bin";
  taken.url = url + "?taken";
  // The configuration folder has no trailing "/": the old store lies beside it.
  fsys_write_file(m_dir.file("tavm_task_store.dat"), Store({resumed.Bytes(), taken.Bytes()}));

  Init();
  const Snapshot imported = Info(40);
  ASSERT_EQ(imported.state, TAVM_STATE_PAUSED);
  EXPECT_EQ(imported.file_size, content.size());
  EXPECT_EQ(imported.download_size, written);
  EXPECT_EQ(Info(41).state, -1) << "its data file would have replaced an existing file";

  ASSERT_EQ(tavm_start_task(40), 0);
  ASSERT_TRUE(WaitFor(40, [](const Snapshot& s) {
    return s.state == TAVM_STATE_COMPLETED || s.state == TAVM_STATE_FAILED;
  }));
  ASSERT_EQ(Info(40).state, TAVM_STATE_COMPLETED) << Info(40).errno_code;
  EXPECT_EQ(Sha256(ReadFile(m_dl + "/m.bin")), Sha256(content));
  EXPECT_EQ(ReadFile(m_dl + "/taken.bin"), "the user's own file");
  EXPECT_EQ(ReadFile(m_dl + "/taken.bin.td"), "old data");

  // Only the blocks the earlier release had not written were asked for.
  uint64_t sent = 0;
  for (const std::string& line : m_nginx.AccessLines()) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() != 4 || f[0].find("/files/m.bin") == std::string::npos)
      continue;
    sent += std::stoull(f[3]);
    ASSERT_EQ(f[1].rfind("bytes=", 0), 0u) << line;
    EXPECT_GE(std::stoull(f[1].substr(6)), written) << line;
  }
  // Near the end two pipes may fetch the same last piece, the end overlap that keeps a
  // slow pipe from holding up the finish, so more than what was missing can come. What
  // nginx counts also holds what sat in the socket buffers of a connection the task
  // closed where two pipes met, which grows as the machine gets busier; the missing
  // part fetched twice over is what must never happen.
  const uint64_t missing = content.size() - written;
  EXPECT_GE(sent, missing);
  EXPECT_LT(sent, 2 * missing);
}

}  // namespace
}  // namespace tavm_real_engine
