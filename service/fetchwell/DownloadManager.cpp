#include "service/fetchwell/DownloadManager.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "service/fetchwell/DSKey.h"
#include "service/ipc/IpcFrame.h"

namespace fwservice {

using fwipc::DictArray;
using fwipc::DictFind;
using fwipc::DictString;
using fwipc::DictU32;
using fwipc::DictU64;
using fwipc::IsValidUtf8;

namespace {

// The task layer's callbacks carry no context: they reach the bridge that started it.
std::atomic<DownloadManager*> g_callback_target{nullptr};

// A text handed out by the task layer as a value for the socket: "" when absent or not
// UTF-8 (a name read from the disk may be in another code page).
std::string Text(const tavm_str& s) {
  if (s.data == nullptr || s.len == 0) return "";
  if (!IsValidUtf8(s.data, s.len) || std::memchr(s.data, 0, s.len) != nullptr) return "";
  return std::string(s.data, s.len);
}

std::string Text(const char* s, size_t cap) {
  size_t n = strnlen(s, cap);
  if (!IsValidUtf8(s, n)) return "";
  return std::string(s, n);
}

// Strings of the create, group and combine dictionaries: the text when it fits the
// task layer's field (cap bytes with the terminating zero), else empty.
std::string Field(const IpcDict& d, const char* key, size_t cap) {
  const std::string* s = DictString(d, key);
  if (s == nullptr || s->size() + 1 > cap || s->find('\0') != std::string::npos) return "";
  return *s;
}

// Owns the texts a record points into for the length of one call.
class RecordTexts {
 public:
  tavm_str Put(std::string text) {
    if (text.empty()) return tavm_str{};
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    std::string& s = *texts_.back();
    return tavm_str{s.data(), s.size()};
  }

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

const tavm_sub_task_info* SubTask0(const tavm_task_info& info) {
  return info.sub_task_count > 0 && info.sub_tasks != nullptr ? &info.sub_tasks[0] : nullptr;
}

std::string Hex40(const tavm_str& s) {
  std::string t = Text(s);
  return t.size() == 40 ? t : "";
}

}  // namespace

DownloadManager& DownloadManager::sharedManager(const TavmApi* api) {
  static DownloadManager* shared = new DownloadManager(api != nullptr ? *api : TavmApi());
  return *shared;
}

DownloadManager::~DownloadManager() {
  DownloadManager* self = this;
  g_callback_target.compare_exchange_strong(self, nullptr);
}

void DownloadManager::setEventDelegate(DSChangeEvent* d) {
  std::lock_guard<std::mutex> lock(delegate_mu_);
  event_delegate_ = d;
}

DSChangeEvent* DownloadManager::delegate() {
  std::lock_guard<std::mutex> lock(delegate_mu_);
  return event_delegate_;
}

bool DownloadManager::isTAVMInitialized() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return initialized_;
}

bool DownloadManager::uninitialized() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return uninit_done_;
}

