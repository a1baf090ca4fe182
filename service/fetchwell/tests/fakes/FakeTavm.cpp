#include "fakes/FakeTavm.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace fakes {

namespace {

struct FakeTask {
  uint64_t id = 0;
  int32_t type = 0;
  std::string url, name, path, ref, hash;
  int32_t state = TAVM_STATE_PAUSED;
  uint64_t size = 0, done = 0;
  int32_t favour = 0, rubbish = 0;
  int32_t error = 0;  // the engine's code of a failed task
  uint32_t vip_state = 0;  // 5 after a member acceleration start, 0 after its stop
  std::vector<uint64_t> members;  // group
};

struct Fake {
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint64_t, FakeTask> tasks;
  std::vector<FakeTavmCall> calls;
  uint64_t next_id = 1;
  tavm_event_callback on_event = nullptr;
  std::deque<std::function<void()>> jobs;
  bool busy = false;
  std::thread worker;
  bool stop = false;
};

Fake& F() {
  static Fake* f = new Fake;
  return *f;
}

std::string S(const tavm_str& s) { return s.data != nullptr ? std::string(s.data, s.len) : ""; }

tavm_str Dup(const std::string& s) {
  if (s.empty()) return {};
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.data(), s.size() + 1);
  return tavm_str{p, s.size()};
}

void Free(tavm_str& s) {
  delete[] s.data;
  s = {};
}

// With FETCHWELL_FAKE_JOURNAL set (the service as a process), each call is also
// appended to that file as one line "name n1 n2 ... [text]" for the test to read.
void Record(const std::string& name, std::vector<int64_t> numbers, std::string text = "") {
  if (const char* journal = getenv("FETCHWELL_FAKE_JOURNAL"); journal != nullptr && journal[0] != '\0') {
    std::ofstream out(journal, std::ios::app);
    out << name;
    for (int64_t n : numbers) out << ' ' << n;
    if (!text.empty()) out << " [" << text << ']';
    out << '\n';
  }
  F().calls.push_back({name, std::move(numbers), std::move(text), {}});
}

void WorkerLoop() {
  Fake& f = F();
  std::unique_lock<std::mutex> lock(f.mu);
  for (;;) {
    f.cv.wait(lock, [&] { return f.stop || !f.jobs.empty(); });
    if (f.jobs.empty()) return;
    auto job = std::move(f.jobs.front());
    f.jobs.pop_front();
    f.busy = true;
    lock.unlock();
    job();
    lock.lock();
    f.busy = false;
    f.cv.notify_all();
  }
}

// Runs job on the worker (the stand-in task-layer thread). Called with mu held.
void PostLocked(std::function<void()> job) {
  Fake& f = F();
  if (!f.worker.joinable()) f.worker = std::thread(WorkerLoop);
  f.jobs.push_back(std::move(job));
  f.cv.notify_all();
}

tavm_task_info* InfoOf(const FakeTask& t) {
  auto* info = new tavm_task_info;
  info->task_id = t.id;
  info->create_param = new tavm_create_task_param;
  info->create_param->type = t.type;
  info->create_param->url = Dup(t.url);
  info->create_param->file_name = Dup(t.name);
  info->create_param->download_path = Dup(t.path);
  info->create_param->ref_url = Dup(t.ref);
  info->create_param->info_hash = Dup(t.hash);
  info->state = t.state;
  info->file_size = t.size;
  info->download_size = t.done;
  info->favour = t.favour;
  info->in_rubbish = t.rubbish;
  info->vip_state = t.vip_state;
  info->create_time = 1700000000;
  int32_t subs = t.type == TAVM_KIND_TORRENT ? 2 : 1;
  info->sub_task_count = subs;
  info->sub_tasks = new tavm_sub_task_info[subs];
  for (int32_t i = 0; i < subs; ++i) {
    tavm_sub_task_info& s = info->sub_tasks[i];
    s.index = i;
    s.is_select = 1;
    s.file_offset = i;
    s.file_name = Dup(t.type == TAVM_KIND_TORRENT ? "file" + std::to_string(i) : t.name);
    s.file_size = t.size;
    s.download_size = t.done;
    s.errno_code = t.error;
    s.transfer[3].size_b = 10;
    s.transfer[5].size_b = 5;
    s.transfer[3].speed = 2;
    snprintf(s.play_url, sizeof s.play_url, "http://127.0.0.1:1/%llu/%d",
             static_cast<unsigned long long>(t.id), i);
  }
  return info;
}

