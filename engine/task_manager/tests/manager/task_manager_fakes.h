// Fake task kinds for the task manager's tests: a task that records what the manager
// gave it and does what the real kinds do to their status, made through the maker
// entries. Download thread only, like the tasks they stand for; the globals are read
// by the test between two commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/bt/XtTask.h"
#include "engine/bt/XtVelmoramTask.h"
#include "engine/task_manager/Task.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/manager/IGlobalInfo.h"
#include "engine/task_manager/manager/TaskKindMakers.h"
#include "runtime/types/KeyValue.h"

namespace fake_tasks {

class FakeTask;
// The files of a FakeXtTask are plain fakes too, so making one with three files adds three entries
// here, while the BitTorrent task itself is not listed.
inline std::vector<FakeTask*> g_made;  // every plain task made, in order (released ones dangle)
inline int32_t g_initResult = 0;       // what InitManager answers
// Counts every kind of fake. Deleting a FakeXtTask with three files adds four.
inline int g_destroyed = 0;
inline int g_uninit = 0;
// Called from the destructor with the reason of the last StopTask, or 0 if the task was never
// stopped.
inline std::function<void(uint32_t stopReason)> g_onDestroy;  // each fake as it goes

// The operations every fake kind answers alike, over the kind's own base.
template <class Base>
class FakeKind : public Base {
 public:
  template <class... Args>
  explicit FakeKind(Args... args) : Base(args...) {}
  ~FakeKind() override {
    ++g_destroyed;
    if (g_onDestroy)
      g_onDestroy(stopReason);
  }
  void SetDownloadTaskOrigin(const std::string& o) override { origin = o; }
  // Copies exactly length bytes, so the name need not end in a terminator.
  int32_t SetFileNameLater(const char* name, uint32_t length) override {
    laterName.assign(name, length);
    return ZV_SUCCESS;
  }
  int32_t SwitchOriginToAllResDownload() override { return ZV_SUCCESS; }
  int32_t GetTaskInfo(TAG_ZV_TASK_INFO_EX*) override { return ZV_SUCCESS; }
  int32_t RequeryIndex() override { return ZV_SUCCESS; }
  // Takes effect from any status, so a stop also overwrites a finished one.
  int32_t StopTask(uint32_t reason) override {
    stopReason = reason;
    this->m_status = ZV_TASK_STATUS_STOP;
    return ZV_SUCCESS;
  }
  // Only an idle task starts. The running and stopped cases are tested first because each has its
  // own error; what is left, such as success, answers as finished.
  int32_t StartTask() override {
    if (this->m_status == ZV_TASK_STATUS_DOWNLOADING)
      return ZV_ERR_TASK_RUNNING;
    if (this->m_status == ZV_TASK_STATUS_STOP)
      return ZV_ERR_TASK_STOPPED;
    if (this->m_status != ZV_TASK_STATUS_IDLE)
      return ZV_ERR_TASK_FINISHED;
    this->m_status = ZV_TASK_STATUS_DOWNLOADING;
    return ZV_SUCCESS;
  }
  // A non-zero g_initResult is returned unchanged and leaves initDone false, which lets a test
  // play a failed set-up.
  int32_t InitManager() override {
    initDone = g_initResult == 0;
    return g_initResult;
  }
  int32_t UnInitManager() override {
    ++g_uninit;
    return 0;
  }
  uint64_t GetTaskDownLoadSpeed() override { return speed; }
  // An empty gcidValue stands for a task that has no GCID yet: the call fails and out is left
  // untouched.
  int32_t GetGcid(std::string& out) override {
    if (gcidValue.empty())
      return ZV_ERR_RUNTIME_NOT_SUPPORT;
    out = gcidValue;
    return 0;
  }
  // Puts the task straight into a status that no fake operation leads to, such as success.
  void SetStatus(int32_t status) { this->m_status = status; }

  bool initDone = false;
  uint32_t stopReason = 0;
  std::string origin, laterName;
  uint64_t speed = 0;
  std::string gcidValue;
};

class FakeTask : public FakeKind<Task> {
 public:
  explicit FakeTask(_ZV_TASK_TYPE type) : FakeKind<Task>(type) { g_made.push_back(this); }

