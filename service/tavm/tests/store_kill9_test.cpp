// The task store under kill -9: a writer creates and changes tasks and acknowledges
// each create once its call returned; after every kill each acknowledged task loads,
// its sealed password opens, and SQLite finds the file intact.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "fsys_temp_dir.h"
#include "kill9_harness.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/store/tavmSqlite.h"
#include "service/tavm/task/tavmTask.h"

namespace {

std::string IntegrityCheck(const std::string& db) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return "cannot open";
  }
  std::string result;
  sqlite3_exec(
      h, "PRAGMA integrity_check;",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
        return 0;
      },
      &result, nullptr);
  sqlite3_close(h);
  return result;
}

TEST(TavmStoreKill9, AcknowledgedTasksSurvive) {
  FsysTempDir dir;
  size_t acknowledged = 0;
  // The acknowledgement file's size when the round's writer started: it is at work
  // once it acknowledged a create of its own.
  uintmax_t acks_at_start = 0;
  auto acks_size = [&] {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(dir.file("acks"), ec);
    return ec ? 0 : n;
  };
  const int rounds = kill9::Rounds(
      FW_HELPER_STORE_WRITER, kill9::BudgetMs(3), 23, 20, 150,
      [&](int round) {
        acks_at_start = acks_size();
        return std::vector<std::string>{dir.path(), std::to_string(round)};
      },
      [&](int round, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        EXPECT_TRUE(end.killed) << "exit " << end.exit_code;
        std::set<uint64_t> acks;
        std::istringstream lines(fsys_read_file(dir.file("acks")));
        for (uint64_t id; lines >> id;) acks.insert(id);
        if (!std::filesystem::exists(dir.file("tavm_map.db"))) {
          // Killed before the store was first made (a loaded machine can take that long
          // to start the writer): then nothing may have been acknowledged.
          EXPECT_TRUE(acks.empty()) << "round " << round << ": acknowledged without a store";
          return !::testing::Test::HasFailure();
        }
        EXPECT_EQ(IntegrityCheck(dir.file("tavm_map.db")), "ok") << "round " << round;
        tavmSqlite store(nullptr);
        if (store.createOrOpen(dir.file("tavm_map.db")) != 1) {
          ADD_FAILURE() << "store does not open, round " << round;
          return false;
        }
        std::map<uint64_t, tavmTask*> tasks;
        std::map<uint64_t, std::vector<tavmTask*>> groups;
        uint64_t highest = 0;
        EXPECT_EQ(store.loadAllTask(tasks, groups, &highest), 1);
        size_t missing = 0;
        for (uint64_t id : acks) {
          auto it = tasks.find(id);
          if (it == tasks.end()) {
            ++missing;
            continue;
          }
          EXPECT_EQ(tavm_text(it->second->m_param->password), "secret") << id;
        }
        EXPECT_EQ(missing, 0u) << "round " << round;
        acknowledged = acks.size();
        for (auto& [id, t] : tasks) delete t;
        store.close();
        return !::testing::Test::HasFailure();
      },
      [&] { return acks_size() > acks_at_start; });
  EXPECT_GE(rounds, 2);
  EXPECT_GT(acknowledged, 0u);
}

}  // namespace
