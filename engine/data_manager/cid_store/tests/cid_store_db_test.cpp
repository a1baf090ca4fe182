// The store's table through the real database operations, read back with SQLite
// itself: exact paths, the 90- and 180-day ages, repeated GCIDs, rows whose file went
// or changed, and a database that cannot be opened or read.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "cid_store_fixture.h"

namespace cid_store_test {
namespace {

class CidStoreDb : public CidStoreFixture {};

TEST_F(CidStoreDb, APathWithAQuoteIsStoredLoadedAndDeletedExactly) {
  const std::string path = dl_.file("it's \"a\" file; DROP TABLE CID_STORE;--.bin");
  const std::string bytes = Bytes(70000, 1);
  fsys_write_file(path, bytes);
  const Ids ids = IdsOf(bytes);
  StartStore();
  Add(path, bytes.size(), ids);
  WaitIdle();
  EXPECT_TRUE(Holds(ids));
  StopStore();
  std::vector<DbRow> rows = ReadTable(DbFile());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, path);
  EXPECT_EQ(rows[0].size, bytes.size());
  EXPECT_EQ(rows[0].cid, Hex(ids.cid));
  EXPECT_EQ(rows[0].gcid, Hex(ids.gcid));
  EXPECT_EQ(rows[0].hubType, 0);
  EXPECT_LE(std::abs(rows[0].insertTime - static_cast<int64_t>(::time(nullptr))), 600);

  // Loaded again by the next run, then deleted by its path.
  StartStore();
  EXPECT_TRUE(Holds(ids));
  OnCaller([&] { Store()->DeleteRes(path, bytes.size(), ids.cid, ids.gcid); });
  EXPECT_FALSE(Holds(ids));
  StopStore();
  EXPECT_TRUE(ReadTable(DbFile()).empty());
}

TEST_F(CidStoreDb, AWriteStillQueuedAtTheEndReachesTheFile) {
  const Ids a = File("a.bin", 3000, 12);
  const Ids b = File("b.bin", 3000, 13);
  StartStore();
  Add(dl_.file("b.bin"), 3000, b);
  WaitIdle();
  // The file-system thread is held, so the insert and the delete are still queued
  // when the store ends.
  std::atomic<bool> go{false};
  OnCaller([&] { CidStoreJob::Post([&go] { while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                                   [](bool) {}); });
  OnCaller([&] {
    Store()->AddRes(3000, a.cid, a.gcid, dl_.file("a.bin"), 0);
    Store()->DeleteRes(dl_.file("b.bin"), 3000, b.cid, b.gcid);
    Store()->UnInit();
    CidStoreDBManager::ReleaseInstance();
  });
  go = true;
  Settle();
  std::vector<DbRow> rows = ReadTable(DbFile());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].gcid, Hex(a.gcid));
}

TEST_F(CidStoreDb, OldRowsAreNotLoadedAndTheOldestAreDeletedAtOpen) {
  const Ids young = File("young.bin", 1000, 2);
  const Ids mid = File("mid.bin", 1000, 3);
  const Ids old = File("old.bin", 1000, 4);
  StartStore();
  Add(dl_.file("young.bin"), 1000, young);
  Add(dl_.file("mid.bin"), 1000, mid);
  Add(dl_.file("old.bin"), 1000, old);
  WaitIdle();
  StopStore();
  const int64_t now = ::time(nullptr);
  ASSERT_TRUE(Exec(DbFile(), "UPDATE CID_STORE SET INSERT_TIME = " + std::to_string(now - 91 * 86400) +
                                 " WHERE PATH LIKE '%mid.bin';"));
  ASSERT_TRUE(Exec(DbFile(), "UPDATE CID_STORE SET INSERT_TIME = " + std::to_string(now - 181 * 86400) +
                                 " WHERE PATH LIKE '%old.bin';"));
  StartStore();
  EXPECT_TRUE(Holds(young));
  EXPECT_FALSE(Holds(mid));
  EXPECT_FALSE(Holds(old));
  StopStore();
  std::vector<DbRow> rows = ReadTable(DbFile());
  ASSERT_EQ(rows.size(), 2u);  // the 91-day row stays in the file
  EXPECT_EQ(rows[0].gcid, Hex(young.gcid));
  EXPECT_EQ(rows[1].gcid, Hex(mid.gcid));
}

