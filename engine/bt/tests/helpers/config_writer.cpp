// Test helper: saves the BitTorrent task config of a four-file torrent in the folder
// given as argument, over and over, every file's downloaded size one more at each
// save (starting after what the folder's config already holds), until killed.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bt/task/XtTaskConfig.h"

namespace {

const uint8_t kHash[20] = {0xab, 0xcd, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0xef};

struct Sink : ISinkForTaskConfig {
  std::vector<XtSubTaskInfo> infos = std::vector<XtSubTaskInfo>(4);
  XtSubTaskInfo* GetSubTaskInfo(uint32_t index) override { return index < infos.size() ? &infos[index] : nullptr; }
  void OnSubTaskIndexInfo(uint32_t, bool, uint32_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  Sink sink;
  for (XtSubTaskInfo& i : sink.infos) i.fileSize = UINT64_MAX;
  XtTaskConfig cfg;
  if (cfg.init(&sink, false, 4, argv[1], kHash) != 0)
    return 3;
  uint64_t next = sink.infos[0].downloadedSize + 1;
  for (;;) {
    for (XtSubTaskInfo& i : sink.infos) {
      i.downloadedSize = next;
      i.cid.assign(20, static_cast<char>(next));
    }
    if (cfg.SaveCfg() != 0)
      return 4;
    ++next;
  }
}
