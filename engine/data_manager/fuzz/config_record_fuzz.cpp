// Fuzz target of the config record reader: the bytes of a record file (Base64 or
// plain JSON) into an entity and its tail part, as a resumed task reads them. The
// sets it gives must be well formed whatever the bytes were.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/data_manager/file/ConfigRecord.h"
#include "runtime/types/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The record file lives in memory: the reader opens it by path like any other.
  static int fd = memfd_create("config_record_fuzz", 0);
  if (fd < 0) return 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  Json::Value record;
  if (LoadConfigRecord(path, record) != 0) return 0;
  tagConfigEntity entity;
  TailRecord tail;
  if (ParseConfigRecord(record, entity, tail) != 0) return 0;
  for (const RangeQueue* q : {&entity.rqWrited, &entity.rqCheckedBcid, &entity.rqCheckedBT, &tail.written}) {
    const std::vector<range>& r = q->Ranges();
    for (size_t i = 1; i < r.size(); ++i)
      if (!(r[i - 1].end() < r[i].pos)) std::abort();  // sorted, apart, merged
  }
  if (entity.Suffix != 1 && entity.Suffix != 2) std::abort();
  // What was read writes back and reads again to the same entity.
  Json::Value again = BuildConfigRecord(entity, tail, true);
  tagConfigEntity second;
  TailRecord secondTail;
  if (ParseConfigRecord(again, second, secondTail) != 0) std::abort();
  if (!second.rqWrited.IsEqual(entity.rqWrited) || second.Cid != entity.Cid || second.Url != url::RemoveUserInfo(entity.Url))
    std::abort();
  return 0;
}
