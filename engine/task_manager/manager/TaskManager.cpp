/*
 * Keeps the registry of download tasks and carries out requests on them by task id. A create
 * checks its parameters, takes an id, registers the target path so that two tasks do not write one
 * file, has the task made and set up, and then adds it to m_tasks; a failure after the
 * registration is undone by AbandonCreate. Most other methods look the task up, test its status or
 * type where that matters, and forward the call. m_tasks owns the tasks and m_identities holds the
 * targets in use, so both must change together. The shared network services are started as tasks
 * are added and stopped when the list becomes empty.
 */
#include "engine/task_manager/manager/TaskManager.h"

#include <algorithm>
#include <cstring>

#include "engine/bt/BTModule.h"
#include "engine/bt/DHTManager.h"
#include "engine/bt/XtTask.h"
#include "engine/bt/XtVelmoramTask.h"
#include "engine/http_sources/play/IPlayTask.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/ptl/P2pTransferLayerNew.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/ptl/UploadManager.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/query_cmds/P2PResourceInfo.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/Task.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/kinds/ConnectionPoolMgr.h"
#include "engine/task_manager/manager/TaskKindMakers.h"
#include "engine/task_manager/manager/TaskPlayView.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/types/LinkWords.h"
#include "engine/task_manager/url/TaskUrlHelper.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/types/KeyValue.h"
#include "stat/DnsStatInfo.h"
#include "stat/TaskStatModule.h"

namespace {

// A string of a create record: absent when the pointer is null or the length 0.
std::string Text(const char* p, uint32_t length) { return p && length ? std::string(p, length) : std::string(); }
// Agrees with Text: false in exactly the cases where Text returns an empty string.
bool Given(const char* p, uint32_t length) { return p != nullptr && length != 0; }

// The folder ends with "/" once it is not empty.
std::string WithTrailingSlash(std::string path) {
  // "/data/a" becomes "/data/a/". An empty folder stays empty, so later tests for a missing path
  // still work.
  if (!path.empty() && path.back() != '/')
    path.push_back('/');
  return path;
}

bool UrlSchemeSupported(const TaskKindMakers& makers, const std::string& url) {
  return makers.url_scheme_supported ? makers.url_scheme_supported(url) : true;
}

// Decodes 2n hexadecimal digits; false on any other byte.
bool DecodeHex(const std::string& hex, std::string& out) {
  // 40 digits give 20 bytes; an odd count cannot be split into pairs and is refused.
  if (hex.size() % 2 != 0)
    return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  // Built apart from out, so a caller may pass the same string as input and output, and a refused
  // text leaves out unchanged.
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    // "4f" gives 4 and 15, and 4 << 4 | 15 is the byte 79.
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  out.swap(bytes);
  return true;
}

}  // namespace

TaskManager::TaskManager() = default;

// The engine's shutdown releases the task manager after the last task: the
// short-video pool goes with it, its idle connections closed and its sweep stopped.
TaskManager::~TaskManager() { ConnectionPoolMgr::releaseInstance(); }

uint32_t TaskManager::GetTaskCount() { return static_cast<uint32_t>(m_tasks.size()); }

uint64_t TaskManager::GetLastTaskId() { return m_nextTaskId; }

// Walks the list from the front. Null means the id is unknown, which the callers answer with
// ZV_ERR_TASK_NOT_EXIST.
Task* TaskManager::GetTaskById(uint64_t id) const {
  for (Task* t : m_tasks)
    if (t->GetTaskId() == id)
      return t;
  return nullptr;
}

// Resolves a file inside a torrent when subIndex is 0 or more. A negative index gives the torrent
// itself, and for other task types the index is ignored.
Task* TaskManager::GetTaskFromId(uint64_t id, int32_t subIndex) const {
  Task* t = GetTaskById(id);
  if (t && t->GetTaskType() == ZV_TASK_TYPE_BT && subIndex >= 0)
    return static_cast<XtTask*>(t)->GetSubTask(subIndex);
  return t;
}

bool TaskManager::IsTaskLimitReached() const {
  // A torrent counts as one task here, whatever its number of files. With the default of 20, a
  // create is refused once 20 tasks are listed.
  return m_tasks.size() >= task_setting::UInt32("task_num", "task_max_num", 20);
}

bool TaskManager::IsSamePathTaskExists(const std::string& identity) const {
  return std::find(m_identities.begin(), m_identities.end(), identity) != m_identities.end();
}

// Returns false and adds nothing when the target is taken, so an identity registered here is held
// by one task.
bool TaskManager::RegisterIdentity(const std::string& identity) {
  if (IsSamePathTaskExists(identity))
    return false;
  m_identities.push_back(identity);
  return true;
}

// An empty identity stands for a task that registered no target and is ignored.
void TaskManager::RemoveIdentity(const std::string& identity) {
  if (!identity.empty())
    m_identities.remove(identity);
}

void TaskManager::DestroyTask(Task* task) { delete task; }

std::string TaskManager::IdentityOf(Task* task) {
  // A BitTorrent task registered its folder alone.
  if (task->GetTaskType() == ZV_TASK_TYPE_BT)
    return task->GetPath();
  // A target needs both parts. Without one of them the result is empty, which RemoveIdentity
  // ignores.
  if (task->GetPath().empty() || task->GetFileName().empty())
    return std::string();
  return GenTaskIdentify(task->GetPath(), task->GetFileName());
}

// First step of a create that can need undoing. With no folder or name there is nothing to
// protect, so the task goes on unregistered with an empty identity.
int32_t TaskManager::TakeIdAndRegister(const std::string& path, const std::string& name, uint64_t& id,
                                       std::string& identity) {
  // The id is taken before the target is tested, so a create refused for a duplicate path still
  // uses one up.
  id = TakeTaskId();
  identity.clear();
  if (path.empty() || name.empty())
    return ZV_SUCCESS;
  identity = GenTaskIdentify(path, name);
  if (!RegisterIdentity(identity)) {
    // The entry in the list belongs to the other task. Leaving its text here would let a later
    // RemoveIdentity free a target that is still in use.
    identity.clear();
    return ZV_ERR_SAME_PATH_EXISTS;
  }
  return ZV_SUCCESS;
}

// Sets the name first, then the folder, and stops at the first refusal. Empty parts are skipped,
// so a task without a target passes.
int32_t TaskManager::SetTarget(Task* task, const std::string& path, const std::string& name) {
  int32_t rc = name.empty() ? ZV_SUCCESS : task->SetFileName(name);
  if (rc == ZV_SUCCESS && !path.empty())
    rc = task->SetPath(path);
  return rc;
}