void FreeInfo(tavm_task_info* info) {
  if (info == nullptr) return;
  if (info->create_param != nullptr) {
    tavm_create_task_param* p = info->create_param;
    Free(p->url);
    Free(p->file_name);
    Free(p->download_path);
    Free(p->ref_url);
    Free(p->info_hash);
    delete p;
  }
  for (int32_t i = 0; i < info->sub_task_count; ++i) Free(info->sub_tasks[i].file_name);
  delete[] info->sub_tasks;
}

// Posts the event for the task's current record. Called with mu held.
void EventLocked(uint64_t id, int32_t event) {
  PostLocked([id, event] {
    tavm_task_info* info = nullptr;
    tavm_event_callback cb = nullptr;
    {
      std::lock_guard<std::mutex> lock(F().mu);
      auto it = F().tasks.find(id);
      if (it == F().tasks.end()) return;
      info = InfoOf(it->second);
      cb = F().on_event;
    }
    if (cb != nullptr) cb(id, event, info);
    FreeInfo(info);
    delete info;
  });
}

int32_t Init(const tavm_init_param* p) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("init", {p->restart_running, p->max_running, p->network_type, p->version_code},
         S(p->app_key) + "|" + S(p->peer_id) + "|" + S(p->config_path));
  return 0;
}
int32_t Uninit() {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("uninit", {});
  return 0;
}
const char* Version() { return "1.0.0"; }
int32_t SetMaxRunning(int32_t n) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("max_running", {n});
  return 0;
}
int32_t SetEventCallback(tavm_event_callback cb) {
  std::lock_guard<std::mutex> lock(F().mu);
  F().on_event = cb;
  return 0;
}
int32_t SetUserInfo(uint64_t user, int32_t jump, int32_t type, int32_t level, const char* session) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("user_info", {static_cast<int64_t>(user), jump, type, level}, session);
  return 0;
}
int32_t SetSpeed(int64_t down, int64_t up) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("speed", {down, up});
  return 0;
}

int32_t CreateLocked(const tavm_create_task_param* p, uint64_t* id) {
  Fake& f = F();
  std::string key = p->type == TAVM_KIND_TORRENT ? S(p->info_hash) : S(p->url);
  if (key.empty()) return -1;
  for (auto& [tid, t] : f.tasks) {
    if ((t.type == TAVM_KIND_TORRENT ? t.hash : t.url) == key) return TAVM_ERR_SAME_SOURCE;
    for (uint64_t m : t.members)
      if (f.tasks.count(m) && f.tasks[m].url == key) return TAVM_ERR_SAME_IN_GROUP;
  }
  FakeTask t;
  t.id = f.next_id++;
  t.type = p->type;
  t.url = S(p->url);
  t.name = S(p->file_name).empty() ? "download.bin" : S(p->file_name);
  t.path = S(p->download_path);
  t.ref = S(p->ref_url);
  t.hash = S(p->info_hash);
  t.size = 1000;
  f.tasks[t.id] = t;
  *id = t.id;
  EventLocked(t.id, TAVM_EVENT_PAUSED);
  return 0;
}

int32_t Create(const tavm_create_task_param* p, uint64_t* id) {
  std::lock_guard<std::mutex> lock(F().mu);
  std::vector<int64_t> sel;
  for (int32_t i = 0; i < p->select_count; ++i) sel.push_back(p->select_set[i]);
  Record("create", {p->type}, S(p->url) + "|" + S(p->source) + "|" + S(p->file_name));
  F().calls.back().fields = {{"url", S(p->url)},
                             {"ref_url", S(p->ref_url)},
                             {"download_path", S(p->download_path)},
                             {"file_name", S(p->file_name)}};
  if (p->type == TAVM_KIND_TORRENT) Record("select", sel);
  return CreateLocked(p, id);
}