TEST_F(CidStoreDb, TheSameGcidTwiceIsOneEntryAndTwoRows) {
  const Ids a = File("a.bin", 5000, 5);
  StartStore();
  Add(dl_.file("a.bin"), 5000, a);
  Add(dl_.file("a.bin"), 5000, a);
  WaitIdle();
  OnCaller([&] { EXPECT_EQ(Store()->RowCount(), 1u); });
  StopStore();
  EXPECT_EQ(ReadTable(DbFile()).size(), 2u);
  StartStore();
  OnCaller([&] { EXPECT_EQ(Store()->RowCount(), 1u); });
  EXPECT_TRUE(Holds(a));
}

TEST_F(CidStoreDb, GoneChangedAndRewrittenFilesLeaveAtTheNextLoad) {
  const Ids kept = File("kept.bin", 70000, 6);
  const Ids gone = File("gone.bin", 70000, 7);
  const Ids resized = File("resized.bin", 70000, 8);
  const Ids rewritten = File("rewritten.bin", 70000, 9);
  StartStore();
  for (auto [name, ids] : {std::pair{"kept.bin", kept}, {"gone.bin", gone}, {"resized.bin", resized},
                           {"rewritten.bin", rewritten}})
    Add(dl_.file(name), 70000, ids);
  WaitIdle();
  StopStore();
  ASSERT_EQ(ReadTable(DbFile()).size(), 4u);
  ASSERT_EQ(::unlink(dl_.file("gone.bin").c_str()), 0);
  fsys_write_file(dl_.file("resized.bin"), Bytes(70001, 8));
  // Same size, other bytes: the sampled CID no longer matches.
  fsys_write_file(dl_.file("rewritten.bin"), Bytes(70000, 99));
  StartStore();
  EXPECT_TRUE(Holds(kept));
  EXPECT_FALSE(Holds(gone));
  EXPECT_FALSE(Holds(resized));
  EXPECT_FALSE(Holds(rewritten));
  StopStore();
  std::vector<DbRow> rows = ReadTable(DbFile());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].gcid, Hex(kept.gcid));
}

TEST_F(CidStoreDb, APathOverTheColumnStaysInMemoryOnly) {
  // Cut to 511 bytes the path would name another file at the next load.
  std::string folder = dl_.path();
  while (folder.size() < 400) {
    folder += "/sub-folder-with-a-long-name";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  const std::string path = folder + "/" + std::string(600 - folder.size(), 'n');
  const std::string bytes = Bytes(3000, 10);
  fsys_write_file(path, bytes);
  const Ids ids = IdsOf(bytes);
  StartStore();
  Add(path, bytes.size(), ids);
  WaitIdle();
  EXPECT_TRUE(Holds(ids));
  StopStore();
  EXPECT_TRUE(ReadTable(DbFile()).empty());
}

TEST_F(CidStoreDb, AFailedOpenKeepsRowsInMemoryOnly) {
  // A folder where the file should be: SQLite cannot open it.
  ASSERT_EQ(::mkdir(DbFile().c_str(), 0755), 0);
  const Ids a = File("a.bin", 2000, 11);
  StartStore();
  OnCaller([&] { EXPECT_FALSE(Store()->IsDatabaseOpen()); });
  Add(dl_.file("a.bin"), 2000, a);
  WaitIdle();
  EXPECT_TRUE(Holds(a));
  OnCaller([&] { EXPECT_EQ(Store()->StopPureUpload(dl_.file("a.bin"), 2000), 9000); });
  EXPECT_FALSE(Holds(a));
}

TEST_F(CidStoreDb, AFailedReadGivesAnEmptyStoreAndTheSyncAsksWithCountZero) {
  // A table of the name whose columns are not the store's: the open takes it, the
  // read fails.
  ASSERT_TRUE(Exec(DbFile(), "CREATE TABLE CID_STORE(X INTEGER); INSERT INTO CID_STORE VALUES (1);"));
  s_pureUpload = true;
  hub_.SetPacketHandler(101, [](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ClassicReply(r, 102, 1, fake_hub::NeedSyncBody(0, "", 0));
  });
  StartStore();
  ASSERT_TRUE(hub_.WaitForRequests(2));
  OnCaller([&] {
    EXPECT_EQ(Store()->RowCount(), 0u);
    EXPECT_FALSE(Store()->IsReady());
  });
  std::vector<fake_hub::Request> sync = Requests(101);
  ASSERT_EQ(sync.size(), 1u);
  fake_hub::LocalResRequest r;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(sync[0].plain, &r));
  EXPECT_EQ(r.rcCount, 0u);
  EXPECT_EQ(Requests(53).size(), 0u);  // no list report
}

}  // namespace
}  // namespace cid_store_test
