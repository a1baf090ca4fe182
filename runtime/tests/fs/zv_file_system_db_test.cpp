#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/platform/wyr_time.h"
#include "zv_file_system_test_util.h"

using fsys_test::Answer;
using fsys_test::FileSystemThread;
using fsys_test::OnDb;
using fsys_test::RunOnFileSystem;
using testing_threads::Latch;

namespace {

class CidStore : public FileSystemThread {
 protected:
  std::string db_path() const { return dir_.file("cid_store.db"); }

  Answer OpenDb(const std::string& path) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->open_db(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnDb, rec_.User(tag), &id), 0);
    });
    return WaitTag(tag);
  }
  Answer Insert(sqlite3* db, const std::vector<CRcInfo>& rows) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->insert_to_db(fs_, db, &rows, OnDb, rec_.User(tag), &id), 0);
    });
    return WaitTag(tag);
  }
  Answer Get(sqlite3* db) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->get_info_db(fs_, db, OnDb, rec_.User(tag), &id), 0);
    });
    return WaitTag(tag);
  }
  Answer Delete(sqlite3* db, const std::vector<std::string>& paths) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->delete_from_db(fs_, db, &paths, OnDb, rec_.User(tag), &id), 0);
    });
    return WaitTag(tag);
  }
  Answer CloseDb(sqlite3* db) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->close_db(fs_, db, OnDb, rec_.User(tag), &id), 0);
    });
    return WaitTag(tag);
  }

  // Direct access to the database file, for rows the store itself would not write.
  void Raw(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  int64_t RawCount() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM CID_STORE;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  static int64_t Now() {
    uint32_t s = 0;
    wyr_time(&s);
    return s;
  }
};

CRcInfo row(uint64_t size, uint8_t seed, const std::string& path, uint8_t hub) {
  CRcInfo r;
  r.file_size = size;
  for (int i = 0; i < 20; ++i) {
    r.cid[i] = static_cast<uint8_t>(seed + i);
    r.gcid[i] = static_cast<uint8_t>(0xF0 ^ (seed + i));
  }
  r.path = path;
  r.hub_type = hub;
  return r;
}

std::vector<std::string> paths_of(const Answer& a) {
  std::vector<std::string> out;
  for (const CideNode& n : a.rows) out.push_back(n.path);
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kHex40 = std::string(40, 'A');

}  // namespace

TEST_F(CidStore, RowsRoundTripIncludingQuotesInPaths) {
  Answer open = OpenDb(db_path());
  ASSERT_EQ(open.rc, 0);
  ASSERT_NE(open.db, nullptr);
  std::vector<CRcInfo> rows = {
      row(1, 0x00, "/downloads/it's here.mkv", 1),
      row(18446744073709551615ull, 0x10, "/downloads/\"double\" quotes.iso", 2),
      row(3, 0x20, "/downloads/x'); DROP TABLE CID_STORE;--", 255),
  };
  EXPECT_EQ(Insert(open.db, rows).status, 0);
  Answer got = Get(open.db);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.status, 0);
  ASSERT_TRUE(got.has_list);
  ASSERT_EQ(got.rows.size(), 3u);
  for (const CideNode& n : got.rows) {
    const CRcInfo* src = nullptr;
    for (const CRcInfo& r : rows)
      if (r.path == n.path) src = &r;
    ASSERT_NE(src, nullptr) << n.path;
    EXPECT_EQ(n.file_size, src->file_size);
    EXPECT_EQ(n.hub_type, src->hub_type);
    char want[41];
    for (int i = 0; i < 20; ++i) snprintf(want + 2 * i, 3, "%02X", src->cid[i]);
    EXPECT_STREQ(n.cid, want);
    for (int i = 0; i < 20; ++i) snprintf(want + 2 * i, 3, "%02X", src->gcid[i]);
    EXPECT_STREQ(n.gcid, want);
  }

  Answer del = Delete(open.db, {rows[0].path, rows[2].path, "/not/stored"});
  EXPECT_EQ(del.rc, 0);
  EXPECT_EQ(del.status, 0);
  got = Get(open.db);
  EXPECT_EQ(paths_of(got), std::vector<std::string>{rows[1].path});
  EXPECT_EQ(CloseDb(open.db).rc, 0);
  EXPECT_EQ(RawCount(), 1);  // the table survived the path that looks like SQL
}