// Undoes a create that failed after its id was taken and returns the given code, so callers can
// return its result directly. The task may be null, since deleting null does nothing, and the
// identity may be empty.
int32_t TaskManager::AbandonCreate(Task* task, const std::string& identity, uint64_t* taskId, int32_t rc) {
  DestroyTask(task);
  RemoveIdentity(identity);
  *taskId = 0;
  return rc;
}

// Last step of a create. From here the list owns the task, and ReleaseTask or StopAllTask frees
// it.
int32_t TaskManager::AddCreated(Task* task) {
  m_tasks.push_back(task);
  // Runs after the insertion because it reports the task count, which has to include the new task.
  OnCreateTask();
  return ZV_SUCCESS;
}

// ---- Creation ----

int32_t TaskManager::CommonCheckForCreateTask(uint32_t createMode, const char* url, uint32_t urlLength,
                                              const char* path, uint32_t pathLength, const char* name,
                                              uint32_t nameLength, std::string& outName, std::string& outPath,
                                              _ZV_TASK_TYPE type) {
  // Folder and name must be given together or not at all, and the URL or link is required. The
  // outputs are filled just after this test, so they stay untouched when it fails.
  if (Given(path, pathLength) != Given(name, nameLength) || !Given(url, urlLength))
    return ZV_ERR_INVALID_PARAM;
  outPath = WithTrailingSlash(Text(path, pathLength));
  outName = Text(name, nameLength);
  // Continuing needs the file that was begun before, and without folder and name it cannot be
  // found.
  if (createMode == ZV_CREATE_TASK_MODE_CONTINUE && (outPath.empty() || outName.empty()))
    return ZV_ERR_CONTINUE_NEED_PATH;
  // Magnet tasks are let through even when the registry is full.
  if (type != ZV_TASK_TYPE_MAGNET && IsTaskLimitReached())
    return ZV_ERR_TASK_FULL;
  return ZV_SUCCESS;
}

// Checks the record, reserves id and target, then makes and sets up the task. A refusal before
// TakeIdAndRegister changes nothing in the manager; after it, failures go through AbandonCreate.
int32_t TaskManager::CreateP2spTask(TAG_TASK_PARAM* param, uint64_t* taskId) {
  if (!param || !taskId)
    return ZV_ERR_INVALID_PARAM;
  const TaskKindMakers& makers = task_kind_makers();
  // The same pairing rule as in CommonCheckForCreateTask: a folder without a name, or a name
  // without a folder, is refused.
  if (Given(param->path, param->pathLength) != Given(param->fileName, param->fileNameLength) ||
      !Given(param->url, param->urlLength))
    return ZV_ERR_INVALID_PARAM;
  UrlTaskFields fields;
  fields.url = Text(param->url, param->urlLength);
  // Tested before the task limit, so an unsupported URL is answered as such even when the registry
  // is full.
  if (!UrlSchemeSupported(makers, fields.url))
    return ZV_ERR_SCHEMA_NOT_SUPPORT;
  std::string path = WithTrailingSlash(Text(param->path, param->pathLength));
  std::string name = Text(param->fileName, param->fileNameLength);
  if (param->createMode == ZV_CREATE_TASK_MODE_CONTINUE && (path.empty() || name.empty()))
    return ZV_ERR_CONTINUE_NEED_PATH;
  if (IsTaskLimitReached())
    return ZV_ERR_TASK_FULL;

  uint64_t id = 0;
  std::string identity;
  // From a success here on, the target is reserved, and each later failure has to give it back.
  int32_t rc = TakeIdAndRegister(path, name, id, identity);
  if (rc != ZV_SUCCESS)
    return rc;
  *taskId = id;
  fields.type = ZV_TASK_TYPE_URL;
  fields.refUrl = Text(param->refUrl, param->refUrlLength);
  fields.cookie = Text(param->cookie, param->cookieLength);
  fields.userName = Text(param->userName, param->userNameLength);
  fields.password = Text(param->password, param->passwordLength);
  // Both a missing maker and a maker that returns null end in ZV_ERR_NOT_SUPPORT.
  Task* task = makers.make_url_task ? makers.make_url_task(fields, this) : nullptr;
  if (!task)
    return AbandonCreate(task, identity, taskId, ZV_ERR_NOT_SUPPORT);
  rc = SetUpMade(task, id, param->appSeqId, path, name, param->createMode);
  if (rc != 0)
    return AbandonCreate(task, identity, taskId, rc);
  return AddCreated(task);
}

// The set-up the URL, content-id and ed2k creates share once their task is made: its
// ids, its target, its create mode, then its managers. 0, or the first refusal.
int32_t TaskManager::SetUpMade(Task* task, uint64_t id, uint32_t appSeqId, const std::string& path,
                               const std::string& name, uint32_t createMode) {
  task->SetAppSeqId(appSeqId);
  task->SetTaskId(id);
  // A refused target returns before InitManager has run. Freeing the task is left to the caller's
  // AbandonCreate.
  int32_t rc = SetTarget(task, path, name);
  if (rc != ZV_SUCCESS)
    return rc;
  task->SetCreateMode(createMode);
  return task->InitManager();
}

