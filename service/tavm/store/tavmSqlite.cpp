#include "service/tavm/store/tavmSqlite.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/types/url.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/task/tavmTask.h"

namespace {

const char* const kCreateTable =
    "create table if not exists tavm_task (taskid interger primary key,state interger default 0,create_time "
    "interger default 0,update_time interger default 0,finish_time interger default 0,type interger default "
    "0,create_param text default '',sub_task_info text default '',bt_task_info text default '');";
const char* const kAlters[] = {
    "alter table tavm_task add column finish_time interger default 0;",
    "alter table tavm_task add column in_rubbish interger default 0;",
    "alter table tavm_task add column favour interger default 0;",
    "alter table tavm_task add column group_task interger default 0;",
};
const char* const kReplace =
    "replace into tavm_task(taskid, state, create_time, update_time, finish_time, in_rubbish, favour, "
    "group_task,type, create_param, bt_task_info) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char* const kDelete = "delete from tavm_task where taskid=?;";
const char* const kSelect =
    "select taskid, state, create_time, update_time, finish_time, in_rubbish, favour, group_task,type, "
    "create_param, bt_task_info from tavm_task;";

struct JsonFree {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonFree>;

std::string print_compact(cJSON* root) {
  char* text = cJSON_PrintUnformatted(root);
  if (text == nullptr)
    return std::string();
  std::string out(text);
  cJSON_free(text);
  return out;
}

std::string u64_text(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(v));
  return buf;
}

void add_text(cJSON* obj, const char* key, const std::string& value) {
  if (!value.empty())
    cJSON_AddStringToObject(obj, key, value.c_str());
}

// A number read from a JSON number (its integer value) or a decimal string; else 0.
uint64_t read_u64(const cJSON* obj, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (cJSON_IsNumber(item))
    return static_cast<uint64_t>(static_cast<int64_t>(item->valuedouble));
  if (cJSON_IsString(item) && item->valuestring != nullptr)
    return std::strtoull(item->valuestring, nullptr, 10);
  return 0;
}
int32_t read_i32(const cJSON* obj, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (cJSON_IsNumber(item))
    return static_cast<int32_t>(item->valuedouble);
  if (cJSON_IsString(item) && item->valuestring != nullptr)
    return static_cast<int32_t>(std::strtoll(item->valuestring, nullptr, 10));
  return 0;
}
std::string read_text(const cJSON* obj, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (cJSON_IsString(item) && item->valuestring != nullptr)
    return item->valuestring;
  return std::string();
}

// Splits a URL's user name and password from it: the URL without them, and the text
// removed (with its "@"), inserted again after "://" when read back.
void split_userinfo(const std::string& full, std::string* bare, std::string* userinfo) {
  *bare = url::RemoveUserInfo(full);
  userinfo->clear();
  if (bare->size() < full.size()) {
    const size_t begin = full.find("://") + 3;
    *userinfo = full.substr(begin, full.size() - bare->size());
  }
}

}  // namespace

tavmSqlite::~tavmSqlite() { close(); }

sqlite3_stmt* tavmSqlite::prepare(sqlite3_stmt** slot, const char* sql) {
  if (*slot == nullptr && m_db != nullptr)
    sqlite3_prepare_v2(m_db, sql, -1, slot, nullptr);
  if (*slot != nullptr) {
    sqlite3_reset(*slot);
    sqlite3_clear_bindings(*slot);
  }
  return *slot;
}