int32_t CreateGroup(const tavm_create_group_task_param* g, uint64_t* id) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("create_group", {g->count}, S(g->name));
  F().calls.back().fields = {{"name", S(g->name)}, {"path", S(g->path)}};
  if (g->count > 0) {
    F().calls.back().fields["member_url"] = S(g->tasks[0].url);
    F().calls.back().fields["member_file_name"] = S(g->tasks[0].file_name);
  }
  std::vector<uint64_t> members;
  for (int32_t i = 0; i < g->count; ++i) {
    uint64_t mid = 0;
    if (CreateLocked(&g->tasks[i], &mid) == 0) members.push_back(mid);
  }
  FakeTask t;
  t.id = F().next_id++;
  t.type = TAVM_KIND_GROUP;
  t.name = S(g->name);
  t.members = members;
  F().tasks[t.id] = t;
  *id = t.id;
  return 0;
}

int32_t Combine(const tavm_combine_group_task_param* c, uint64_t* id) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record("combine", std::vector<int64_t>(c->task_ids, c->task_ids + c->count), S(c->name));
  F().calls.back().fields = {{"name", S(c->name)}, {"path", S(c->path)}};
  *id = 0x100000001ull;
  return 0;
}

// A command on one task: -3 for an unknown id.
int32_t OnTask(const char* name, uint64_t id, int64_t arg, const std::function<void(FakeTask&)>& f) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record(name, {static_cast<int64_t>(id), arg});
  auto it = F().tasks.find(id);
  if (it == F().tasks.end()) return TAVM_ERR_NO_TASK;
  if (f) f(it->second);
  return 0;
}

