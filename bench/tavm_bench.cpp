// The task layer's start and its idle cost, against named references in the same run.
//
//   start:   10,000 stored tasks (URL tasks, 20-file torrents, groups of five) opened,
//            loaded and settled by the task manager's init, beside the sqlite3 shell
//            reading every row of the same file.
//   list:    one create, one pause and one information copy among 10,000 finished
//            tasks on the task-layer thread (goal: 5 ms each), beside the sqlite3 shell
//            writing one row into a store of the same size and one synced page write
//            (a create and a pause each commit the store once, durably); and the
//            commit alone: the store saving one task, beside the sqlite3 shell doing
//            one insert and its commit in the same mode.
//   running: 100 running tasks ticked once a second on the task-layer thread over the
//            fake engine (the engine's own work is not counted), beside an idle
//            ThreadHelper loop with the same one-second timer; process CPU and the
//            task-layer thread's share.
//
// Usage: tavm_bench [seconds of the running phase, default 60]
#include <ev.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeEngine.h"
#include "fsys_temp_dir.h"
#include "runtime/threads/ThreadHelper.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/store/tavmSqlite.h"
#include "service/tavm/task/tavmTask.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class FnMsg : public ThreadHelper::Msg {
 public:
  explicit FnMsg(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void handler() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

void Send(ThreadHelper& h, std::function<void()> fn) {
  FnMsg* m = new FnMsg(std::move(fn));
  m->m_kind = ThreadHelper::MSG_SEND;
  ThreadHelper::MsgPtr p(m);
  h.SEND(p);
}

tavmTask* NewTask(uint64_t id, int32_t kind, const std::string& folder) {
  auto* t = new tavmTask(nullptr);
  t->m_id = id;
  t->m_param = tavm_NewParam();
  t->m_param->type = kind;
  t->m_state = TAVM_STATE_PAUSED;
  tavm_STR_SET(t->m_param->download_path, folder);
  return t;
}

// 10,000 rows: 8,000 URL tasks, 200 torrents of 20 files, 300 groups of 5 members.
void FillStore(const std::string& folder) {
  tavmSqlite store(nullptr);
  store.createOrOpen(folder + "/tavm_map.db");
  std::vector<tavmTask*> all;
  uint64_t id = 2;
  for (int i = 0; i < 8000; ++i) {
    tavmTask* t = NewTask(id++, TAVM_KIND_URL, folder);
    tavm_STR_SET(t->m_param->url, "http://127.0.0.1/files/" + std::to_string(i) + ".bin");
    tavm_STR_SET(t->m_param->password, "pw");
    t->m_files.emplace_back();
    t->m_files[0].file_name = std::to_string(i) + ".bin";
    t->m_files[0].file_size = 1ull << 32;
    all.push_back(t);
  }
  for (int i = 0; i < 200; ++i) {
    tavmTask* t = NewTask(id++, TAVM_KIND_TORRENT, folder);
    tavm_STR_SET(t->m_param->url, folder + "/t" + std::to_string(i) + "/x.torrent");
    tavm_STR_SET(t->m_param->file_name, "t" + std::to_string(i));
    tavm_STR_SET(t->m_param->info_hash, std::string(40, 'A' + static_cast<char>(i % 26)) + std::to_string(i));
    for (int f = 0; f < 20; ++f) {
      tavmSubTask s;
      s.index = f;
      s.is_select = 1;
      s.file_name = "sub/file" + std::to_string(f) + ".mkv";
      s.file_size = 700ull << 20;
      t->m_files.push_back(s);
    }
    all.push_back(t);
  }
  for (int g = 0; g < 300; ++g) {
    tavmTask* group = NewTask(id++, TAVM_KIND_GROUP, folder);
    tavm_STR_SET(group->m_param->file_name, "g" + std::to_string(g));
    group->m_files.emplace_back();
    all.push_back(group);
    for (int m = 0; m < 5; ++m) {
      tavmTask* t = NewTask(id++, TAVM_KIND_URL, folder + "/g" + std::to_string(g));
      t->m_groupId = group->m_id;
      tavm_STR_SET(t->m_param->url, "http://127.0.0.1/g" + std::to_string(g) + "/" + std::to_string(m));
      t->m_files.emplace_back();
      t->m_files[0].is_select = 1;
      all.push_back(t);
    }
  }
  // Some were running when the service stopped.
  for (size_t i = 0; i < all.size(); i += 50) all[i]->m_state = TAVM_STATE_RUNNING;
  store.beginBatch();
  for (tavmTask* t : all) store.saveTaskToDB(t);
  store.endBatch();
  store.close();
  for (tavmTask* t : all) delete t;
  std::printf("store: %zu rows\n", all.size());
}

void StartPhase() {
  FsysTempDir dir;
  FillStore(dir.path());
  const std::string db = dir.path() + "/tavm_map.db";
  double shell = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double t0 = Now();
    const std::string cmd = "sqlite3 '" + db + "' 'select * from tavm_task;' > /dev/null";
    if (std::system(cmd.c_str()) != 0)
      std::printf("sqlite3 shell failed\n");
    shell = std::min(shell, Now() - t0);
  }
  double init = 1e9;
  size_t loaded = 0;
  for (int i = 0; i < 3; ++i) {
    tavmManagerSettings s;
    s.config_path = dir.path();
    s.download_path = dir.path();
    tavmTaskManager m;
    const double t0 = Now();
    m.init(s, nullptr);
    init = std::min(init, Now() - t0);
    loaded = m.tasks().size();
    m.uninit();
  }
  std::printf("start: tavm init (open, load, settle) %.3f s for %zu top-level tasks; sqlite3 shell reading every row %.3f s; ratio %.2f (goal: init at most 1 s)\n",
              init, loaded, shell, init / shell);
}

