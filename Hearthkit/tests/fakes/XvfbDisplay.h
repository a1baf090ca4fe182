// XvfbDisplay: an X server of the test's own. Starts Xvfb on a display number it picks
// itself (-displayfd on a pipe, so parallel tests never race for a number), listening on
// no TCP port, and points DISPLAY at it with GDK_BACKEND=x11 for the object's life; the
// earlier values come back and the server is stopped when it ends.
//
// GTK opens its display once per process, so tests that draw share one server through
// Shared(), which lives until the process ends. Tests of X alone (idle time) make their
// own. Without Xvfb installed, started() is false and HK_START_XVFB_OR_SKIP skips the
// test; a server that is installed but does not start is a failure.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fsys_temp_dir.h"

extern char** environ;

class XvfbDisplay {
 public:
  // The full path of Xvfb on PATH, or "" when it is not installed.
  static std::string Program() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      std::string candidate = dir + "/Xvfb";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }
  static bool Installed() { return !Program().empty(); }

  // The process-wide server of the tests that use GTK (made on first use).
  static XvfbDisplay& Shared() {
    static XvfbDisplay* shared = new XvfbDisplay();  // outlives every test; see ~XvfbDisplay
    static const bool stopAtExit = [] {
      std::atexit([] {
        shared->Stop();
        // The object itself outlives the process's end; its scratch folder does not.
        std::error_code ec;
        std::filesystem::remove_all(shared->tmp_.path(), ec);
      });
      return true;
    }();
    (void)stopAtExit;
    return *shared;
  }

  explicit XvfbDisplay(int width = 1280, int height = 1024) { Start(width, height); }
  ~XvfbDisplay() { Stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool installed() const { return installed_; }
  bool started() const { return pid_ > 0; }
  // ":N" while started.
  const std::string& display() const { return display_; }
  // Why the server did not start (with the tail of its own error output).
  const std::string& error() const { return error_; }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitExit(std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
      pid_ = -1;
    }
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    saved_.clear();
  }

 private:
  void Start(int width, int height) {
    const std::string program = Program();
    installed_ = !program.empty();
    if (!installed_) {
      error_ = "Xvfb is not installed (scripts/deps.sh installs the xvfb package)";
      return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const std::string errLog = tmp_.file("xvfb.err");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {program,   "-displayfd", "3",      "-nolisten", "tcp",
                                     "-screen", "0",          screen,   "-nocursor", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      error_ = std::string("posix_spawn Xvfb: ") + std::strerror(rc);
      return;
    }
    pid_ = pid;
    // The server writes its display number and a newline once it accepts clients. A
    // loaded machine may take a while; a server that exits closes the pipe at once.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (number.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char buf[32];
      ssize_t got = read(fds[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      number.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      Stop();
      error_ = "Xvfb did not report a display: " + fsys_read_file(errLog);
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    Set("DISPLAY", display_);
    Set("GDK_BACKEND", "x11");
  }

  bool WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  FsysTempDir tmp_;
  bool installed_ = false;
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// In a test body or SetUp: skips when Xvfb is not installed, fails when it is but the
// server did not start.
#define HK_START_XVFB_OR_SKIP(xvfb)                              \
  do {                                                           \
    if (!(xvfb).installed()) GTEST_SKIP() << (xvfb).error();     \
    ASSERT_TRUE((xvfb).started()) << (xvfb).error();             \
  } while (0)
