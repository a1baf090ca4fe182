// DBOperator: the asynchronous front of the content-id store's SQLite file. Every
// statement runs on the file-system thread through its database operations; results
// come back on the download thread. A completed open starts the read at once; the
// read's rows go to the DBOperatorEvent. A failed open leaves the database closed for
// good. Deleting the operator withdraws a pending open or read and closes the database
// (the close runs after every insert and delete already posted). Download thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fs/zv_file_system.h"

class DBOperatorEvent {
 public:
  virtual ~DBOperatorEvent() = default;
  // The rows read (owned by the caller of the event, freed after it returns), or
  // null when the read failed. Also called with null when the open failed.
  virtual void OnGetAllInfo(CideNodeList* rows) = 0;
};

class DBOperator {
 public:
  DBOperator(const std::string& path, DBOperatorEvent* target);
  ~DBOperator();
  DBOperator(const DBOperator&) = delete;
  DBOperator& operator=(const DBOperator&) = delete;

  // Each posts its statements; 0, or the file-system thread's code (nothing follows).
  int32_t DoOpenDB();
  int32_t DoReadDB();
  // Rows are copied into the operation.
  int32_t DoInsertIntoDB(const std::vector<CRcInfo>& rows);
  int32_t DoDeleteFormDB(const std::vector<std::string>& paths);
  // Withdraws the pending open and read and posts the close, behind the writes.
  void CloseDB();
  bool IsOpened() const { return m_db != nullptr; }
  // True while an open was posted and has not answered.
  bool IsOpening() const { return m_openId != 0; }
  // Operations posted and not answered yet.
  size_t PendingCount() const { return m_pending.size(); }

 private:
  static void OnAnswer(int32_t result, void* user, void* data);
  void Answer(uint32_t type, int32_t result, TAG_FS_DB_PARAM* block);
  void Track(uint64_t id, uint32_t type) { m_pending.emplace_back(id, type); }
  void Untrack(uint64_t id);

  std::string m_path;
  sqlite3* m_db = nullptr;
  DBOperatorEvent* m_target;
  std::deque<std::pair<uint64_t, uint32_t>> m_pending;  // operation id, message type
  uint64_t m_openId = 0;
};
