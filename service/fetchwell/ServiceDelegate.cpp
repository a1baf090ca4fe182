#include "service/fetchwell/ServiceDelegate.h"

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "runtime/codec/JsonHelper.h"
#include "service/fetchwell/Fetchwell.h"
#include "service/ipc/IpcServer.h"
#include "service/ipc/IpcSocketDir.h"

namespace fwservice {

namespace {

constexpr size_t kMaxSettingsBytes = 1 << 20;

std::string ConfigHome() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/") + "/.config";
}

// An integer setting in [lo, hi]; anything else keeps the default and is noted.
template <typename T>
void ReadInt(const Json::Value& root, const char* key, int64_t lo, int64_t hi, T* out,
             std::string* why) {
  if (!root.isMember(key)) return;
  const Json::Value& v = root[key];
  if (!v.isInt64() || v.asInt64() < lo || v.asInt64() > hi) {
    if (why != nullptr) *why += std::string("ignored ") + key + "; ";
    return;
  }
  *out = static_cast<T>(v.asInt64());
}

// Waits for SIGTERM or SIGINT (blocked in every thread, read through signal_fd) or a
// wake-up through wake_fd, at most timeout (none: without limit); true when a signal came.
bool WaitForSignalOrWake(int signal_fd, int wake_fd, std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ms = timeout ? static_cast<int>(std::min<int64_t>(std::max<int64_t>(timeout->count(), 0), INT32_MAX)) : -1;
  int n = poll(fds, 2, ms);
  if (n < 0) return false;  // EINTR: the caller looks again
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
  }
  if (fds[1].revents & POLLIN) {
    uint64_t v = 0;
    (void)!read(wake_fd, &v, sizeof v);
  }
  return false;
}

// Claims the socket folder; a service that is still handing it over (it holds the
// lock while it leaves) is waited for, one that answers means this one is not needed.
// 0 with the descriptors, EADDRINUSE when another service serves, or the failure.
int Claim(const std::string& dir, int* lock_fd, int* listen_fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int rc = fwipc::IpcClaimAndListen(dir, lock_fd, listen_fd);
    if (rc != EADDRINUSE) return rc;
    int probe = -1;
    if (fwipc::IpcConnectPath(fwipc::IpcSocketPath(dir), &probe) == 0) {
      close(probe);
      return EADDRINUSE;
    }
    if (std::chrono::steady_clock::now() >= deadline) return EADDRINUSE;
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// A text setting; anything but a text keeps the default and is noted.
void ReadText(const Json::Value& root, const char* key, std::string* out, std::string* why) {
  if (!root.isMember(key)) return;
  if (!root[key].isString()) {
    if (why != nullptr) *why += std::string("ignored member ") + key + "; ";
    return;
  }
  *out = root[key].asString();
}

void ReadMember(const Json::Value& member, ServiceSettings* s, std::string* why) {
  if (!member.isObject()) {
    if (why != nullptr) *why += "ignored member (not an object); ";
    return;
  }
  MemberSettings& m = s->member;
  m.present = true;
  ReadInt(member, "user_id", 0, UINT32_MAX, &m.user_id, why);
  ReadInt(member, "vip_type", 0, 0xFFFF, &m.vip_type, why);
  ReadInt(member, "io_timeout_s", 1, 3600, &m.io_timeout_s, why);
  ReadText(member, "token_file", &m.token_file, why);
  ReadText(member, "accelerate_url", &m.accelerate_url, why);
  ReadText(member, "trial_url", &m.trial_url, why);
  ReadText(member, "offline_api_url", &m.offline_api_url, why);
  ReadText(member, "billing_hub_url", &m.billing_hub_url, why);
  ReadText(member, "high_speed_hub_url", &m.high_speed_hub_url, why);
  ReadText(member, "trial_hub_url", &m.trial_hub_url, why);
  ReadText(member, "offline_hub_url", &m.offline_hub_url, why);
  ReadText(member, "sign_key", &m.sign_key, why);
  if (member.isMember("offline_submit")) {
    if (member["offline_submit"].isBool()) m.offline_submit = member["offline_submit"].asBool();
    else if (why != nullptr) *why += "ignored member offline_submit; ";
  }
  // A token file given relative to nothing would depend on where the service started.
  if (!m.token_file.empty() && m.token_file[0] != '/') {
    if (why != nullptr) *why += "ignored member token_file (not an absolute path); ";
    m.token_file.clear();
  }
}

}  // namespace

