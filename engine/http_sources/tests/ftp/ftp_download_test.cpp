// A whole 1 GiB download from vsftpd over several FTP pipes, through the task's
// dispatcher and data manager, killed with -9 half-way and resumed from what the
// killed run left on disk; the file must end byte-exact. The test program runs itself
// as the downloader (the writer test below), both files on tmpfs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "DownloadThreads.h"
#include "TaskStandIn.h"
#include "VsftpdFixture.h"
#include "engine/data_manager/file/ConfigRecord.h"
#include "kill9_harness.h"
#include "runtime/identity/Setting.h"

using http_fakes::TaskStandIn;
using http_fakes::VsftpdFixture;

namespace {

constexpr const char* kUrlEnv = "FW_FTP_KILL9_URL";
constexpr const char* kTargetEnv = "FW_FTP_KILL9_TARGET";
constexpr const char* kSizeEnv = "FW_FTP_KILL9_SIZE";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string FileSha256(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string buffer(1 << 20, '\0');
  while (f) {
    f.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(f.gcount()));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), n);
}

// size pseudo-random bytes written to path in 1 MiB pieces.
bool WriteLargeFile(const std::string& path, uint64_t size) {
  std::ofstream f(path, std::ios::binary);
  std::mt19937_64 gen(77);
  std::string piece(1 << 20, '\0');
  for (uint64_t done = 0; done < size && f; done += piece.size()) {
    for (size_t i = 0; i < piece.size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(piece.data() + i, &v, 8);
    }
    f.write(piece.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), size - done)));
  }
  f.close();
  ::chmod(path.c_str(), 0644);
  return static_cast<bool>(f);
}

// The bytes the config record beside target counts as written; 0 while there is no
// whole record.
uint64_t RecordedBytes(const std::string& target) {
  Json::Value record;
  if (LoadConfigRecord(ConfigRecordName(target), record) != 0)
    return 0;
  tagConfigEntity entity;
  TailRecord tail;
  if (ParseConfigRecord(record, entity, tail) != 0)
    return 0;
  return entity.rqWrited.AllRangeLength();
}

// The downloader: resumes from the record beside the target when there is one and
// downloads the rest; succeeds when the task ends with 0.
TEST(FtpDownloadWriter, DownloadsToTheEnd) {
  const char* url = std::getenv(kUrlEnv);
  if (url == nullptr)
    GTEST_SKIP() << "run by the kill -9 test";
  const std::string target = std::getenv(kTargetEnv);
  const uint64_t size = std::strtoull(std::getenv(kSizeEnv), nullptr, 10);
  // The record is saved every 100 ms, so the test sees the progress it kills on.
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["task_config"]["update_interval"] = 100;
  setting->SetContent(content);
  http_fakes::DownloadThreads threads;
  ASSERT_EQ(threads.Start(), 0);
  std::unique_ptr<TaskStandIn> task;
  bool added = false;
  threads.thread.Run([&] {
    task = std::make_unique<TaskStandIn>(target, DOWNLOAD_STRATEGY_COMMON);
    if (std::filesystem::exists(ConfigRecordName(target)))
      task->LoadRecord(size);
    added = task->AddOrigin(url);
    if (added)
      task->Start();
  });
  ASSERT_TRUE(added);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  bool done = false;
  int32_t code = -1;
  while (!done && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads.thread.Run([&] {
      done = task->Finished();
      code = task->Code();
    });
  }
  EXPECT_TRUE(done) << "the download did not end";
  EXPECT_EQ(code, 0);
  threads.thread.Run([&] { task.reset(); });
  threads.Stop();
  Setting::ReleaseInstance();
}

TEST(FtpDownload, OneGibOverSeveralPipesSurvivesKill9) {
  if (std::getenv(kUrlEnv) != nullptr)
    GTEST_SKIP() << "inside the writer";
  if (kSanitized)
    GTEST_SKIP() << "too slow under the sanitizers";
  if (!VsftpdFixture::Available())
    GTEST_SKIP() << "vsftpd is not installed or this is not root";
  const uint64_t size = 1ull << 30;
  VsftpdFixture server("/dev/shm");
  ASSERT_TRUE(WriteLargeFile(server.Root() + "/large.bin", size));
  ASSERT_TRUE(server.Start({}));
  char tmpl[] = "/dev/shm/fw_ftp_target_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string target = dir + "/large.bin";
  setenv(kUrlEnv, server.Url("/large.bin").c_str(), 1);
  setenv(kTargetEnv, target.c_str(), 1);
  setenv(kSizeEnv, std::to_string(size).c_str(), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> writer = {"--gtest_filter=FtpDownloadWriter.*", "--gtest_brief=1"};
  // Killed once the config record shows an eighth of the file written, however fast
  // or slow this machine runs the download.
  uint64_t written = 0;
  auto partWritten = [&] {
    written = RecordedBytes(target);
    return written >= size / 8;
  };
  kill9::RunEnd first = kill9::SpawnAndKillWhen(self, writer, 120000, partWritten);
  EXPECT_TRUE(first.started);
  EXPECT_TRUE(first.killed) << "the first run ended by itself with " << first.exit_code;
  // What the killed run had written is taken up again from its record.
  EXPECT_GE(written, size / 8) << "no record of part of the file within the limit";
  EXPECT_LT(written, size);
  kill9::RunEnd last = kill9::SpawnAndWait(self, writer, 240000);
  unsetenv(kUrlEnv);
  unsetenv(kTargetEnv);
  unsetenv(kSizeEnv);
  EXPECT_FALSE(last.killed) << "the resumed download did not end in time";
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_EQ(std::filesystem::file_size(target), size);
  EXPECT_TRUE(FileSha256(target) == FileSha256(server.Root() + "/large.bin"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
