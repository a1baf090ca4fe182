#include "engine/data_manager/file/DownloadFileJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/data_errno.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/platform/StringHelper.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

std::atomic<int (*)(int)> g_data_sync{nullptr};

int data_sync(int fd) {
  int (*sync)(int) = g_data_sync.load(std::memory_order_acquire);
  return sync != nullptr ? sync(fd) : fdatasync(fd);
}

std::string sys_text(const char* step, int code) {
  return StringHelper::ErrInfo(__FILE__, __LINE__, code, "%s: %s", step, strerror(code));
}

// Forces the data file's bytes to disk and closes the duplicate descriptor; false
// with the error text when the flush failed.
bool flush_and_close(DownloadFileSaveJob* job) {
  if (job->dataFd < 0)
    return true;
  bool ok = true;
  if (data_sync(job->dataFd) != 0) {
    job->err = sys_text("fdatasync", errno);
    ok = false;
  }
  return ok;
}

void close_fd(DownloadFileSaveJob* job) {
  if (job->dataFd >= 0)
    close(job->dataFd);
  job->dataFd = -1;
}

void run_finish(DownloadFileSaveJob* job) {
  // A longer file (a reused one, or one with an old record at its end) is cut to the
  // size first, so that nothing past it ends up in the result.
  struct stat st{};
  if (job->dataFd >= 0 && fstat(job->dataFd, &st) == 0 && static_cast<uint64_t>(st.st_size) > job->size &&
      ftruncate(job->dataFd, static_cast<off_t>(job->size)) != 0) {
    job->err = sys_text("ftruncate", errno);
    job->result = DM_ERR_WRITE_FAILED;
    return;
  }
  if (!flush_and_close(job)) {
    job->result = DM_ERR_WRITE_FAILED;
    return;
  }
  // One rename over the target: it replaces an existing file in one step and fails
  // (the data file staying as it is) for anything rename(2) refuses, a folder say.
  if (job->rename && ::rename(job->dataPath.c_str(), job->targetPath.c_str()) != 0) {
    job->err = sys_text("rename", errno);
    job->result = DM_ERR_WRITE_FAILED;
    return;
  }
  if (!job->recordPath.empty())
    wyr_delete_file(job->recordPath.c_str());
  job->result = SUCCESS;
}

void work(TAG_MSG* msg);
void answer(TAG_MSG* msg);

void deliver(DownloadFileSaveJob* job) {
  if (DownloadFile* owner = job->channel->owner)
    owner->OnJobAnswerForChannel(job);
  delete job;
}

void work(TAG_MSG* msg) {
  // Run also when the thread is stopping: a stopping task's last save must land.
  RunDownloadFileJob(static_cast<DownloadFileSaveJob*>(msg->_param));
  zv_post_answer(msg, 0, 0, answer);
}

void answer(TAG_MSG* msg) {
  zv_take_answer(msg);
  auto* job = static_cast<DownloadFileSaveJob*>(msg->_param);
  wyr_msg_free(msg);
  deliver(job);
}

}  // namespace

namespace {

std::mutex g_recordJobsLock;
std::condition_variable g_recordJobsDone;
std::map<std::string, uint32_t> g_recordJobs;

// Marks the job's record work done when the job's work ends, however it ends.
struct RecordJobRan {
  const std::string& path;
  ~RecordJobRan() { NoteRecordJobRan(path); }
};

}  // namespace

void NoteRecordJobPosted(const std::string& recordPath) {
  std::lock_guard<std::mutex> lk(g_recordJobsLock);
  ++g_recordJobs[recordPath];
}

void NoteRecordJobRan(const std::string& recordPath) {
  std::lock_guard<std::mutex> lk(g_recordJobsLock);
  auto it = g_recordJobs.find(recordPath);
  if (it == g_recordJobs.end())
    return;
  if (--it->second == 0) {
    g_recordJobs.erase(it);
    g_recordJobsDone.notify_all();
  }
}

bool WaitForRecordJobs(const std::string& recordPath, int64_t timeoutMs) {
  std::unique_lock<std::mutex> lk(g_recordJobsLock);
  if (g_recordJobsDone.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                [&] { return g_recordJobs.find(recordPath) == g_recordJobs.end(); }))
    return true;
  // Work that never ran (a thread gone without running it) must not hold every later
  // load of this file back.
  g_recordJobs.erase(recordPath);
  return false;
}

void SetDataSyncForTest(int (*sync)(int fd)) { g_data_sync.store(sync, std::memory_order_release); }

void RunDownloadFileJob(DownloadFileSaveJob* job) {
  RecordJobRan ran{job->recordPath};
  switch (job->kind) {
    case DownloadFileSaveJob::kSave: {
      // The flush comes first: the record must never claim bytes that are not on disk.
      bool flushed = flush_and_close(job);
      close_fd(job);
      if (!flushed) {
        job->result = WYR_ERR_WRITE_SHORT;
        return;
      }
      job->result = SaveConfigRecord(job->recordPath, BuildConfigRecord(job->entity, job->tail, job->bt));
      break;
    }
    case DownloadFileSaveJob::kDelete:
      close_fd(job);
      if (!job->recordPath.empty())
        wyr_delete_file(job->recordPath.c_str());
      job->result = SUCCESS;
      break;
    case DownloadFileSaveJob::kFinish:
      run_finish(job);
      close_fd(job);
      break;
  }
}

void PostDownloadFileJob(DownloadFileSaveJob* job) {
  NoteRecordJobPosted(job->recordPath);
  auto* fs = static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system());
  TAG_MSG* msg = fs != nullptr && fs->thread_id != WYR_TASK_ID{} ? wyr_msg_alloc() : nullptr;
  if (msg != nullptr) {
    msg->_param = job;
    msg->_handler = work;
    uint64_t id = 0;
    if (zv_post_request(fs->thread_id, msg, &id) == SUCCESS)
      return;
    wyr_msg_free(msg);
  }
  // No file-system thread to take it: the work runs here, in the same order.
  RunDownloadFileJob(job);
  deliver(job);
}
