// The content-id store's SQL, run on the file-system thread. Every value reaches
// SQLite as a bound parameter, so paths with quotes or any other bytes are stored
// and matched as they are.
#include <sqlite3.h>

#include <cstring>
#include <new>

#include "runtime/types/wyr_hex.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/fs/zv_file_system_internal.h"

namespace {

const char kCreateTable[] =
    "CREATE TABLE CID_STORE(ID INTEGER PRIMARY KEY       NOT NULL,FILESIZE       BIGINT       NOT NULL,CID    "
    "        CHAR(40)  NOT NULL,GCID           CHAR(40)  NOT NULL,PATH           CHAR(512) NOT NULL,HUB_TYPE  "
    "     SMALLINT       NOT NULL,INSERT_TIME    INTEGER   NOT NULL);";
const char kTableExists[] = "table CID_STORE already exists";
const char kPrune[] = "DELETE FROM CID_STORE WHERE INSERT_TIME < ?1;";
const char kCount[] = "SELECT COUNT(*) FROM CID_STORE;";
const char kSelect[] = "SELECT FILESIZE,CID,GCID,PATH,HUB_TYPE FROM CID_STORE WHERE INSERT_TIME > ?1;";
const char kInsert[] =
    "INSERT INTO CID_STORE (FILESIZE,CID,GCID,PATH,HUB_TYPE,INSERT_TIME) VALUES (?1,?2,?3,?4,?5,?6);";
const char kDelete[] = "DELETE FROM CID_STORE WHERE PATH = ?1;";

// Seconds since 1970, as stored in INSERT_TIME.
int64_t now_seconds() {
  uint32_t s = 0;
  wyr_time(&s);
  return static_cast<int64_t>(s);
}

// A prepared statement finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement without results; true on success.
bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Copies a text column of exactly want characters into out; false for any other
// length (a corrupt or foreign row) or a NULL.
bool copy_exact(sqlite3_stmt* st, int col, char* out, int want) {
  const unsigned char* text = sqlite3_column_text(st, col);
  int len = sqlite3_column_bytes(st, col);
  if (text == nullptr || len != want) return false;
  memcpy(out, text, static_cast<size_t>(want));
  out[want] = '\0';
  return true;
}

// ---- Response steps (caller's thread) ----

void respond_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  int32_t rc = zv_take_answer(msg);
  if (msg->_type == ZV_FS_MSG_OPEN_DB && (rc == WYR_ERR_MSG_CANCELLED || rc == WYR_ERR_MSG_THREAD_STOPPING) &&
      b->db != nullptr) {
    // Nobody takes this connection any more; the file-system thread no longer uses it.
    sqlite3_close(b->db);
    b->db = nullptr;
  }
  msg->_callback(rc, msg->_user_data, b);
  zv_free_cide_node_list(b->list);
  delete b;
  wyr_msg_free(msg);
}

// ---- Worker steps (file-system thread) ----

void work_open_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_db);
  sqlite3* db = nullptr;
  if (sqlite3_open(b->name, &db) != SQLITE_OK) {
    sqlite3_close(db);
    b->status = -1;
    return zv_fs_answer(msg, -1, respond_db);
  }
  // Another process reading the file (a backup, a look with the sqlite3 tool) holds a
  // shared lock for a moment: a write waits for it rather than fail and lose the row.
  sqlite3_busy_timeout(db, ZV_CID_STORE_BUSY_MS);
  char* error = nullptr;
  int rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, &error);
  bool exists = error != nullptr && strcmp(error, kTableExists) == 0;
  sqlite3_free(error);
  if (rc != SQLITE_OK && !exists) {
    sqlite3_close(db);
    b->status = -1;
    return zv_fs_answer(msg, -1, respond_db);
  }
  b->db = db;
  // Rows of files finished more than 180 days ago go; a failure here costs nothing.
  Statement prune(db, kPrune);
  if (prune) {
    sqlite3_bind_int64(prune.get(), 1, now_seconds() - ZV_CID_STORE_KEEP_SECONDS);
    sqlite3_step(prune.get());
  }
  b->status = 0;
  zv_fs_answer(msg, 0, respond_db);
}

