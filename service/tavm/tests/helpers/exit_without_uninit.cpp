// Starts the task layer over the fake engine, creates a task, lets the timer tick and
// returns from main without tavm_uninit: the process must end cleanly (the test reads
// its exit code; a sanitizer build turns a race or a freed loop into a failure).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "service/tavm/tavm.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string folder = argv[1];
  tavm_init_param p;
  p.download_path = tavm_str{const_cast<char*>(folder.c_str()), folder.size()};
  p.config_path = p.download_path;
  p.stat_save_path = p.download_path;
  p.stat_config_save_path = p.download_path;
  if (tavm_init(&p) != 0)
    return 3;
  const std::string url = "http://127.0.0.1:9/x";
  tavm_create_task_param t;
  t.url = tavm_str{const_cast<char*>(url.c_str()), url.size()};
  t.download_path = p.download_path;
  uint64_t id = 0;
  if (tavm_create_task(&t, &id) != 0)
    return 4;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a tick or two may run
  return 0;
}