int32_t Start(uint64_t id) {
  return OnTask("start", id, 0, [](FakeTask& t) {
    if (t.url.find("/done/") != std::string::npos) {
      t.state = TAVM_STATE_COMPLETED;
      t.done = t.size;
      // The finished file is in its folder, as after a real download.
      if (!t.path.empty()) std::ofstream(t.path + "/" + t.name, std::ios::binary) << std::string(t.size, 'x');
      EventLocked(t.id, TAVM_EVENT_FILE_NAME);
      EventLocked(t.id, TAVM_EVENT_COMPLETED);
    } else if (t.url.find("/fail/") != std::string::npos) {
      t.state = TAVM_STATE_FAILED;
      t.error = 130404;
      EventLocked(t.id, TAVM_EVENT_FAILED);
    } else {
      t.state = TAVM_STATE_RUNNING;
      EventLocked(t.id, TAVM_EVENT_RUNNING);
    }
  });
}
int32_t Stop(uint64_t id, int32_t r) {
  return OnTask("stop", id, r, [](FakeTask& t) {
    t.state = TAVM_STATE_PAUSED;
    EventLocked(t.id, TAVM_EVENT_PAUSED);
  });
}
int32_t Erase(const char* name, uint64_t id, int32_t r) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record(name, {static_cast<int64_t>(id), r});
  return F().tasks.erase(id) != 0 ? 0 : TAVM_ERR_NO_TASK;
}
int32_t Delete(uint64_t id, int32_t r) { return Erase("delete", id, r); }
int32_t Destroy(uint64_t id, int32_t r) { return Erase("destroy", id, r); }
int32_t Rubbish(uint64_t id, int32_t r) {
  return OnTask("rubbish", id, r, [](FakeTask& t) { t.rubbish = 1; });
}
int32_t Recover(uint64_t id, int32_t r) {
  return OnTask("recover", id, r, [](FakeTask& t) { t.rubbish = 0; });
}
int32_t Favour(uint64_t id, int32_t v) {
  return OnTask("favour", id, v, [v](FakeTask& t) { t.favour = v; });
}
int32_t Rename(uint64_t id, const char* name) {
  std::string n = name;
  return OnTask("rename", id, 0, [n](FakeTask& t) { t.name = n; });
}
int32_t ChangeSub(uint64_t id, const uint32_t* idx, uint32_t count) {
  std::lock_guard<std::mutex> lock(F().mu);
  std::vector<int64_t> n{static_cast<int64_t>(id)};
  for (uint32_t i = 0; i < count; ++i) n.push_back(idx[i]);
  Record("change_sub", n);
  return 0;
}
int32_t ChangeGroup(uint64_t id, const uint64_t* ids, uint32_t count) {
  std::lock_guard<std::mutex> lock(F().mu);
  std::vector<int64_t> n{static_cast<int64_t>(id)};
  for (uint32_t i = 0; i < count; ++i) n.push_back(static_cast<int64_t>(ids[i]));
  Record("change_group", n);
  return 0;
}
int32_t Count() {
  std::lock_guard<std::mutex> lock(F().mu);
  return static_cast<int32_t>(F().tasks.size());
}
int32_t GetAll(tavm_task_list** out, int32_t max) {
  std::lock_guard<std::mutex> lock(F().mu);
  auto* list = new tavm_task_list;
  list->count = std::min<int32_t>(max, static_cast<int32_t>(F().tasks.size()));
  list->records = new tavm_task_info[list->count];
  int32_t i = 0;
  for (auto& [id, t] : F().tasks) {
    if (i == list->count) break;
    tavm_task_info* one = InfoOf(t);
    list->records[i++] = *one;
    delete one;
  }
  *out = list;
  return list->count;
}
// A page: records only the tasks it copies ("page": after, max, copied).
int32_t GetAfter(tavm_task_list** out, uint64_t after, int32_t max) {
  std::lock_guard<std::mutex> lock(F().mu);
  *out = nullptr;
  std::vector<const FakeTask*> picked;
  for (auto it = F().tasks.upper_bound(after); it != F().tasks.end() && static_cast<int32_t>(picked.size()) < max; ++it)
    picked.push_back(&it->second);
  Record("page", {static_cast<int64_t>(after), max, static_cast<int64_t>(picked.size())});
  if (picked.empty()) return 0;
  auto* list = new tavm_task_list;
  list->count = static_cast<int32_t>(picked.size());
  list->records = new tavm_task_info[list->count];
  for (int32_t i = 0; i < list->count; ++i) {
    tavm_task_info* one = InfoOf(*picked[i]);
    list->records[i] = *one;
    delete one;
  }
  *out = list;
  return list->count;
}
int32_t GetOne(tavm_task_info** out, uint64_t id) {
  std::lock_guard<std::mutex> lock(F().mu);
  auto it = F().tasks.find(id);
  if (it == F().tasks.end()) return TAVM_ERR_NO_TASK;
  *out = InfoOf(it->second);
  return 0;
}
int32_t GetGroup(uint64_t id, uint32_t, tavm_group_subtask_list** out) {
  std::lock_guard<std::mutex> lock(F().mu);
  auto it = F().tasks.find(id);
  if (it == F().tasks.end() || it->second.type != TAVM_KIND_GROUP) return TAVM_ERR_NO_TASK;
  auto* list = new tavm_group_subtask_list;
  list->count = static_cast<uint32_t>(it->second.members.size());
  list->items = new tavm_group_subtask_info[list->count];
  for (uint32_t i = 0; i < list->count; ++i) {
    const FakeTask& m = F().tasks[it->second.members[i]];
    list->items[i].task_id = m.id;
    list->items[i].file_name = Dup(m.name);
    list->items[i].url = Dup(m.url);
    list->items[i].is_select = 1;
  }
  *out = list;
  return 0;
}
tavm_zeednet_info* Zeednet(const char* path) {
  std::string p = path;
  if (p.size() < 8 || p.compare(p.size() - 8, 8, ".torrent") != 0) return nullptr;
  auto* z = new tavm_zeednet_info;
  z->title = Dup("album");
  z->info_hash = Dup(std::string(40, 'A'));
  z->file_count = 3;
  z->files = new tavm_zeednet_file[3];
  for (uint32_t i = 0; i < 3; ++i) {
    z->files[i].index = i;
    z->files[i].offset = i;
    z->files[i].size = 100 * (i + 1);
    snprintf(z->files[i].name, sizeof z->files[i].name, "track%u.flac", i);
    if (i == 2) snprintf(z->files[i].path, sizeof z->files[i].path, "extras");
  }
  return z;
}
int32_t Query(tavm_query_callback cb, const tavm_query_param* q) {
  std::lock_guard<std::mutex> lock(F().mu);
  std::string url = q->url;
  Record("query", {}, url);
  if (url.find("http://") == std::string::npos && url.find("https://") == std::string::npos &&
      url.find("ftp://") == std::string::npos)
    return -1;
  PostLocked([cb, url] {
    tavm_query_info info;
    info.file_size = url.size() * 1000;
    snprintf(info.url, sizeof info.url, "%s", url.c_str());
    cb(&info);
  });
  return 0;
}
int32_t Vip(const char* name, uint64_t id) {
  std::lock_guard<std::mutex> lock(F().mu);
  Record(name, {static_cast<int64_t>(id)});
  if (auto it = F().tasks.find(id); it != F().tasks.end() && it->second.url.find("/member/") != std::string::npos) {
    if (strcmp(name, "vip_start") == 0) it->second.vip_state = 5;
    if (strcmp(name, "vip_stop") == 0) it->second.vip_state = 0;
    return 0;
  }
  return id == 7 ? 0x100 : 1;  // 7: a value whose low byte is 0
}

}  // namespace