std::string DefaultServiceSettingsPath() { return ConfigHome() + "/fetchwell/service.json"; }

ServiceSettings LoadServiceSettings(const std::string& path, std::string* why) {
  ServiceSettings s;
  std::ifstream in(path, std::ios::binary);
  if (!in) return s;
  // A settings file is a few lines; one far larger is not ours.
  std::string text(kMaxSettingsBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  Json::Value root;
  if (text.size() > kMaxSettingsBytes || JsonHelper::Parse(text, root) != 0 || !root.isObject()) {
    if (why != nullptr) *why += "unreadable " + path + "; ";
    return s;
  }
  ReadInt(root, "idle_exit_seconds", 0, 86400 * 365, &s.idle_exit_seconds, why);
  ReadInt(root, "max_frame_bytes", 1024, 1ll << 30, &s.limits.max_frame_bytes, why);
  ReadInt(root, "max_depth", 2, 1024, &s.limits.max_depth, why);
  ReadInt(root, "max_queue_bytes", 64 * 1024, 1ll << 34, &s.limits.max_queue_bytes, why);
  ReadInt(root, "max_queued_calls", 1, 1 << 20, &s.limits.max_queued_calls, why);
  // Below 1 MiB an ordinary call (a create with its 2 KiB address) may not decode;
  // above 16 GiB (one frame) and 64 GiB (one connection) the caps bound nothing.
  ReadInt(root, "max_decoded_bytes", 1 << 20, 1ll << 34, &s.limits.max_decoded_bytes, why);
  ReadInt(root, "max_connection_decoded_bytes", 1 << 20, 1ll << 36, &s.limits.max_connection_decoded_bytes, why);
  // A connection's budget below one frame's would drop a peer for one call the frame
  // cap let through: it is raised to the frame's.
  if (s.limits.max_connection_decoded_bytes < s.limits.max_decoded_bytes) {
    s.limits.max_connection_decoded_bytes = s.limits.max_decoded_bytes;
    if (why != nullptr) *why += "raised max_connection_decoded_bytes to max_decoded_bytes; ";
  }
  ReadInt(root, "restart_running", 0, 1, &s.bridge.restart_running, why);
  if (root.isMember("app_key")) {
    if (root["app_key"].isString() && !root["app_key"].asString().empty())
      s.bridge.app_key = root["app_key"].asString();
    else if (why != nullptr)
      *why += "ignored app_key; ";
  }
  if (root.isMember("member")) ReadMember(root["member"], &s, why);
  return s;
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why != nullptr) *why = "token file " + path + ": " + reason;
    return false;
  };
  // Not following a link, and not waiting on a pipe someone put there.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return refuse("is a symbolic link; give the file itself");
    return refuse(std::string("cannot be opened: ") + strerror(errno));
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st{};
  if (fstat(fd, &st) != 0) return refuse(std::string("cannot be read: ") + strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
  if (st.st_uid != geteuid()) return refuse("belongs to another user");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(std::string("mode ") + mode + " lets others read it; make it 0600 (chmod 600)");
  }
  constexpr size_t kMaxToken = 4096;
  std::string text(kMaxToken + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::string("cannot be read: ") + strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxToken) return refuse("is longer than 4 KiB");
  text.resize(got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) return refuse("is empty");
  for (unsigned char c : text)
    if (c < 0x21 || c > 0x7e) return refuse("holds more than one line of printable text");
  *token = std::move(text);
  return true;
}

void RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t want = 7168;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) want = rl.rlim_max;
  if (rl.rlim_cur >= want) return;
  rl.rlim_cur = want;
  setrlimit(RLIMIT_NOFILE, &rl);
}