// Accepts the CID as 20 raw bytes or as 40 hexadecimal digits, and brings the three ids into raw
// form before anything is reserved.
int32_t TaskManager::CreateCIDTask(TAG_TASK_PARAM_CID* param, uint64_t* taskId) {
  if (!param || !taskId || !Given(param->cid, param->cidLength))
    return ZV_ERR_INVALID_PARAM;
  // Built with its length because a raw CID may contain zero bytes.
  std::string cid(param->cid, param->cidLength);
  std::string gcid = Text(param->gcid, param->gcidLength);
  std::string bcid = Text(param->bcid, param->bcidLength);
  if (cid.size() == 40) {
    // With a hexadecimal CID the GCID and BCID are hexadecimal text too; text that is
    // not hexadecimal is refused rather than read as some other identity.
    if (!DecodeHex(cid, cid))
      return ZV_ERR_INVALID_PARAM;
    // A GCID of another length is not decoded; the length test further down then accepts it just
    // when it is empty or 20 bytes long.
    if (gcid.size() == 40 && !DecodeHex(gcid, gcid))
      return ZV_ERR_INVALID_PARAM;
    // An odd-length BCID text is refused too, not taken as raw bytes.
    if (!bcid.empty() && !DecodeHex(bcid, bcid))
      return ZV_ERR_INVALID_PARAM;
  } else if (cid.size() != 20) {
    // Any length other than 40 or 20 is refused.
    return ZV_ERR_INVALID_PARAM;
  }
  // Only whole ids reach the index: a GCID of 20 bytes, block hashes of 20 bytes each.
  if ((!gcid.empty() && gcid.size() != 20) || bcid.size() % 20 != 0)
    return ZV_ERR_INVALID_PARAM;
  std::string name, path;
  // This task has no URL, so the text "no" fills that parameter to satisfy the test for a given
  // URL. It is not stored.
  int32_t rc = CommonCheckForCreateTask(param->createMode, "no", 2, param->path, param->pathLength,
                                        param->fileName, param->fileNameLength, name, path, ZV_TASK_TYPE_CID);
  if (rc != ZV_SUCCESS)
    return rc;

  uint64_t id = 0;
  std::string identity;
  rc = TakeIdAndRegister(path, name, id, identity);
  if (rc != ZV_SUCCESS)
    return rc;
  *taskId = id;
  const TaskKindMakers& makers = task_kind_makers();
  Task* task = makers.make_cid_task ? makers.make_cid_task(this) : nullptr;
  if (!task)
    return AbandonCreate(task, identity, taskId, ZV_ERR_NOT_SUPPORT);
  rc = SetUpMade(task, id, param->appSeqId, path, name, param->createMode);
  if (rc != 0)
    return AbandonCreate(task, identity, taskId, rc);
  // The identity is handed over once InitManager has succeeded, so a task that failed its set-up
  // does not receive one.
  if (makers.set_index_direct)
    makers.set_index_direct(task, cid, gcid, bcid, param->fileSize);
  return AddCreated(task);
}

// Follows the same steps as the content-id create, with the link in the place of the URL. The link
// text itself is parsed later, when the task starts; here its scheme is tested.
int32_t TaskManager::CreateVelmoraeTask(TAG_TASK_PARAM_VELMORAE* param, uint64_t* taskId) {
  if (!param || !taskId)
    return ZV_ERR_INVALID_PARAM;
  std::string name, path;
  int32_t rc = CommonCheckForCreateTask(param->createMode, param->link, param->linkLength, param->path,
                                        param->pathLength, param->fileName, param->fileNameLength, name, path,
                                        ZV_TASK_TYPE_ED2K);
  if (rc != ZV_SUCCESS)
    return rc;
  const TaskKindMakers& makers = task_kind_makers();
  // The common check has refused a null or empty link, so pointer and length can be used directly.
  std::string link(param->link, param->linkLength);
  // Without a maker entry the scheme word decides, so a link with another scheme is still refused
  // as such and does not reach the missing maker.
  bool supported = makers.velmorae_scheme_supported ? makers.velmorae_scheme_supported(link)
                                                    : link_words::HasScheme(link, link_words::kEd2kScheme);
  if (!supported)
    return ZV_ERR_SCHEMA_NOT_SUPPORT;

  uint64_t id = 0;
  std::string identity;
  rc = TakeIdAndRegister(path, name, id, identity);
  if (rc != ZV_SUCCESS)
    return rc;
  *taskId = id;
  Task* task = makers.make_velmorae_task ? makers.make_velmorae_task(link, this) : nullptr;
  if (!task)
    return AbandonCreate(task, identity, taskId, ZV_ERR_NOT_SUPPORT);
  rc = SetUpMade(task, id, param->appSeqId, path, name, param->createMode);
  if (rc != 0)
    return AbandonCreate(task, identity, taskId, rc);
  return AddCreated(task);
}

// The magnet create differs from the others in its set-up: the maker comes from the BitTorrent
// hooks, and the link is set on the task after it is made.
int32_t TaskManager::CreateXtVelmoramTask(TAG_TASK_PARAM_VELMORAM* param, uint64_t* taskId) {
  if (!param || !taskId)
    return ZV_ERR_INVALID_PARAM;
  std::string name, path;
  // The fixed "new" mode means that a missing folder and name are accepted, since the rule for
  // continued tasks does not apply.
  int32_t rc = CommonCheckForCreateTask(ZV_CREATE_TASK_MODE_NEW, param->link, param->linkLength, param->path,
                                        param->pathLength, param->fileName, param->fileNameLength, name, path,
                                        ZV_TASK_TYPE_MAGNET);
  if (rc != ZV_SUCCESS)
    return rc;
  std::string link(param->link, param->linkLength);
  if (!XtVelmoramTask::IsUriSchemaSupport(link))
    return ZV_ERR_SCHEMA_NOT_SUPPORT;

  uint64_t id = 0;
  std::string identity;
  rc = TakeIdAndRegister(path, name, id, identity);
  if (rc != ZV_SUCCESS)
    return rc;
  *taskId = id;
  // The hook is empty when BitTorrent support is not installed, and the create then ends in
  // ZV_ERR_NOT_SUPPORT.
  auto* make = bt_hooks().make_magnet_task;
  XtVelmoramTask* task = make ? make() : nullptr;
  if (!task)
    return AbandonCreate(task, identity, taskId, ZV_ERR_NOT_SUPPORT);
  task->SetVelmoramUrl(link);
  rc = SetTarget(task, path, name);
  if (rc != ZV_SUCCESS)
    return AbandonCreate(task, identity, taskId, rc);
  task->SetTaskId(id);
  // Link, target and id are set by now; InitManager comes last, as in SetUpMade.
  rc = task->InitManager();
  if (rc != 0)
    return AbandonCreate(task, identity, taskId, rc);
  return AddCreated(task);
}

