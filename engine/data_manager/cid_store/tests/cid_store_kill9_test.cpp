// Kill -9: a helper adding rows through the store in a loop is killed at a random
// moment; what it committed must survive whole: the next open passes SQLite's
// integrity check and every row is whole and names its own file; the store then
// loads them.
#include <sqlite3.h>

#include "cid_store_fixture.h"
#include "kill9_harness.h"

namespace cid_store_test {
namespace {

class CidStoreKill9 : public CidStoreFixture {
 protected:
  // The rows the helper left, checked; false to stop the rounds.
  bool Reopen(int round) {
    sqlite3* db = nullptr;
    if (sqlite3_open(DbFile().c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      return true;  // killed before the file was made
    }
    sqlite3_stmt* st = nullptr;
    std::string check;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      check = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (check != "ok") {
      ADD_FAILURE() << "round " << round << ": integrity check says " << check;
      return false;
    }
    for (const DbRow& r : ReadTable(DbFile())) {
      const std::string bytes = fsys_read_file(r.path);
      if (r.cid.size() != 40 || r.gcid.size() != 40 || bytes.size() != r.size ||
          r.cid != Hex(Sha1(bytes)) || r.gcid != Hex(Sha1(Sha1(bytes)))) {
        ADD_FAILURE() << "round " << round << ": a torn or foreign row for " << r.path;
        return false;
      }
      ++rows_;
    }
    return true;
  }
  size_t rows_ = 0;
};

TEST_F(CidStoreKill9, CommittedRowsSurviveWhole) {
  const std::string program = FW_HELPER_CID_STORE_ADDER;
  int next = 0;
  int rounds = kill9::Rounds(program, kill9::BudgetMs(3), 7, 30, 400,
                             [&](int round) {
                               next = round * 100000;
                               return std::vector<std::string>{cfg_.path(), std::to_string(next)};
                             },
                             [&](int round, const kill9::RunEnd& end) {
                               EXPECT_TRUE(end.started);
                               EXPECT_TRUE(end.killed) << "the helper ended by itself: " << end.exit_code;
                               return end.killed && Reopen(round);
                             });
  EXPECT_GT(rounds, 0);
  RecordProperty("rows", static_cast<int>(rows_));
  // The store loads what the runs left, every row of it checked.
  const std::vector<DbRow> table = ReadTable(DbFile());
  StartStore();
  size_t held = 0;
  for (const DbRow& r : table) {
    const std::string bytes = fsys_read_file(r.path);
    if (Holds({Sha1(bytes), Sha1(Sha1(bytes))}))
      ++held;
  }
  EXPECT_EQ(held, table.size());
}

}  // namespace
}  // namespace cid_store_test
