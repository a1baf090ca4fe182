// Path joining, "(n)" candidates, the disk step and the removal guard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsys_temp_dir.h"
#include "service/tavm/task/tavm_naming.h"

namespace {

// Join and candidate checks pass made-up folders such as "/d" and compare exact strings. The disk
// step and removal guard tests each build their own FsysTempDir, since their answers turn on which
// entries exist and whether a path is a folder. No state passes between the tests, so they can run
// in any order.
struct JoinCase {
  const char* folder;
  const char* name;
  const char* path;
};
// Rows pin exact spellings, not just equivalent paths: "/d/" gains no second slash, while the
// relative "d/" gives "d//a". An absolute name replaces the folder, and an empty name gives the
// folder alone.
const JoinCase kJoins[] = {
    {"/d", "a.txt", "/d/a.txt"},  {"/d/", "a.txt", "/d/a.txt"}, {"d/", "a", "d//a"}, {".", "a", "a"},
    {"/./", "a", "a"},            {"", "a", "a"},               {"/d", "/abs", "/abs"}, {"/d", "", "/d"},
};
class TavmJoin : public ::testing::TestWithParam<JoinCase> {};
TEST_P(TavmJoin, Joins) { EXPECT_EQ(tavm_getRelativeFileName(GetParam().folder, GetParam().name), GetParam().path); }
INSTANTIATE_TEST_SUITE_P(All, TavmJoin, ::testing::ValuesIn(kJoins));

TEST(TavmNaming, Candidates) {
  // Number 0 asks for the plain name, without a mark.
  EXPECT_EQ(tavm_nameCandidate("/d", "a.txt", 0, true), "a.txt");
  EXPECT_EQ(tavm_nameCandidate("/d", "a.txt", 2, true), "a(2).txt");
  EXPECT_EQ(tavm_nameCandidate("/d", "name", 1, true), "name(1)");
  // With false as the last argument the dot is part of the name, so the mark goes at the very end
  // instead of before ".d".
  EXPECT_EQ(tavm_nameCandidate("/d", "abc.d", 1, false), "abc.d(1)");
  // A 255-byte name still gets room for its mark, cut on a character boundary.
  std::string longName;
  while (longName.size() < 250) longName += "\xE2\x82\xAC";  // euro sign, 3 bytes
  // The loop stops at 252 bytes (84 signs), so the extension brings the name to 256, over the
  // limit even before a mark is added.
  longName += ".txt";
  const std::string c = tavm_nameCandidate("/d", longName, 12, true);
  EXPECT_LE(c.size(), 255u);
  EXPECT_EQ(c.substr(c.size() - 8), "(12).txt");
  // "(12).txt" takes 8 bytes, leaving 247 for the stem; whole 3-byte signs fill at most 246 of
  // them.
  EXPECT_EQ((c.size() - 8) % 3, 0u);
  // The whole path stays within 1023 bytes.
  const std::string deep(1000, 'x');
  const std::string d = tavm_nameCandidate("/" + deep, "file.bin", 3, true);
  EXPECT_LE(tavm_getRelativeFileName("/" + deep, d).size(), 1023u);
  EXPECT_EQ(d.substr(d.size() - 7), "(3).bin");
  // No room at all.
  EXPECT_TRUE(tavm_nameCandidate("/" + std::string(1030, 'x'), "a", 1, true).empty());
}

TEST(TavmNaming, DiskStepStepsAroundFilesFoldersAndLinksAndEnds) {
  FsysTempDir dir;
  fsys_write_file(dir.file("a.txt"), "x");
  mkdir(dir.file("a(1).txt").c_str(), 0700);
  // The link's target is missing, so a check that followed links would take this name for free.
  ASSERT_EQ(symlink("/nonexistent", dir.file("a(2).txt").c_str()), 0);
  std::string out;
  ASSERT_TRUE(tavm_GetNoConflictFile(dir.path(), "a.txt", true, &out));
  EXPECT_EQ(out, "a(3).txt");
  ASSERT_TRUE(tavm_GetNoConflictFile(dir.path(), "free.txt", true, &out));
  EXPECT_EQ(out, "free.txt");
  // A name that can never fit ends instead of looping.
  EXPECT_FALSE(tavm_GetNoConflictFile("/" + std::string(1030, 'x'), "a", true, &out));
}

TEST(TavmNaming, ClearGuardKeepsRemovalInsideTheTask) {
  FsysTempDir dir;
  mkdir(dir.file("folder").c_str(), 0700);
  fsys_write_file(dir.file("file"), "x");
  EXPECT_TRUE(tavm_canClearPath(dir.file("file"), dir.path(), false));
  EXPECT_TRUE(tavm_canClearPath(dir.file("folder"), dir.path(), true));
  EXPECT_FALSE(tavm_canClearPath(dir.file("folder"), dir.path(), false));  // a single file never clears a folder
  // The task folder itself must be refused under other spellings too, and so must its parent,
  // reached through "/..".
  EXPECT_FALSE(tavm_canClearPath(dir.path(), dir.path(), true));
  EXPECT_FALSE(tavm_canClearPath(dir.path() + "/", dir.path(), true));
  EXPECT_FALSE(tavm_canClearPath(dir.path() + "/..", dir.path(), true));
  EXPECT_FALSE(tavm_canClearPath(dir.path() + "/.", dir.path(), true));
  EXPECT_FALSE(tavm_canClearPath("relative/x", dir.path(), false));
  EXPECT_FALSE(tavm_canClearPath("/", "/x", true));
}

}  // namespace
