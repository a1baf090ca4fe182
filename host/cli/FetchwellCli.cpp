#include "host/cli/FetchwellCli.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/cli/TaskText.h"
#include "host/client/FetchwellClient.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"
#include "service/tavm/tavm.h"

extern char** environ;

namespace fwhost {

namespace {

using fwipc::IpcValue;

struct Options {
  bool json = false;
  std::string url, dir, name, referer;
  bool follow = false;
  bool delete_files = false;
  std::vector<uint32_t> ids;
  int64_t down = -1, up = -1;
  uint32_t max_tasks = 0;
  std::string service_action;
  uint32_t play_id = 0;
  uint64_t play_index = 0;
  bool accelerate = false;  // add/get: member acceleration from the start
  bool stop = false;        // accelerate --stop
  uint64_t user = 0;
  int32_t vip_type = 0;
  std::string trial_action;
  uint32_t trial_id = 0;
};

// The longest member token taken from the standard input.
constexpr size_t kMaxTokenBytes = 4096;

// Reads the member token from the standard input: one line, without echo when the
// input is a terminal. False with the reason when nothing usable came.
bool ReadToken(std::string* token, std::string* why) {
  const bool tty = isatty(STDIN_FILENO) == 1;
  termios saved{};
  bool echo_off = false;
  if (tty) {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      echo_off = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    fprintf(stderr, "member token: ");
    fflush(stderr);
  }
  std::string line;
  bool too_long = false;
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (line.size() >= kMaxTokenBytes) too_long = true;
    else line.push_back(c);
  }
  if (echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (tty) fprintf(stderr, "\n");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  bool printable = !line.empty();
  for (unsigned char c : line) printable = printable && c > 0x20 && c < 0x7f;
  if (too_long || !printable) {
    explicit_bzero(line.data(), line.size());
    *why = too_long ? "the token is longer than 4 KiB"
                    : line.empty() ? "no token on the standard input"
                                   : "the token must be one line of printable text without spaces";
    return false;
  }
  *token = std::move(line);
  return true;
}

// The largest limit in KiB/s whose byte rate fits a signed 64-bit number.
constexpr int64_t kMaxLimitKiB = INT64_MAX / 1024;
// Following tasks: the service is asked when it tells of a task's change of state,
// and at this pace besides (the progress shown, and the end seen even when a change
// was not heard). FETCHWELL_FOLLOW_ASK_MS sets another pace.
constexpr int kAskMs = 500;
// Without the change events (no descriptor to wait on): the pace of asking.
constexpr int kAskWithoutEventsMs = 100;

int AskMs() {
  const char* v = getenv("FETCHWELL_FOLLOW_ASK_MS");
  if (v == nullptr || *v == '\0') return kAskMs;
  char* end = nullptr;
  errno = 0;
  const long ms = strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 1 || ms > 24L * 3600 * 1000) return kAskMs;
  return static_cast<int>(ms);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits up to ms for Ctrl-C or SIGTERM; true when one came.
bool Interrupted(int ms) {
  sigset_t set = StopSignals();
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  for (;;) {
    int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) return true;
    if (errno != EINTR) return false;
  }
}

// What the follow loop sleeps on between its asks: Ctrl-C or SIGTERM (blocked in
// every thread, taken through a signalfd) and the service's word that a task changed
// state (an eventfd the client's reader thread counts up). A change heard while the
// loop was asking stays counted, so it wakes the next wait at once.
class FollowWait {
 public:
  enum class Woken { kTime, kChanged, kInterrupted };

