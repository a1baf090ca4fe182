#include "engine/data_manager/cid_store/DBOperator.h"

#include <algorithm>
#include <unordered_set>

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

// The operators alive on this thread: an answer to a withdrawn operation (9981) still
// comes after its operator is gone, and must find it gone.
std::unordered_set<const DBOperator*>& Live() {
  thread_local std::unordered_set<const DBOperator*> live;
  return live;
}

TAG_FILE_SYSTEM* Fs() { return static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system()); }

// The operation of each answer, told by the block it carries.
struct Op {
  DBOperator* op;
  uint32_t type;
};

}  // namespace

DBOperator::DBOperator(const std::string& path, DBOperatorEvent* target) : m_path(path), m_target(target) {
  Live().insert(this);
}

DBOperator::~DBOperator() {
  CloseDB();
  Live().erase(this);
}

void DBOperator::Untrack(uint64_t id) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
    if (it->first == id) {
      m_pending.erase(it);
      return;
    }
}

int32_t DBOperator::DoOpenDB() {
  TAG_FILE_SYSTEM* fs = Fs();
  if (fs == nullptr || fs->open_db == nullptr)
    return WYR_ERR_INVALID_ARG;
  auto* op = new Op{this, ZV_FS_MSG_OPEN_DB};
  uint64_t id = 0;
  int rc = fs->open_db(fs, m_path.c_str(), static_cast<uint32_t>(m_path.size()), &DBOperator::OnAnswer, op, &id);
  if (rc != SUCCESS) {
    delete op;
    return rc;
  }
  m_openId = id;
  Track(id, ZV_FS_MSG_OPEN_DB);
  return 0;
}

int32_t DBOperator::DoReadDB() {
  TAG_FILE_SYSTEM* fs = Fs();
  if (m_db == nullptr || fs == nullptr)
    return WYR_ERR_INVALID_ARG;
  auto* op = new Op{this, ZV_FS_MSG_GET_INFO_DB};
  uint64_t id = 0;
  int rc = fs->get_info_db(fs, m_db, &DBOperator::OnAnswer, op, &id);
  if (rc != SUCCESS) {
    delete op;
    return rc;
  }
  Track(id, ZV_FS_MSG_GET_INFO_DB);
  return 0;
}

int32_t DBOperator::DoInsertIntoDB(const std::vector<CRcInfo>& rows) {
  TAG_FILE_SYSTEM* fs = Fs();
  if (m_db == nullptr || fs == nullptr)
    return WYR_ERR_INVALID_ARG;
  if (rows.empty())
    return 0;
  auto* op = new Op{this, ZV_FS_MSG_INSERT_DB};
  uint64_t id = 0;
  int rc = fs->insert_to_db(fs, m_db, &rows, &DBOperator::OnAnswer, op, &id);
  if (rc != SUCCESS) {
    delete op;
    return rc;
  }
  Track(id, ZV_FS_MSG_INSERT_DB);
  return 0;
}

int32_t DBOperator::DoDeleteFormDB(const std::vector<std::string>& paths) {
  TAG_FILE_SYSTEM* fs = Fs();
  if (m_db == nullptr || fs == nullptr)
    return WYR_ERR_INVALID_ARG;
  if (paths.empty())
    return 0;
  auto* op = new Op{this, ZV_FS_MSG_DELETE_DB};
  uint64_t id = 0;
  int rc = fs->delete_from_db(fs, m_db, &paths, &DBOperator::OnAnswer, op, &id);
  if (rc != SUCCESS) {
    delete op;
    return rc;
  }
  Track(id, ZV_FS_MSG_DELETE_DB);
  return 0;
}

void DBOperator::CloseDB() {
  TAG_FILE_SYSTEM* fs = Fs();
  // The open and the read are withdrawn (their answers still come, 9981; a withdrawn
  // open closes its own handle). Inserts and deletes already posted still run, ahead
  // of the close: withdrawn, a file finished or removed just before the shutdown
  // would be lost from the table or come back.
  for (const auto& [id, type] : m_pending)
    if (fs != nullptr && (type == ZV_FS_MSG_OPEN_DB || type == ZV_FS_MSG_GET_INFO_DB))
      fs->db_cancel(fs, id);
  m_pending.clear();
  m_openId = 0;
  if (m_db == nullptr)
    return;
  sqlite3* db = m_db;
  m_db = nullptr;
  if (fs == nullptr || fs->close_db == nullptr)
    return;
  // The close runs behind every statement the thread already took on this handle.
  auto* op = new Op{nullptr, ZV_FS_MSG_CLOSE_DB};
  uint64_t id = 0;
  if (fs->close_db(fs, db, &DBOperator::OnAnswer, op, &id) != SUCCESS)
    delete op;
}

void DBOperator::OnAnswer(int32_t result, void* user, void* data) {
  auto* op = static_cast<Op*>(user);
  DBOperator* self = op->op;
  const uint32_t type = op->type;
  delete op;
  if (self == nullptr || Live().count(self) == 0)
    return;
  self->Answer(type, result, static_cast<TAG_FS_DB_PARAM*>(data));
}

void DBOperator::Answer(uint32_t type, int32_t result, TAG_FS_DB_PARAM* block) {
  if (result == WYR_ERR_MSG_CANCELLED)
    return;
  Untrack(block->msg_id);
  const bool ok = result == 0 && block->status == 0;
  switch (type) {
    case ZV_FS_MSG_OPEN_DB:
      m_openId = 0;
      if (ok && block->db != nullptr) {
        m_db = block->db;
        block->db = nullptr;
        if (DoReadDB() != 0 && m_target != nullptr)
          m_target->OnGetAllInfo(nullptr);
      } else if (m_target != nullptr) {
        m_target->OnGetAllInfo(nullptr);
      }
      break;
    case ZV_FS_MSG_GET_INFO_DB:
      if (m_target != nullptr)
        m_target->OnGetAllInfo(ok ? block->list : nullptr);
      break;
    default:
      break;
  }
}
