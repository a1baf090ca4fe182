// The content-id store behind the engine API: a file it remembers is dropped by
// ZVStopPureUpload with its path and size (9000, the row gone from CidStore.DB); an
// unknown one changes nothing.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <ctime>
#include <string>

#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine_fixture.h"
#include "fsys_temp_dir.h"
#include "net_test_util.h"
#include "service/downloadlib/zv_download_api.h"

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

int64_t CountRows(const std::string& file) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM CID_STORE;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

class EngineCidStore : public EngineTest {};

TEST_F(EngineCidStore, StopPureUploadDropsAKnownFileByPathAndSize) {
  // A first run makes the table.
  Start();
  ASSERT_TRUE(net_test::WaitUntil([&] {
    bool open = false;
    RunOnDownloadThread([&] { open = CidStoreDBManager::GetInstance()->IsDatabaseOpen(); });
    return open;
  }));
  Stop();
  const std::string db = m_dir.path() + "/CidStore.DB";
  ASSERT_EQ(CountRows(db), 0);
  const std::string path = m_dir.path() + "/finished.bin";
  const std::string bytes(5000, 'z');
  fsys_write_file(path, bytes);
  // A small file: its CID is its one block's digest, its GCID the digest of that.
  const std::string cid = Sha1(bytes), gcid = Sha1(cid);
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  const std::string sql = "INSERT INTO CID_STORE (FILESIZE,CID,GCID,PATH,HUB_TYPE,INSERT_TIME) VALUES (5000,'" +
                          Hex(cid) + "','" + Hex(gcid) + "','" + path + "',0," +
                          std::to_string(static_cast<int64_t>(::time(nullptr))) + ");";
  ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(handle);

  Start();
  ASSERT_TRUE(net_test::WaitUntil([&] {
    bool held = false;
    RunOnDownloadThread([&] {
      CRcInfo r;
      held = CidStoreDBManager::GetInstance()->QueryByGcid(gcid, r);
    });
    return held;
  })) << "the stored file was not loaded";
  EXPECT_EQ(ZVStopPureUpload((m_dir.path() + "/other.bin").c_str(), 5000), 9000);
  EXPECT_EQ(ZVStopPureUpload(path.c_str(), 4999), 9000);
  EXPECT_EQ(ZVStopPureUpload(path.c_str(), 5000), 9000);
  bool held = true;
  RunOnDownloadThread([&] {
    CRcInfo r;
    held = CidStoreDBManager::GetInstance()->QueryByGcid(gcid, r);
  });
  EXPECT_FALSE(held);
  bool open = false;
  RunOnDownloadThread([&] { open = CidStoreDBManager::GetInstance()->IsDatabaseOpen(); });
  EXPECT_TRUE(open);
  EXPECT_TRUE(net_test::WaitUntil([&] { return CountRows(db) == 0; })) << "the row stayed";
}

}  // namespace
