// Starts a Python helper of the tests with its standard input and output on pipes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ptl_fakes {

// args[0] is the program's name as it sees it ("python3"), the rest its arguments.
// On success the child's pid and our ends of its two pipes; false (nothing left
// open) when a pipe or the fork fails.
inline bool StartPipedPython(std::vector<std::string> args, pid_t* pid, int* to_child, int* from_child) {
  int in[2];
  int out[2];
  if (pipe(in) != 0)
    return false;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execv("/usr/bin/python3", argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (child < 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  *pid = child;
  *to_child = in[1];
  *from_child = out[0];
  return true;
}

}  // namespace ptl_fakes
