// tavmSqlite: the user's task list across restarts, one SQLite row per task with the
// scalar values in columns and the create record and file records as two compact JSON
// texts. WAL journal, synchronous=FULL, every value bound, the files 0600. A write
// outside a batch commits before it returns; the manager's tick wraps its writes in
// one batch. Passwords, cookies and the user name and password of the URL and of the
// referrer are sealed (tavmSecret). Magnet tasks are never written. Task-layer thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/tavm/store/tavmSecret.h"

struct cJSON;
struct sqlite3;
struct sqlite3_stmt;
class tavmTask;
class tavmTaskManager;

class tavmSqlite {
 public:
  explicit tavmSqlite(tavmTaskManager* manager) : m_manager(manager) {}
  ~tavmSqlite();
  tavmSqlite(const tavmSqlite&) = delete;
  tavmSqlite& operator=(const tavmSqlite&) = delete;

  // 1 opened; -1 the database cannot be opened; -2 the table cannot be made (closed).
  int createOrOpen(const std::string& path);
  // Loads every row: top-level tasks into tasks, members into groups (by group id in
  // row order); *max_id receives the highest id loaded, members included. Rows whose id
  // is already in tasks are dropped. 1; -1 when the select cannot be prepared.
  int loadAllTask(std::map<uint64_t, tavmTask*>& tasks, std::map<uint64_t, std::vector<tavmTask*>>& groups,
                  uint64_t* max_id);
  // 1 written (or a magnet task); -1/-2 a JSON text could not be made; -3 closed;
  // -4 the statement failed. Sets the task's stored mark on success.
  int saveTaskToDB(tavmTask* task);
  // Writes every running task of the map in one transaction. 1.
  int saveAllTask(const std::map<uint64_t, tavmTask*>& tasks);
  // Writes every task of tasks in one transaction of its own; true once it committed.
  bool saveTasksNow(const std::vector<tavmTask*>& tasks);
  // 1 deleted; -1 failed.
  int deleteTaskToDB(uint64_t id);
  int close();
  bool isOpen() const { return m_db != nullptr; }

  // A batch: the writes between begin and end share one transaction (nested calls count).
  void beginBatch();
  void endBatch();
  // Transactions written since the store was made: each waits for the disk.
  uint64_t commits() const { return m_commits; }

  // The JSON texts of a task (exposed for the tests).
  std::string createParamJson(const tavmTask& task) const;
  std::string subTaskJson(const tavmTask& task) const;
  // Fills a task from the two texts (its kind set first).
  void fillCreateParam(tavmTask& task, const char* json);
  void fillSubTasks(tavmTask& task, const char* json);

 private:
  sqlite3_stmt* prepare(sqlite3_stmt** slot, const char* sql);
  std::string sealOrEmpty(const std::string& value) const;
  // A stored secret's text: sealed values are opened (absent when they do not open);
  // clear ones are taken and flagged for a protected rewrite.
  std::string openSecret(const std::string& stored, bool* clear) const;
  // A URL as two members: key holds it without its user name and password, sealedKey
  // those sealed (absent when it has none).
  void addUrl(cJSON* obj, const char* key, const char* sealedKey, const std::string& full) const;
  // The URL written by addUrl; one still holding a user name and password in clear
  // (an older row) is taken and flagged for a protected rewrite.
  std::string readUrl(const cJSON* obj, const char* key, const char* sealedKey, bool* clear) const;

  tavmTaskManager* m_manager;
  std::string m_path;
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_replace = nullptr;
  sqlite3_stmt* m_delete = nullptr;
  int m_batch = 0;
  uint64_t m_commits = 0;
  tavmSecret m_secret;
};