uint32_t DownloadManager::VersionCode(const std::string& text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(static_cast<uint32_t>(strtoul(text.substr(start, dot - start).c_str(), nullptr, 10)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) return 0;
  return 0x85000000u + parts[0] * 65536u + parts[1] * 256u + parts[2];
}

const char* DownloadManager::SourceText(int64_t source) {
  switch (source) {
    case 1: return "manual/input";
    case 2: return "manual/double_click";
    case 3: return "manual/re_download";
    case 4: return "space/download";
    case 5: return "browser/plugin";
    case 6: return "other/old_downloadlib";
    default: return "unknown/unknown";
  }
}

std::string DownloadManager::UrlKey(const std::string& url) {
  if (Lower(url.substr(0, 5)) != "ed2k:") return url;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = url.find('|', start);
    parts.push_back(url.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts.size() >= 5 ? Lower(parts[4]) : url;
}

std::string DownloadManager::TaskKey(const tavm_create_task_param& p) {
  if (p.type == TAVM_KIND_TORRENT) return Text(p.info_hash);
  std::string url = Text(p.url);
  return url.empty() ? "" : UrlKey(url);
}

void DownloadManager::KeyMapPut(const std::string& key, uint64_t id) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(key_mu_);
  task_key_maps_[key] = id;
}

uint64_t DownloadManager::KeyMapLookup(const std::string& key) {
  std::lock_guard<std::mutex> lock(key_mu_);
  auto it = task_key_maps_.find(key);
  return it == task_key_maps_.end() ? 0 : it->second;
}

int32_t DownloadManager::initTAVM(const IpcDict& context) {
  std::string version = DictString(context, DSKeyContextAppVersion) ? *DictString(context, DSKeyContextAppVersion) : "";
  auto text = [&](const char* key) {
    const std::string* s = DictString(context, key);
    return s != nullptr ? *s : std::string();
  };
  std::lock_guard<std::mutex> once(init_mu_);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (init_done_) return 0;
    init_done_ = true;
  }
  RecordTexts t;
  tavm_init_param p;
  p.download_path = t.Put(text(DSKeyContextDownloadPath));
  p.config_path = t.Put(text(DSKeyContextConfigPath));
  p.restart_running = settings_.restart_running;
  p.max_running = 3;
  p.app_key = t.Put(settings_.app_key);
  p.app_name = t.Put("mac_velmora");
  p.app_version = t.Put(version);
  p.platform = t.Put("mac");
  p.product_id = t.Put("0x20800003");
  p.peer_id = t.Put(text(DSKeyContextPeerId));
  p.stat_save_path = p.config_path;
  p.stat_config_save_path = p.config_path;
  p.network_type = 5;
  p.business_type = t.Put("41");
  p.client_name = t.Put("zv_mac");
  p.version_code = VersionCode(version);
  g_callback_target.store(this);
  int32_t rc = api_.init != nullptr ? api_.init(&p) : -1;
  if (api_.set_event_callback != nullptr) api_.set_event_callback(&DownloadManager::OnEvent);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    initialized_ = rc == 0;
  }
  // The member named by the service's settings, as a client's setUserInfo would log in.
  if (rc == 0 && settings_.login_user_id != 0 && !settings_.login_token.empty()) {
    IpcDict user{{DSKeyUserInfoUserId, IpcValue(settings_.login_user_id)},
                 {DSKeyUserInfoVipType, IpcValue(static_cast<uint64_t>(std::max(settings_.login_vip_type, 0)))},
                 {DSKeyUserInfoSessionId, IpcValue(settings_.login_token)}};
    setUserInfo(&user);
  }
  return 0;
}

void DownloadManager::uninitTAVM() {
  bool run = false;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    run = initialized_ && !uninit_done_;
    if (init_done_) uninit_done_ = true;
    initialized_ = false;
  }
  if (run && api_.uninit != nullptr) api_.uninit();
}

std::string DownloadManager::tavmVersion() {
  const char* v = isTAVMInitialized() && api_.version != nullptr ? api_.version() : nullptr;
  if (v == nullptr || v[0] == '\0' || !IsValidUtf8(v, strlen(v))) return "XX.XX";
  return v;
}

bool DownloadManager::hasActiveTasks() {
  if (!isTAVMInitialized()) return false;
  int32_t count = api_.get_task_count();
  if (count <= 0) return false;
  tavm_task_list* list = nullptr;
  api_.get_all_task_info(&list, count);  // answers the number of records
  if (list == nullptr) return false;
  bool active = false;
  for (int32_t i = 0; i < list->count && !active; ++i) {
    const tavm_task_info& r = list->records[i];
    active = r.in_rubbish == 0 && (r.state == TAVM_STATE_QUEUED || r.state == TAVM_STATE_RUNNING);
  }
  api_.task_list_free(list);
  return active;
}

#define FW_NEED_INIT(answer) \
  if (!isTAVMInitialized()) return answer

int32_t DownloadManager::setMaxDownloadSpeed(int64_t down, int64_t up) {
  FW_NEED_INIT(-1);
  return api_.set_speed_limit(down, up);
}

int32_t DownloadManager::setMaxTasks(uint32_t n) {
  FW_NEED_INIT(-1);
  return api_.set_max_running_num(static_cast<int32_t>(n));
}