  UrlTaskFields fields;
  // Set by MakeUrl and MakeCid; it stays null for the files of a FakeXtTask.
  IGlobalInfo* manager = nullptr;
  std::string cid, gcid, bcid;
  uint64_t indexSize = 0;
  std::string userAgent;
  std::vector<KeyValue> headers;
};

// A BitTorrent task of fileCount files, each a plain fake at the folder's
// "file<i>" while the task lives.
class FakeXtTask : public FakeKind<XtTask> {
 public:
  // runFileCount only goes to the base class; fileCount alone decides how many files exist. The
  // files belong to this object and die with it.
  explicit FakeXtTask(uint32_t runFileCount, uint32_t fileCount = 3) : FakeKind<XtTask>(runFileCount) {
    for (uint32_t i = 0; i < fileCount; ++i)
      files.push_back(new FakeTask(ZV_TASK_TYPE_BT_SUB));
  }
  // This body runs before the base destructor, so g_onDestroy hears of the files first and of the
  // BitTorrent task last.
  ~FakeXtTask() override {
    for (FakeTask* f : files)
      delete f;
  }
  // The files are named here and not in the constructor because the folder must have been set on
  // the task by then. They get their names even when g_initResult makes the call fail.
  int32_t InitManager() override {
    for (size_t i = 0; i < files.size(); ++i) {
      files[i]->SetPath(GetPath());
      files[i]->SetFileName("file" + std::to_string(i));
    }
    return FakeKind<XtTask>::InitManager();
  }
  Task* GetSubTask(int32_t index) override {
    return index >= 0 && static_cast<size_t>(index) < files.size() ? files[static_cast<size_t>(index)] : nullptr;
  }
  // Path and name are joined with nothing between them, so the folder has to end in its separator:
  // "/d/" and "file1" match "/d/file1".
  Task* GetSubTaskFromFileName(const std::string& fullPath) override {
    for (FakeTask* f : files)
      if (f->GetPath() + f->GetFileName() == fullPath)
        return f;
    return nullptr;
  }
  // Entries past the last file are not written. With three files, first 2 and count 5 fill
  // status[0] only, and the call still succeeds.
  int32_t GetXtSubTaskStatus(TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count) override {
    for (uint32_t i = 0; i < count && first + i < files.size(); ++i)
      status[i] = files[first + i]->GetTaskStatus();
    return ZV_SUCCESS;
  }
  int32_t GetXtSubTaskInfo(int32_t index, TAG_XT_SUBTASK_DETAIL* detail) override {
    detail->fileIndex = index;
    return ZV_SUCCESS;
  }
  int32_t XtDoSelectSubTask(uint32_t* indices, uint32_t count, bool select) override {
    // The extra -1 keeps file 0 distinct: selecting it records 0, deselecting it -1, and
    // deselecting file 2 records -3.
    for (uint32_t i = 0; i < count; ++i)
      selections.push_back(select ? static_cast<int32_t>(indices[i]) : -static_cast<int32_t>(indices[i]) - 1);
    return ZV_SUCCESS;
  }
  int32_t SetPriorSubTask(int32_t index) override {
    prior = index;
    return ZV_SUCCESS;
  }
  int32_t AddBtTrackerNodes(const std::string& nodes) override {
    trackerNodes = nodes;
    return ZV_SUCCESS;
  }
  uint32_t GetFileCount() const override { return static_cast<uint32_t>(files.size()); }
  void SetTorrentPath(const std::string& path) override { torrentPath = path; }
  void AddFatalErrorCode(int32_t code) override { fatalCodes.push_back(code); }

  std::vector<FakeTask*> files;
  std::string torrentPath, trackerNodes;
  std::vector<int32_t> fatalCodes;
  std::vector<int32_t> selections;  // index when selected, -index - 1 when deselected
  // -1 until a file is given priority, as 0 is a valid index.
  int32_t prior = -1;
};

class FakeMagnetTask : public FakeKind<XtVelmoramTask> {};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
inline bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

inline Task* MakeUrl(const UrlTaskFields& f, IGlobalInfo* m) {
  auto* t = new FakeTask(f.type);
  t->fields = f;
  t->manager = m;
  return t;
}
inline bool UrlScheme(const std::string& url) {
  return StartsWith(url, "http://") || StartsWith(url, "https://") || StartsWith(url, "ftp://");
}
// The cast is valid only for tasks from MakeUrl or MakeCid; the BitTorrent and magnet fakes do not
// derive from FakeTask.
inline void SetUserAgent(Task* t, const std::string& ua) { static_cast<FakeTask*>(t)->userAgent = ua; }
inline void AddHeader(Task* t, const KeyValue& kv) { static_cast<FakeTask*>(t)->headers.push_back(kv); }
inline Task* MakeCid(IGlobalInfo* m) {
  auto* t = new FakeTask(ZV_TASK_TYPE_CID);
  t->manager = m;
  return t;
}
// The values are kept just as they arrive, so a test sees the form in which the manager passed
// them.
inline void SetIndex(Task* t, const std::string& cid, const std::string& gcid, const std::string& bcid,
                     uint64_t size) {
  auto* f = static_cast<FakeTask*>(t);
  f->cid = cid;
  f->gcid = gcid;
  f->bcid = bcid;
  f->indexSize = size;
}

// The URL and content-id kinds; ed2k and the short-video parts are left unbuilt.
inline const TaskKindMakers kMakers = [] {
  TaskKindMakers m;
  m.make_url_task = &MakeUrl;
  m.url_scheme_supported = &UrlScheme;
  m.set_user_agent = &SetUserAgent;
  m.add_http_header = &AddHeader;
  m.make_cid_task = &MakeCid;
  m.set_index_direct = &SetIndex;
  return m;
}();

// Deletes no task. A fake destroyed after this call counts towards the next test, so tasks should
// be gone first. Dropping g_onDestroy also drops whatever its lambda captured from the finished
// test.
inline void Reset() {
  g_made.clear();
  g_initResult = 0;
  g_destroyed = 0;
  g_uninit = 0;
  g_onDestroy = nullptr;
}

}  // namespace fake_tasks
