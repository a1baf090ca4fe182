#include "runtime/fs/wyr_file_replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"

namespace {

// The durable steps of a replacement as they happen: "sync <file>" and
// "rename <from> -> <to>", by file name.
std::vector<std::string> g_steps;

std::string base_name(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int RecordSync(int fd) {
  char target[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  g_steps.push_back("sync " + (n > 0 ? base_name(std::string(target, static_cast<size_t>(n))) : "?"));
  return fsync(fd);
}

int RecordRename(const char* from, const char* to) {
  g_steps.push_back("rename " + base_name(from) + " -> " + base_name(to));
  return rename(from, to);
}

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    g_steps.clear();
    wyr_replace_file_calls calls{RecordSync, RecordRename};
    wyr_set_replace_file_calls(&calls);
  }
  void TearDown() override { wyr_set_replace_file_calls(nullptr); }
  FsysTempDir dir_;
};

// The new contents reach the disk under the temporary name before the rename puts
// them under the target's: a crash can then never leave the target empty.
TEST_F(FileReplace, SyncsTheTemporaryFileBeforeTheRenameAndTheFolderAfter) {
  std::string path = dir_.file("record.dat");
  fsys_write_file(path, "old");
  ASSERT_EQ(wyr_replace_file(path.c_str(), "new contents", 12), 0);
  std::string folder = base_name(dir_.path());
  EXPECT_EQ(g_steps, (std::vector<std::string>{"sync record.dat.tmp", "rename record.dat.tmp -> record.dat",
                                               "sync " + folder}));
  EXPECT_EQ(fsys_read_file(path), "new contents");
  EXPECT_FALSE(fsys_exists(wyr_replace_file_temp_name(path.c_str())));
}

}  // namespace