// Creates a torrent task, whose target is a folder and whose identity is that folder alone. The
// identity is added at the very end, so the failures on the way pass an empty one to
// AbandonCreate.
int32_t TaskManager::CreateXtTask(TAG_TASK_PARAM_XT* param, uint64_t* taskId) {
  if (!param || !taskId)
    return ZV_ERR_INVALID_PARAM;
  std::string name, path;
  // The torrent file's path takes the place of the URL. The text "no" counts as a given name, so a
  // missing folder fails the pairing test.
  int32_t rc = CommonCheckForCreateTask(param->createMode, param->torrentPath, param->torrentPathLength,
                                        param->folder, param->folderLength, "no", 2, name, path, ZV_TASK_TYPE_BT);
  if (rc != ZV_SUCCESS)
    return rc;
  if (path.empty())
    return ZV_ERR_INVALID_PARAM;
  std::string torrentPath(param->torrentPath, param->torrentPathLength);
  if (!XtTask::IsUriSchemaSupport(torrentPath))
    return ZV_ERR_SCHEMA_NOT_SUPPORT;

  uint64_t id = TakeTaskId();
  // A torrent's target is its folder: two torrents into one folder would mix files.
  const std::string& identity = path;
  // Compares with the registered folders of other torrents. A file task registers folder and name
  // together, which is a different text.
  if (IsSamePathTaskExists(identity))
    return ZV_ERR_SAME_PATH_EXISTS;
  *taskId = id;
  auto* make = bt_hooks().make_xt_task;
  XtTask* task = make ? make(param->runningFileCount) : nullptr;
  if (!task)
    return AbandonCreate(task, std::string(), taskId, ZV_ERR_NOT_SUPPORT);
  task->SetAppSeqId(param->appSeqId);
  task->SetTaskId(id);
  task->SetTorrentPath(torrentPath);
  // Both codes are added before InitManager, together with the rest of the task's configuration.
  task->AddFatalErrorCode(111085);
  task->AddFatalErrorCode(111128);
  rc = task->SetPath(path);
  if (rc != ZV_SUCCESS)
    return AbandonCreate(task, std::string(), taskId, rc);
  task->SetCreateMode(param->createMode);
  rc = task->InitManager();
  if (rc != 0)
    return AbandonCreate(task, std::string(), taskId, rc);
  // Pushed without a second test, because the folder was found free above. IdentityOf returns the
  // path for a torrent, so the release removes this same text.
  m_identities.push_back(identity);
  return AddCreated(task);
}

// Makes one of two kinds of task: the whole file as a URL task when previewParts is -2, otherwise
// a ShortVideoTask that is told how many parts to preview. Folder and name are required for both.
int32_t TaskManager::CreateShortVideoTask(TAG_VIDEO_TASK_PARAM* param, uint64_t* taskId) {
  if (!param || !taskId)
    return ZV_ERR_INVALID_PARAM;
  uint64_t id = TakeTaskId();
  *taskId = id;
  if (!task_setting::Bool("short_video", "short_video_switch", true))
    return ZV_ERR_NOT_SUPPORT;
  // The texts of this record have no length fields, so they are read as terminated strings, with
  // null taken as empty.
  auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
  std::string url = text(param->url), path = text(param->path), name = text(param->fileName);
  if (url.empty() || path.empty() || name.empty())
    return ZV_ERR_INVALID_PARAM;
  // With 8 parts in total, values from -2 to 8 are accepted; 9 is refused, and so is -3.
  if (param->totalParts <= 0 || param->previewParts < -2 || param->previewParts > param->totalParts)
    return ZV_ERR_INVALID_PARAM;
  const TaskKindMakers& makers = task_kind_makers();
  if (!UrlSchemeSupported(makers, url))
    return ZV_ERR_SCHEMA_NOT_SUPPORT;
  if (IsTaskLimitReached())
    return ZV_ERR_TASK_FULL;
  path = WithTrailingSlash(path);
  std::string identity = GenTaskIdentify(path, name);
  // Failures from here on have to release the target again, which the AbandonCreate below does.
  if (!RegisterIdentity(identity))
    return ZV_ERR_SAME_PATH_EXISTS;

  Task* task = nullptr;
  // Stays in force when no branch can make the task, for example when the maker entries are empty.
  int32_t rc = ZV_ERR_NOT_SUPPORT;
  if (param->previewParts == -2) {
    // Not previewed: the whole file as one download, from peers only.
    UrlTaskFields fields;
    fields.type = ZV_TASK_TYPE_SHORT_VIDEO;
    fields.url = url;
    task = makers.make_url_task ? makers.make_url_task(fields, this) : nullptr;
    if (task) {
      task->SetAppSeqId(param->appSeqId);
      task->SetTaskId(id);
      // Restricts the task to peers before InitManager runs. A request through the manager's
      // SetAllowUseResource would be refused once the task has started.
      task->SetAllowUseResource(DOWNLOADLIB_RESOURCE_PEER);
      rc = SetTarget(task, path, name);
      if (rc == ZV_SUCCESS) {
        // Folder and name were required above, so the condition for continuing is met.
        task->SetCreateMode(ZV_CREATE_TASK_MODE_CONTINUE);
        rc = task->InitManager();
      }
    }
  } else if (makers.make_short_video_task && makers.short_video_init) {
    // This maker receives both ids itself, and short_video_init sets the target, so the shared
    // set-up is not used.
    task = makers.make_short_video_task(param->appSeqId, url, id, param->totalParts, param->previewParts, this);
    if (task)
      rc = makers.short_video_init(task, path, name);
  }
  // A null task is reported as not supported; a task that was made but refused its set-up keeps
  // its own code.
  if (!task || rc != 0)
    return AbandonCreate(task, identity, taskId, task ? rc : ZV_ERR_NOT_SUPPORT);
  return AddCreated(task);
}

// ---- Life cycle ----

int32_t TaskManager::StartTask(uint64_t id, uint32_t mode) {
  // Done before the lookup, so the report is triggered even when the id is unknown.
  NotifyReportDcdnHub();
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // Mode 1 is the one value passed as true; other values count as false.
  t->SetStartMode(mode == 1);
  return t->StartTask();
}

int32_t TaskManager::StopTask(uint64_t id, uint32_t reason) {
  Task* t = GetTaskById(id);
  return t ? t->StopTask(reason) : ZV_ERR_TASK_NOT_EXIST;
}

// Takes a task out of the registry and frees it. A downloading task has to be stopped first, while
// idle, finished and stopped ones are accepted.
int32_t TaskManager::ReleaseTask(uint64_t id) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  if (t->GetTaskStatus() == ZV_TASK_STATUS_DOWNLOADING)
    return ZV_ERR_TASK_NOT_STOPPED;
  // The task leaves the list before it is freed, so lookups cannot return it and OnReleaseTask can
  // see whether the list is empty.
  m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), t), m_tasks.end());
  // The identity is computed from the task's path and name, so this has to happen while the task
  // still exists.
  RemoveIdentity(IdentityOf(t));
  t->UnInitManager();
  DestroyTask(t);
  OnReleaseTask();
  return ZV_SUCCESS;
}

int32_t TaskManager::StopAllTask() {
  // With no tasks the services are not stopped again.
  if (m_tasks.empty())
    return ZV_SUCCESS;
  while (!m_tasks.empty()) {
    // Works on the front task until the list is empty, so no iterator has to survive the erase.
    Task* t = m_tasks.front();
    int32_t status = t->GetTaskStatus();
    // Finished tasks are stopped too, whereas idle and already stopped ones go straight to the
    // release.
    if (status == ZV_TASK_STATUS_DOWNLOADING || status == ZV_TASK_STATUS_SUCCESS ||
        status == ZV_TASK_STATUS_FAILURE)
      t->StopTask(kStopAllReason);
    // Gives back the target while path and name can still be read from the task.
    RemoveIdentity(IdentityOf(t));
    t->UnInitManager();
    // Out of the list before it is freed, so no lookup meets a freed task.
    m_tasks.erase(m_tasks.begin());
    DestroyTask(t);
  }
  // The list is empty now.
  StopSharedServices();
  return ZV_SUCCESS;
}

