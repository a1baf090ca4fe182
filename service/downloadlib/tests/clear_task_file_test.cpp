// ZVClearTaskFile on the caller's thread, without the engine: a task's file with its
// records, a task folder, the paths it refuses, and links, which it removes but never
// follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/data_manager/file/DownloadFile.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/tavCfgUpgrade.h"
#include "service/downloadlib/zv_download_api.h"

namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) { std::ofstream(path) << "data"; }
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

TEST(ZvClearTaskFile, RefusedPaths) {
  FsysTempDir dir;
  fs::create_directory(dir.file("keep"));
  Touch(dir.file("keep/f"));
  const std::string cases[] = {
      "relative/path", "", "/", dir.path() + "/", dir.file("keep/"),
      dir.file("keep/./f"), dir.file("keep/../keep/f"), dir.file("."), dir.file(".."),
  };
  EXPECT_EQ(ZVClearTaskFile(nullptr), 9112);
  for (const std::string& path : cases)
    EXPECT_EQ(ZVClearTaskFile(path.c_str()), 9112) << path;
  EXPECT_TRUE(Exists(dir.file("keep/f")));
}

TEST(ZvClearTaskFile, FileWithItsRecordsAndAGoneFile) {
  FsysTempDir dir;
  const std::string target = dir.file("movie.mkv");
  const std::string others[] = {tavGetOldConfigName20161031(target), DownloadFile::GetConfigName(target),
                                DownloadFile::GetTailFileName(target), DownloadFile::GetDataFileNameWithSuffix(target)};
  Touch(target);
  for (const std::string& other : others)
    Touch(other);
  Touch(dir.file("neighbour.mkv"));
  EXPECT_EQ(ZVClearTaskFile(target.c_str()), 9000);
  EXPECT_FALSE(Exists(target));
  for (const std::string& other : others)
    EXPECT_FALSE(Exists(other)) << other;
  EXPECT_TRUE(Exists(dir.file("neighbour.mkv")));
  // Already gone: nothing to delete is no failure.
  EXPECT_EQ(ZVClearTaskFile(target.c_str()), 9000);
}

TEST(ZvClearTaskFile, FolderGoesButLinksInsideAreNotFollowed) {
  FsysTempDir dir;
  fs::create_directories(dir.file("outside/deep"));
  Touch(dir.file("outside/deep/precious"));
  Touch(dir.file("outside/file"));
  fs::create_directories(dir.file("task/sub"));
  Touch(dir.file("task/sub/part"));
  fs::create_directory_symlink(dir.file("outside"), dir.file("task/dirlink"));
  fs::create_directory_symlink(dir.file("outside"), dir.file("task/sub/dirlink2"));
  fs::create_symlink(dir.file("outside/file"), dir.file("task/filelink"));
  EXPECT_EQ(ZVClearTaskFile(dir.file("task").c_str()), 9000);
  EXPECT_FALSE(Exists(dir.file("task")));
  EXPECT_TRUE(Exists(dir.file("outside/deep/precious")));
  EXPECT_TRUE(Exists(dir.file("outside/file")));
}

TEST(ZvClearTaskFile, PathThatIsALinkToAFolderRemovesOnlyTheLink) {
  FsysTempDir dir;
  fs::create_directory(dir.file("outside"));
  Touch(dir.file("outside/precious"));
  fs::create_directory_symlink(dir.file("outside"), dir.file("task"));
  EXPECT_EQ(ZVClearTaskFile(dir.file("task").c_str()), 9000);
  EXPECT_FALSE(Exists(dir.file("task")));
  EXPECT_TRUE(Exists(dir.file("outside/precious")));
}

}  // namespace