int tavmSqlite::createOrOpen(const std::string& path) {
  close();
  m_path = path;
  // The file is made 0600 before SQLite opens it; SQLite gives its journal files the
  // same mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return -1;
  ::fchmod(fd, 0600);
  ::close(fd);
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(m_db);
    m_db = nullptr;
    return -1;
  }
  sqlite3_busy_timeout(m_db, 5000);
  sqlite3_exec(m_db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(m_db, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  if (sqlite3_exec(m_db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    close();
    return -2;
  }
  for (const char* alter : kAlters) sqlite3_exec(m_db, alter, nullptr, nullptr, nullptr);  // exists: ignored
  const size_t slash = path.rfind('/');
  m_secret.open(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
  return 1;
}

int tavmSqlite::close() {
  if (m_db != nullptr) {
    while (m_batch > 0) endBatch();
    sqlite3_finalize(m_replace);
    sqlite3_finalize(m_delete);
    m_replace = m_delete = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
  }
  m_batch = 0;
  return 1;
}

void tavmSqlite::beginBatch() {
  if (m_db == nullptr)
    return;
  if (m_batch++ == 0)
    sqlite3_exec(m_db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
}

void tavmSqlite::endBatch() {
  if (m_db == nullptr || m_batch == 0)
    return;
  if (--m_batch == 0) {
    sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
    ++m_commits;
  }
}

std::string tavmSqlite::sealOrEmpty(const std::string& value) const {
  // Without a key a secret is left out rather than written in clear.
  return value.empty() ? std::string() : m_secret.seal(value);
}

std::string tavmSqlite::openSecret(const std::string& stored, bool* clear) const {
  if (stored.empty())
    return stored;
  if (tavmSecret::isSealed(stored)) {
    std::string text;
    return m_secret.unseal(stored, &text) ? text : std::string();
  }
  *clear = true;
  return stored;
}

void tavmSqlite::addUrl(cJSON* obj, const char* key, const char* sealedKey, const std::string& full) const {
  std::string bare, userinfo;
  split_userinfo(full, &bare, &userinfo);
  add_text(obj, key, bare);
  add_text(obj, sealedKey, sealOrEmpty(userinfo));
}

std::string tavmSqlite::readUrl(const cJSON* obj, const char* key, const char* sealedKey, bool* clear) const {
  std::string u = read_text(obj, key);
  const std::string sealed = read_text(obj, sealedKey);
  std::string userinfo;
  if (!sealed.empty() && m_secret.unseal(sealed, &userinfo)) {
    const size_t sep = u.find("://");
    if (sep != std::string::npos)
      u.insert(sep + 3, userinfo);
  } else if (url::RemoveUserInfo(u).size() < u.size()) {
    // A URL written in clear with its user name and password is rewritten sealed.
    *clear = true;
  }
  return u;
}

std::string tavmSqlite::createParamJson(const tavmTask& task) const {
  const tavm_create_task_param* p = task.m_param;
  if (p == nullptr)
    return std::string();
  JsonPtr root(cJSON_CreateObject());
  if (!root)
    return std::string();
  cJSON* o = root.get();
  add_text(o, "download_path", tavm_text(p->download_path));
  add_text(o, "file_name", tavm_text(p->file_name));
  if (p->type == TAVM_KIND_TORRENT) {
    cJSON_AddNumberToObject(o, "max_concurrent", p->max_concurrent);
    add_text(o, "torrent_file", tavm_text(p->url));
    add_text(o, "info_hash", tavm_text(p->info_hash));
    cJSON* set = cJSON_AddArrayToObject(o, "select_set");
    for (int32_t i = 0; set != nullptr && p->select_set != nullptr && i < p->select_count; ++i)
      cJSON_AddItemToArray(set, cJSON_CreateNumber(p->select_set[i]));
  } else if (p->type == TAVM_KIND_CID) {
    add_text(o, "cid", tavm_text(p->url));
    add_text(o, "gcid", tavm_text(p->info_hash));
    add_text(o, "bcid", tavm_text(p->bcid));
    cJSON_AddStringToObject(o, "file_size", u64_text(p->file_size).c_str());
  } else {
    addUrl(o, "url", "url_userinfo", tavm_text(p->url));
  }
  addUrl(o, "ref_url", "ref_url_userinfo", tavm_text(p->ref_url));
  add_text(o, "cookie", sealOrEmpty(tavm_text(p->cookie)));
  add_text(o, "user_name", tavm_text(p->user_name));
  add_text(o, "password", sealOrEmpty(tavm_text(p->password)));
  add_text(o, "source", tavm_text(p->source));
  return print_compact(o);
}

std::string tavmSqlite::subTaskJson(const tavmTask& task) const {
  JsonPtr root(cJSON_CreateObject());
  if (!root)
    return std::string();
  cJSON_AddNumberToObject(root.get(), "bt_create_flag", task.m_btCreateFlag);
  cJSON* list = cJSON_AddArrayToObject(root.get(), "subtask");
  if (list == nullptr)
    return std::string();
  for (const tavmSubTask& f : task.m_files) {
    cJSON* s = cJSON_CreateObject();
    if (s == nullptr)
      return std::string();
    cJSON_AddItemToArray(list, s);
    cJSON_AddNumberToObject(s, "index", f.index);
    cJSON_AddNumberToObject(s, "is_select", f.is_select);
    cJSON_AddNumberToObject(s, "failed_code", f.failed_code);
    cJSON_AddNumberToObject(s, "errno_code", f.errno_code);
    cJSON_AddNumberToObject(s, "state", f.state);
    cJSON_AddStringToObject(s, "file_size", u64_text(f.file_size).c_str());
    cJSON_AddStringToObject(s, "download_size", u64_text(f.download_size).c_str());
    cJSON_AddStringToObject(s, "download_speed", u64_text(f.download_speed).c_str());
    cJSON* transfer = cJSON_AddArrayToObject(s, "transfer");
    for (int i = 0; transfer != nullptr && i < kTavmTransferClasses; ++i) {
      cJSON* t = cJSON_CreateObject();
      if (t == nullptr)
        return std::string();
      cJSON_AddItemToArray(transfer, t);
      cJSON_AddNumberToObject(t, "type", f.transfer[i].type);
      cJSON_AddStringToObject(t, "size", u64_text(f.transfer[i].size_a + f.transfer[i].size_b).c_str());
      cJSON_AddStringToObject(t, "speed", u64_text(f.transfer[i].speed).c_str());
    }
    add_text(s, "cid", f.cid);
    add_text(s, "gcid", f.gcid);
    add_text(s, "tavm_file_name", f.file_name);
    cJSON_AddNumberToObject(s, "file_name_type", f.file_name_type);
    if (task.kind() == TAVM_KIND_TORRENT)
      cJSON_AddNumberToObject(s, "file_offset", f.file_offset);
  }
  return print_compact(root.get());
}

void tavmSqlite::fillCreateParam(tavmTask& task, const char* json) {
  tavm_create_task_param* p = task.m_param;
  JsonPtr root(json != nullptr ? cJSON_Parse(json) : nullptr);
  if (p == nullptr || !cJSON_IsObject(root.get()))
    return;  // only the kind is known
  const cJSON* o = root.get();
  bool clear = false;
  tavm_STR_SET(p->download_path, read_text(o, "download_path"));
  tavm_STR_SET(p->file_name, read_text(o, "file_name"));
  if (p->type == TAVM_KIND_CID) {
    tavm_STR_SET(p->url, read_text(o, "cid"));
    tavm_STR_SET(p->info_hash, read_text(o, "gcid"));
    tavm_STR_SET(p->bcid, read_text(o, "bcid"));
    p->file_size = read_u64(o, "file_size");
  } else if (p->type == TAVM_KIND_TORRENT) {
    tavm_STR_SET(p->url, read_text(o, "torrent_file"));
    tavm_STR_SET(p->info_hash, read_text(o, "info_hash"));
    p->max_concurrent = read_i32(o, "max_concurrent");
    const cJSON* set = cJSON_GetObjectItemCaseSensitive(o, "select_set");
    const int n = cJSON_IsArray(set) ? cJSON_GetArraySize(set) : 0;
    delete[] p->select_set;
    p->select_set = nullptr;
    p->select_count = 0;
    if (n > 0) {
      p->select_set = new uint32_t[n];
      const cJSON* item = nullptr;
      cJSON_ArrayForEach(item, set) {
        if (cJSON_IsNumber(item))
          p->select_set[p->select_count++] = static_cast<uint32_t>(item->valuedouble);
        else if (cJSON_IsString(item) && item->valuestring != nullptr)
          p->select_set[p->select_count++] = static_cast<uint32_t>(std::strtoul(item->valuestring, nullptr, 10));
      }
    }
  } else {
    tavm_STR_SET(p->url, readUrl(o, "url", "url_userinfo", &clear));
  }
  tavm_STR_SET(p->ref_url, readUrl(o, "ref_url", "ref_url_userinfo", &clear));
  tavm_STR_SET(p->cookie, openSecret(read_text(o, "cookie"), &clear));
  tavm_STR_SET(p->user_name, read_text(o, "user_name"));
  tavm_STR_SET(p->password, openSecret(read_text(o, "password"), &clear));
  tavm_STR_SET(p->source, read_text(o, "source"));
  if (clear)
    task.m_needsProtectedWrite = true;
}

void tavmSqlite::fillSubTasks(tavmTask& task, const char* json) {
  task.m_files.clear();
  JsonPtr root(json != nullptr ? cJSON_Parse(json) : nullptr);
  if (cJSON_IsObject(root.get())) {
    task.m_btCreateFlag = read_i32(root.get(), "bt_create_flag");
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(root.get(), "subtask");
    const cJSON* s = nullptr;
    if (cJSON_IsArray(list)) {
      cJSON_ArrayForEach(s, list) {
        if (!cJSON_IsObject(s))
          continue;
        tavmSubTask f;
        f.index = read_i32(s, "index");
        f.is_select = read_i32(s, "is_select");
        f.failed_code = read_i32(s, "failed_code");
        f.errno_code = read_i32(s, "errno_code");
        f.state = read_i32(s, "state");
        f.file_size = read_u64(s, "file_size");
        f.download_size = read_u64(s, "download_size");
        f.download_speed = read_u64(s, "download_speed");
        const cJSON* transfer = cJSON_GetObjectItemCaseSensitive(s, "transfer");
        const cJSON* t = nullptr;
        int i = 0;
        if (cJSON_IsArray(transfer)) {
          cJSON_ArrayForEach(t, transfer) {
            if (i >= kTavmTransferClasses)
              break;
            f.transfer[i].type = static_cast<uint32_t>(read_i32(t, "type"));
            f.transfer[i].size_a = read_u64(t, "size");
            f.transfer[i].size_b = 0;
            f.transfer[i].speed = read_u64(t, "speed");
            ++i;
          }
        }
        f.cid = read_text(s, "cid");
        f.gcid = read_text(s, "gcid");
        f.file_name = read_text(s, "tavm_file_name");
        if (task.kind() == TAVM_KIND_TORRENT && !f.file_name.empty() && f.file_name[0] == '/')
          f.file_name.erase(0, 1);
        f.file_name_type = static_cast<uint32_t>(read_i32(s, "file_name_type"));
        f.file_offset = read_i32(s, "file_offset");
        f.play_url_pending = true;
        task.m_files.push_back(std::move(f));
      }
    }
  }
  // Every operation of a task expects at least one file record.
  if (task.m_files.empty())
    task.m_files.emplace_back();
  task.sumTotals();
}

int tavmSqlite::saveTaskToDB(tavmTask* task) {
  if (task == nullptr)
    return -4;
  if (task->isMagnet()) {
    task->m_stored = true;
    return 1;
  }
  const std::string param = createParamJson(*task);
  if (param.empty())
    return -1;
  const std::string files = subTaskJson(*task);
  if (files.empty())
    return -2;
  sqlite3_stmt* st = prepare(&m_replace, kReplace);
  if (st == nullptr)
    return -3;
  sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(task->m_id));
  sqlite3_bind_int(st, 2, task->m_state);
  sqlite3_bind_int(st, 3, task->m_createTime);
  sqlite3_bind_int(st, 4, task->m_updateTime);
  sqlite3_bind_int(st, 5, task->m_finishTime);
  sqlite3_bind_int(st, 6, task->m_inRubbish);
  sqlite3_bind_int(st, 7, task->m_favour);
  sqlite3_bind_int64(st, 8, static_cast<sqlite3_int64>(task->m_groupId));
  sqlite3_bind_int(st, 9, task->kind());
  sqlite3_bind_text(st, 10, param.c_str(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 11, files.c_str(), static_cast<int>(files.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (sqlite3_get_autocommit(m_db) != 0)
    ++m_commits;  // a write of its own, outside a batch
  if (rc != SQLITE_DONE)
    return -4;
  task->m_stored = true;
  task->m_needsProtectedWrite = false;
  return 1;
}

int tavmSqlite::saveAllTask(const std::map<uint64_t, tavmTask*>& tasks) {
  beginBatch();
  for (const auto& [id, task] : tasks)
    if (task->m_state == TAVM_STATE_RUNNING)
      saveTaskToDB(task);
  endBatch();
  return 1;
}

bool tavmSqlite::saveTasksNow(const std::vector<tavmTask*>& tasks) {
  if (m_db == nullptr || m_batch > 0)
    return false;
  if (sqlite3_exec(m_db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  for (tavmTask* task : tasks)
    if (saveTaskToDB(task) != 1) {
      sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
      for (tavmTask* t : tasks) t->m_stored = false;
      return false;
    }
  if (sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    for (tavmTask* t : tasks) t->m_stored = false;
    return false;
  }
  return true;
}

int tavmSqlite::deleteTaskToDB(uint64_t id) {
  sqlite3_stmt* st = prepare(&m_delete, kDelete);
  if (st == nullptr)
    return -1;
  sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(id));
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (sqlite3_get_autocommit(m_db) != 0)
    ++m_commits;  // a write of its own, outside a batch
  return rc == SQLITE_DONE ? 1 : -1;
}

int tavmSqlite::loadAllTask(std::map<uint64_t, tavmTask*>& tasks, std::map<uint64_t, std::vector<tavmTask*>>& groups,
                            uint64_t* max_id) {
  sqlite3_stmt* st = nullptr;
  if (m_db == nullptr || sqlite3_prepare_v2(m_db, kSelect, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return -1;
  }
  uint64_t highest = 0;
  std::vector<uint64_t> touched_groups;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const uint64_t id = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    if (tasks.count(id) != 0)
      continue;  // an imported task of the same id wins
    auto* task = new tavmTask(m_manager);
    task->m_param = tavm_NewParam();
    if (task->m_param == nullptr) {
      delete task;
      continue;
    }
    task->m_id = id;
    task->m_state = sqlite3_column_int(st, 1);
    task->m_createTime = sqlite3_column_int(st, 2);
    task->m_updateTime = sqlite3_column_int(st, 3);
    task->m_finishTime = sqlite3_column_int(st, 4);
    task->m_inRubbish = sqlite3_column_int(st, 5) != 0 ? 1 : 0;
    task->m_favour = sqlite3_column_int(st, 6);
    task->m_groupId = static_cast<uint64_t>(sqlite3_column_int64(st, 7));
    task->m_param->type = sqlite3_column_int(st, 8);
    fillCreateParam(*task, reinterpret_cast<const char*>(sqlite3_column_text(st, 9)));
    fillSubTasks(*task, reinterpret_cast<const char*>(sqlite3_column_text(st, 10)));
    highest = std::max(highest, id);
    if (task->m_groupId != 0) {
      groups[task->m_groupId].push_back(task);
      touched_groups.push_back(task->m_groupId);
    } else {
      tasks[id] = task;
    }
  }
  sqlite3_finalize(st);
  // Members keep the order of their ids (a replaced row moves in the table's own order).
  for (uint64_t g : touched_groups) {
    auto& list = groups[g];
    std::stable_sort(list.begin(), list.end(), [](const tavmTask* a, const tavmTask* b) { return a->m_id < b->m_id; });
  }
  if (max_id != nullptr)
    *max_id = highest;  // 0 for an empty store
  return 1;
}