void work_get_info_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_db);
  int64_t count = 0;
  {
    Statement st(b->db, kCount);
    if (!st || sqlite3_step(st.get()) != SQLITE_ROW) {
      b->status = -1;
      return zv_fs_answer(msg, 0, respond_db);
    }
    count = sqlite3_column_int64(st.get(), 0);
  }
  if (count <= 0) return zv_fs_answer(msg, 0, respond_db);
  auto* list = new (std::nothrow) CideNodeList{0, nullptr};
  if (list == nullptr) {
    b->status = -1;
    return zv_fs_answer(msg, 0, respond_db);
  }
  b->list = list;
  Statement st(b->db, kSelect);
  int rc = SQLITE_ERROR;
  if (st) {
    sqlite3_bind_int64(st.get(), 1, now_seconds() - ZV_CID_STORE_READ_SECONDS);
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      CideNode node{};
      // A row whose ids are not 40 characters is not one this store wrote: skip it.
      if (!copy_exact(st.get(), 1, node.cid, ZV_CID_HEX_LEN) || !copy_exact(st.get(), 2, node.gcid, ZV_CID_HEX_LEN))
        continue;
      node.file_size = static_cast<uint64_t>(sqlite3_column_int64(st.get(), 0));
      const unsigned char* path = sqlite3_column_text(st.get(), 3);
      int path_len = sqlite3_column_bytes(st.get(), 3);
      if (path != nullptr && path_len > 0) {
        size_t n = path_len > static_cast<int>(ZV_CIDE_PATH_MAX) ? ZV_CIDE_PATH_MAX : static_cast<size_t>(path_len);
        memcpy(node.path, path, n);
        node.path[n] = '\0';
      }
      node.hub_type = static_cast<uint8_t>(sqlite3_column_int(st.get(), 4) & 0xFF);
      auto* copy = new (std::nothrow) CideNode(node);
      if (copy == nullptr) {
        rc = SQLITE_NOMEM;
        break;
      }
      copy->next = list->first;
      list->first = copy;
      ++list->count;
    }
  }
  if (rc != SQLITE_DONE) {
    zv_free_cide_node_list(list);
    b->list = nullptr;
    b->status = -1;
  }
  zv_fs_answer(msg, 0, respond_db);
}

void work_insert_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_db);
  if (b->list == nullptr || b->list->first == nullptr) return zv_fs_answer(msg, 0, respond_db);
  // All rows or none: one transaction around one prepared insert.
  bool ok = exec(b->db, "BEGIN;");
  if (ok) {
    Statement st(b->db, kInsert);
    ok = static_cast<bool>(st);
    int64_t now = now_seconds();
    for (CideNode* n = b->list->first; ok && n != nullptr; n = n->next) {
      sqlite3_stmt* s = st.get();
      sqlite3_bind_int64(s, 1, static_cast<int64_t>(n->file_size));
      sqlite3_bind_text(s, 2, n->cid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, n->gcid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 4, n->path, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 5, n->hub_type);
      sqlite3_bind_int64(s, 6, now);
      ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
  if (ok) ok = exec(b->db, "COMMIT;");
  if (!ok) {
    exec(b->db, "ROLLBACK;");
    b->status = -1;
  }
  zv_fs_answer(msg, 0, respond_db);
}

void work_delete_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  int32_t skip = zv_fs_skip_result(msg);
  if (skip != 0) return zv_fs_answer(msg, skip, respond_db);
  if (b->paths.empty()) return zv_fs_answer(msg, 0, respond_db);
  bool ok = exec(b->db, "BEGIN;");
  if (ok) {
    Statement st(b->db, kDelete);
    ok = static_cast<bool>(st);
    for (size_t i = 0; ok && i < b->paths.size(); ++i) {
      sqlite3_bind_text(st.get(), 1, b->paths[i].data(), static_cast<int>(b->paths[i].size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(st.get()) == SQLITE_DONE;
      sqlite3_reset(st.get());
    }
  }
  if (ok) ok = exec(b->db, "COMMIT;");
  if (!ok) {
    exec(b->db, "ROLLBACK;");
    b->status = -1;
  }
  zv_fs_answer(msg, 0, respond_db);
}

void work_close_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  b->msg_id = msg->_msg_id;
  // Closes also while stopping or after a cancel: the connection must not leak.
  sqlite3_close(b->db);
  b->db = nullptr;
  int32_t skip = zv_fs_skip_result(msg);
  zv_fs_answer(msg, skip == WYR_ERR_MSG_THREAD_STOPPING ? skip : 0, respond_db);
}

bool thread_running(const TAG_FILE_SYSTEM* fs) { return fs != nullptr && fs->thread_id != WYR_TASK_ID{}; }

int post_db(TAG_FILE_SYSTEM* fs, uint32_t type, TAG_FS_DB_PARAM* b, msg_handler worker, msg_callback cb, void* user,
            uint64_t* out_id) {
  TAG_MSG* msg = zv_fs_new_msg(type, cb, user, b, worker);
  if (msg == nullptr) {
    zv_free_cide_node_list(b->list);
    delete b;
    return WYR_ERR_NO_MEMORY;
  }
  int rc = zv_fs_post_request(fs, msg, out_id);
  if (rc != SUCCESS) {
    zv_free_cide_node_list(b->list);
    delete b;
    wyr_msg_free(msg);
  }
  return rc;
}

// A block for an operation on an open connection.
TAG_FS_DB_PARAM* new_db_block(sqlite3* db) {
  auto* b = new (std::nothrow) TAG_FS_DB_PARAM();
  if (b != nullptr) b->db = db;
  return b;
}

}  // namespace

