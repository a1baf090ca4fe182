// The content-id store in the real service: a file "fetchwell get" fetched from nginx
// is remembered in "CidStore.DB" of the service's configuration folder with its size,
// content ids and path; once the file is deleted, the next run of the service forgets
// it.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NginxFixture.h"
#include "cli_runner.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "fakes/ServiceHome.h"
#include "fakes/file_bytes.h"
#include "net_test_util.h"

using fakes::RandomBytes;
using fakes::ServiceHome;
using http_fakes::NginxFixture;

namespace {

std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

struct Row {
  uint64_t size;
  std::string cid, gcid, path;
};

std::vector<Row> ReadRows(const std::string& file) {
  std::vector<Row> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT FILESIZE,CID,GCID,PATH FROM CID_STORE;", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({static_cast<uint64_t>(sqlite3_column_int64(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 3))});
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

bool HasPath(const std::vector<Row>& rows, const std::string& path) {
  for (const Row& r : rows)
    if (r.path == path)
      return true;
  return false;
}

TEST(CidStoreService, AFetchedFileIsRememberedUntilItIsGone) {
  if (!NginxFixture::Available())
    GTEST_SKIP() << "nginx is not installed";
  ServiceHome home(FW_FETCHWELLD);
  NginxFixture nginx;
  const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 5);
  const std::string other = RandomBytes(1000, 6);
  ASSERT_TRUE(nginx.AddFile("/files/a.bin", bytes));
  ASSERT_TRUE(nginx.AddFile("/files/b.bin", other));
  http_fakes::NginxOptions o;
  http_fakes::NginxLocation files;
  files.path = "/files/";
  o.locations = {files};
  ASSERT_TRUE(nginx.Start(o));
  const std::string dir = home.path() + "/out";
  CliRun r = RunCli({"get", "--dir", dir, nginx.Url("/files/a.bin")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const std::string db = home.config_dir() + "/CidStore.DB";
  const std::string path = dir + "/a.bin";
  ASSERT_TRUE(net_test::WaitUntil([&] { return HasPath(ReadRows(db), path); })) << "no row for " << path;
  std::vector<Row> rows = ReadRows(db);
  ASSERT_EQ(rows.size(), 1u);
  // The ids by the data side's rules, computed here on their own.
  const uint64_t bs = DownloadFile::GetBlockSizeFromFileSize(bytes.size());
  std::string digests;
  for (uint64_t at = 0; at < bytes.size(); at += bs)
    digests += Sha1(bytes.substr(at, bs));
  const size_t n = bytes.size();
  EXPECT_EQ(rows[0].size, n);
  EXPECT_EQ(rows[0].gcid, Hex(Sha1(digests)));
  EXPECT_EQ(rows[0].cid, Hex(Sha1(bytes.substr(0, 20480) + bytes.substr(n / 3, 20480) + bytes.substr(n - 20480))));
  EXPECT_EQ(rows[0].path, path);

  // Deleted, then the service ends and starts again (with the next download).
  ASSERT_EQ(::unlink(path.c_str()), 0);
  const pid_t pid = home.ServicePid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(ServiceHome::WaitGone(pid));
  r = RunCli({"get", "--dir", dir, nginx.Url("/files/b.bin")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  ASSERT_TRUE(net_test::WaitUntil([&] {
    std::vector<Row> now = ReadRows(db);
    return !HasPath(now, path) && HasPath(now, dir + "/b.bin");
  })) << "the gone file's row stayed";
}

}  // namespace
#endif
