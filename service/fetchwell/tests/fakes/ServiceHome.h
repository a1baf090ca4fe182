// A home of a test's own for the service as a process: HOME, XDG_RUNTIME_DIR and
// XDG_CONFIG_HOME point into a temporary folder (restored afterwards), so the socket
// folder, the settings and the task layer's state are the test's alone. The service
// program that clients start is the given one. Header only: the command line's tests
// use it without linking the service.
//
// The service started here resolves only the machine's own names: the others are
// refused and written to the home's record (FETCHWELL_LOOKUP_RECORD), which must be
// empty when the home ends (see engine_settings.h).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_settings.h"
#include "fsys_temp_dir.h"
#include "service/ipc/IpcClient.h"
#include "service/ipc/IpcSocketDir.h"

namespace fakes {

class ServiceHome {
 public:
  // process_env false: the test's own environment stays as it is and the home's
  // variables (Environment()) go only to the children a test starts with them (the
  // command line, which starts the service), so two homes live in one test.
  explicit ServiceHome(const std::string& service_program, bool process_env = true) {
    env_ = {{"HOME", tmp_.path()},
            {"XDG_RUNTIME_DIR", run()},
            {"XDG_CONFIG_HOME", tmp_.path() + "/config"},
            {"FETCHWELL_SERVICE", service_program},
            {"FETCHWELL_LOOKUP_RECORD", lookup_record()}};
    mkdir(run().c_str(), 0700);
    if (process_env) {
      for (const auto& [name, value] : env_) {
        const char* old = getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    service_ = service_program;
    // A service's engine runs the peer-to-peer stack: the settings baseline from the
    // start (a test's own settings keep it, see engine_settings.h).
    mkdir((tmp_.path() + "/config").c_str(), 0700);
    mkdir(config_dir().c_str(), 0700);
    EnsureEngineSettings(config_dir() + "/setting.cfg");
  }
  // Ends the service still running here (SIGTERM, then waits for it).
  ~ServiceHome() {
    pid_t pid = ServicePid();
    if (pid > 0 && kill(pid, SIGTERM) == 0) WaitGone(pid);
    EXPECT_EQ(RefusedLookups(), "") << "names the service looked up off the machine";
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  ServiceHome(const ServiceHome&) = delete;
  ServiceHome& operator=(const ServiceHome&) = delete;

  std::string path() const { return tmp_.path(); }
  // The variables that make a process use this home.
  const std::vector<std::pair<std::string, std::string>>& Environment() const { return env_; }
  std::string run() const { return tmp_.path() + "/run"; }
  // The names the services of this home were refused, one per line (empty: none).
  std::string lookup_record() const { return tmp_.path() + "/refused-lookups"; }
  std::string RefusedLookups() const {
    return fsys_read_file(lookup_record());
  }
  std::string socket_dir() const { return run() + "/fetchwell"; }
  std::string socket_path() const { return fwipc::IpcSocketPath(socket_dir()); }

  void WriteSettings(const std::string& json) const {
    mkdir((tmp_.path() + "/config").c_str(), 0700);
    mkdir((tmp_.path() + "/config/fetchwell").c_str(), 0700);
    fsys_write_file(tmp_.path() + "/config/fetchwell/service.json", json);
  }
  // The engine's settings ("setting.cfg" in the client's configuration folder, which
  // the service gives the engine as its statistics folder), before the service starts.
  bool WriteEngineSettings(const Json::Value& content) const {
    mkdir((tmp_.path() + "/config").c_str(), 0700);
    mkdir(config_dir().c_str(), 0700);
    return ::WriteEngineSettings(config_dir() + "/setting.cfg", content);
  }
  std::string config_dir() const { return tmp_.path() + "/config/fetchwell"; }
  // The process of the service answering here; -1 when none does.
  pid_t ServicePid() const {
    fwipc::IpcClient c;
    if (c.Connect(socket_path()) != 0) return -1;
    pid_t pid = c.peer_pid();
    c.Close();
    return pid;
  }
  // Connects, starting the service when nobody answers.
  int Open(fwipc::IpcClient* c) const {
    return fwipc::IpcConnectOrSpawn(c, socket_dir(), service_, 30000);
  }
  // Polls until the process is gone (its exit is its own decision); false after 30 s.
  static bool WaitGone(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  FsysTempDir tmp_;
  std::string service_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace fakes