int32_t DownloadManager::setUserInfo(const IpcDict* info) {
  FW_NEED_INIT(-1);
  uint64_t user = 0, vip_type = 0, vip_level = 0;
  std::string session, jump;
  if (info != nullptr) {
    DictU64(*info, DSKeyUserInfoUserId, &user);
    DictU64(*info, DSKeyUserInfoVipType, &vip_type);
    DictU64(*info, DSKeyUserInfoVipLevel, &vip_level);
    if (const std::string* s = DictString(*info, DSKeyUserInfoSessionId)) session = s->c_str();
    if (const std::string* s = DictString(*info, DSKeyUserInfoJumpKey)) jump = *s;
  }
  // The task layer takes the jump key as a number.
  int32_t jump_key = static_cast<int32_t>(strtol(jump.c_str(), nullptr, 10));
  return api_.set_user_info(user & 0xFFFFFFFFu, jump_key, static_cast<int32_t>(vip_type & 0xFFFF),
                            static_cast<int32_t>(vip_level & 0xFFFF), session.c_str());
}

int32_t DownloadManager::startTask(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.start_task(id);
}
int32_t DownloadManager::pauseTask(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.stop_task(id, 1);
}
int32_t DownloadManager::recoverTask(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.recover_task(id, 1);
}
int32_t DownloadManager::trashTask(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.rubbish_task(id, 1);
}
int32_t DownloadManager::destroyTask(uint32_t id, bool remove_file) {
  FW_NEED_INIT(-1);
  return remove_file ? api_.destroy_task(id, 1) : api_.delete_task(id, 1);
}
int32_t DownloadManager::updateTask(uint32_t id, uint32_t flag) {
  FW_NEED_INIT(-1);
  return api_.set_favour(id, static_cast<int32_t>(flag));
}
int32_t DownloadManager::renameTask(uint32_t id, const std::string& name) {
  FW_NEED_INIT(-1);
  if (name.find('\0') != std::string::npos) return -1;
  return api_.rename_for_finished_task(id, name.c_str());
}

int32_t DownloadManager::createTask(const IpcDict& d, uint64_t* task_id) {
  *task_id = 0;
  FW_NEED_INIT(-1);
  uint32_t type = 0;
  DictU32(d, DSKeyCreateTaskType, &type);
  int64_t source = 0;
  fwipc::DictI64(d, DSKeyCreateTaskSource, &source);
  RecordTexts t;
  tavm_create_task_param p;
  p.type = static_cast<int32_t>(type);
  p.source = t.Put(SourceText(source));
  std::vector<uint32_t> selection;
  tavm_zeednet_info* torrent = nullptr;
  if (p.type == TAVM_KIND_TORRENT) {
    std::string seed = Field(d, DSKeyCreateTaskSeedPath, 1024);
    if (seed.empty()) return -1;
    torrent = api_.get_zeednet_info(seed.c_str());
    if (torrent == nullptr) return -1;
    p.url = t.Put(seed);
    p.info_hash = t.Put(Text(torrent->info_hash));
    p.max_concurrent = static_cast<int32_t>(torrent->file_count);
    if (const IpcArray* list = DictArray(d, DSKeyCreateTaskBTFileIndexList)) {
      for (const IpcValue& v : *list) {
        uint64_t i = 0;
        if (v.GetU64(&i)) selection.push_back(static_cast<uint32_t>(i));
      }
    } else {
      for (uint32_t i = 0; i < torrent->file_count; ++i) selection.push_back(i);
    }
    p.select_count = static_cast<int32_t>(selection.size());
    p.select_set = selection.empty() ? nullptr : selection.data();
  } else {
    p.url = t.Put(Field(d, DSKeyCreateTaskURL, 2048));
    p.ref_url = t.Put(Field(d, DSKeyCreateTaskRefURL, 2048));
  }
  p.download_path = t.Put(Field(d, DSKeyCreateTaskFilePath, 1024));
  p.file_name = t.Put(Field(d, DSKeyCreateTaskFileName, 1024));

  int32_t rc = api_.create_task(&p, task_id);
  std::string key = TaskKey(p);
  if (rc == TAVM_ERR_SAME_SOURCE || rc == TAVM_ERR_SAME_IN_GROUP) {
    *task_id = key.empty() ? 0 : (KeyMapLookup(key) & 0xFFFFFFFFu);
    if (p.type == TAVM_KIND_MAGNET && *task_id != 0 &&
        destroyTask(static_cast<uint32_t>(*task_id), true) == 0) {
      // The old magnet task and its file are gone; this create stands in its place
      // and is started and remembered like any first create.
      *task_id = 0;
      rc = api_.create_task(&p, task_id);
    }
  }
  if (rc == 0 && *task_id != 0) {
    api_.start_task(*task_id);
    KeyMapPut(key, *task_id);
  }
  if (torrent != nullptr) api_.zeednet_info_free(torrent);
  return rc;
}