int32_t TaskManager::RemoveTaskCfg(uint64_t id) {
  Task* t = GetTaskById(id);
  return t ? t->RemoveTaskCfg() : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::EnterPrefetchMode(uint64_t id) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // Prefetching has to be chosen before the start. Any other status, a stopped one included, is
  // answered as running.
  if (t->GetTaskStatus() != ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_RUNNING;
  return t->EnterPrefetchMode();
}

// ---- Per-task requests ----

int32_t TaskManager::CheckDownloading(Task* task) {
  // Turns the status into the answer for requests that need a running download. Success and
  // failure both fall into the default and are reported as finished.
  switch (task->GetTaskStatus()) {
    case ZV_TASK_STATUS_DOWNLOADING:
      return ZV_SUCCESS;
    case ZV_TASK_STATUS_STOP:
      return ZV_ERR_TASK_STOPPED;
    case ZV_TASK_STATUS_IDLE:
      return ZV_ERR_TASK_NOT_STARTED;
    default:
      return ZV_ERR_TASK_FINISHED;
  }
}

int32_t TaskManager::AddServerResource(uint64_t id, int32_t subIndex, const std::string& url,
                                       const std::string& refUrl, const std::string& cookie, uint32_t resType,
                                       RES_USE_STRATEGY strategy) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // Resources can be added while the task downloads; in other states the status code is returned
  // and the task is not called.
  int32_t rc = CheckDownloading(t);
  return rc != ZV_SUCCESS ? rc : t->AddServerResource(url, refUrl, cookie, resType, strategy, subIndex);
}

int32_t TaskManager::AddPeerResource(uint64_t id, int32_t subIndex, const std::string& peerId, uint64_t value,
                                     const std::string& text1, const std::string& text2, uint32_t ip,
                                     uint16_t tcpPort, uint16_t udpPort, uint8_t value1, uint8_t value2,
                                     uint32_t capability, uint32_t resType) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  int32_t rc = CheckDownloading(t);
  if (rc != ZV_SUCCESS)
    return rc;
  // The description lives on the stack, so the pointer handed to the task is valid for the
  // duration of the call.
  P2PResourceInfo info;
  info.peerId = peerId;
  info.ip = ip;
  info.tcpPort = tcpPort;
  info.udpPort = udpPort;
  info.attribute1 = value1;
  info.attribute2 = value2;
  info.capability = capability;
  return t->AddPeerResource(&info, resType, value, text1, text2, subIndex);
}

int32_t TaskManager::AddBatchDcdnPeerRes(uint64_t id, int32_t subIndex, uint64_t dcdnId,
                                         _TaskParamDcdnPeerRes* peers, uint32_t count) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  int32_t rc = CheckDownloading(t);
  if (rc != ZV_SUCCESS)
    return rc;
  // A null array is treated as empty whatever count says. The vector gets its full size at once,
  // because the pointers collected below would dangle if it grew.
  std::vector<P2PResourceInfo> infos(peers ? count : 0);
  std::vector<P2PResourceInfo*> list;
  list.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    const _TaskParamDcdnPeerRes& p = peers[i];
    P2PResourceInfo& info = infos[i];
    // Null texts become empty strings, since a std::string must not be built from null.
    info.peerId = p.peerId ? p.peerId : "";
    info.extra = p.text ? p.text : "";
    info.ip = p.ip;
    info.tcpPort = p.tcpPort;
    info.udpPort = p.udpPort;
    info.attribute1 = p.value1;
    info.attribute2 = p.value2;
    info.capability = p.capability;
    list.push_back(&info);
  }
  // The list points into infos, which is destroyed on return; the pointers are valid during this
  // call alone.
  return t->AddBatchDcdnPeerRes(subIndex, dcdnId, list);
}

int32_t TaskManager::RemoveSpecialResources(uint64_t id, int32_t subIndex, uint32_t kind) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  int32_t rc = CheckDownloading(t);
  return rc != ZV_SUCCESS ? rc : t->RemoveSpecialResources(kind, subIndex);
}

int32_t TaskManager::GetHttpHeadersInfo(uint64_t id, uint32_t index, TAG_DOWNLOAD_HEADER* header) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // Finished tasks still answer with their headers, so CheckDownloading, which refuses them, is
  // not used here.
  int32_t status = t->GetTaskStatus();
  if (status == ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_NOT_STARTED;
  if (status == ZV_TASK_STATUS_STOP)
    return ZV_ERR_TASK_STOPPED;
  return t->GetHttpHeadersInfo(index, header);
}