  FollowWait() {
    sigset_t set = StopSignals();
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    changed_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~FollowWait() {
    if (signals_ >= 0) close(signals_);
    if (changed_ >= 0) close(changed_);
  }
  FollowWait(const FollowWait&) = delete;
  FollowWait& operator=(const FollowWait&) = delete;

  // Whether the waits can be woken by a change (else they are a plain poll).
  bool hears_changes() const { return signals_ >= 0 && changed_ >= 0; }

  // On the client's reader thread, for each event of the service.
  void Heard(const std::string& name) {
    if (name != fwipc::kEvtTaskStateChange || changed_ < 0) return;
    const uint64_t one = 1;
    (void)!write(changed_, &one, sizeof one);
  }

  // Waits up to ms; a change heard since the last wait ends it at once.
  Woken Wait(int ms) {
    if (!hears_changes()) return Interrupted(std::min(ms, kAskWithoutEventsMs)) ? Woken::kInterrupted : Woken::kTime;
    pollfd p[2] = {{signals_, POLLIN, 0}, {changed_, POLLIN, 0}};
    const int n = poll(p, 2, ms);
    if (n <= 0) return Woken::kTime;  // the time passed (or a stop and continue): ask
    if ((p[0].revents & POLLIN) != 0) return Woken::kInterrupted;
    uint64_t count = 0;
    (void)!read(changed_, &count, sizeof count);
    return Woken::kChanged;
  }

 private:
  int signals_ = -1;
  int changed_ = -1;
};

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// What a per-id command would change on a task in its present state; a text when it
// changes nothing (the task is already there), else nullptr.
enum class IdAction { kPause, kResume, kTrash, kRestore, kRemove };

const char* Unchanged(IdAction action, const TaskView& t) {
  switch (action) {
    case IdAction::kPause:
      if (t.state == TAVM_STATE_PAUSED) return "already paused";
      if (t.state == TAVM_STATE_COMPLETED) return "completed, nothing to pause";
      if (t.state == TAVM_STATE_FILE_MISSING) return "completed (file missing), nothing to pause";
      if (t.state == TAVM_STATE_FAILED) return "failed, nothing to pause (resume tries again)";
      return nullptr;
    case IdAction::kResume:
      if (t.state == TAVM_STATE_RUNNING) return "already running";
      if (t.state == TAVM_STATE_QUEUED) return "already queued";
      if (t.state == TAVM_STATE_COMPLETED) return "completed, nothing to resume";
      if (t.state == TAVM_STATE_FILE_MISSING)
        return "completed but its file is missing (fetchwell get fetches it again)";
      return nullptr;
    case IdAction::kTrash: return t.deleted != 0 ? "already in the trash" : nullptr;
    case IdAction::kRestore: return t.deleted == 0 ? "not in the trash" : nullptr;
    case IdAction::kRemove: return nullptr;
  }
  return nullptr;
}

class Cli {
 public:
  explicit Cli(const Options& o) : o_(o), tty_(isatty(STDOUT_FILENO) == 1 && !o.json) {}

  // follow: the command follows tasks, so the service's change events are taken
  // (on a reader thread of the client's) to wake the follow loop.
  int Connect(bool follow) {
    ClientContext ctx = DefaultClientContext();
    fwipc::IpcClient::EventHandler on_event;
    if (follow && wait_.hears_changes())
      on_event = [this](const std::string& name, const IpcArray&) { wait_.Heard(name); };
    int rc = client_.Open(ctx, std::move(on_event));
    if (rc != 0) {
      fprintf(stderr, "fetchwell: no service at %s and none could be started from %s: %s\n",
              ctx.socket_dir.c_str(), ctx.service_path.c_str(), strerror(rc));
      return kExitNoService;
    }
    return kExitOk;
  }

  // A call's transport failure: the service went away.
  int Lost(int rc) {
    fprintf(stderr, "fetchwell: the service did not answer (%d)\n", rc);
    return kExitNoService;
  }

  // A "get" of a source that already has an unfinished task into the same folder (and
  // under the asked name, when one is) carries that task on: a paused or failed one is
  // resumed (as after the service was killed), a running one is followed. Another
  // folder or name, or a finished task, keeps the refusal, so no other download's file
  // is taken over.
  int ContinueExisting(uint32_t id, const std::string& folder) {
    IpcValue info;
    int rc = client_.GetTaskInfo(id, &info);
    if (rc != 0) return Lost(rc);
    TaskView t;
    if (!ReadTaskView(info, &t) || t.deleted != 0 || NormalFolder(t.path) != folder ||
        (!o_.name.empty() && t.name != o_.name))
      return -1;
    MarkMissingFile(&t);
    // A finished task whose file is gone is downloaded again: the old task (its file
    // already gone) makes way for a new one.
    if (t.state == TAVM_STATE_FILE_MISSING) return kFetchAgain;
    // Done: said as a refusal.
    if (t.state == TAVM_STATE_COMPLETED) return -1;
    if (t.state == TAVM_STATE_PAUSED || t.state == TAVM_STATE_FAILED) {
      int32_t code = 0;
      rc = client_.ResumeTasks({id}, &code);
      if (rc != 0) return Lost(rc);
      if (code != 0) return -1;
    }
    if (o_.json) printf("{\"id\":%u,\"code\":0,\"existing\":true}\n", id);
    else printf("continuing task %u\n", id);
    fflush(stdout);
    return Follow({id});
  }

  static constexpr int kFetchAgain = -2;