// The median of the timed calls, in seconds.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void ListPhase() {
  FsysTempDir dir;
  {
    tavmSqlite store(nullptr);
    store.createOrOpen(dir.path() + "/tavm_map.db");
    store.beginBatch();
    for (uint64_t id = 2; id < 10002; ++id) {
      tavmTask* t = NewTask(id, TAVM_KIND_URL, dir.path());
      t->m_state = TAVM_STATE_COMPLETED;
      tavm_STR_SET(t->m_param->url, "http://127.0.0.1/done/" + std::to_string(id) + ".bin");
      t->m_files.emplace_back();
      t->m_files[0].file_name = std::to_string(id) + ".bin";
      store.saveTaskToDB(t);
      delete t;
    }
    store.endBatch();
    store.close();
  }
  const std::string db = dir.path() + "/tavm_map.db";
  std::vector<double> shell;
  for (int i = 0; i < 5; ++i) {
    const double t0 = Now();
    const std::string cmd = "sqlite3 '" + db + "' \"insert into tavm_task(taskid) values(" + std::to_string(900000 + i) +
                            ");\" > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
      std::printf("sqlite3 shell failed\n");
    shell.push_back(Now() - t0);
  }
  std::string rm = "sqlite3 '" + db + "' 'delete from tavm_task where taskid >= 900000;'";
  if (std::system(rm.c_str()) != 0)
    std::printf("sqlite3 shell failed\n");
  {
    auto lock = fake_engine::FakeEngine::Get().Lock();
    fake_engine::FakeEngine::Get().inited = true;
  }
  ThreadHelper h;
  h.init();
  tavmTaskManager m;
  Send(h, [&] {
    tavmManagerSettings s;
    s.config_path = dir.path();
    s.download_path = dir.path();
    m.init(s, nullptr);
  });
  constexpr int kRounds = 21;
  std::vector<double> create, pause, info;
  std::vector<uint64_t> ids;
  for (int i = 0; i < kRounds; ++i) {
    uint64_t id = 0;
    const double t0 = Now();
    Send(h, [&] {
      tavm_create_task_param* p = tavm_NewParam();
      p->type = TAVM_KIND_URL;
      tavm_STR_SET(p->url, "http://127.0.0.1:9/new/" + std::to_string(i));
      tavm_STR_SET(p->download_path, dir.path());
      tavm_STR_SET(p->file_name, "n" + std::to_string(i) + ".bin");
      m.createTask(p, &id, 0);
    });
    create.push_back(Now() - t0);
    ids.push_back(id);
  }
  for (int i = 0; i < kRounds; ++i) {
    const double t0 = Now();
    // The API's pause: the stop, then the running-limit pass, in one store transaction.
    Send(h, [&] {
      tavmTaskManager::StoreBatch batch(m);
      m.stopTask(ids[static_cast<size_t>(i)]);
      m.autoStartOrStop();
    });
    pause.push_back(Now() - t0);
  }
  for (int i = 0; i < kRounds; ++i) {
    const double t0 = Now();
    Send(h, [&] { tavm_task_info_free(m.getTaskInfo(5000 + static_cast<uint64_t>(i))); });
    info.push_back(Now() - t0);
  }
  const size_t count = m.tasks().size();
  Send(h, [&] { m.uninit(); });
  h.uninit();
  // What one durable commit costs on this disk at least: one page written and synced.
  std::vector<double> sync;
  {
    const std::string probe = dir.path() + "/sync_probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
    const std::string page(4096, 'x');
    for (int i = 0; fd >= 0 && i < kRounds; ++i) {
      const double t0 = Now();
      if (::write(fd, page.data(), page.size()) < 0 || ::fdatasync(fd) != 0)
        break;
      sync.push_back(Now() - t0);
    }
    if (fd >= 0)
      ::close(fd);
    ::unlink(probe.c_str());
  }
  // What the commit alone costs in the store's mode (WAL, synchronous=FULL: one
  // fdatasync of the WAL per commit): one task saved and committed by the store, and
  // the sqlite3 shell doing one insert and its commit in the same mode, in one
  // process (its start, timed with no insert, taken off).
  std::vector<double> commit;
  {
    tavmSqlite store(nullptr);
    store.createOrOpen(db);
    for (int i = 0; i < kRounds; ++i) {
      tavmTask* t = NewTask(800000 + static_cast<uint64_t>(i), TAVM_KIND_URL, dir.path());
      tavm_STR_SET(t->m_param->url, "http://127.0.0.1/commit/" + std::to_string(i) + ".bin");
      const double t0 = Now();
      store.beginBatch();
      store.saveTaskToDB(t);
      store.endBatch();
      commit.push_back(Now() - t0);
      delete t;
    }
    for (int i = 0; i < kRounds; ++i) store.deleteTaskToDB(800000 + static_cast<uint64_t>(i));
    store.close();
  }
  auto shellRun = [&](int inserts) {
    std::string sql = "PRAGMA synchronous=FULL;";
    for (int i = 0; i < inserts; ++i) sql += " insert into tavm_task(taskid) values(" + std::to_string(910000 + i) + ");";
    const std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\" > /dev/null 2>&1";
    const double t0 = Now();
    if (std::system(cmd.c_str()) != 0)
      std::printf("sqlite3 shell failed\n");
    const double spent = Now() - t0;
    if (std::system(("sqlite3 '" + db + "' 'delete from tavm_task where taskid >= 910000;' > /dev/null 2>&1").c_str()) != 0)
      std::printf("sqlite3 shell failed\n");
    return spent;
  };
  std::vector<double> shellCommit;
  for (int i = 0; i < 3; ++i) shellCommit.push_back((shellRun(kRounds) - shellRun(0)) / kRounds);
  const double ref = Median(shell);
  std::printf("commit: the store saving one task and committing %.2f ms; sqlite3 shell one insert and its commit in the same mode (WAL, synchronous=FULL) %.2f ms; ratio %.2f\n",
              1e3 * Median(commit), 1e3 * Median(shellCommit), Median(commit) / Median(shellCommit));
  std::printf("list: among %zu tasks, median of %d: create %.2f ms, pause %.2f ms, getTaskInfo %.3f ms; sqlite3 shell writing one row %.2f ms; ratios %.2f / %.2f / %.3f; one 4 KiB write+fdatasync here %.2f ms (goal: each at most 5 ms)\n",
              count, kRounds, 1e3 * Median(create), 1e3 * Median(pause), 1e3 * Median(info), 1e3 * ref,
              Median(create) / ref, Median(pause) / ref, Median(info) / ref, 1e3 * Median(sync));
}