int32_t TaskManager::GetTaskInfo(uint64_t id, TAG_ZV_TASK_INFO_EX* info) {
  Task* t = GetTaskById(id);
  return t ? t->GetTaskInfo(info) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::GetTaskInfoEx(uint64_t id, TAG_ZV_TASK_INFO_EEX* info) {
  Task* t = GetTaskById(id);
  return t ? t->GetTaskInfoEx(info) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::GetTaskCheckInfo(uint64_t id, TAG_ZV_TASK_CHECK_INFO* info) {
  Task* t = GetTaskById(id);
  return t ? t->GetTaskCheckInfo(info) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::RequeryIndex(uint64_t id) {
  Task* t = GetTaskById(id);
  return t ? t->RequeryIndex() : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::SwitchOriginToAllResDownload(uint64_t id) {
  Task* t = GetTaskById(id);
  return t ? t->SwitchOriginToAllResDownload() : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::SetTaskTmState(uint64_t id, int32_t subIndex, uint32_t state) {
  Task* t = GetTaskById(id);
  return t ? t->SetTaskTmState(state, subIndex) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::SetTaskPqState(uint64_t id, int32_t subIndex, _HIGH_SPEED_CHANNEL_STATE state) {
  Task* t = GetTaskById(id);
  return t ? t->SetTaskPqState(state, subIndex) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::StartDcdn(uint64_t id, int32_t subIndex, TAG_DCDN_PARAM* param) {
  Task* t = GetTaskById(id);
  return t ? t->StartDcdn(param, subIndex) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::StopDcdn(uint64_t id, int32_t subIndex) {
  Task* t = GetTaskById(id);
  return t ? t->StopDcdn(subIndex) : ZV_ERR_TASK_NOT_EXIST;
}

int32_t TaskManager::SetAllowUseResource(uint64_t id, _DOWNLOADLIB_RESOURCE_TYPE mask) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // The mask can be changed before the start. A started, finished or stopped task is refused with
  // the code for its state.
  switch (t->GetTaskStatus()) {
    case ZV_TASK_STATUS_SUCCESS:
    case ZV_TASK_STATUS_FAILURE:
      return ZV_ERR_TASK_FINISHED;
    case ZV_TASK_STATUS_STOP:
      return ZV_ERR_TASK_STOPPED;
    case ZV_TASK_STATUS_DOWNLOADING:
      return ZV_ERR_TASK_RUNNING;
    default:
      break;
  }
  t->SetAllowUseResource(mask);
  return ZV_SUCCESS;
}

int32_t TaskManager::SetTaskUid(uint64_t id, uint32_t uid) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // The uid has to be set before the task starts; the other states share one answer.
  if (t->GetTaskStatus() != ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_NOT_IDLE;
  t->SetTaskUid(uid);
  return ZV_SUCCESS;
}

namespace {
// The built-in set_user_agent and add_http_header cast the task without a test of their own, so
// the type is checked here before they are called.
bool IsUrlTaskType(const Task* t) {
  return t->GetTaskType() == ZV_TASK_TYPE_URL || t->GetTaskType() == ZV_TASK_TYPE_SHORT_VIDEO;
}
}  // namespace

int32_t TaskManager::SetOriginUserAgent(uint64_t id, const std::string& userAgent) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // A known task of another type is answered as not supported, and this is tested before the
  // status.
  if (!IsUrlTaskType(t))
    return ZV_ERR_NOT_SUPPORT;
  if (t->GetTaskStatus() != ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_NOT_IDLE;
  const TaskKindMakers& makers = task_kind_makers();
  if (!makers.set_user_agent)
    return ZV_ERR_NOT_SUPPORT;
  makers.set_user_agent(t, userAgent);
  return ZV_SUCCESS;
}

int32_t TaskManager::SetHttpHeaderProperty(uint64_t id, const KeyValue& header) {
  Task* t = GetTaskById(id);
  // A task of another type is answered like an unknown id here, unlike in SetOriginUserAgent.
  if (!t || !IsUrlTaskType(t))
    return ZV_ERR_TASK_NOT_EXIST;
  switch (t->GetTaskStatus()) {
    case ZV_TASK_STATUS_DOWNLOADING:
      return ZV_ERR_TASK_RUNNING;
    case ZV_TASK_STATUS_SUCCESS:
    case ZV_TASK_STATUS_FAILURE:
      return ZV_ERR_TASK_FINISHED;
    case ZV_TASK_STATUS_STOP:
      return ZV_ERR_TASK_STOPPED;
    default:
      break;
  }
  const TaskKindMakers& makers = task_kind_makers();
  if (!makers.add_http_header)
    return ZV_ERR_NOT_SUPPORT;
  makers.add_http_header(t, header);
  return ZV_SUCCESS;
}

int32_t TaskManager::SeDownloadTaskOrigin(uint64_t id, const std::string& origin) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  t->SetDownloadTaskOrigin(origin);
  return ZV_SUCCESS;
}

// Gives a task a new target from one full path and moves its registered identity along. The old
// identity is dropped after the new one is in place, and just when the task has really taken the
// text.
int32_t TaskManager::SetFileName(uint64_t id, const char* fullPath, uint32_t length) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  if (!fullPath || length == 0)
    return ZV_ERR_INVALID_PARAM;
  std::string text(fullPath, length);
  // Compares with all registered targets, the task's own included, so repeating its current
  // registered path is refused as well.
  if (IsSamePathTaskExists(text))
    return ZV_ERR_SAME_PATH_EXISTS;
  // A torrent names its own files: a later name is ignored, and its folder stays
  // the target it registered.
  if (t->GetTaskType() == ZV_TASK_TYPE_BT)
    return t->SetFileNameLater(fullPath, length);
  // "/data/a.bin" splits at index 5 into the folder "/data/" and the name "a.bin". "/data/" has
  // nothing after its last slash and is refused.
  size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash + 1 == text.size())
    return ZV_ERR_INVALID_PARAM;  // no folder, or no name after it
  // Read before the setters run, because afterwards the old target can no longer be derived from
  // the task.
  const std::string before = IdentityOf(t);
  int32_t rc = t->SetFileName(text.substr(slash + 1));
  if (rc != ZV_SUCCESS)
    return rc;
  // The folder keeps its trailing slash, matching the form that the creates store.
  rc = t->SetPath(text.substr(0, slash + 1));
  if (rc != ZV_SUCCESS)
    return rc;
  // The identity follows the task's target, registered only once both setters took
  // the text: a refused text holds no target, and a task that kept its name (the
  // setters change nothing once set) keeps its identity.
  if (GenTaskIdentify(t->GetPath(), t->GetFileName()) == text) {
    // Added without another test, since the text was found free at the top of this method.
    m_identities.push_back(text);
    RemoveIdentity(before);
  }
  return t->SetFileNameLater(fullPath, length);
}

int32_t TaskManager::GetUrlQuickInfo(uint64_t id, TAG_URL_QUICK_INFO* info) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  if (!info)
    return ZV_ERR_INVALID_PARAM;
  std::string name, contentType;
  int32_t state = t->GetUrlQuickInfo(name, contentType, info->size);
  info->state = static_cast<uint32_t>(state);
  // Clearing both buffers first supplies the terminator, because the copies below leave at least
  // the last byte alone.
  std::memset(info->name, 0, sizeof(info->name));
  std::memset(info->contentType, 0, sizeof(info->contentType));
  // State 1 carries no usable details: the size is set to -1, and name and type stay empty.
  if (state == 1) {
    info->size = -1;
    return ZV_SUCCESS;
  }
  // Texts that are too long are cut to one byte less than the buffer and not refused.
  std::memcpy(info->name, name.data(), std::min(name.size(), sizeof(info->name) - 1));
  std::memcpy(info->contentType, contentType.data(), std::min(contentType.size(), sizeof(info->contentType) - 1));
  return ZV_SUCCESS;
}

// ---- BitTorrent requests ----

namespace {
// Null for a null task or a task that is not a torrent. The type is tested before the cast because
// static_cast does not check it.
XtTask* AsXtTask(Task* t) { return t && t->GetTaskType() == ZV_TASK_TYPE_BT ? static_cast<XtTask*>(t) : nullptr; }
}  // namespace

int32_t TaskManager::GetXtSubTaskStatus(uint64_t id, TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // The lookup is done separately so that an unknown id and a task of the wrong type get different
  // answers.
  XtTask* xt = AsXtTask(t);
  return xt ? xt->GetXtSubTaskStatus(status, first, count) : ZV_ERR_INVALID_PARAM;
}

int32_t TaskManager::GetXtSubTaskInfo(uint64_t id, int32_t index, TAG_XT_SUBTASK_DETAIL* detail) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  XtTask* xt = AsXtTask(t);
  return xt ? xt->GetXtSubTaskInfo(index, detail) : ZV_ERR_INVALID_PARAM;
}

int32_t TaskManager::XtSelectSubTask(uint64_t id, uint32_t* indices, uint32_t count) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  XtTask* xt = AsXtTask(t);
  // Selecting and deselecting share one method of the task; the last argument tells them apart,
  // true for select.
  return xt ? xt->XtDoSelectSubTask(indices, count, true) : ZV_ERR_INVALID_PARAM;
}

int32_t TaskManager::XtDeselectSubTask(uint64_t id, uint32_t* indices, uint32_t count) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  XtTask* xt = AsXtTask(t);
  return xt ? xt->XtDoSelectSubTask(indices, count, false) : ZV_ERR_INVALID_PARAM;
}