  // The task downloading url (not one in the trash); 0 when none is listed.
  uint32_t TaskOfUrl(const std::string& url) {
    IpcValue all;
    if (client_.GetAllTasksInfo(&all) != 0 || all.AsArray() == nullptr) return 0;
    for (const IpcValue& info : *all.AsArray()) {
      TaskView t;
      if (ReadTaskView(info, &t) && t.url == url && t.deleted == 0) return static_cast<uint32_t>(t.id);
    }
    return 0;
  }

  int Add(bool follow) {
    int kind = TaskKindOf(o_.url);
    if (kind < 0) {
      fprintf(stderr, "fetchwell: cannot tell what kind of address this is: %s\n", o_.url.c_str());
      return kExitUsage;
    }
    const std::string folder = NormalFolder(o_.dir);
    const std::string source = TaskSourceText(kind, o_.url);
    IpcDict d{{DSKeyCreateTaskType, IpcValue(static_cast<uint32_t>(kind))},
              {DSKeyCreateTaskSource, IpcValue(uint32_t{1})},
              {DSKeyCreateTaskFilePath, IpcValue(folder)}};
    if (kind == 1) d[DSKeyCreateTaskSeedPath] = IpcValue(Absolute(o_.url));
    else d[DSKeyCreateTaskURL] = IpcValue(source);
    if (!o_.name.empty()) d[DSKeyCreateTaskFileName] = IpcValue(o_.name);
    if (!o_.referer.empty()) d[DSKeyCreateTaskRefURL] = IpcValue(o_.referer);
    int32_t code = 0;
    uint32_t id = 0;
    int rc = client_.CreateTask(d, &code, &id);
    if (rc != 0) return Lost(rc);
    if (code == TAVM_ERR_SAME_SOURCE && follow) {
      // The service names the existing task only once it has listed it since it
      // started (not yet after a restart): then the list tells.
      if (id == 0) id = TaskOfUrl(source);
      if (id != 0) {
        int exit = ContinueExisting(id, folder);
        if (exit >= 0) return exit;
        if (exit == kFetchAgain) {
          int32_t removed = 0;
          rc = client_.DestroyTasks({id}, false, &removed);
          if (rc != 0) return Lost(rc);
          if (o_.json) printf("{\"id\":%u,\"code\":0,\"file_missing\":true}\n", id);
          else printf("task %u: its file is missing; downloading it again\n", id);
          id = 0;
          rc = client_.CreateTask(d, &code, &id);
          if (rc != 0) return Lost(rc);
        }
      }
    }
    if (code != 0) {
      if (o_.json) {
        printf("{\"id\":%u,\"code\":%d,\"error\":%s}\n", id, code, JsonQuote(CodeText(code)).c_str());
      } else {
        fprintf(stderr, "fetchwell: refused: %s", CodeText(code).c_str());
        if (id != 0) fprintf(stderr, "; the existing task is %u (fetchwell resume %u)", id, id);
        fprintf(stderr, "\n");
      }
      return kExitRefused;
    }
    if (o_.json) printf("{\"id\":%u,\"code\":0}\n", id);
    else printf("added task %u\n", id);
    fflush(stdout);
    if (o_.accelerate) {
      int32_t vip = 0;
      rc = client_.VipStartAccelerate(id, &vip);
      if (rc != 0) return Lost(rc);
      if (vip != 0) {
        fprintf(stderr, "fetchwell: task %u: member acceleration refused: %s\n", id, CodeText(vip).c_str());
        if (!follow) return kExitRefused;
      } else if (!o_.json) {
        printf("task %u: member acceleration asked\n", id);
        fflush(stdout);
      }
    }
    if (!follow) return kExitOk;
    return Follow({id});
  }

  // Logs the member in for the service's life: the user, the member type and the
  // token from the standard input, as the user information of setUserInfo.
  int Login() {
    std::string token, why;
    if (!ReadToken(&token, &why)) {
      fprintf(stderr, "fetchwell: login: %s\n", why.c_str());
      return kExitUsage;
    }
    IpcDict user{{DSKeyUserInfoUserId, IpcValue(o_.user)},
                 {DSKeyUserInfoVipType, IpcValue(static_cast<uint64_t>(o_.vip_type))},
                 {DSKeyUserInfoSessionId, IpcValue(token)}};
    explicit_bzero(token.data(), token.size());
    int32_t code = 0;
    int rc = client_.SetUserInfo(&user, &code);
    if (rc != 0) return Lost(rc);
    // The service's task layer answers 1 for a user taken.
    const bool ok = code >= 0;
    if (o_.json) printf("{\"user\":%llu,\"code\":%d}\n", static_cast<unsigned long long>(o_.user), code);
    else if (ok) printf("logged in as user %llu (member type %d) until the service stops\n",
                        static_cast<unsigned long long>(o_.user), o_.vip_type);
    else fprintf(stderr, "fetchwell: login refused: %s\n", CodeText(code).c_str());
    return ok ? kExitOk : kExitRefused;
  }