TEST_F(CidStore, ReopeningKeepsTheTableAndPrunesRowsOlderThan180Days) {
  Answer first = OpenDb(db_path());
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(CloseDb(first.db).rc, 0);
  int64_t now = Now();
  const int64_t day = 86400;
  auto insert = [&](int64_t age_days, const char* path) {
    Raw("INSERT INTO CID_STORE (FILESIZE,CID,GCID,PATH,HUB_TYPE,INSERT_TIME) VALUES (10,'" + kHex40 + "','" + kHex40 +
        "','" + path + "',0," + std::to_string(now - age_days * day) + ");");
  };
  insert(200, "/old");
  insert(100, "/middle");
  insert(10, "/recent");
  Answer again = OpenDb(db_path());
  ASSERT_EQ(again.rc, 0);  // "table CID_STORE already exists" is accepted
  ASSERT_NE(again.db, nullptr);
  EXPECT_EQ(RawCount(), 2);
  Answer got = Get(again.db);
  EXPECT_EQ(paths_of(got), std::vector<std::string>{"/recent"});
  CloseDb(again.db);
}

TEST_F(CidStore, EmptyTableGivesNoList) {
  Answer open = OpenDb(db_path());
  ASSERT_EQ(open.rc, 0);
  Answer got = Get(open.db);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.status, 0);
  EXPECT_FALSE(got.has_list);
  EXPECT_EQ(Insert(open.db, {}).status, 0);  // an empty insert runs nothing
  EXPECT_EQ(Delete(open.db, {}).status, 0);
  CloseDb(open.db);
}

TEST_F(CidStore, RowsWithIdsOfAnotherLengthAreSkippedAndLongPathsCut) {
  Answer open = OpenDb(db_path());
  ASSERT_EQ(open.rc, 0);
  int64_t now = Now();
  auto insert = [&](const std::string& cid, const std::string& gcid, const std::string& path) {
    Raw("INSERT INTO CID_STORE (FILESIZE,CID,GCID,PATH,HUB_TYPE,INSERT_TIME) VALUES (5,'" + cid + "','" + gcid +
        "','" + path + "',300," + std::to_string(now) + ");");
  };
  insert("ABC", kHex40, "/short-cid");
  insert(kHex40, std::string(80, 'B'), "/long-gcid");
  insert(std::string(39, 'C'), kHex40, "/39");
  std::string long_path = "/" + std::string(700, 'p');
  insert(kHex40, kHex40, long_path);
  Answer got = Get(open.db);
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(std::string(got.rows[0].path), long_path.substr(0, ZV_CIDE_PATH_MAX));
  EXPECT_EQ(got.rows[0].hub_type, 300 & 0xFF);
  EXPECT_STREQ(got.rows[0].cid, kHex40.c_str());
  CloseDb(open.db);
}

TEST_F(CidStore, InsertStoresAtMost511CharactersOfAPath) {
  Answer open = OpenDb(db_path());
  ASSERT_EQ(open.rc, 0);
  std::string long_path = "/" + std::string(600, 'q');
  Insert(open.db, {row(9, 1, long_path, 0)});
  Answer got = Get(open.db);
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(std::string(got.rows[0].path), long_path.substr(0, ZV_CIDE_PATH_STORED));
  CloseDb(open.db);
}

TEST_F(CidStore, OpenFailureReportsMinusOneWithoutAHandle) {
  Answer a = OpenDb(dir_.path());  // a directory is no database
  EXPECT_EQ(a.rc, -1);
  EXPECT_EQ(a.status, -1);
  EXPECT_EQ(a.db, nullptr);
  Answer b = OpenDb(dir_.file("missing/dir/cid.db"));
  EXPECT_EQ(b.rc, -1);
  EXPECT_EQ(b.db, nullptr);
}

TEST_F(CidStore, CancelledOpenThatRanClosesItsConnection) {
  int tag = next_tag_++;
  OnCaller([&] {
    uint64_t id = 0;
    std::string path = db_path();
    ASSERT_EQ(fs_->open_db(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnDb, rec_.User(tag), &id), 0);
    auto done = std::make_shared<Latch>();
    RunOnFileSystem(fs_, [done] { done->Open(); });
    done->Wait();
    EXPECT_EQ(fs_->db_cancel(fs_, id), 0);
  });
  Answer a = WaitTag(tag);
  EXPECT_EQ(a.rc, WYR_ERR_MSG_CANCELLED);
  EXPECT_EQ(a.db, nullptr);  // closed on the caller's side (a leak would show under ASan)
  EXPECT_EQ(RawCount(), 0);
}