int32_t TaskManager::SetXtPriorSubTask(uint64_t id, int32_t index) {
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  XtTask* xt = AsXtTask(t);
  return xt ? xt->SetPriorSubTask(index) : ZV_ERR_INVALID_PARAM;
}

int32_t TaskManager::AddBtTrackerNodes(uint64_t id, const std::string& nodes) {
  // With this special id the nodes are stored in the global information and no single task is
  // called.
  if (id == kAllTasksId) {
    get_global_info().SetBtTrackerNodes(nodes);
    return ZV_SUCCESS;
  }
  Task* t = GetTaskById(id);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  XtTask* xt = AsXtTask(t);
  if (!xt)
    return ZV_ERR_INVALID_PARAM;
  xt->AddBtTrackerNodes(nodes);
  return ZV_SUCCESS;
}

// ---- Statistics ----

int32_t TaskManager::StatExternalInfo(uint64_t id, int32_t subIndex, const std::string& key,
                                      const std::string& value) {
  Task* t = GetTaskFromId(id, subIndex);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  // Statistics for a task that is not downloading are dropped, and the caller still gets success.
  if (t->GetTaskStatus() == ZV_TASK_STATUS_DOWNLOADING)
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(t->GetReportId()), key, value);
  return ZV_SUCCESS;
}

int32_t TaskManager::StatExternalInfoU64(uint64_t id, int32_t subIndex, const std::string& key, uint64_t value,
                                         uint32_t kind) {
  Task* t = GetTaskFromId(id, subIndex);
  if (!t)
    return ZV_ERR_TASK_NOT_EXIST;
  if (t->GetTaskStatus() != ZV_TASK_STATUS_DOWNLOADING)
    return ZV_SUCCESS;
  auto& stat = zvdownloadlib::TaskStat();
  int32_t reportId = static_cast<int32_t>(t->GetReportId());
  // Kinds 0 and 1 set the value and differ in the last argument, kind 2 adds to it, and kind 3
  // feeds an average. Unknown kinds are ignored and still answered with success.
  switch (kind) {
    case 0:
      stat.SetTaskStatInfo(reportId, key, value, 0);
      break;
    case 1:
      stat.SetTaskStatInfo(reportId, key, value, 1);
      break;
    case 2:
      stat.AddTaskStatInfo(reportId, key, value, 1);
      break;
    case 3:
      stat.AddTaskStatAvgValue(reportId, key, static_cast<int64_t>(value), 0);
      break;
    default:
      break;
  }
  return ZV_SUCCESS;
}

int32_t TaskManager::GetDownloadRangeInfo(uint64_t id, int32_t subIndex, std::string& info) {
  Task* t = GetTaskFromId(id, subIndex);
  return t ? t->GetDownloadRangeInfo(info) : ZV_ERR_TASK_NOT_EXIST;
}

// ---- Play while downloading ----

int32_t TaskManager::GetLocalUrl(const std::string& filePath, std::string& url) {
  // The play server is started by the first request that needs it and reused afterwards.
  SessionManager* sessions = SessionManager::GetInstance();
  if (!sessions) {
    sessions = AcquireSessionManager();
    if (!sessions)
      return ZV_ERR_PLAY_SERVER_UNAVAILABLE;
    // If either step fails, the manager is released again, so the next request begins from scratch
    // and does not find a half-started one.
    if (sessions->Init() < 0 || sessions->Start() < 0) {
      ReleaseSessionManager();
      return ZV_ERR_PLAY_SERVER_UNAVAILABLE;
    }
    // Set once the server runs, so that play sessions can find the task behind a file.
    SetPlayTaskFinder(&FindTaskForPlay);
  }
  // The shortest accepted path has five characters: "/a.b" is too short, "/a.mp" passes this test.
  if (filePath.size() < 5)
    return ZV_ERR_PLAY_BAD_PATH;
  if (filePath[0] != '/')
    return ZV_ERR_PLAY_NOT_ABSOLUTE;
  int32_t rc = sessions->GetLocalUrl(filePath, url);
  switch (rc) {
    case -3:
      return ZV_ERR_PLAY_BAD_PATH;
    case -2:
      return ZV_ERR_PLAY_SERVER_UNAVAILABLE;
    case -1:
      return ZV_ERR_PLAY_REFUSED;
    default:
      // A positive result is success. 0 and negative codes without a case of their own become the
      // general failure.
      return rc > 0 ? ZV_SUCCESS : ZV_ERR_PLAY_FAILED;
  }
}

int32_t TaskManager::GetSessionInfoByUrl(const std::string& url, uint64_t& value1, uint64_t& value2) {
  // Does not start the server: without one there can be no session to describe.
  SessionManager* sessions = SessionManager::GetInstance();
  if (!sessions)
    return ZV_ERR_PLAY_SERVER_UNAVAILABLE;
  return sessions->GetSessionInfoByUrl(url, value1, value2) < 1 ? ZV_ERR_TASK_NOT_EXIST : ZV_SUCCESS;
}

// ---- Queries over all tasks ----

uint32_t TaskManager::TaskNumber() { return GetTaskCount(); }

// Counts files where GetTaskCount counts tasks: a URL task and a torrent with 12 files give 13
// here and 2 there.
uint32_t TaskManager::GetTotalTaskCount() {
  uint32_t n = 0;
  for (Task* t : m_tasks) {
    XtTask* xt = AsXtTask(t);
    n += xt ? xt->GetFileCount() : 1;
  }
  return n;
}

