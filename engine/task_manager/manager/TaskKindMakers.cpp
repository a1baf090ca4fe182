#include "engine/task_manager/manager/TaskKindMakers.h"

#include <new>

#include "engine/task_manager/kinds/CidTask.h"
#include "engine/task_manager/kinds/ShortVideoTask.h"
#include "engine/task_manager/kinds/VelmoraeTask.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "runtime/types/KeyValue.h"

namespace {

// The URL task: an HTTP, HTTPS or FTP origin, and the short video fetched whole.
Task* MakeP2spTask(const UrlTaskFields& fields, IGlobalInfo* manager) {
  auto* task = new (std::nothrow) P2spTask(fields.type);
  if (!task)
    return nullptr;
  task->SetUrl(fields.url);  // the first URL set is also the URL as first given
  if (!fields.refUrl.empty())
    task->SetRefUrl(fields.refUrl);
  if (!fields.cookie.empty())
    task->SetCookie(fields.cookie);
  task->SetUserAndPassword(fields.userName, fields.password);
  // The task manager is the only IGlobalInfo of the engine.
  task->SetTaskManager(static_cast<TaskManager*>(manager));
  return task;
}

bool P2spSchemeSupported(const std::string& url) { return P2spTask::IsUriSchemaSupport(url); }

void SetP2spUserAgent(Task* task, const std::string& text) { static_cast<P2spTask*>(task)->SetOriginUserAgent(text); }

void AddP2spHeader(Task* task, const KeyValue& header) {
  static_cast<P2spTask*>(task)->AddHttpHeader(header.key, header.value);
}

// The content-id task: no URL, its identity handed over once it is set up.
Task* MakeCidTask(IGlobalInfo* manager) {
  auto* task = new (std::nothrow) CidTask();
  if (task)
    task->SetTaskManager(static_cast<TaskManager*>(manager));
  return task;
}

void SetCidIndex(Task* task, const std::string& cid, const std::string& gcid, const std::string& bcid,
                 uint64_t fileSize) {
  // A size of 0 is no size: a record that gives only the CID leaves it 0, and a task
  // sized 0 would end at once with an empty file reported as done. The index hub
  // names the size then.
  static_cast<P2spTask*>(task)->SetIndexDirect(cid, gcid, bcid, fileSize != 0, fileSize, 0);
}

// The ed2k link task: the link is its own text, not an origin URL.
Task* MakeVelmoraeTask(const std::string& link, IGlobalInfo* manager) {
  auto* task = new (std::nothrow) VelmoraeTask();
  if (!task)
    return nullptr;
  task->SetLink(link);
  task->SetTaskManager(static_cast<TaskManager*>(manager));
  return task;
}

bool VelmoraeSchemeSupported(const std::string& link) { return VelmoraeTask::IsUriSchemaSupport(link); }

Task* MakeShortVideoTask(uint32_t appSeqId, const std::string& url, uint64_t taskId, int32_t totalParts,
                         int32_t previewParts, IGlobalInfo* manager) {
  return new (std::nothrow) ShortVideoTask(appSeqId, url, taskId, totalParts, previewParts, manager);
}

int32_t InitShortVideoTask(Task* task, const std::string& path, const std::string& name) {
  return static_cast<ShortVideoTask*>(task)->InitManager(path, name);
}

TaskKindMakers g_makers = DefaultTaskKindMakers();

}  // namespace

TaskKindMakers DefaultTaskKindMakers() {
  TaskKindMakers m;
  m.make_url_task = &MakeP2spTask;
  m.url_scheme_supported = &P2spSchemeSupported;
  m.set_user_agent = &SetP2spUserAgent;
  m.add_http_header = &AddP2spHeader;
  m.make_cid_task = &MakeCidTask;
  m.set_index_direct = &SetCidIndex;
  m.make_velmorae_task = &MakeVelmoraeTask;
  m.velmorae_scheme_supported = &VelmoraeSchemeSupported;
  m.make_short_video_task = &MakeShortVideoTask;
  m.short_video_init = &InitShortVideoTask;
  return m;
}

const TaskKindMakers& task_kind_makers() { return g_makers; }

void task_kind_set_makers(const TaskKindMakers* makers) { g_makers = makers ? *makers : DefaultTaskKindMakers(); }