void zv_free_cide_node_list(CideNodeList* list) {
  if (list == nullptr) return;
  CideNode* n = list->first;
  while (n != nullptr) {
    CideNode* next = n->next;
    delete n;
    n = next;
  }
  delete list;
}

int zv_db_cancel(TAG_FILE_SYSTEM*, uint64_t msg_id) { return zv_fs_withdraw(msg_id); }

int zv_open_db(TAG_FILE_SYSTEM* fs, const char* path, uint32_t path_len, msg_callback cb, void* user,
               uint64_t* out_id) {
  if (path == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  size_t n = strnlen(path, path_len);
  if (path_len > static_cast<uint32_t>(WYR_MAX_PATH_LEN) || n >= ZV_FS_PATH_CAPACITY) return WYR_ERR_PATH_TOO_LONG;
  TAG_FS_DB_PARAM* b = new_db_block(nullptr);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  memcpy(b->name, path, n);
  b->name[n] = '\0';
  return post_db(fs, ZV_FS_MSG_OPEN_DB, b, work_open_db, cb, user, out_id);
}

int zv_close_db(TAG_FILE_SYSTEM* fs, sqlite3* db, msg_callback cb, void* user, uint64_t* out_id) {
  if (cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_DB_PARAM* b = new_db_block(db);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  return post_db(fs, ZV_FS_MSG_CLOSE_DB, b, work_close_db, cb, user, out_id);
}

int zv_get_info_db(TAG_FILE_SYSTEM* fs, sqlite3* db, msg_callback cb, void* user, uint64_t* out_id) {
  if (db == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_DB_PARAM* b = new_db_block(db);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  return post_db(fs, ZV_FS_MSG_GET_INFO_DB, b, work_get_info_db, cb, user, out_id);
}

int zv_insert_to_db(TAG_FILE_SYSTEM* fs, sqlite3* db, const std::vector<CRcInfo>* rows, msg_callback cb, void* user,
                    uint64_t* out_id) {
  if (db == nullptr || rows == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_DB_PARAM* b = new_db_block(db);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  b->list = new (std::nothrow) CideNodeList{0, nullptr};
  if (b->list == nullptr) {
    delete b;
    return WYR_ERR_NO_MEMORY;
  }
  // Converted at once, so the caller's rows may go as soon as this returns. Each node
  // goes to the head, so the list runs in reverse order.
  for (const CRcInfo& row : *rows) {
    auto* node = new (std::nothrow) CideNode{};
    if (node == nullptr) {
      zv_free_cide_node_list(b->list);
      delete b;
      return WYR_ERR_NO_MEMORY;
    }
    node->file_size = row.file_size;
    wyr_cid_to_hex_string(row.cid, sizeof row.cid, node->cid, ZV_CID_HEX_LEN);
    wyr_cid_to_hex_string(row.gcid, sizeof row.gcid, node->gcid, ZV_CID_HEX_LEN);
    size_t n = row.path.size() < ZV_CIDE_PATH_STORED ? row.path.size() : ZV_CIDE_PATH_STORED;
    memcpy(node->path, row.path.data(), n);
    node->path[n] = '\0';
    node->hub_type = row.hub_type;
    node->next = b->list->first;
    b->list->first = node;
    ++b->list->count;
  }
  return post_db(fs, ZV_FS_MSG_INSERT_DB, b, work_insert_db, cb, user, out_id);
}

int zv_delete_from_db(TAG_FILE_SYSTEM* fs, sqlite3* db, const std::vector<std::string>* paths, msg_callback cb,
                      void* user, uint64_t* out_id) {
  if (db == nullptr || paths == nullptr || cb == nullptr || !thread_running(fs)) return WYR_ERR_INVALID_ARG;
  TAG_FS_DB_PARAM* b = new_db_block(db);
  if (b == nullptr) return WYR_ERR_NO_MEMORY;
  b->paths = *paths;
  return post_db(fs, ZV_FS_MSG_DELETE_DB, b, work_delete_db, cb, user, out_id);
}
void zv_fs_free_unanswered_db(TAG_MSG* msg) {
  auto* b = static_cast<TAG_FS_DB_PARAM*>(msg->_param);
  if (b == nullptr) return;
  // An opened connection nobody takes any more.
  if (msg->_type == ZV_FS_MSG_OPEN_DB && b->db != nullptr) sqlite3_close(b->db);
  zv_free_cide_node_list(b->list);
  delete b;
}