// Adds up the speeds of the listed tasks. A torrent contributes what it reports itself, as its
// sub-tasks are not in the list.
uint64_t TaskManager::GetAllTaskDownloadSpeed() {
  uint64_t sum = 0;
  for (Task* t : m_tasks)
    sum += t->GetTaskDownLoadSpeed();
  return sum;
}

// Returns the first match in list order. Tasks whose GetGcid does not return 0 are passed over, so
// an empty text from them cannot match.
Task* TaskManager::GetTaskByGcid(const std::string& gcid) {
  for (Task* t : m_tasks) {
    std::string g;
    if (t->GetGcid(g) == 0 && g == gcid)
      return t;
  }
  return nullptr;
}

Task* TaskManager::GetTaskFromFileName(const std::string& fullPath) {
  for (Task* t : m_tasks) {
    // A torrent looks among its own files and returns the sub-task, not itself. Other tasks are
    // compared by folder and name joined as in their identity.
    if (XtTask* xt = AsXtTask(t)) {
      if (Task* sub = xt->GetSubTaskFromFileName(fullPath))
        return sub;
    } else if (GenTaskIdentify(t->GetPath(), t->GetFileName()) == fullPath) {
      return t;
    }
  }
  return nullptr;
}

// ---- Pass-throughs ----

int32_t TaskManager::GetVelmorazInfo(const char* torrentPath, uint32_t length, TAG_VELMORAZ_INFO* info) {
  return XtTask::GetVelmorazInfo(torrentPath, length, info);
}

int32_t TaskManager::ParserVelmoraUrl(const char* link, uint32_t length, TAG_VELMORA_URL_INFO* info) {
  return GetReallyUrlFromVelmoraUrl(link, length, info);
}

int32_t TaskManager::GetFileNameFromUrl(const char* url, uint32_t length, char* buffer, uint32_t size) {
  return ParseFileNameFromUrl(url, length, buffer, size);
}

int32_t TaskManager::GetSettingValue(const std::string& section, const std::string& key, bool& value, bool def) {
  // The answer goes into value and the return code is ZV_SUCCESS in either case; def is passed on
  // as the default.
  value = task_setting::Bool(section.c_str(), key.c_str(), def);
  return ZV_SUCCESS;
}

// Does nothing when no accounts manager exists and still returns success, so StartTask can call it
// without a test.
int32_t TaskManager::NotifyReportDcdnHub() {
  if (DcdnAccountsManager* accounts = DcdnAccountsManager::GetInstance())
    accounts->Report();
  return ZV_SUCCESS;
}

int32_t TaskManager::RecordLimitSpeed() {
  for (Task* t : m_tasks)
    t->RecordLimitSpeed();
  return ZV_SUCCESS;
}

// Accepts no settings: the parameters are unnamed and the answer is fixed. IsLogTurnOn matches
// this by reporting the log as off.
int32_t TaskManager::SetReleaseLog(bool, TAG_SET_RELEASE_LOG_PARAM*) { return ZV_ERR_NOT_AVAILABLE; }

int32_t TaskManager::IsLogTurnOn(bool& on) {
  on = false;
  return ZV_SUCCESS;
}

// ---- Shared services ----

void TaskManager::OnCreateTask() {
  // Runs for each added task, not just the first, so the start calls below are repeated while
  // services are already up. A manager whose GetInstance returns null is skipped.
  PermissionCtrl& permission = get_permission_ctrl();
  if (DPhubManager* dphub = DPhubManager::GetInstance())
    dphub->NoticeTaskCountChange(GetTaskCount());
  // StopSharedServices tests the same permission before the matching uninit. The two conditions
  // have to stay alike, or the layer would be left running or be closed without a start.
  if (!permission.ActiveMacOSPureUpload())
    P2pTransferLayerNew_init(get_wait_container());
  if (UploadManager* upload = UploadManager::GetInstance())
    upload->StartUploadSpeedContrl();
  PtlNewNatCheck_try_start();
  if (DcdnAccountsManager* accounts = DcdnAccountsManager::GetInstance())
    accounts->Init();
  // Settings queries and statistics reports are switched on here under the same condition that
  // StopSharedServices uses to switch them off.
  if (permission.ActiveNetworkOnTaskChange()) {
    if (SettingManager* settings = SettingManager::GetInstance())
      settings->TryQueryNewSetting();
    zvdownloadlib::TaskStat().SetReportSwitch(true);
  }
  if (DHTManager* dht = DHTManager::GetInstance())
    dht->Init();
  // The peer id is 20 bytes; a shorter one is padded with zeros.
  uint8_t peerId[20] = {};
  std::string id = get_global_info().GetBtPeerId();
  // The minimum also cuts a longer id to 20 bytes, so the copy cannot run past the array.
  std::memcpy(peerId, id.data(), std::min(id.size(), sizeof(peerId)));
  BTModule::Init(peerId);
}

void TaskManager::OnReleaseTask() {
  // The services are shared, so they stay up while at least one task is listed. The caller must
  // have removed the released task from the list already.
  if (m_tasks.empty())
    StopSharedServices();
}

// Counterpart of OnCreateTask, reached from ReleaseTask when the last task goes and from
// StopAllTask. A later create starts the services again through OnCreateTask.
void TaskManager::StopSharedServices() {
  PermissionCtrl& permission = get_permission_ctrl();
  // The count is given as a plain 0, because both callers get here with an empty list.
  if (DPhubManager* dphub = DPhubManager::GetInstance())
    dphub->NoticeTaskCountChange(0);
  if (!permission.ActiveMacOSPureUpload())
    P2pTransferLayerNew_uninit();
  if (UploadManager* upload = UploadManager::GetInstance())
    upload->StopUploadSpeedContrl();
  if (SpeedLimitor* limitor = SpeedLimitor::GetInstance())
    limitor->Stop();
  PtlNewNatCheck_stop();
  if (DcdnAccountsManager* accounts = DcdnAccountsManager::GetInstance())
    accounts->Uninit();
  // Has to test the same permission as OnCreateTask, so that queries and reports begun there are
  // ended here.
  if (permission.ActiveNetworkOnTaskChange()) {
    if (SettingManager* settings = SettingManager::GetInstance())
      settings->StopQueryNewSetting();
    zvdownloadlib::TaskStat().SetReportSwitch(false);
  }
  if (DnsStatInfo* dns = DnsStatInfo::GetInstance())
    dns->ReportDnsStatRetainTask();
  if (DHTManager* dht = DHTManager::GetInstance())
    dht->Uninit();
  BTModule::Uninit();
}
