// The task layer's flat functions: argument checks on the caller's thread, then a
// message to the task-layer thread (sent: the caller waits for the handler's result;
// posted: queued, 0 at once) or a direct call of the engine API. A read of one task
// the reader follows takes the manager's copy instead (see tavm_get_task_info).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/threads/ThreadHelper.h"
#include "service/downloadlib/zv_download_api.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/tavm.h"

namespace {

constexpr const char* kVersion = "4.0907.460.9 - 4.0907.9r";
// The longest URL a file-size query takes (the answer record holds it whole).
constexpr size_t kMaxQueryUrl = 2047;

// The task-layer thread and the one manager, for the life of the process. The manager
// is made first, so at exit the thread is stopped (and joined) before the manager goes.
tavmTaskManager& manager() {
  static tavmTaskManager m;
  return m;
}
ThreadHelper& helper() {
  manager();
  static ThreadHelper h;
  return h;
}

// Posted calls queued or running: while there is one, a read of a task goes through
// the queue behind it (a caller that posted a stop reads the task stopped).
std::atomic<int> g_postsOnTheirWay{0};

// One call on the task-layer thread. The function holds the arguments by value
// (owned copies), so nothing the caller keeps is read there.
class CallMsg : public ThreadHelper::Msg {
 public:
  explicit CallMsg(std::function<int()> fn, bool counted = false) : m_fn(std::move(fn)), m_counted(counted) {
    if (m_counted)
      g_postsOnTheirWay.fetch_add(1, std::memory_order_relaxed);
  }
  // After the handler and the copies it refreshed, or when the message never runs.
  ~CallMsg() override {
    if (m_counted)
      g_postsOnTheirWay.fetch_sub(1, std::memory_order_release);
  }
  void handler() override {
    setResult(m_fn());
    // A client call may have made work for the tick (a start, a create, a raised
    // running limit); the stopped tick runs again and stops once it finds none.
    manager().wakeTick();
    // Before a sent call returns: its caller reads what it changed.
    manager().refreshCopies();
  }

 private:
  std::function<int()> m_fn;
  bool m_counted;
};

// What a read of a followed task asked for (tavmTaskManager::refreshFollowed); no
// client call, so it neither wakes the tick nor holds reads back.
class RefreshMsg : public ThreadHelper::Msg {
 public:
  explicit RefreshMsg(uint64_t id) : m_id(id) {}
  void handler() override {
    m_ran = true;
    manager().refreshFollowed(m_id);
  }
  ~RefreshMsg() override {
    if (!m_ran)
      manager().refreshNotRun(m_id);
  }

 private:
  uint64_t m_id;
  bool m_ran = false;
};

// The engine's word that one of its tasks ended, taken on the download thread: the
// task layer asks the engine about it on its own thread at once.
class EngineTaskEndedMsg : public ThreadHelper::Msg {
 public:
  explicit EngineTaskEndedMsg(uint64_t engine_task_id) : m_id(engine_task_id) {}
  void handler() override { manager().engineTaskEnded(m_id); }