int32_t DownloadManager::createGroupTask(const IpcDict& d, uint64_t* task_id) {
  *task_id = 0;
  FW_NEED_INIT(-1);
  const IpcValue* members = DictFind(d, DSKeyCreateGroupTasks);
  if (DictString(d, DSKeyCreateGroupTaskName) == nullptr ||
      DictString(d, DSKeyCreateGroupTaskPath) == nullptr || members == nullptr)
    return -1;
  if (members->AsArray() == nullptr) return -2;
  int64_t source = 0;
  fwipc::DictI64(d, DSKeyCreateTaskSource, &source);
  RecordTexts t;
  tavm_create_group_task_param g;
  g.name = t.Put(Field(d, DSKeyCreateGroupTaskName, 1024));
  g.path = t.Put(Field(d, DSKeyCreateGroupTaskPath, 1024));
  std::vector<tavm_create_task_param> list;
  std::vector<std::string> urls;
  for (const IpcValue& m : *members->AsArray()) {
    const IpcDict* md = m.AsDict();
    if (md == nullptr) continue;
    std::string name = Field(*md, DSKeyCreateTaskFileName, 1024);
    std::string url = Field(*md, DSKeyCreateTaskURL, 2048);
    if (name.empty() || url.empty()) continue;
    uint32_t type = 0;
    DictU32(*md, DSKeyCreateTaskType, &type);
    tavm_create_task_param p;
    p.type = static_cast<int32_t>(type);
    p.file_name = t.Put(name);
    p.url = t.Put(url);
    p.source = t.Put(SourceText(source));
    list.push_back(p);
    urls.push_back(url);
  }
  if (list.empty()) return -1;
  g.count = static_cast<int32_t>(list.size());
  g.tasks = list.data();
  int32_t rc = api_.create_group_task(&g, task_id);
  // Members are remembered by their URL key, the form a later create looks up.
  if (rc == 0 && *task_id != 0)
    for (const std::string& url : urls) KeyMapPut(UrlKey(url), *task_id);
  return rc;
}

int32_t DownloadManager::combineGroupTask(const IpcDict& d, uint64_t* group_id) {
  *group_id = 0;
  FW_NEED_INIT(-1);
  const IpcArray* ids = DictArray(d, DSKeyCreateGroupTaskIds);
  if (DictString(d, DSKeyCreateGroupTaskName) == nullptr ||
      DictString(d, DSKeyCreateGroupTaskPath) == nullptr || ids == nullptr || ids->empty())
    return -1;
  std::vector<uint64_t> list;
  for (const IpcValue& v : *ids) {
    uint64_t id = 0;
    v.GetU64(&id);
    list.push_back(id);
  }
  RecordTexts t;
  tavm_combine_group_task_param c;
  c.task_ids = list.data();
  c.count = static_cast<uint32_t>(list.size());
  c.name = t.Put(Field(d, DSKeyCreateGroupTaskName, 1024));
  c.path = t.Put(Field(d, DSKeyCreateGroupTaskPath, 1024));
  return api_.combine_group_task(&c, group_id);
}

int32_t DownloadManager::changeGroupTaskSeletion(uint64_t group_id, const IpcArray& members) {
  FW_NEED_INIT(-1);
  if (group_id == 0) return -1;
  std::vector<uint64_t> ids;
  for (const IpcValue& v : members) {
    uint64_t id = 0;
    v.GetU64(&id);
    ids.push_back(id & 0xFFFFFFFFu);
  }
  return api_.change_group_task_select(group_id, ids.data(), static_cast<uint32_t>(ids.size()));
}