  int Logout() {
    int32_t code = 0;
    int rc = client_.SetUserInfo(nullptr, &code);
    if (rc != 0) return Lost(rc);
    const bool ok = code >= 0;
    if (o_.json) printf("{\"code\":%d}\n", code);
    else if (ok) printf("logged out\n");
    else fprintf(stderr, "fetchwell: logout refused: %s\n", CodeText(code).c_str());
    return ok ? kExitOk : kExitRefused;
  }

  // Whether a task of that id exists; an unknown one is named (and refused).
  int Known(uint32_t id, bool* known) {
    IpcValue info;
    int rc = client_.GetTaskInfo(id, &info);
    if (rc != 0) return Lost(rc);
    TaskView t;
    *known = ReadTaskView(info, &t);
    if (!*known) {
      if (o_.json) printf("{\"id\":%u,\"code\":%d,\"error\":%s}\n", id, TAVM_ERR_NO_TASK,
                          JsonQuote(CodeText(TAVM_ERR_NO_TASK)).c_str());
      else fprintf(stderr, "task %u: %s\n", id, CodeText(TAVM_ERR_NO_TASK).c_str());
    }
    return kExitOk;
  }

  // Member acceleration of each task asked (or, with --stop, ended).
  int Accelerate() {
    int exit = kExitOk;
    for (uint32_t id : o_.ids) {
      bool known = false;
      int rc = Known(id, &known);
      if (rc != kExitOk) return rc;
      if (!known) {
        exit = kExitRefused;
        continue;
      }
      int32_t code = 0;
      rc = o_.stop ? client_.VipStopAccelerate(id, &code) : client_.VipStartAccelerate(id, &code);
      if (rc != 0) return Lost(rc);
      if (o_.json) printf("{\"id\":%u,\"code\":%d}\n", id, code);
      else if (code == 0)
        printf("task %u: %s\n", id, o_.stop ? "member acceleration stopped" : "member acceleration asked");
      else printf("task %u: %s\n", id, CodeText(code).c_str());
      if (code != 0) exit = kExitRefused;
    }
    return exit;
  }

  // One step of the trial of a task: check (the trial query), start, restart, end.
  int Trial() {
    const uint32_t id = o_.trial_id;
    bool known = false;
    int rc = Known(id, &known);
    if (rc != kExitOk) return rc;
    if (!known) return kExitRefused;
    int32_t code = 0;
    const char* done = "";
    if (o_.trial_action == "check") {
      // The service answers 0 when the trial query was asked, 1 when refused (a group).
      rc = client_.ShouldTryVipAccelerate(id, &code);
      done = "trial query asked; fetchwell info shows its answer";
    } else if (o_.trial_action == "start") {
      rc = client_.VipTryAccelerate(id, &code);
      done = "trial started";
    } else if (o_.trial_action == "restart") {
      rc = client_.VipRestartTryAccelerate(id, &code);
      done = "trial restarted";
    } else {
      rc = client_.VipStopTryAccelerate(id, &code);
      done = "trial ended";
    }
    if (rc != 0) return Lost(rc);
    if (o_.json) printf("{\"id\":%u,\"code\":%d}\n", id, code);
    else if (code == 0) printf("task %u: %s\n", id, done);
    else if (o_.trial_action == "check") printf("task %u: no trial for this task (a group has none)\n", id);
    else printf("task %u: %s\n", id, CodeText(code).c_str());
    return code == 0 ? kExitOk : kExitRefused;
  }

