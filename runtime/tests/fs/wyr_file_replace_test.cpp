#include "runtime/fs/wyr_file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "tmpfs_mount.h"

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

// What a crash or another local user may have left under the temporary name.
enum class LeftOver { kNothing, kFileOfAnotherMode, kLinkToAnotherFile };
struct LeftOverCase {
  const char* name;
  LeftOver left;
};
const LeftOverCase kLeftOvers[] = {
    {"nothing", LeftOver::kNothing},
    {"file_of_another_mode", LeftOver::kFileOfAnotherMode},
    {"link_to_another_file", LeftOver::kLinkToAnotherFile},
};

class FileReplaceLeftOver : public FileReplace, public ::testing::WithParamInterface<LeftOverCase> {};

// The target always ends up as a new file of the mode asked for, never as a file that
// was there before (which keeps its mode) nor written through a link.
TEST_P(FileReplaceLeftOver, TargetGetsTheModeAskedForAndNothingElseIsWritten) {
  std::string path = dir_.file("record.dat");
  std::string temp = wyr_replace_file_temp_name(path.c_str());
  std::string other = dir_.file("other.dat");
  fsys_write_file(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  fsys_write_file(other, "someone else's");
  if (GetParam().left == LeftOver::kFileOfAnotherMode) {
    fsys_write_file(temp, "stale");
    ASSERT_EQ(chmod(temp.c_str(), 0644), 0);
  } else if (GetParam().left == LeftOver::kLinkToAnotherFile) {
    ASSERT_EQ(symlink(other.c_str(), temp.c_str()), 0);
  }
  ASSERT_EQ(wyr_replace_file(path.c_str(), "secret", 6, 0600), 0);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fsys_read_file(path), "secret");
  EXPECT_EQ(fsys_read_file(other), "someone else's");
  EXPECT_FALSE(fsys_exists(temp));
}

INSTANTIATE_TEST_SUITE_P(All, FileReplaceLeftOver, ::testing::ValuesIn(kLeftOvers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- A full disk ----

// On a full file system a replacement has no room for its temporary file; the save
// that may write over the existing file does so when the new text fits in the space
// the file holds, and refuses (leaving the file as it was) when it would need more.
TEST(FileRewriteInPlace, OnAFullDiskWritesOverTheFileWhereItFitsAndElseLeavesItAlone) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "256k");
  const std::string record = mnt.file("record");
  ASSERT_EQ(wyr_replace_file(record.c_str(), "old record", 10, 0600), 0);
  {
    // Fill what is left.
    std::string block(4096, 'f');
    FILE* f = fopen(mnt.file("filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  const std::string fits = "a longer record, still inside the file's own block";
  EXPECT_NE(wyr_replace_file(record.c_str(), fits.data(), fits.size(), 0600), 0) << "the disk is not full";
  EXPECT_EQ(fsys_read_file(record), "old record");
  EXPECT_EQ(wyr_rewrite_file_in_place(record.c_str(), fits.data(), fits.size()), 0);
  EXPECT_EQ(fsys_read_file(record), fits);
  const std::string shorter = "short";
  EXPECT_EQ(wyr_rewrite_file_in_place(record.c_str(), shorter.data(), shorter.size()), 0);
  EXPECT_EQ(fsys_read_file(record), shorter);
  const std::string large(64 * 1024, 'x');
  EXPECT_NE(wyr_rewrite_file_in_place(record.c_str(), large.data(), large.size()), 0);
  EXPECT_EQ(fsys_read_file(record), shorter);
  EXPECT_NE(wyr_rewrite_file_in_place(mnt.file("none").c_str(), "x", 1), 0) << "no file is made";
  EXPECT_NE(::access(mnt.file("none").c_str(), F_OK), 0);
}