int32_t DownloadManager::changeBTTaskSeletion(uint32_t id, const IpcArray& indexes) {
  FW_NEED_INIT(-1);
  if (id == 0) return -1;
  std::vector<uint32_t> list;
  for (const IpcValue& v : indexes) {
    uint64_t i = 0;
    v.GetU64(&i);
    list.push_back(static_cast<uint32_t>(i));
  }
  return api_.xz_change_sub_task(id, list.data(), static_cast<uint32_t>(list.size()));
}

bool DownloadManager::shouldTryVipAccelerate(uint32_t id) {
  FW_NEED_INIT(false);
  return static_cast<int8_t>(api_.check_try_accelerate(id) & 0xFF) != 0;
}
int32_t DownloadManager::vipTryAccelerate(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.start_try_accelerate(id);
}
int32_t DownloadManager::vipRestartTryAccelerate(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.restart_try_accelerate(id);
}
int32_t DownloadManager::vipStopTryAccelerate(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.try_accelerate_timeup(id);
}
int32_t DownloadManager::vipStartAccelerate(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.start_vip_accelerate(id);
}
int32_t DownloadManager::vipStopAccelerate(uint32_t id) {
  FW_NEED_INIT(-1);
  return api_.stop_accelerate(id);
}

int32_t DownloadManager::queryFileSizeWithURL(const std::string& url) {
  FW_NEED_INIT(-1);
  if (url.find('\0') != std::string::npos) return -1;
  tavm_query_param q;
  q.url = url.c_str();
  q.user_value = 0;
  return api_.query_hub_info(&DownloadManager::OnFileSize, &q);
}

IpcDict DownloadManager::TaskInfoDict(const tavm_task_info& info) {
  static const tavm_create_task_param kNoParam;
  static const tavm_sub_task_info kNoSub;
  const tavm_create_task_param& cp = info.create_param != nullptr ? *info.create_param : kNoParam;
  const tavm_sub_task_info* sub0p = SubTask0(info);
  const tavm_sub_task_info& sub0 = sub0p != nullptr ? *sub0p : kNoSub;
  uint32_t state = static_cast<uint32_t>(info.state);
  const bool file_missing = state == TAVM_STATE_FILE_MISSING;
  if (state == TAVM_STATE_FILE_MISSING && info.download_size == info.file_size && info.file_size != 0)
    state = TAVM_STATE_COMPLETED;
  std::string name = cp.type != TAVM_KIND_TORRENT ? Text(sub0.file_name) : "";
  if (name.empty()) name = Text(cp.file_name);
  uint64_t vip_size = 0, vip_speed = 0;
  for (int32_t i = 0; info.sub_tasks != nullptr && i < info.sub_task_count; ++i) {
    const tavm_sub_task_info& s = info.sub_tasks[i];
    vip_size += s.transfer[3].size_b + s.transfer[5].size_b;
    vip_speed += s.transfer[3].speed + s.transfer[5].speed;
  }
  // Entered in key order, each after the last without a search (a call that reads one
  // task builds this on every poll); emplace_hint places a key out of order correctly
  // all the same.
  IpcDict d;
  auto put = [&d](const char* key, IpcValue v) { d.emplace_hint(d.end(), key, std::move(v)); };
  put(DSKeySpurlaneInfoDonwloadSpeed, IpcValue(vip_speed));
  put(DSKeySpurlaneInfoDownloadDataSize, IpcValue(vip_size));
  put(DSKeySpurlaneInfoState, IpcValue(uint32_t{info.vip_state}));
  put(DSKeyTaskInfoAllDonwloadSpeed, IpcValue(uint64_t{info.download_speed}));
  put(DSKeyTaskInfoCID, IpcValue(Hex40(sub0.cid)));
  put(DSKeyTaskInfoDownloadDataSize, IpcValue(uint64_t{info.download_size}));
  put(DSKeyTaskInfoErrorCode, IpcValue(int32_t{sub0.errno_code}));
  put(DSKeyTaskInfoFileName, IpcValue(std::move(name)));
  put(DSKeyTaskInfoFilePath, IpcValue(Text(cp.download_path)));
  put(DSKeyTaskInfoFileSize, IpcValue(uint64_t{info.file_size}));
  put(DSKeyTaskInfoFinishedTime, IpcValue(int32_t{info.finish_time}));
  put(DSKeyTaskInfoGCID, IpcValue(Hex40(sub0.gcid)));
  put(DSKeyTaskInfoIsDeleted, IpcValue(int32_t{info.in_rubbish}));
  put(DSKeyTaskInfoRefURL, IpcValue(Text(cp.ref_url)));
  put(DSKeyTaskInfoStartTime, IpcValue(int32_t{info.create_time}));
  put(DSKeyTaskInfoSubTaskCount, IpcValue(int32_t{info.sub_task_count}));
  put(DSKeyTaskInfoTaskFlag, IpcValue(int32_t{info.favour}));
  put(DSKeyTaskInfoTaskId, IpcValue(uint64_t{info.task_id}));
  put(DSKeyTaskInfoTaskState, IpcValue(state));
  put(DSKeyTaskInfoTaskType, IpcValue(int32_t{cp.type}));
  if (cp.type == TAVM_KIND_TORRENT) {
    put(DSKeyTaskInfoTorrentHash, IpcValue(Text(cp.info_hash)));
    put(DSKeyTaskInfoTorrentPath, IpcValue(Text(cp.url)));
  } else {
    put(DSKeyTaskInfoURL, IpcValue(Text(cp.url)));
  }
  if (file_missing) put(kTaskInfoFileMissing, IpcValue(true));
  if (info.state == TAVM_STATE_RUNNING && sub0.errno_code != 0 && sub0.wait_left_ms >= 0)
    put(kTaskInfoWaitLeftMs, IpcValue(static_cast<uint64_t>(sub0.wait_left_ms)));
  return d;
}

