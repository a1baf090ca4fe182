// A task-layer writer for the kill -9 test: it opens the task list in the folder it is
// given (over the fake engine), then creates tasks, changes them and ticks, appending
// the id of each create whose call returned to the acknowledgement file. The test
// kills it at a random moment and checks that every acknowledged task loads.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/FakeEngine.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/records/tavm_records.h"

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const std::string folder = argv[1];
  const int round = std::atoi(argv[2]);
  {
    auto lock = fake_engine::FakeEngine::Get().Lock();
    fake_engine::FakeEngine::Get().inited = true;
  }
  tavmManagerSettings s;
  s.config_path = folder;
  s.download_path = folder;
  s.max_running = 3;
  tavmTaskManager manager;
  manager.init(s, nullptr);
  const int ack = ::open((folder + "/acks").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (ack < 0)
    return 3;
  for (int i = 0;; ++i) {
    tavm_create_task_param* p = tavm_NewParam();
    p->type = TAVM_KIND_URL;
    tavm_STR_SET(p->url, "http://127.0.0.1/r" + std::to_string(round) + "/" + std::to_string(i));
    tavm_STR_SET(p->download_path, folder);
    tavm_STR_SET(p->password, "secret");
    uint64_t id = 0;
    if (manager.createTask(p, &id, 0) == 0) {
      const std::string line = std::to_string(id) + "\n";
      if (::write(ack, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 4;
    }
    manager.setFavour(id, i);
    if (i % 7 == 0)
      manager.update();
  }
}