struct IdleTick : ThreadHelper::TimerTarget {
  void onTimer() override { ++ticks; }
  int ticks = 0;
};

void RunningPhase(int seconds) {
  FsysTempDir dir;
  // The reference: an idle ThreadHelper loop with the same one-second timer.
  ThreadHelper idle;
  idle.init();
  IdleTick target;
  ev_timer timer;
  double idle_thread0 = 0, idle_thread1 = 0;
  Send(idle, [&] {
    ev_timer_init(&timer, &ThreadHelper::TimerProc, 0.0, 1.0);
    timer.data = static_cast<ThreadHelper::TimerTarget*>(&target);
    ev_timer_start(idle.getEvLoop(), &timer);
    idle_thread0 = ThreadCpu();
  });
  const double idle_p0 = ProcessCpu(), idle_w0 = Now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Send(idle, [&] {
    idle_thread1 = ThreadCpu();
    ev_timer_stop(idle.getEvLoop(), &timer);
  });
  const double idle_p = ProcessCpu() - idle_p0, idle_w = Now() - idle_w0;
  idle.uninit();

  {
    auto lock = fake_engine::FakeEngine::Get().Lock();
    fake_engine::FakeEngine::Get().inited = true;
  }
  ThreadHelper h;
  h.init();
  tavmTaskManager m;
  double thread0 = 0, thread1 = 0;
  Send(h, [&] {
    tavmManagerSettings s;
    s.config_path = dir.path();
    s.download_path = dir.path();
    s.max_running = 100;
    m.init(s, &h);
    for (int i = 0; i < 100; ++i) {
      tavm_create_task_param* p = tavm_NewParam();
      p->type = TAVM_KIND_URL;
      tavm_STR_SET(p->url, "http://127.0.0.1:9/never/" + std::to_string(i));
      tavm_STR_SET(p->download_path, dir.path());
      tavm_STR_SET(p->file_name, "f" + std::to_string(i) + ".bin");
      uint64_t id = 0;
      m.createTask(p, &id, 0);
    }
    thread0 = ThreadCpu();
  });
  int running = 0;
  Send(h, [&] { running = m.getRunningTaskCount(); });
  const double p0 = ProcessCpu(), w0 = Now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Send(h, [&] { thread1 = ThreadCpu(); });
  const double p = ProcessCpu() - p0, w = Now() - w0;
  Send(h, [&] { m.uninit(); });
  h.uninit();
  const double share = 100.0 * p / w, thread_share = 100.0 * (thread1 - thread0) / w;
  const double idle_share = 100.0 * idle_p / idle_w, idle_thread = 100.0 * (idle_thread1 - idle_thread0) / idle_w;
  std::printf("running: %d tasks over %.0f s: process %.3f %% of a core (task-layer thread %.3f %%); idle ThreadHelper loop %.3f %% (its thread %.3f %%, %d ticks); ratio %.1f (goal: under 2 %%)\n",
              running, w, share, thread_share, idle_share, idle_thread, target.ticks,
              idle_share > 0 ? share / idle_share : 0.0);
}

}  // namespace

// Arguments: the seconds of the running phase (default 60), or "list" for the list
// phase alone.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "list") {
    ListPhase();
    return 0;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  StartPhase();
  ListPhase();
  RunningPhase(seconds > 0 ? seconds : 60);
  return 0;
}