void DownloadManager::rememberKeys(const tavm_task_info& r) {
  if (r.create_param != nullptr && r.create_param->type == TAVM_KIND_GROUP) {
    tavm_group_subtask_list* members = nullptr;
    if (api_.get_group_task_info(r.task_id, 0, &members) == 0 && members != nullptr) {
      for (uint32_t k = 0; k < members->count; ++k) {
        std::string url = Text(members->items[k].url);
        if (!url.empty()) KeyMapPut(UrlKey(url), r.task_id);
      }
      api_.free_group_task_info(members);
    }
  } else if (r.create_param != nullptr && r.task_id != 0) {
    KeyMapPut(TaskKey(*r.create_param), r.task_id);
  }
}

IpcValue DownloadManager::getAllTasksInfo() {
  FW_NEED_INIT(IpcValue());
  int32_t count = api_.get_task_count();
  if (count <= 0) return IpcValue();
  tavm_task_list* list = nullptr;
  api_.get_all_task_info(&list, count);  // answers the number of records
  if (list == nullptr) return IpcValue();
  IpcArray out;
  out.reserve(static_cast<size_t>(list->count));
  for (int32_t i = 0; i < list->count; ++i) {
    const tavm_task_info& r = list->records[i];
    out.push_back(IpcValue(TaskInfoDict(r)));
    rememberKeys(r);
  }
  api_.task_list_free(list);
  return IpcValue(std::move(out));
}

IpcValue DownloadManager::getTasksInfoAfter(uint32_t after_id, uint32_t count, size_t max_bytes) {
  FW_NEED_INIT(IpcValue());
  IpcArray out;
  if (count == 0) return IpcValue(std::move(out));
  // The task layer copies only the page's tasks; a task layer without pages hands
  // over the whole list, which is cut here.
  const bool paged = api_.get_task_info_after != nullptr;
  tavm_task_list* list = nullptr;
  if (paged) {
    api_.get_task_info_after(&list, after_id, static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX)));
  } else {
    int32_t total = api_.get_task_count();
    if (total <= 0) return IpcValue(std::move(out));
    api_.get_all_task_info(&list, total);  // in ascending id order
  }
  if (list == nullptr) return IpcValue(std::move(out));
  size_t bytes = 0;
  for (int32_t i = 0; i < list->count && out.size() < count; ++i) {
    const tavm_task_info& r = list->records[i];
    if (r.task_id <= after_id) continue;
    IpcValue d(TaskInfoDict(r));
    std::string wire;
    fwipc::EncodeValue(d, &wire);
    // The first task always goes, so every page moves the client on.
    if (!out.empty() && bytes + wire.size() > max_bytes) break;
    bytes += wire.size();
    out.push_back(std::move(d));
    rememberKeys(r);
  }
  api_.task_list_free(list);
  return IpcValue(std::move(out));
}