fwservice::TavmApi FakeTavmApi() {
  fwservice::TavmApi a;
  a.init = Init;
  a.uninit = Uninit;
  a.version = Version;
  a.set_max_running_num = SetMaxRunning;
  a.set_event_callback = SetEventCallback;
  a.set_user_info = SetUserInfo;
  a.set_speed_limit = SetSpeed;
  a.create_task = Create;
  a.create_group_task = CreateGroup;
  a.combine_group_task = Combine;
  a.start_task = Start;
  a.stop_task = Stop;
  a.delete_task = Delete;
  a.destroy_task = Destroy;
  a.rubbish_task = Rubbish;
  a.recover_task = Recover;
  a.set_favour = Favour;
  a.rename_for_finished_task = Rename;
  a.xz_change_sub_task = ChangeSub;
  a.change_group_task_select = ChangeGroup;
  a.get_task_count = Count;
  a.get_all_task_info = GetAll;
  a.get_task_info_after = GetAfter;
  a.get_task_info = GetOne;
  a.get_group_task_info = GetGroup;
  a.get_zeednet_info = Zeednet;
  a.query_hub_info = Query;
  a.start_vip_accelerate = [](uint64_t id) { return Vip("vip_start", id); };
  a.stop_accelerate = [](uint64_t id) { return Vip("vip_stop", id); };
  a.check_try_accelerate = [](uint64_t id) { return Vip("vip_check", id); };
  a.start_try_accelerate = [](uint64_t id) { return Vip("vip_try", id); };
  a.restart_try_accelerate = [](uint64_t id) { return Vip("vip_restart", id); };
  a.try_accelerate_timeup = [](uint64_t id) { return Vip("vip_timeup", id); };
  a.task_list_free = [](tavm_task_list* l) {
    if (l == nullptr) return;
    for (int32_t i = 0; i < l->count; ++i) FreeInfo(&l->records[i]);
    delete[] l->records;
    delete l;
  };
  a.task_info_free = [](tavm_task_info* i) {
    FreeInfo(i);
    delete i;
  };
  a.free_group_task_info = [](tavm_group_subtask_list* l) {
    if (l == nullptr) return;
    for (uint32_t i = 0; i < l->count; ++i) {
      Free(l->items[i].file_name);
      Free(l->items[i].url);
    }
    delete[] l->items;
    delete l;
  };
  a.zeednet_info_free = [](tavm_zeednet_info* z) {
    if (z == nullptr) return;
    Free(z->title);
    Free(z->info_hash);
    delete[] z->files;
    delete z;
  };
  return a;
}

std::vector<FakeTavmCall> FakeTavmCalls() {
  std::lock_guard<std::mutex> lock(F().mu);
  return F().calls;
}

void FakeTavmDrain() {
  std::unique_lock<std::mutex> lock(F().mu);
  F().cv.wait(lock, [] { return F().jobs.empty() && !F().busy; });
}

void FakeTavmReset() {
  FakeTavmDrain();
  std::lock_guard<std::mutex> lock(F().mu);
  F().tasks.clear();
  F().calls.clear();
  F().next_id = 1;
}

void FakeTavmSetNextId(uint64_t id) {
  std::lock_guard<std::mutex> lock(F().mu);
  F().next_id = id;
}

}  // namespace fakes