 private:
  uint64_t m_id;
};

void engineTaskEnded(uint64_t engine_task_id) {
  ThreadHelper::MsgPtr ptr(new EngineTaskEndedMsg(engine_task_id));
  helper().POST(ptr, __FILE__, __LINE__);
}

// Runs fn on the task-layer thread and waits; initial when the thread does not run
// (calls that answer a code pass -1: a call that never ran is not reported as done).
int32_t sent(int32_t initial, std::function<int()> fn) {
  int result = initial;
  CallMsg* msg = new CallMsg(std::move(fn));
  msg->m_kind = ThreadHelper::MSG_SEND;
  msg->bindResult(&result, initial);
  ThreadHelper::MsgPtr ptr(msg);
  helper().SEND(ptr, __FILE__, __LINE__);
  return result;
}

// Queues fn for the task-layer thread. 0.
int32_t posted(std::function<int()> fn) {
  ThreadHelper::MsgPtr ptr(new CallMsg(std::move(fn), true));
  helper().POST(ptr, __FILE__, __LINE__);
  return 0;
}

// A copy on its way to the task-layer thread: the handler takes it; a message that
// never runs frees it with the holder.
template <typename T, void (*Free)(T*)>
struct Owned {
  explicit Owned(T* p) : ptr(p) {}
  ~Owned() {
    if (ptr != nullptr)
      Free(ptr);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* take() {
    T* p = ptr;
    ptr = nullptr;
    return p;
  }
  T* ptr;
};
using OwnedParam = Owned<tavm_create_task_param, tavm_FreeParam>;
using OwnedGroup = Owned<tavm_group_param_copy, tavm_GroupParamFree>;
using OwnedCombine = Owned<tavm_combine_param_copy, tavm_CombineParamFree>;

std::string text(const tavm_str& s) { return tavm_text(s); }
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

NetWorkType mapNetType(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: return type;
    case 5: return 9;
    default: return 0;
  }
}

// True when the text holds scheme at its start or after a byte that is not a letter
// ("sftp://" holds "ftp://" after a letter and is no FTP URL).
bool hasScheme(const std::string& lower_text, const std::string& scheme) {
  for (size_t at = lower_text.find(scheme); at != std::string::npos; at = lower_text.find(scheme, at + 1)) {
    if (at == 0)
      return true;
    const char before = lower_text[at - 1];
    if (!(before >= 'a' && before <= 'z'))
      return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and settings

int32_t tavm_init(const tavm_init_param* param) {
  if (param == nullptr)
    return -1;
  if (helper().init() != 0)
    return -1;
  tavmManagerSettings s;
  s.config_path = text(param->config_path);
  s.download_path = text(param->download_path);
  s.restart_running = param->restart_running != 0;
  s.max_running = param->max_running;
  s.peer_id = text(param->peer_id);
  s.platform = text(param->platform);
  s.app_version = text(param->app_version);
  s.business_type = text(param->business_type);
  s.client_name = text(param->client_name);
  s.version_code = param->version_code;
  s.app_key = text(param->app_key);
  s.app_name = text(param->app_name);
  s.guid = text(param->guid);
  const std::string stat_path = text(param->stat_save_path), stat_cfg = text(param->stat_config_save_path);
  const int32_t net = param->network_type;
  const int32_t rc = sent(-1, [s, stat_path, stat_cfg, net]() {
    TAG_ZV_DOWNLOAD_LIB_INIT_PARAM p;
    auto set = [](TAG_ZV_STRING& to, const std::string& from) {
      to.str = from.c_str();
      to.length = static_cast<uint32_t>(from.size());
    };
    set(p.appKey, s.app_key);
    set(p.appName, s.app_name);
    set(p.appVersion, s.app_version);
    set(p.peerId, s.peer_id);
    set(p.guid, s.guid);
    set(p.statSavePath, stat_path);
    set(p.statCfgSavePath, stat_cfg);
    p.netWorkType = net;
    p.permissionLevel = 3;
    // Set while no engine thread runs, as the engine's hooks are.
    WyrHostHooks hooks;
    hooks.task_ended = &engineTaskEnded;
    wyr_set_host_hooks(&hooks);
    if (ZVInit(&p) != ZV_API_SUCCESS) {
      wyr_set_host_hooks(nullptr);
      return -1;
    }
    ZVNotifyNetWorkType(mapNetType(net));
    manager().init(s, &helper());
    return 0;
  });
  // Without an engine the task layer does not run: every later call answers as before init.
  if (rc != 0)
    helper().uninit();
  return rc;
}

int32_t tavm_uninit() {
  posted([] {
    ZVUnInit();
    // The engine threads have stopped: no word of an ended task comes any more.
    wyr_set_host_hooks(nullptr);
    manager().uninit();
    return 0;
  });
  helper().uninit();
  return 0;
}

const char* tavm_version() { return kVersion; }

int32_t tavm_set_net_type(int32_t type) {
  return posted([type] { return ZVNotifyNetWorkType(mapNetType(type)); });
}

int32_t tavm_set_max_running_num(int32_t count) {
  return posted([count] {
    if (count != manager().getMaxRunning()) {
      manager().setMaxRunning(count);
      manager().autoStartOrStop();
    }
    return 0;
  });
}

int32_t tavm_get_max_running_num() {
  return sent(0, [] { return manager().getMaxRunning(); });
}

int32_t tavm_set_event_callback(tavm_event_callback callback) {
  return posted([callback] {
    manager().setCallback(callback);
    return 0;
  });
}

int32_t tavm_set_user_info(uint64_t user_id, int32_t jump_key, int32_t vip_type, int32_t vip_level,
                           const char* session_id) {
  const std::string session = text(session_id);
  return posted([=] { return manager().setUserInfo(user_id, jump_key, vip_type, vip_level, session); });
}

int32_t tavm_set_config(const tavm_set_config_param* param) {
  if (param == nullptr)
    return -1;
  tavm_set_config_param copy = *param;
  copy.suffixes = nullptr;
  std::set<std::string> blocked;
  for (int32_t i = 0; param->suffixes != nullptr && i < param->suffix_count; ++i) {
    std::string s(param->suffixes[i], strnlen(param->suffixes[i], sizeof(param->suffixes[i])));
    for (char& c : s)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    blocked.insert(s);
  }
  copy.suffix_count = 0;
  return posted([copy, blocked] {
    manager().setConfig(copy, blocked);
    return 0;
  });
}

int32_t tavm_set_speed_limit(int64_t download, int64_t upload) {
  const int32_t rc = ZVSetSpeedLimit(download, upload);
  return rc == ZV_API_SUCCESS ? 0 : rc == ZV_API_ERR_INVALID_PARAM ? -1 : TAVM_ERR_ENGINE;
}

int64_t tavm_get_max_download_speed() {
  int64_t speed = 0;
  return ZvGetMaxDownloadSpeed(&speed) == ZV_API_SUCCESS ? speed : 0;
}

int32_t tavm_set_wifi_bssid(const char* bssid) {
  if (bssid == nullptr || *bssid == '\0')
    return -1;
  ZVNotifyWifiBSSID(bssid, static_cast<uint32_t>(std::strlen(bssid)));
  return 0;
}

// ---------------------------------------------------------------------------
// Task list

int32_t tavm_create_task(const tavm_create_task_param* param, uint64_t* task_id) {
  if (param == nullptr || !tavm_has(param->download_path) || !tavm_has(param->url))
    return -1;
  if (param->type < 0 || param->type > TAVM_KIND_MAGNET)
    return TAVM_ERR_KIND;
  auto copy = std::make_shared<OwnedParam>(tavm_CreateParamDup(param));
  uint64_t id = 0;
  const int32_t rc = sent(-1, [copy, &id] {
    if (copy->ptr == nullptr)
      return static_cast<int>(TAVM_ERR_NO_MEMORY);
    const int32_t created = manager().createTask(copy->take(), &id, 0);
    if (created == TAVM_OK)
      manager().expectStartAfterCreate(id);
    return static_cast<int>(created);
  });
  if (rc == 0 && task_id != nullptr)
    *task_id = id;
  return rc;
}

namespace {
// A group or combine record: its copy goes to the manager's create of that form.
template <typename Owner, typename Copy>
int32_t createGroupForm(Copy* copy, uint64_t* task_id) {
  auto owned = std::make_shared<Owner>(copy);
  uint64_t id = 0;
  const int32_t rc = sent(-1, [owned, &id] {
    if (owned->ptr == nullptr)
      return static_cast<int>(TAVM_ERR_NO_MEMORY);
    return static_cast<int>(manager().createTask(owned->take(), &id));
  });
  if (rc == 0 && task_id != nullptr)
    *task_id = id;
  return rc;
}
}  // namespace

int32_t tavm_create_group_task(const tavm_create_group_task_param* param, uint64_t* task_id) {
  if (param == nullptr || !tavm_has(param->name) || param->tasks == nullptr || param->count <= 0)
    return -1;
  return createGroupForm<OwnedGroup>(tavm_GroupParamDup(param), task_id);
}

int32_t tavm_combine_group_task(const tavm_combine_group_task_param* param, uint64_t* task_id) {
  if (param == nullptr || param->task_ids == nullptr || param->count == 0 || !tavm_has(param->name) ||
      !tavm_has(param->path))
    return -1;
  return createGroupForm<OwnedCombine>(tavm_CombineParamDup(param), task_id);
}

// Start and stop answer the task layer's code: the caller hears that a completed task
// was left as it is.
int32_t tavm_start_task(uint64_t task_id) {
  return sent(-1, [task_id] { return manager().startTask(task_id); });
}

namespace {
int32_t postedWithRebalance(uint64_t id, int32_t flag, int32_t (tavmTaskManager::*op)(uint64_t)) {
  return posted([=] {
    tavmTaskManager::StoreBatch batch(manager());
    (manager().*op)(id);
    if (flag != 0)
      manager().autoStartOrStop();
    return 0;
  });
}
}  // namespace

int32_t tavm_stop_task(uint64_t id, int32_t flag) {
  return sent(-1, [=] {
    const int32_t rc = manager().stopTask(id);
    if (flag != 0)
      manager().autoStartOrStop();
    return rc;
  });
}
int32_t tavm_delete_task(uint64_t id, int32_t flag) {
  return postedWithRebalance(id, flag, &tavmTaskManager::deleteTask);
}
int32_t tavm_destroy_task(uint64_t id, int32_t flag) {
  return postedWithRebalance(id, flag, &tavmTaskManager::destroyTask);
}
int32_t tavm_rubbish_task(uint64_t id, int32_t flag) {
  return postedWithRebalance(id, flag, &tavmTaskManager::rubbishTask);
}
int32_t tavm_recover_task(uint64_t id, int32_t flag) {
  return postedWithRebalance(id, flag, &tavmTaskManager::recoverTask);
}

int32_t tavm_set_favour(uint64_t task_id, int32_t value) {
  return sent(-1, [=] { return manager().setFavour(task_id, value); });
}

int32_t tavm_set_priority(uint64_t task_id, int32_t value) {
  return sent(-1, [=] { return manager().setPriority(task_id, value); });
}

int32_t tavm_rename_for_finished_task(uint64_t task_id, const char* new_name) {
  if (new_name == nullptr)
    return -1;
  if (std::strlen(new_name) > 255)
    return TAVM_ERR_NAME_TOO_LONG;
  if (!tavm_fileNameValid(new_name))
    return TAVM_ERR_BAD_NAME;
  const std::string name = new_name;
  return sent(-1, [=] { return manager().renameForWhenFinishTask(task_id, name); });
}

int32_t tavm_xz_change_sub_task(uint64_t task_id, const uint32_t* indexes, uint32_t count) {
  std::vector<uint32_t> copy;
  if (indexes != nullptr)
    copy.assign(indexes, indexes + count);
  return posted([task_id, copy] {
    manager().change_xz_SubTask(task_id, copy);
    return 0;
  });
}

int32_t tavm_change_group_task_select(uint64_t group_id, const uint64_t* member_ids, uint32_t count) {
  if (member_ids == nullptr || count == 0)
    return -1;
  std::vector<uint64_t> copy(member_ids, member_ids + count);
  return posted([group_id, copy] {
    manager().changeGroupSubTaskSelect(group_id, copy);
    return 0;
  });
}

int32_t tavm_add_tracker_nodes(uint64_t task_id, const char* nodes) {
  if (nodes == nullptr)
    return -1;
  const std::string copy = nodes;
  return posted([task_id, copy] { return manager().addTrackerNodes(task_id, copy); });
}

// ---------------------------------------------------------------------------
// Information

int32_t tavm_get_task_count() {
  return sent(0, [] { return manager().getTaskCount(); });
}

int32_t tavm_get_all_task_info(tavm_task_list** list, int32_t max_count) {
  if (list == nullptr)
    return 0;
  *list = nullptr;
  tavm_task_list* out = nullptr;
  sent(0, [&out, max_count] {
    out = manager().getTaskList(max_count);
    return 0;
  });
  *list = out;
  return out != nullptr ? out->count : 0;
}

int32_t tavm_get_task_info_after(tavm_task_list** list, uint64_t after_id, int32_t max_count) {
  if (list == nullptr)
    return 0;
  *list = nullptr;
  tavm_task_list* out = nullptr;
  sent(0, [&out, after_id, max_count] {
    out = manager().getTaskListAfter(after_id, max_count);
    return 0;
  });
  *list = out;
  return out != nullptr ? out->count : 0;
}

// A followed task is read from its copy, so a reader (a client following a download)
// never waits for the task-layer thread, whatever it is busy with; the read asks for
// the refresh the call would have made at once, and the next read sees its result.
// The first read of a task, and every read while a posted call is on its way, is a
// call on that thread.
int32_t tavm_get_task_info(tavm_task_info** info, uint64_t task_id) {
  if (info == nullptr)
    return TAVM_ERR_NO_TASK;
  *info = nullptr;
  if (g_postsOnTheirWay.load(std::memory_order_acquire) == 0) {
    tavm_task_info* copy = nullptr;
    const tavmTaskManager::CopyRead read = manager().readCopy(task_id, &copy);
    if (read == tavmTaskManager::CopyRead::kTakenRefresh) {
      ThreadHelper::MsgPtr ptr(new RefreshMsg(task_id));
      helper().POST(ptr, __FILE__, __LINE__);
    }
    if (read != tavmTaskManager::CopyRead::kNotFollowed) {
      *info = copy;
      return copy != nullptr ? 0 : TAVM_ERR_NO_TASK;
    }
  }
  tavm_task_info* out = nullptr;
  sent(TAVM_ERR_NO_TASK, [&out, task_id] {
    out = manager().getTaskInfo(task_id);
    if (out != nullptr)
      manager().followTask(*out);
    return 0;
  });
  *info = out;
  return out != nullptr ? 0 : TAVM_ERR_NO_TASK;
}

int32_t tavm_get_group_task_info(uint64_t group_id, uint32_t max_count, tavm_group_subtask_list** list) {
  if (list == nullptr)
    return -1;
  *list = nullptr;
  tavm_group_subtask_list* out = nullptr;
  sent(0, [&out, group_id, max_count] {
    out = manager().getGroupTaskList(group_id, max_count);
    return 0;
  });
  *list = out;
  return 0;
}

int32_t tavm_query_hub_info(tavm_query_callback callback, const tavm_query_param* param) {
  if (param == nullptr || param->url == nullptr)
    return -1;
  std::string url = param->url;
  if (url.size() > kMaxQueryUrl)
    return -1;
  std::string lower = url;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (!hasScheme(lower, "http://") && !hasScheme(lower, "https://") && !hasScheme(lower, "ftp://") &&
      !hasScheme(lower, "ftps://"))
    return -1;
  return posted([callback, url] {
    manager().reqQueryHubInfo(callback, url);
    return 0;
  });
}

int32_t tavm_parser_velmora_url(char* out, uint32_t size, const char* link) {
  static const char kScheme[] = "velmora://";
  if (link == nullptr || out == nullptr || size == 0 || std::strncmp(link, kScheme, sizeof(kScheme) - 1) != 0)
    return -1;
  TAG_VELMORA_URL_INFO info;
  std::memset(&info, 0, sizeof(info));
  const int32_t rc = ZVParserVelmoraUrl(link, static_cast<uint32_t>(std::strlen(link)), &info);
  if (rc == 9502)
    return TAVM_ERR_LINK_TOO_LONG;
  if (rc == 9305)
    return TAVM_ERR_LINK_DECODE;
  if (rc != ZV_API_SUCCESS)
    return TAVM_ERR_ENGINE;
  info.url[sizeof(info.url) - 1] = '\0';
  const size_t n = std::strlen(info.url);
  if (n >= size)
    return TAVM_ERR_NO_MEMORY;
  std::memset(out, 0, size);
  std::memcpy(out, info.url, n);
  return 0;
}

int32_t tavm_get_local_url(char* out, uint32_t size, const char* url) {
  if (out == nullptr || url == nullptr || size == 0)
    return -1;
  const int32_t rc = ZVGetLocalUrl(url, static_cast<int32_t>(std::strlen(url)), out, static_cast<int32_t>(size));
  return rc == ZV_API_SUCCESS ? 0 : rc == 9402 ? TAVM_ERR_NO_PLAY_URL : TAVM_ERR_ENGINE;
}

int32_t tavm_gen_cid_url(char* out, uint32_t size, const char* file_name, const char* cid_hex, const char* gcid_hex,
                         uint64_t file_size) {
  const std::string url = tavm_generateCidUrl(file_name, cid_hex, gcid_hex, file_size);
  if (out == nullptr || url.empty() || url.size() >= size)
    return -1;
  std::memcpy(out, url.c_str(), url.size() + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Member acceleration

int32_t tavm_start_vip_accelerate(uint64_t task_id) {
  return posted([task_id] { return manager().startVipAccelerate(task_id); });
}
int32_t tavm_stop_accelerate(uint64_t task_id) {
  return posted([task_id] { return manager().stopAccelerate(task_id); });
}
int32_t tavm_check_try_accelerate(uint64_t task_id) {
  return sent(-1, [task_id] { return manager().checkTryAccelerate(task_id); });
}
int32_t tavm_start_try_accelerate(uint64_t task_id) {
  return sent(-1, [task_id] { return manager().startTryAccelerate(task_id); });
}
int32_t tavm_restart_try_accelerate(uint64_t task_id) {
  return sent(-1, [task_id] { return manager().restartTryAccelerate(task_id); });
}
int32_t tavm_try_accelerate_timeup(uint64_t task_id) {
  return sent(-1, [task_id] { return manager().tryAccelerateTimeUp(task_id); });
}