IpcValue DownloadManager::getTaskInfo(uint32_t id) {
  FW_NEED_INIT(IpcValue());
  tavm_task_info* info = nullptr;
  if (api_.get_task_info(&info, id) != 0 || info == nullptr) return IpcValue();
  IpcValue out(TaskInfoDict(*info));
  api_.task_info_free(info);
  return out;
}

IpcValue DownloadManager::getGroupTaskInfos(uint64_t group_id) {
  FW_NEED_INIT(IpcValue());
  tavm_group_subtask_list* list = nullptr;
  if (api_.get_group_task_info(group_id, 0, &list) != 0 || list == nullptr) return IpcValue();
  IpcArray out;
  for (uint32_t i = 0; i < list->count; ++i) {
    const tavm_group_subtask_info& m = list->items[i];
    if (m.file_name.data == nullptr || m.file_name.len == 0) continue;
    IpcDict d;
    d[DSKeyTaskInfoTaskId] = IpcValue(uint64_t{m.task_id});
    d[DSKeyTaskInfoFileSize] = IpcValue(uint64_t{m.file_size});
    d[DSKeyTaskInfoDownloadDataSize] = IpcValue(uint64_t{m.download_size});
    d[DSKeyTaskInfoTaskState] = IpcValue(static_cast<uint32_t>(m.state));
    d[DSKeyTaskInfoFileName] = IpcValue(Text(m.file_name));
    d[DSKeyTaskInfoSubFileIsSelect] = IpcValue(int32_t{m.is_select});
    d[DSKeyTaskInfoVodURL] = IpcValue(Text(m.play_url, sizeof m.play_url));
    if (m.url.len != 0) d[DSKeyTaskInfoURL] = IpcValue(Text(m.url));
    if (m.download_path.len != 0) d[DSKeyTaskInfoFilePath] = IpcValue(Text(m.download_path));
    out.push_back(IpcValue(std::move(d)));
  }
  api_.free_group_task_info(list);
  if (out.empty()) return IpcValue();
  return IpcValue(std::move(out));
}

IpcValue DownloadManager::getTorrentInfo(const std::string& path) {
  FW_NEED_INIT(IpcValue());
  if (path.empty() || path.find('\0') != std::string::npos) return IpcValue();
  tavm_zeednet_info* z = api_.get_zeednet_info(path.c_str());
  if (z == nullptr) return IpcValue();
  IpcDict d;
  std::string base = Text(z->title);
  if (base.empty() && z->file_count > 0 && z->files != nullptr)
    base = Text(z->files[0].name, sizeof z->files[0].name);
  if (!base.empty()) d[DSKeyTorrentBaseFolder] = IpcValue(base);
  std::string hash = Text(z->info_hash);
  if (!hash.empty()) d[DSKeyTorrentHash] = IpcValue(hash);
  d[DSKeyTorrentSubFileCount] = IpcValue(uint32_t{z->file_count});
  IpcArray files;
  uint64_t total = 0;
  for (uint32_t i = 0; z->files != nullptr && i < z->file_count; ++i) {
    const tavm_zeednet_file& f = z->files[i];
    std::string name = Text(f.name, sizeof f.name);
    std::string sub = Text(f.path, sizeof f.path);
    if (!sub.empty()) name = name.empty() ? sub : sub + "/" + name;
    if (name.empty()) name = "unkown";
    IpcDict fd;
    fd[DSKeyTorrentSubFileIndex] = IpcValue(static_cast<int32_t>(f.index));
    fd[DSKeyTorrentSubFileSize] = IpcValue(uint64_t{f.size});
    fd[DSKeyTorrentSubFileOffset] = IpcValue(static_cast<int32_t>(f.offset));
    fd[DSKeyTorrentSubFileName] = IpcValue(name);
    files.push_back(IpcValue(std::move(fd)));
    total += f.size;
  }
  d[DSKeyTorrentSubFiles] = IpcValue(std::move(files));
  d[DSKeyTorrentTotalSize] = IpcValue(total);
  api_.zeednet_info_free(z);
  return IpcValue(std::move(d));
}

