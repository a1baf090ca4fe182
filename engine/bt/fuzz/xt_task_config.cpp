// Fuzz target of the BitTorrent task config's two loaders: the input is written as
// the older binary file and as the JSON file of a two-file task, and both are read
// on an engine thread (the older file's index events are posted there). Every input
// must end in a code, with the records' downloaded sizes within their file sizes.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/bt/task/XtTaskConfig.h"
#include "runtime/tests/support/engine_thread_harness.h"
#include "runtime/tests/support/fsys_temp_dir.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

const uint8_t kHash[20] = {0xab, 0xcd, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0xef};

struct Sink : ISinkForTaskConfig {
  XtSubTaskInfo infos[2];
  XtSubTaskInfo* GetSubTaskInfo(uint32_t index) override { return index < 2 ? &infos[index] : nullptr; }
  void OnSubTaskIndexInfo(uint32_t index, bool, uint32_t) override { fuzz_check(index < 2); }
};

testing_threads::EngineThread* Thread() {
  static testing_threads::EngineThread* thread = [] {
    fuzz_check(zv_thread_manager_init() == 0);
    auto* t = new testing_threads::EngineThread;
    fuzz_check(t->Start(true) == 0);
    return t;
  }();
  return thread;
}

std::string Folder() {
  static const std::string folder = [] {
    std::string tmpl = fsys_temp_root() + "/xt_cfg_fuzz_XXXXXX";
    fuzz_check(mkdtemp(tmpl.data()) != nullptr);
    return tmpl + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Thread()->Run([&] {
    XtTaskConfig probe;
    Sink sink;
    for (XtSubTaskInfo& i : sink.infos) i.fileSize = 1000;
    // Names only; a fresh start reads nothing.
    fuzz_check(probe.init(&sink, true, 2, Folder(), kHash) == 0);
    std::ofstream(probe.OldConfigPath(), std::ios::binary | std::ios::trunc) << bytes;
    std::ofstream(probe.ConfigPath(), std::ios::binary | std::ios::trunc) << bytes;
    XtTaskConfig cfg;
    const int rc = cfg.init(&sink, false, 2, Folder(), kHash);
    fuzz_check(rc == 0 || rc >= 111000);
    for (const XtSubTaskInfo& i : sink.infos) fuzz_check(i.downloadedSize <= i.fileSize);
    fuzz_check(cfg.LoadOldCfg(probe.OldConfigPath()) == XtTaskConfig::kErrOpen);  // deleted by init
  });
  Thread()->Run([] {});  // the posted index events run, on the thread
  return 0;
}
