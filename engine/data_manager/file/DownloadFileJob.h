// The record and finish work of a download file that runs on the file-system thread.
// Private to DownloadFile*.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/data_manager/file/ConfigRecord.h"
#include "runtime/fs/tagConfigEntity.h"

class DownloadFile;

// Lets an answer find its download file: owner is cleared when the file goes (both
// on the download thread).
struct DownloadFileChannel {
  DownloadFile* owner = nullptr;
};

struct DownloadFileSaveJob {
  enum Kind : int32_t { kSave = 1, kDelete = 2, kFinish = 3 };
  int32_t kind = kSave;
  std::shared_ptr<DownloadFileChannel> channel;  // touched on the download thread only
  uint64_t seq = 0;
  std::string recordPath;
  int dataFd = -1;         // a duplicate of the data file's descriptor; the job closes it
  // kSave
  tagConfigEntity entity;
  TailRecord tail;
  bool bt = false;
  RangeQueue claim;        // what the saved record claims (written and tail sets)
  // kFinish
  uint64_t size = 0;
  bool rename = false;
  std::string dataPath, targetPath;
  // Results.
  int32_t result = 0;
  std::string err;
};

// Runs the job's work on the calling thread (the file-system thread).
void RunDownloadFileJob(DownloadFileSaveJob* job);
// Test seam: the call that forces the data file's bytes to disk before a record is
// replaced and before the finish (fdatasync's form: 0, or -1 with errno); null puts
// fdatasync back. Called on the file-system thread.
void SetDataSyncForTest(int (*sync)(int fd));
// Posts the job to the file-system thread; its answer reaches the owner on this
// thread. When it cannot be posted, the work runs here. The job is freed after the
// answer.
void PostDownloadFileJob(DownloadFileSaveJob* job);

// Record work posted for a path and not yet run. A task made again over the same file
// right after the last one went (a stop and a restart) must not read the record while
// the old task's last save is still on its way: it would resume from an older record,
// or start afresh without one.
void NoteRecordJobPosted(const std::string& recordPath);
void NoteRecordJobRan(const std::string& recordPath);
// Waits, at most timeoutMs, until no record work is left for the path; false on the
// time-out. Never call it on the file-system thread.
bool WaitForRecordJobs(const std::string& recordPath, int64_t timeoutMs);