  // Shows the tasks' progress until each has ended; Ctrl-C pauses them.
  int Follow(const std::vector<uint32_t>& ids) {
    std::map<uint32_t, TaskView> ended;
    std::set<uint32_t> unknown;
    std::string last_plain;
    auto last_print = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    // Asked at once when a task changes state, so that the end is seen when it comes;
    // the progress shown at the pace of asking.
    const auto ask = std::chrono::milliseconds(AskMs());
    auto last_show = std::chrono::steady_clock::now();
    for (bool first = true;; first = false) {
      auto now = std::chrono::steady_clock::now();
      bool show = first || now - last_show >= ask;
      if (show) last_show = now;
      std::vector<TaskView> running;
      for (uint32_t id : ids) {
        if (ended.count(id)) continue;
        IpcValue info;
        int rc = client_.GetTaskInfo(id, &info);
        if (rc != 0) return Lost(rc);
        TaskView t;
        if (!ReadTaskView(info, &t)) {
          // No such task: named at the end, as a refusal rather than a failed download.
          t.id = id;
          t.state = TAVM_STATE_FAILED;
          t.error = TAVM_ERR_NO_TASK;
          ended[id] = t;
          unknown.insert(id);
          continue;
        }
        if (t.state == TAVM_STATE_QUEUED || t.state == TAVM_STATE_RUNNING) running.push_back(t);
        else ended[id] = t;
        bool final_line = t.state != TAVM_STATE_QUEUED && t.state != TAVM_STATE_RUNNING;
        if (show || final_line) Show(t, &last_plain, &last_print, final_line);
      }
      if (running.empty()) break;
      const auto left = ask - (std::chrono::steady_clock::now() - last_show);
      const int left_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      if (wait_.Wait(std::max(left_ms, 1)) == FollowWait::Woken::kInterrupted) {
        if (tty_) printf("\n");
        for (const TaskView& t : running) {
          int32_t code = 0;
          client_.PauseTasks({static_cast<uint32_t>(t.id)}, &code);
          fprintf(stderr, "paused task %llu; resume with: fetchwell resume %llu\n",
                  static_cast<unsigned long long>(t.id), static_cast<unsigned long long>(t.id));
        }
        return kExitInterrupted;
      }
    }
    if (tty_) printf("\n");
    int exit = kExitOk;
    for (const auto& [id, t] : ended) {
      if (t.state == TAVM_STATE_COMPLETED) continue;
      if (unknown.count(id) != 0) {
        fprintf(stderr, "task %u: %s\n", id, CodeText(TAVM_ERR_NO_TASK).c_str());
        if (exit == kExitOk) exit = kExitRefused;
      } else if (t.state == TAVM_STATE_PAUSED) {
        fprintf(stderr, "task %u was paused; resume with: fetchwell resume %u\n", id, id);
        exit = exit == kExitOk ? kExitInterrupted : exit;
      } else {
        fprintf(stderr, "task %u %s: %s\n", id, StateText(t.state), CodeText(t.error).c_str());
        exit = kExitFailed;
      }
    }
    return exit;
  }

  int List() {
    IpcValue all;
    int rc = client_.GetAllTasksInfo(&all);
    if (rc != 0) return Lost(rc);
    if (all.AsArray() == nullptr) return kExitOk;
    for (const IpcValue& info : *all.AsArray()) {
      TaskView t;
      if (!ReadTaskView(info, &t)) continue;
      MarkMissingFile(&t);
      printf("%s\n", o_.json ? ProgressJson(t).c_str() : ProgressLine(t).c_str());
    }
    return kExitOk;
  }

  int Info() {
    int exit = kExitOk;
    for (uint32_t id : o_.ids) {
      IpcValue info;
      int rc = client_.GetTaskInfo(id, &info);
      if (rc != 0) return Lost(rc);
      if (info.is_null()) {
        fprintf(stderr, "task %u: %s\n", id, CodeText(-3).c_str());
        exit = kExitRefused;
        continue;
      }
      if (o_.json) {
        printf("%s\n", ToJson(info).c_str());
        continue;
      }
      // A finished file deleted since reads as missing here too.
      TaskView t;
      if (ReadTaskView(info, &t)) {
        MarkMissingFile(&t);
        if (t.state == TAVM_STATE_FILE_MISSING) (*info.AsDict())[DSKeyTaskInfoTaskState] = IpcValue(t.state);
      }
      for (const std::string& line : InfoLines(info)) printf("%s\n", line.c_str());
    }
    return exit;
  }

  // One call per id, each result reported. The task layer takes these calls for any
  // id and changes nothing where there is nothing to change, so each id is looked up
  // first: an unknown one is named and refused, one already where the call would take
  // it is said to be unchanged (and not an error).
  template <typename F>
  int EachId(IdAction action, const char* verb, F call) {
    int exit = kExitOk;
    for (uint32_t id : o_.ids) {
      IpcValue info;
      int rc = client_.GetTaskInfo(id, &info);
      if (rc != 0) return Lost(rc);
      TaskView t;
      if (!ReadTaskView(info, &t)) {
        if (o_.json) printf("{\"id\":%u,\"code\":%d,\"error\":%s}\n", id, TAVM_ERR_NO_TASK,
                            JsonQuote(CodeText(TAVM_ERR_NO_TASK)).c_str());
        else fprintf(stderr, "task %u: %s\n", id, CodeText(TAVM_ERR_NO_TASK).c_str());
        exit = kExitRefused;
        continue;
      }
      MarkMissingFile(&t);
      if (const char* same = Unchanged(action, t)) {
        if (o_.json) printf("{\"id\":%u,\"code\":0,\"changed\":false,\"why\":%s}\n", id, JsonQuote(same).c_str());
        else printf("task %u: %s (nothing changed)\n", id, same);
        continue;
      }
      int32_t code = 0;
      rc = call(id, &code);
      if (rc != 0) return Lost(rc);
      if (o_.json) printf("{\"id\":%u,\"code\":%d}\n", id, code);
      else if (code == 0) printf("task %u: %s\n", id, verb);
      else printf("task %u: %s\n", id, CodeText(code).c_str());
      if (code != 0) exit = kExitRefused;
    }
    return exit;
  }

