// Runs the command line as a child process and collects what it printed: through
// pipes, or on a pseudo-terminal (standard output and error together) to see what a
// user at a terminal sees. Optionally, once the output contains a text, sends SIGINT
// or runs a step of the test's own (killing the service, starting a second command).
// Given an input, the command reads it from its standard input: through a pipe that
// then closes, or on the pseudo-terminal typed once the output shows input_after.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CliRun {
  int exit = -1;
  std::string out;
  std::string err;
};

// env: variables set in the child before it runs the command line (and so in the
// service it starts), over the test's own.
inline CliRun RunCli(const std::vector<std::string>& args, bool on_pty = false,
                     const std::string& interrupt_after = "", const std::function<void()>& instead = {},
                     const std::optional<std::string>& input = std::nullopt, const std::string& input_after = "",
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> all{FW_FETCHWELL_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment, made before the fork (the child only execs).
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || v.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) vars.push_back(v);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  CliRun r;
  int out_fd = -1, err_fd = -1;
  pid_t pid = -1;
  if (on_pty) {
    pid = forkpty(&out_fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  } else {
    int o[2], e[2], in[2] = {-1, -1};
    if (pipe(o) != 0 || pipe(e) != 0) return r;
    if (input && pipe(in) != 0) return r;
    pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      if (input) {
        dup2(in[0], 0);
        close(in[1]);
      }
      close(o[0]);
      close(e[0]);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    if (input) {
      // A short input fits the pipe: written whole, then the end of input.
      close(in[0]);
      (void)!write(in[1], input->data(), input->size());
      close(in[1]);
    }
    out_fd = o[0];
    err_fd = e[0];
  }
  bool interrupted = false;
  bool typed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(p, 2, 1000) < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // A command that hangs fails its test with what it printed (exit 128 + 9).
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(p[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
    if (on_pty && input && !typed && r.out.find(input_after) != std::string::npos) {
      (void)!write(out_fd, input->data(), input->size());
      typed = true;
    }
    if (!interrupted && !interrupt_after.empty() && r.out.find(interrupt_after) != std::string::npos) {
      if (instead) instead();
      else kill(pid, SIGINT);
      interrupted = true;
    }
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}
