// Test helper: crash a helper program with kill -9 at a random moment and reopen
// what it left on disk.
//
// The helper program is started with posix_spawn (never a fork of the test, whose
// threads and locks a child would inherit half-way), runs until a random moment,
// and is killed with SIGKILL; the test then reopens its files and checks them. Rounds
// repeat within a time budget: FW_KILL9_SECONDS from the environment (a longer run by
// hand), else the given default (seconds in CI). Each run gets a temporary folder of
// its own as TMPDIR, removed once the run has ended: a killed helper cannot clean up
// the temporary folders it made.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fsys_temp_dir.h"

extern char** environ;

namespace kill9 {

// How one run of the helper ended.
struct RunEnd {
  bool started = false;  // posix_spawn succeeded
  bool killed = false;   // killed by us; else it exited by itself
  int exit_code = -1;    // when it exited by itself
};

// Starts program with args and kills it as soon as ready() holds (polled), or after
// limit_ms in any case, unless it has exited by then. ready may be empty: then only
// the limit counts.
inline RunEnd SpawnAndKillWhen(const std::string& program, const std::vector<std::string>& args, uint32_t limit_ms,
                               const std::function<bool()>& ready) {
  RunEnd end;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string tmpl = fsys_temp_root() + "/kill9_run_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return end;
  struct RemoveAfter {
    std::string dir;
    ~RemoveAfter() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_after{tmpl};
  std::string tmpdir = "TMPDIR=" + tmpl;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) envp.push_back(*e);
  envp.push_back(tmpdir.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return end;
  end.started = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return end;
    }
    if (std::chrono::steady_clock::now() >= until || (ready && ready())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!end.killed) end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

// Starts program with args and kills it after delay_ms unless it has exited by then.
inline RunEnd SpawnAndKill(const std::string& program, const std::vector<std::string>& args, uint32_t delay_ms) {
  return SpawnAndKillWhen(program, args, delay_ms, {});
}

// Runs the helper to its end without killing it (at most limit_ms, then killed).
inline RunEnd SpawnAndWait(const std::string& program, const std::vector<std::string>& args, uint32_t limit_ms) {
  return SpawnAndKill(program, args, limit_ms);
}

// The time budget of the rounds in milliseconds.
inline uint64_t BudgetMs(double default_seconds) {
  const char* env = std::getenv("FW_KILL9_SECONDS");
  double s = env != nullptr ? std::atof(env) : default_seconds;
  return static_cast<uint64_t>((s > 0 ? s : default_seconds) * 1000);
}

// How long a helper may take to begin its work (a hang guard: a loaded machine under a
// sanitizer can take seconds to start one).
constexpr uint32_t kWorkGuardMs = 120000;

// Starts program with args, waits until working() holds (polled; at most kWorkGuardMs),
// then kills it delay_ms later unless it has exited by then.
inline RunEnd SpawnAndKillAtWork(const std::string& program, const std::vector<std::string>& args,
                                 uint32_t delay_ms, const std::function<bool()>& working) {
  bool at_work = false;
  std::chrono::steady_clock::time_point kill_at;
  return SpawnAndKillWhen(program, args, kWorkGuardMs + delay_ms, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!at_work) {
      at_work = working();
      kill_at = now + std::chrono::milliseconds(delay_ms);
      return false;
    }
    return now >= kill_at;
  });
}

// Rounds until the budget is spent or reopen says stop: each round starts the helper
// with args_for(round), kills it after a random delay in [min_ms, max_ms], and calls
// reopen(round, end), which checks what the helper left and returns false to stop
// (a failure, or the work is complete). Returns the rounds run.
//
// The delay of a round counts from the spawn, so it may hit the helper's start-up; a
// machine loaded enough can spend the whole range starting it, round after round.
// With working (true once the helper has done some of the work the test interrupts in
// this run), every second round counts its delay from the moment working() holds
// instead, and the rounds go on past the budget until one of those has run.
inline int Rounds(const std::string& program, uint64_t budget_ms, uint32_t seed, uint32_t min_ms, uint32_t max_ms,
                  const std::function<std::vector<std::string>(int)>& args_for,
                  const std::function<bool(int, const RunEnd&)>& reopen,
                  const std::function<bool()>& working = {}) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> delay(min_ms, max_ms);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  int round = 0;
  while (std::chrono::steady_clock::now() < until || (working && round < 2)) {
    const std::vector<std::string> args = args_for(round);
    const uint32_t ms = delay(rng);
    RunEnd end = working && round % 2 == 1 ? SpawnAndKillAtWork(program, args, ms, working)
                                           : SpawnAndKill(program, args, ms);
    bool more = reopen(round, end);
    ++round;
    if (!more) break;
  }
  return round;
}

}  // namespace kill9