  int Size() {
    uint64_t size = 0;
    std::string source;
    int rc = client_.GetFileSize(o_.url, &size, &source);
    if (rc != 0) return Lost(rc);
    if (source.empty()) source = size != 0 ? "query hub" : "none";
    if (o_.json)
      printf("{\"url\":%s,\"filesize\":%llu,\"from\":%s}\n", JsonQuote(o_.url).c_str(),
             static_cast<unsigned long long>(size), JsonQuote(source).c_str());
    else if (size == 0)
      printf("size unknown: neither the query hub nor the origin server gave one\n");
    else
      printf("%llu (%s), from the %s\n", static_cast<unsigned long long>(size), FormatSize(size).c_str(),
             source == "origin" ? "origin server" : source.c_str());
    return size == 0 ? kExitRefused : kExitOk;
  }

  // The local play server's address of one file of a task (index 0 for a single file).
  int PlayUrl() {
    IpcValue urls;
    int rc = client_.GetSubTaskPlayURLs(o_.play_id, {o_.play_index}, &urls);
    if (rc != 0) return Lost(rc);
    if (urls.is_null()) {
      // The service answers no list for a task it does not have.
      if (o_.json) printf("{\"id\":%u,\"code\":%d}\n", o_.play_id, TAVM_ERR_NO_TASK);
      else fprintf(stderr, "task %u: %s\n", o_.play_id, CodeText(TAVM_ERR_NO_TASK).c_str());
      return kExitRefused;
    }
    std::string url;
    if (const IpcArray* a = urls.AsArray(); a != nullptr && a->size() == 1 && a->front().AsString() != nullptr)
      url = *a->front().AsString();
    if (o_.json)
      printf("{\"id\":%u,\"index\":%llu,\"url\":%s}\n", o_.play_id,
             static_cast<unsigned long long>(o_.play_index), JsonQuote(url).c_str());
    else if (url.empty())
      printf("task %u: no play address for file %llu\n", o_.play_id, static_cast<unsigned long long>(o_.play_index));
    else
      printf("%s\n", url.c_str());
    return url.empty() ? kExitRefused : kExitOk;
  }

  int Code(const char* what, int rc, int32_t code) {
    if (rc != 0) return Lost(rc);
    if (o_.json) printf("{\"code\":%d}\n", code);
    else printf("%s: %s\n", what, CodeText(code).c_str());
    return code == 0 ? kExitOk : kExitRefused;
  }

  int Version() {
    std::string v;
    int rc = client_.GetVersion(&v);
    if (rc != 0) return Lost(rc);
    if (o_.json) printf("{\"client\":\"1.0.0\",\"service\":%s}\n", JsonQuote(v).c_str());
    else printf("fetchwell 1.0.0, service %s\n", v.c_str());
    return kExitOk;
  }

  int Shutdown() {
    int rc = client_.UninitTAVM();
    if (rc != 0) return Lost(rc);
    printf("the service stops once its clients have gone\n");
    return kExitOk;
  }

  FetchwellClient& client() { return client_; }

 private:
  void Show(const TaskView& t, std::string* last_plain,
            std::chrono::steady_clock::time_point* last_print, bool final_line) {
    if (o_.json) {
      std::string line = ProgressJson(t);
      if (line != *last_plain || final_line) printf("%s\n", line.c_str());
      *last_plain = line;
    } else if (tty_) {
      printf("\r%s\033[K", ProgressLine(t).c_str());
    } else {
      // Plain lines for a pipe or a file: at most one a second, and the last one.
      auto now = std::chrono::steady_clock::now();
      std::string line = ProgressLine(t);
      if (final_line || (line != *last_plain && now - *last_print >= std::chrono::seconds(1))) {
        printf("%s\n", line.c_str());
        *last_print = now;
      }
      *last_plain = line;
    }
    fflush(stdout);
  }

