// The task store: rows, JSON columns, old databases, sealed secrets, file modes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <vector>

#include "fsys_temp_dir.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/store/tavmSqlite.h"
#include "service/tavm/task/tavmTask.h"

namespace {

using TaskMap = std::map<uint64_t, tavmTask*>;
using GroupMap = std::map<uint64_t, std::vector<tavmTask*>>;

tavmTask* MakeTask(uint64_t id, int32_t kind) {
  auto* t = new tavmTask(nullptr);
  t->m_id = id;
  t->m_param = tavm_NewParam();
  t->m_param->type = kind;
  tavm_STR_SET(t->m_param->download_path, "/dl");
  t->m_files.emplace_back();
  return t;
}

void Free(TaskMap& tasks, GroupMap& groups) {
  for (auto& [id, t] : tasks) delete t;
  for (auto& [id, list] : groups)
    for (tavmTask* t : list) delete t;
  tasks.clear();
  groups.clear();
}

void Exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

class TavmStore : public ::testing::Test {
 protected:
  std::string Db() const { return m_dir.file("tavm_map.db"); }
  // The database file and its WAL as bytes (what an attacker reading the disk sees).
  std::string DiskBytes() const { return fsys_read_file(Db()) + fsys_read_file(Db() + "-wal"); }
  FsysTempDir m_dir;
  TaskMap m_tasks;
  GroupMap m_groups;
  void TearDown() override { Free(m_tasks, m_groups); }
};

TEST_F(TavmStore, RoundTripOfEveryKindWithLargeValues) {
  tavmSqlite store(nullptr);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  tavmTask* url = MakeTask(2, TAVM_KIND_URL);
  tavm_STR_SET(url->m_param->url, "http://user:secret@h.example/a.bin");
  tavm_STR_SET(url->m_param->cookie, "sid=cookievalue");
  tavm_STR_SET(url->m_param->password, "hunter2");
  tavm_STR_SET(url->m_param->user_name, "user");
  tavm_STR_SET(url->m_param->ref_url, "https://bob:refsecret@r.example/page");
  url->m_files[0].file_name = "a.bin";
  url->m_files[0].file_size = 6ull << 30;  // 6 GiB
  url->m_files[0].download_size = (5ull << 30) + 7;
  url->m_files[0].transfer[3].size_a = 1ull << 33;
  url->m_files[0].transfer[3].size_b = 5;
  url->m_state = TAVM_STATE_PAUSED;
  url->m_favour = 7;
  url->m_inRubbish = 1;
  tavmTask* bt = MakeTask(3, TAVM_KIND_TORRENT);
  tavm_STR_SET(bt->m_param->url, "/dl/t/t.torrent");
  tavm_STR_SET(bt->m_param->info_hash, "ABCDEF");
  bt->m_param->max_concurrent = 3;
  tavm_STR_SET(bt->m_param->ref_url, "http://eve:btrefsecret@r.example/t");
  bt->m_param->select_set = new uint32_t[2]{0, 1};
  bt->m_param->select_count = 2;
  bt->m_btCreateFlag = 1;
  bt->m_files[0].file_name = "/sub/a";
  bt->m_files.emplace_back();
  bt->m_files[1].index = 1;
  bt->m_files[1].file_name = "b";
  tavmTask* cid = MakeTask(4, TAVM_KIND_CID);
  tavm_STR_SET(cid->m_param->url, std::string(40, 'C'));
  tavm_STR_SET(cid->m_param->info_hash, std::string(40, 'G'));
  cid->m_param->file_size = 1ull << 40;
  tavmTask* member = MakeTask(5, TAVM_KIND_ED2K);
  member->m_groupId = (1ull << 40) + 9;  // above 2^32
  tavmTask* magnet = MakeTask(6, TAVM_KIND_MAGNET);
  for (tavmTask* t : {url, bt, cid, member, magnet}) {
    EXPECT_EQ(store.saveTaskToDB(t), 1);
    EXPECT_TRUE(t->m_stored);
    delete t;
  }
  store.close();

  struct stat st {};
  ASSERT_EQ(stat(Db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(m_dir.file(tavmSecret::kKeyFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = DiskBytes();
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes.find("cookievalue"), std::string::npos);
  EXPECT_EQ(bytes.find("secret@"), std::string::npos);
  EXPECT_EQ(bytes.find("refsecret"), std::string::npos);
  EXPECT_EQ(bytes.find("btrefsecret"), std::string::npos);

  tavmSqlite again(nullptr);
  ASSERT_EQ(again.createOrOpen(Db()), 1);
  uint64_t max_id = 0;
  ASSERT_EQ(again.loadAllTask(m_tasks, m_groups, &max_id), 1);
  EXPECT_EQ(max_id, 5u);  // members count; the magnet was never written
  ASSERT_EQ(m_tasks.size(), 3u);
  const tavmTask* u = m_tasks[2];
  EXPECT_EQ(u->url(), "http://user:secret@h.example/a.bin");
  EXPECT_EQ(tavm_text(u->m_param->cookie), "sid=cookievalue");
  EXPECT_EQ(tavm_text(u->m_param->password), "hunter2");
  EXPECT_EQ(tavm_text(u->m_param->ref_url), "https://bob:refsecret@r.example/page");
  EXPECT_EQ(u->m_files[0].file_size, 6ull << 30);
  EXPECT_EQ(u->m_fileSize, 6ull << 30);
  EXPECT_EQ(u->m_files[0].transfer[3].size_a, (1ull << 33) + 5);
  EXPECT_EQ(u->m_state, TAVM_STATE_PAUSED);
  EXPECT_EQ(u->m_favour, 7);
  EXPECT_EQ(u->m_inRubbish, 1);
  EXPECT_FALSE(u->m_stored);
  const tavmTask* b = m_tasks[3];
  EXPECT_EQ(b->m_files.size(), 2u);
  EXPECT_EQ(b->m_files[0].file_name, "sub/a");  // the leading '/' goes
  EXPECT_EQ(b->m_param->select_count, 2);
  EXPECT_EQ(b->m_param->max_concurrent, 3);
  EXPECT_EQ(b->m_btCreateFlag, 1);
  EXPECT_EQ(tavm_text(b->m_param->ref_url), "http://eve:btrefsecret@r.example/t");
  EXPECT_EQ(m_tasks[4]->m_param->file_size, 1ull << 40);
  ASSERT_EQ(m_groups.count((1ull << 40) + 9), 1u);
  EXPECT_EQ(m_groups[(1ull << 40) + 9][0]->m_id, 5u);
}

TEST_F(TavmStore, OldDatabaseGainsColumnsAndLoads) {
  Exec(Db(),
       "create table if not exists tavm_task (taskid interger primary key,state interger default 0,create_time "
       "interger default 0,update_time interger default 0,type interger default 0,create_param text default "
       "'',sub_task_info text default '',bt_task_info text default '');"
       "insert into tavm_task(taskid,state,type,create_param,bt_task_info) values "
       "(7,3,0,'{\"download_path\":\"/dl\",\"url\":\"http://h/x\",\"password\":\"clearpw\",\"cookie\":\"c=clear\"}',"
       "'{\"subtask\":[{\"file_size\":\"5000000000\",\"tavm_file_name\":\"x\",\"state\":3}]}');");
  tavmSqlite store(nullptr);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  uint64_t max_id = 0;
  ASSERT_EQ(store.loadAllTask(m_tasks, m_groups, &max_id), 1);
  ASSERT_EQ(m_tasks.size(), 1u);
  tavmTask* t = m_tasks[7];
  EXPECT_EQ(t->m_finishTime, 0);
  EXPECT_EQ(t->m_inRubbish, 0);
  EXPECT_EQ(t->m_groupId, 0u);
  EXPECT_EQ(t->m_files[0].file_size, 5000000000ull);
  EXPECT_EQ(tavm_text(t->m_param->password), "clearpw");
  EXPECT_TRUE(t->m_needsProtectedWrite);
  // Written back sealed: the clear values leave the file (after a checkpoint).
  EXPECT_EQ(store.saveTaskToDB(t), 1);
  store.close();
  Exec(Db(), "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;");
  const std::string bytes = DiskBytes();
  EXPECT_EQ(bytes.find("clearpw"), std::string::npos);
  EXPECT_EQ(bytes.find("c=clear"), std::string::npos);
  Free(m_tasks, m_groups);
  tavmSqlite third(nullptr);
  ASSERT_EQ(third.createOrOpen(Db()), 1);
  ASSERT_EQ(third.loadAllTask(m_tasks, m_groups, &max_id), 1);
  EXPECT_EQ(tavm_text(m_tasks[7]->m_param->password), "clearpw");
  EXPECT_FALSE(m_tasks[7]->m_needsProtectedWrite);
}

// Rows written before secrets were sealed, each holding one secret in clear: it is
// read as it stands, and the task is written back with the secret sealed.
struct ClearSecretCase {
  const char* name;
  const char* param;   // create_param of a URL task
  const char* secret;  // the text that must leave the file
};
const ClearSecretCase kClearSecrets[] = {
    {"password", R"({"url":"http://h/x","password":"clearpw"})", "clearpw"},
    {"cookie", R"({"url":"http://h/x","cookie":"sid=clearcookie"})", "clearcookie"},
    {"url_userinfo", R"({"url":"http://bob:clearurlpw@h/x"})", "clearurlpw"},
    {"ref_url_userinfo", R"({"url":"http://h/x","ref_url":"http://bob:clearrefpw@r/p"})", "clearrefpw"},
};

class TavmStoreClearSecret : public TavmStore, public ::testing::WithParamInterface<ClearSecretCase> {};

TEST_P(TavmStoreClearSecret, IsReadThenWrittenBackSealed) {
  const ClearSecretCase& c = GetParam();
  tavmSqlite store(nullptr);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  store.close();
  char* sql = sqlite3_mprintf("insert into tavm_task(taskid,state,type,create_param,bt_task_info) values "
                              "(7,3,0,'%q','{\"subtask\":[{\"tavm_file_name\":\"x\"}]}');",
                              c.param);
  Exec(Db(), sql);
  sqlite3_free(sql);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  uint64_t max_id = 0;
  ASSERT_EQ(store.loadAllTask(m_tasks, m_groups, &max_id), 1);
  ASSERT_EQ(m_tasks.count(7), 1u);
  EXPECT_TRUE(m_tasks[7]->m_needsProtectedWrite);
  EXPECT_EQ(store.saveTaskToDB(m_tasks[7]), 1);
  store.close();
  Exec(Db(), "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;");
  EXPECT_EQ(DiskBytes().find(c.secret), std::string::npos);

  Free(m_tasks, m_groups);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  ASSERT_EQ(store.loadAllTask(m_tasks, m_groups, &max_id), 1);
  ASSERT_EQ(m_tasks.count(7), 1u);
  EXPECT_FALSE(m_tasks[7]->m_needsProtectedWrite);
  const tavm_create_task_param* p = m_tasks[7]->m_param;
  const std::string again = tavm_text(p->url) + tavm_text(p->ref_url) + tavm_text(p->cookie) + tavm_text(p->password);
  EXPECT_NE(again.find(c.secret), std::string::npos) << "the secret reads back";
}

INSTANTIATE_TEST_SUITE_P(All, TavmStoreClearSecret, ::testing::ValuesIn(kClearSecrets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TavmStore, BadJsonAndForeignSecretsReadAsAbsent) {
  tavmSqlite store(nullptr);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  store.close();
  Exec(Db(),
       "insert into tavm_task(taskid,state,type,create_param,bt_task_info) values "
       "(9,2,0,'not json','{broken'),"
       "(10,2,0,'{\"url\":\"http://h/y\",\"password\":\"enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"}','');");
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  uint64_t max_id = 0;
  ASSERT_EQ(store.loadAllTask(m_tasks, m_groups, &max_id), 1);
  ASSERT_EQ(m_tasks.size(), 2u);
  EXPECT_EQ(m_tasks[9]->kind(), TAVM_KIND_URL);
  EXPECT_TRUE(m_tasks[9]->url().empty());
  EXPECT_EQ(m_tasks[9]->m_files.size(), 1u);  // one empty file record
  EXPECT_EQ(m_tasks[10]->url(), "http://h/y");
  EXPECT_FALSE(tavm_has(m_tasks[10]->m_param->password));
  EXPECT_EQ(max_id, 10u);
}

// A sealed value changed in any one character (nonce, cipher text or tag) must not
// open: the tag check is what tells a damaged or forged value from a good one.
TEST(TavmSecret, ValueWithAnyOneCharacterChangedDoesNotOpen) {
  FsysTempDir dir;
  tavmSecret secret;
  ASSERT_TRUE(secret.open(dir.path()));
  const std::string text = "twenty byte password";  // 12 + 20 + 16 bytes: Base64 without padding
  const std::string sealed = secret.seal(text);
  ASSERT_TRUE(tavmSecret::isSealed(sealed));
  std::string opened;
  ASSERT_TRUE(secret.unseal(sealed, &opened));
  EXPECT_EQ(opened, text);
  const size_t body = std::strlen(tavmSecret::kPrefix);
  ASSERT_EQ(sealed.size() - body, 64u);
  for (size_t i = body; i < sealed.size(); ++i) {
    std::string changed = sealed;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    opened = "untouched";
    EXPECT_FALSE(secret.unseal(changed, &opened)) << "character " << i - body;
    EXPECT_EQ(opened, "untouched") << "character " << i - body;
  }
  // Cut short or grown by a block, it does not open either.
  EXPECT_FALSE(secret.unseal(sealed.substr(0, sealed.size() - 4), &opened));
  EXPECT_FALSE(secret.unseal(sealed + "AAAA", &opened));
}

TEST_F(TavmStore, DeleteAndBatch) {
  tavmSqlite store(nullptr);
  ASSERT_EQ(store.createOrOpen(Db()), 1);
  store.beginBatch();
  for (uint64_t id = 2; id < 12; ++id) {
    tavmTask* t = MakeTask(id, TAVM_KIND_URL);
    tavm_STR_SET(t->m_param->url, "http://h/" + std::to_string(id));
    EXPECT_EQ(store.saveTaskToDB(t), 1);
    delete t;
  }
  store.endBatch();
  EXPECT_EQ(store.deleteTaskToDB(5), 1);
  uint64_t max_id = 0;
  ASSERT_EQ(store.loadAllTask(m_tasks, m_groups, &max_id), 1);
  EXPECT_EQ(m_tasks.size(), 9u);
  EXPECT_EQ(m_tasks.count(5), 0u);
}

}  // namespace