int ServiceDelegate::Run(const TavmApi& api, const ServiceSettings& settings) {
  // Signals are taken by the main thread alone: block them before any thread starts.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  RaiseFileLimit();

  std::string dir = settings.socket_dir.empty() ? fwipc::IpcDefaultSocketDir() : settings.socket_dir;
  int listen_fd = fwipc::IpcTakeSystemdListener();
  const bool activated = listen_fd >= 0;
  int lock_fd = -1;
  if (!activated) {
    std::string why;
    if (fwipc::IpcPrepareSocketDir(dir, &why) != 0) {
      fprintf(stderr, "fetchwelld: %s\n", why.c_str());
      return 1;
    }
    int rc = Claim(dir, &lock_fd, &listen_fd);
    if (rc == EADDRINUSE) return 0;  // another service serves this user
    if (rc != 0) {
      fprintf(stderr, "fetchwelld: cannot listen in %s: errno %d\n", dir.c_str(), rc);
      return 1;
    }
  }

  // The main thread sleeps until a signal, a change (a client came or went, uninit)
  // or the moment it has to look again: an idle service does not wake it at all.
  const int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd < 0 || wake_fd < 0) {
    fprintf(stderr, "fetchwelld: cannot wait for signals: errno %d\n", errno);
    return 1;
  }
  auto wake = [wake_fd] {
    uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  };

  fwipc::IpcServer server(settings.limits);
  DownloadManager& bridge = DownloadManager::sharedManager(&api);
  bridge.setSettings(settings.bridge);
  Fetchwell fetchwell(bridge, server);
  fetchwell.Register();
  std::atomic<int> clients{0};
  std::atomic<bool> uninit{false};
  fetchwell.SetUninitHandler([&] {
    uninit.store(true);
    server.StopAccepting();
    wake();
  });
  server.SetConnectionObserver([&](fwipc::IpcConnectionId id, bool opened) {
    if (opened) {
      clients.fetch_add(1);
    } else {
      clients.fetch_sub(1);
      fetchwell.ConnectionClosed(id);
    }
    wake();
  });
  if (server.Start(listen_fd) != 0) {
    fprintf(stderr, "fetchwelld: cannot start the socket server\n");
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  bool idle_known = false;  // idle_since holds the start of the present idle spell
  Clock::time_point idle_since = Clock::now();
  Clock::time_point next_task_check = Clock::now();
  bool tasks_active = false;
  for (;;) {
    std::optional<milliseconds> wait;  // none: until a signal or a change
    if (uninit.load()) {
      if (clients.load() == 0) break;
    } else if (clients.load() == 0 && fetchwell.PendingQueries() == 0 && settings.idle_exit_seconds > 0) {
      // Without a client only the task layer can keep the service busy. The task list
      // is read at most every five seconds: it may hold many tasks, and each reading
      // wakes the task layer's thread. Once nothing runs or waits, nothing starts again
      // before a client comes, so the wait lasts until the idle time is up.
      const Clock::time_point now = Clock::now();
      if (now >= next_task_check) {
        tasks_active = bridge.hasActiveTasks();
        next_task_check = now + std::chrono::seconds(5);
      }
      if (tasks_active) {
        idle_known = false;
        wait = std::chrono::duration_cast<milliseconds>(next_task_check - now) + milliseconds(1);
      } else {
        if (!idle_known) {
          idle_known = true;
          idle_since = now;
        }
        const Clock::time_point end = idle_since + std::chrono::seconds(settings.idle_exit_seconds);
        if (now >= end) {
          // The list read at the start of the spell may predate a task the task layer
          // was still starting (a create just before the last client left): look once
          // more before leaving.
          tasks_active = bridge.hasActiveTasks();
          next_task_check = now + std::chrono::seconds(5);
          if (!tasks_active) break;
          idle_known = false;
          continue;
        }
        wait = std::chrono::duration_cast<milliseconds>(end - now) + milliseconds(1);
      }
    } else {
      idle_known = false;
      next_task_check = Clock::now();
    }
    if (WaitForSignalOrWake(signal_fd, wake_fd, wait)) break;
  }

  server.StopAccepting();
  bridge.uninitTAVM();
  server.Stop();
  if (!activated) {
    // Still holding the lock: nobody else can have put a socket of theirs here.
    unlink(fwipc::IpcSocketPath(dir).c_str());
    close(lock_fd);
  }
  close(signal_fd);
  close(wake_fd);
  return 0;
}

}  // namespace fwservice