IpcValue DownloadManager::getTaskPlayURLs(uint32_t id, const IpcArray& indexes) {
  FW_NEED_INIT(IpcValue());
  tavm_task_info* info = nullptr;
  if (api_.get_task_info(&info, id) != 0 || info == nullptr) return IpcValue();
  IpcArray out;
  for (const IpcValue& v : indexes) {
    uint64_t i = 0;
    v.GetU64(&i);
    bool have = info->sub_tasks != nullptr && i < static_cast<uint64_t>(std::max(info->sub_task_count, 0));
    out.push_back(IpcValue(have ? Text(info->sub_tasks[i].play_url, kTavmPlayUrlSize) : ""));
  }
  api_.task_info_free(info);
  return IpcValue(std::move(out));
}

IpcValue DownloadManager::getAllBTSubFileInfo(uint32_t id) {
  FW_NEED_INIT(IpcValue());
  tavm_task_info* info = nullptr;
  if (api_.get_task_info(&info, id) != 0 || info == nullptr) return IpcValue();
  IpcValue result;
  if (info->sub_task_count > 0 && info->sub_tasks != nullptr) {
    IpcArray out;
    for (int32_t i = 0; i < info->sub_task_count; ++i) {
      const tavm_sub_task_info& s = info->sub_tasks[i];
      std::string name = Text(s.file_name);
      IpcDict d;
      d[DSKeyTorrentSubFileName] = IpcValue(name.empty() ? std::string("__unknow__") : name);
      d[DSKeyTorrentSubFileIsSelect] = IpcValue(int32_t{s.is_select == 1 ? 1 : 0});
      d[DSKeyTorrentSubFileDownloadedSize] = IpcValue(uint64_t{s.download_size});
      d[DSKeyTorrentSubFileSize] = IpcValue(uint64_t{s.file_size});
      d[DSKeyTorrentSubFileIndex] = IpcValue(int32_t{s.index});
      d[DSKeyTorrentSubFileOffset] = IpcValue(int32_t{s.file_offset});
      out.push_back(IpcValue(std::move(d)));
    }
    result = IpcValue(std::move(out));
  }
  api_.task_info_free(info);
  return result;
}

int32_t DownloadManager::OnEvent(uint64_t task_id, int32_t event, tavm_task_info* info) {
  DownloadManager* self = g_callback_target.load();
  if (self == nullptr || info == nullptr) return 0;
  DSChangeEvent* d = self->delegate();
  if (d == nullptr) return 0;
  uint32_t low = static_cast<uint32_t>(task_id);
  if (event == TAVM_EVENT_FILE_NAME) {
    const tavm_create_task_param* cp = info->create_param;
    std::string name;
    if (cp != nullptr && (cp->type == TAVM_KIND_TORRENT || cp->type == TAVM_KIND_GROUP)) {
      name = Text(cp->file_name);
    } else if (const tavm_sub_task_info* s = SubTask0(*info)) {
      name = Text(s->file_name);
    }
    IpcDict dict;
    dict[DSKeyTaskInfoTaskId] = IpcValue(uint64_t{task_id});
    dict[DSKeyTaskInfoFileName] = IpcValue(name);
    d->onFileNameChange(low, dict);
  } else {
    d->onTaskStateChange(low, TaskInfoDict(*info));
  }
  return 0;
}

int32_t DownloadManager::OnFileSize(tavm_query_info* info) {
  DownloadManager* self = g_callback_target.load();
  if (self == nullptr || info == nullptr) return 0;
  DSChangeEvent* d = self->delegate();
  if (d == nullptr) return 0;
  IpcDict ui;
  ui["url"] = IpcValue(Text(info->url, sizeof info->url));
  ui["filesize"] = IpcValue(uint64_t{info->file_size});
  d->fileSizeDidReturnNotification(ui);
  return 0;
}

}  // namespace fwservice