  const Options& o_;
  bool tty_;
  FollowWait wait_;  // outlives the client, whose reader thread counts it up
  FetchwellClient client_;
};

int RunProgram(const char* file, std::vector<std::string> args) {
  std::vector<char*> argv;
  args.insert(args.begin(), file);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, file, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Socket activation under the user's systemd: the units the build made beside this
// program go into the user's unit folder and the socket is enabled.
int ServiceUnits(const std::string& action) {
  std::string units = ProgramDir() + "/../systemd";
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  std::string target = (xdg != nullptr && xdg[0] == '/' ? std::string(xdg)
                                                          : std::string(home != nullptr ? home : "/") + "/.config") +
                       "/systemd/user";
  std::error_code ec;
  if (action == "install") {
    std::filesystem::create_directories(target, ec);
    for (const char* f : {"fetchwell.socket", "fetchwell.service"}) {
      std::filesystem::copy_file(units + "/" + f, target + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        fprintf(stderr, "fetchwell: cannot install %s: %s\n", f, ec.message().c_str());
        return kExitRefused;
      }
    }
    if (RunProgram("systemctl", {"--user", "daemon-reload"}) != 0 ||
        RunProgram("systemctl", {"--user", "enable", "--now", "fetchwell.socket"}) != 0) {
      fprintf(stderr, "fetchwell: units copied to %s, but the user's systemd did not take them\n",
              target.c_str());
      return kExitRefused;
    }
    printf("installed: the service now starts on demand through systemd\n");
    return kExitOk;
  }
  RunProgram("systemctl", {"--user", "disable", "--now", "fetchwell.socket"});
  for (const char* f : {"fetchwell.socket", "fetchwell.service"}) std::filesystem::remove(target + "/" + f, ec);
  RunProgram("systemctl", {"--user", "daemon-reload"});
  printf("uninstalled\n");
  return kExitOk;
}

}  // namespace

int RunFetchwellCli(int argc, char** argv) {
  // Ctrl-C is taken by the follow loop; blocked before the client's threads start.
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Options o;
  CLI::App app{"fetchwell: downloads through the Fetchwell service"};
  app.require_subcommand(1);
  app.add_flag("--json", o.json, "one JSON object per line");
  auto add_url = [&](CLI::App* c) {
    c->add_option("url", o.url, "http(s), ftp(s), ed2k, magnet, content id or .torrent file")->required();
    c->add_option("--dir", o.dir, "download folder (default: the current folder)");
    c->add_option("--name", o.name, "file name");
    c->add_option("--referer", o.referer, "referrer URL");
    c->add_flag("--accelerate", o.accelerate, "member acceleration from the start (see login)");
  };
  auto add_ids = [&](CLI::App* c) { c->add_option("ids", o.ids, "task ids")->required(); };
  CLI::App* get = app.add_subcommand("get", "add a download and follow it to the end");
  add_url(get);
  CLI::App* add = app.add_subcommand("add", "add a download");
  add_url(add);
  add->add_flag("--follow", o.follow, "follow it to the end");
  CLI::App* follow = app.add_subcommand("follow", "show tasks' progress until they end");
  add_ids(follow);
  CLI::App* list = app.add_subcommand("list", "list every task");
  CLI::App* info = app.add_subcommand("info", "everything about tasks");
  add_ids(info);
  CLI::App* pause = app.add_subcommand("pause", "pause tasks");
  add_ids(pause);
  CLI::App* resume = app.add_subcommand("resume", "resume tasks");
  add_ids(resume);
  CLI::App* remove = app.add_subcommand("remove", "remove tasks");
  add_ids(remove);
  remove->add_flag("--delete-files", o.delete_files, "delete the downloaded files too");
  CLI::App* trash = app.add_subcommand("trash", "move tasks to the trash");
  add_ids(trash);
  CLI::App* restore = app.add_subcommand("restore", "bring tasks back from the trash");
  add_ids(restore);
  CLI::App* size = app.add_subcommand("size", "ask the size of a URL's file");
  size->add_option("url", o.url)->required();
  CLI::App* limit = app.add_subcommand("limit", "speed limits in KiB/s (-1: none)");
  limit->add_option("download", o.down)->required();
  limit->add_option("upload", o.up);
  CLI::App* max_tasks = app.add_subcommand("max-tasks", "tasks running at once");
  max_tasks->add_option("count", o.max_tasks)->required();
  CLI::App* play_url = app.add_subcommand("play-url", "the local address a player reads a task's file from");
  play_url->add_option("id", o.play_id, "task id")->required();
  play_url->add_option("index", o.play_index, "file of a torrent task (default 0)");
  CLI::App* login = app.add_subcommand("login", "log a member in (the token is read from the standard input)");
  login->add_option("--user", o.user, "user id")->required()->check(CLI::Range(uint64_t{1}, uint64_t{UINT32_MAX}));
  login->add_option("--vip-type", o.vip_type, "member type (2 or more: a member; default 0)")
      ->check(CLI::Range(0, 0xFFFF));
  // Anything more is refused without being repeated: it may be the token itself.
  login->allow_extras();
  CLI::App* logout = app.add_subcommand("logout", "log the member out");
  CLI::App* accelerate = app.add_subcommand("accelerate", "member acceleration of tasks");
  add_ids(accelerate);
  accelerate->add_flag("--stop", o.stop, "stop it");
  CLI::App* trial = app.add_subcommand("trial", "the acceleration trial of a task");
  trial->add_option("action", o.trial_action, "check, start, restart or end")
      ->required()
      ->check(CLI::IsMember({"check", "start", "restart", "end"}));
  trial->add_option("id", o.trial_id, "task id")->required();
  CLI::App* version = app.add_subcommand("version", "versions of the client and the service");
  CLI::App* shutdown = app.add_subcommand("shutdown", "stop the service");
  CLI::App* service = app.add_subcommand("service", "socket activation under systemd --user");
  service->add_option("action", o.service_action)->required()->check(CLI::IsMember({"install", "uninstall"}));
  // --json is accepted after the subcommand too.
  for (CLI::App* c : app.get_subcommands({})) c->add_flag("--json", o.json, "one JSON object per line");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (service->parsed()) return ServiceUnits(o.service_action);
  if (login->parsed() && !login->remaining().empty()) {
    fprintf(stderr, "fetchwell: login: extra arguments refused; the token is read from the standard input only\n");
    return kExitUsage;
  }

  Cli cli(o);
  int rc = cli.Connect(get->parsed() || (add->parsed() && o.follow) || follow->parsed());
  if (rc != kExitOk) return rc;
  FetchwellClient& c = cli.client();
  if (get->parsed()) return cli.Add(true);
  if (add->parsed()) return cli.Add(o.follow);
  if (follow->parsed()) return cli.Follow(o.ids);
  if (list->parsed()) return cli.List();
  if (info->parsed()) return cli.Info();
  if (pause->parsed())
    return cli.EachId(IdAction::kPause, "paused",
                      [&](uint32_t id, int32_t* code) { return c.PauseTasks({id}, code); });
  if (resume->parsed())
    return cli.EachId(IdAction::kResume, "resumed",
                      [&](uint32_t id, int32_t* code) { return c.ResumeTasks({id}, code); });
  if (trash->parsed())
    return cli.EachId(IdAction::kTrash, "in the trash",
                      [&](uint32_t id, int32_t* code) { return c.TrashTasks({id}, code); });
  if (restore->parsed())
    return cli.EachId(IdAction::kRestore, "restored",
                      [&](uint32_t id, int32_t* code) { return c.RecoverTasks({id}, code); });
  if (remove->parsed())
    return cli.EachId(IdAction::kRemove, o.delete_files ? "removed with its files" : "removed",
                      [&](uint32_t id, int32_t* code) { return c.DestroyTasks({id}, o.delete_files, code); });
  if (size->parsed()) return cli.Size();
  if (limit->parsed()) {
    // 0 would stop every transfer rather than limit it; the engine refuses it.
    for (int64_t v : {o.down, o.up}) {
      if (v == -1 || (v >= 1 && v <= kMaxLimitKiB)) continue;
      fprintf(stderr,
              "fetchwell: limit %lld is outside the range: give -1 for no limit, or 1 to %lld KiB/s "
              "(0 would stop every download)\n",
              static_cast<long long>(v), static_cast<long long>(kMaxLimitKiB));
      return kExitRefused;
    }
    int32_t code = 0;
    int rc = c.SetMaxSpeed(o.down, o.up, &code);
    return cli.Code("limit", rc, code);
  }
  if (max_tasks->parsed()) {
    int32_t code = 0;
    int rc = c.SetMaxTasks(o.max_tasks, &code);
    return cli.Code("max-tasks", rc, code);
  }
  if (play_url->parsed()) return cli.PlayUrl();
  if (login->parsed()) return cli.Login();
  if (logout->parsed()) return cli.Logout();
  if (accelerate->parsed()) return cli.Accelerate();
  if (trial->parsed()) return cli.Trial();
  if (version->parsed()) return cli.Version();
  if (shutdown->parsed()) return cli.Shutdown();
  return kExitUsage;
}

}  // namespace fwhost
