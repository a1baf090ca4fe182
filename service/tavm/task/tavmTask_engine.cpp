// tavmTask: the kinds' creates and the engine side (start, update, stop, clean).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_time.h"
#include "engine/task_manager/TaskCreateMode.h"
#include "service/downloadlib/zv_download_api.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/task/tavmTask.h"
#include "service/tavm/task/tavm_naming.h"
#include "service/tavm/task/tavm_task_state.h"

namespace {

int32_t now32() { return static_cast<int32_t>(std::time(nullptr)); }

// Turns exactly 20 bytes into 40 uppercase digits, high half first, so a byte 0x3F becomes "3"
// then "F". The caller must supply at least 20 readable bytes, since no length is passed.
std::string hex40(const uint8_t* bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 20; ++i) {
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 15]);
  }
  return s;
}

// A torrent's inner path is usable only when none of its components is empty, "." or
// ".." and it is not absolute: anything else would write outside the torrent folder.
bool safe_inner_path(const std::string& path) {
  if (path.empty() || path[0] == '/')
    return false;
  size_t begin = 0;
  // The bound includes path.size() itself so that a trailing slash yields one last empty component
  // and is refused. For "a/" the first pass reads "a", begin becomes 2, and the second pass finds
  // "" and returns false. That is why createTorrent strips one trailing slash before it builds the
  // inner path.
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..")
      return false;
    begin = end + 1;
  }
  return true;
}

// The engine's extra source classes the task layer shows (member acceleration and
// its neighbours): transfer classes 3, 4 and 5.
const uint32_t kSpecialTypes[3] = {3, 4, 5};

// Copies one engine snapshot into a file record. special must point to at least three entries in
// the order of kSpecialTypes, because entry i lands in transfer slot 3 + i. Only size_b is
// overwritten here; the bytes of earlier runs stay in size_a, where startTask folds them.
void convert_info(const TAG_ZV_TASK_INFO_EX& info, const TAG_ZV_SPECIAL_RES_INFO* special, tavmSubTask& f) {
  f.errno_code = info.errorCode;
  f.wait_left_ms = info.waitLeftMs;
  // The moment of reading is kept next to the remaining wait, so the wait can later be measured
  // against elapsed monotonic time.
  f.wait_read_ms = wyr_monotonic_ms();
  f.state = tavm_stateFromEngine(info.status);
  // UINT64_MAX stands for a size that is not known yet; the size already held is then kept instead
  // of being replaced by a huge number.
  if (info.fileSize != UINT64_MAX)
    f.file_size = info.fileSize;
  f.download_size = info.downloadedBytes;
  f.download_speed = info.speed;
  f.transfer[0].size_b = info.originBytes;
  f.transfer[0].speed = info.originSpeed;
  f.transfer[1].size_b = info.serverBytes;
  f.transfer[1].speed = info.serverSpeed;
  f.transfer[2].size_b = info.peerBytes;
  f.transfer[2].speed = info.peerSpeed;
  for (int i = 0; i < 3; ++i) {
    f.transfer[3 + i].size_b = special[i].bytes;
    f.transfer[3 + i].speed = special[i].speed;
  }
  // The hashes are taken only in this query state, and a hash the record already has is never
  // replaced.
  if (info.indexQueryState == 2) {
    static const std::string kZero(40, '0');
    const std::string cid = hex40(info.cid), gcid = hex40(info.gcid);
    if (f.cid.empty() && cid != kZero)
      f.cid = cid;
    if (f.gcid.empty() && gcid != kZero)
      f.gcid = gcid;
  }
}

// The folder and file name of an engine create record (every kind names them alike).
template <typename Record>
void setPlace(Record& p, const std::string& folder, const std::string& name) {
  // The record borrows these pointers, so both strings must outlive the engine call that reads it.
  // Passing a temporary here would leave the record dangling.
  p.path = folder.c_str();
  p.pathLength = static_cast<uint32_t>(folder.size());
  p.fileName = name.c_str();
  p.fileNameLength = static_cast<uint32_t>(name.size());
}

}  // namespace

// The object exists even when the create fails, so the caller learns the outcome only through
// error. A null record or an unknown kind reports TAVM_ERR_ARGUMENT. After a failure m_files may
// still be empty, because the kinds look for duplicates before they fill it.
tavmTask::tavmTask(tavmTaskManager* manager, tavm_create_task_param* record, uint64_t id, int32_t* error)
    : m_param(record), m_manager(manager) {
  initSpurlane();
  m_createTime = m_updateTime = now32();
  m_state = TAVM_STATE_QUEUED;
  int32_t rc = TAVM_ERR_ARGUMENT;
  if (m_param != nullptr) {
    switch (m_param->type) {
      case TAVM_KIND_URL: rc = createUrl(); break;
      case TAVM_KIND_TORRENT: rc = createTorrent(id); break;
      case TAVM_KIND_ED2K: rc = createEd2k(id); break;
      case TAVM_KIND_CID: rc = createCid(id); break;
      case TAVM_KIND_MAGNET: rc = createMagnet(id); break;
      case TAVM_KIND_GROUP: rc = createGroup(); break;
      default: rc = TAVM_ERR_ARGUMENT; break;
    }
  }
  if (error != nullptr)
    *error = rc;
}

// A name with a dot counts as final (type 1) and is settled among the tasks at once. A name
// without one gets type 2 and waits for updateP2sp to add an extension: "film.mkv" stays as it is,
// while "film" may become "film.mp4" once the server has answered. With no name the type keeps its
// default.
int32_t tavmTask::createUrl() {
  if (const tavmTask* dup = m_manager->getTaskByUrl(url()))
    return dup->m_groupId != 0 ? TAVM_ERR_SAME_IN_GROUP : TAVM_ERR_SAME_SOURCE;
  m_files.assign(1, tavmSubTask());
  const std::string name = recordFileName();
  if (!name.empty()) {
    m_files[0].file_name = name;
    if (name.find('.') != std::string::npos) {
      m_files[0].file_name_type = 1;
      if (!m_manager->setTaskFileName(this))
        return TAVM_ERR_BAD_NAME;
    } else {
      m_files[0].file_name_type = 2;
    }
  }
  return TAVM_OK;
}

// Picks the first name available: the one in the record (type 1), one taken from the link (type
// 6), or "taskid_" plus the id (type 5). updateP2sp asks the engine for a name only with types 0
// and 2, so none of these is renamed there. m_files must already hold an entry.
void tavmTask::createFileName(uint64_t id) {
  tavmSubTask& f = m_files[0];
  const std::string given = recordFileName();
  char fallback[40];
  std::snprintf(fallback, sizeof(fallback), "taskid_%llu", static_cast<unsigned long long>(id));
  if (!given.empty()) {
    f.file_name = given;
    f.file_name_type = 1;
    return;
  }
  // For this kind url() holds the hex content id and not a link, so there is no file name to take
  // from it.
  if (kind() != TAVM_KIND_CID) {
    char buffer[1024] = {};
    const std::string u = url();
    if (tavm_get_filename_from_url(buffer, sizeof(buffer), u.c_str()) == 0 && buffer[0] != '\0') {
      f.file_name = buffer;
      f.file_name_type = 6;
      return;
    }
  }
  f.file_name = fallback;
  f.file_name_type = 5;
}

int32_t tavmTask::createEd2k(uint64_t id) {
  if (const tavmTask* dup = m_manager->getTaskByEd2k(url()))
    return dup->m_groupId != 0 ? TAVM_ERR_SAME_IN_GROUP : TAVM_ERR_SAME_SOURCE;
  m_files.assign(1, tavmSubTask());
  createFileName(id);
  return m_manager->setTaskFileName(this) ? TAVM_OK : TAVM_ERR_BAD_NAME;
}

int32_t tavmTask::createCid(uint64_t id) {
  if (url().empty())
    return TAVM_ERR_ARGUMENT;
  if (m_manager->getTaskByCid(url()) != nullptr)
    return TAVM_ERR_SAME_SOURCE;
  m_files.assign(1, tavmSubTask());
  createFileName(id);
  return m_manager->setTaskFileName(this) ? TAVM_OK : TAVM_ERR_BAD_NAME;
}

int32_t tavmTask::createMagnet(uint64_t id) {
  if (m_manager->getTaskByMagnet(url()) != nullptr)
    return TAVM_ERR_SAME_SOURCE;
  m_files.assign(1, tavmSubTask());
  createFileName(id);
  return m_manager->setTaskFileName(this) ? TAVM_OK : TAVM_ERR_BAD_NAME;
}

int32_t tavmTask::createGroup() {
  // A group has no file of its own, but code such as startTask's failure path and failStart reads
  // m_files[0], so one blank entry is kept.
  m_files.assign(1, tavmSubTask());
  m_vipState = TAVM_VIP_TRIAL_OVER;
  return TAVM_OK;
}

// Works in two stages: everything that can be checked in memory comes first, then the folder and
// the torrent's copy are made on disk. info must be freed on every path after it was obtained,
// which is why the first stage carries rc along instead of returning early.
int32_t tavmTask::createTorrent(uint64_t /*id*/) {
  const std::string source = url();
  tavm_zeednet_info* info = tavm_get_zeednet_info(source.c_str());
  if (info == nullptr)
    return TAVM_ERR_NO_MEMORY;
  int32_t rc = TAVM_OK;
  for (uint32_t i = 0; i < info->file_count && rc == TAVM_OK; ++i) {
    std::string inner = info->files[i].path;
    if (!inner.empty() && inner.back() == '/')
      inner.pop_back();
    inner = tavm_getRelativeFileName(inner, info->files[i].name);
    if (!safe_inner_path(inner))
      rc = TAVM_ERR_NO_MEMORY;  // refused like an unreadable torrent
  }
  // The hash from the torrent fills a gap in the record before the duplicate lookup, which would
  // otherwise have nothing to compare.
  if (rc == TAVM_OK && !tavm_has(m_param->info_hash))
    tavm_STR_DUP(m_param->info_hash, info->info_hash);
  if (rc == TAVM_OK && m_manager->getTaskBy_xz_hash(tavm_text(m_param->info_hash)) != nullptr)
    rc = TAVM_ERR_SAME_SOURCE;
  if (rc == TAVM_OK) {
    // The set drops repeats and sorts, and the bound drops indexes outside the torrent. With three
    // files a request of 2, 2, 7, 0 becomes 0, 2.
    std::set<uint32_t> selected;
    for (int32_t i = 0; m_param->select_set != nullptr && i < m_param->select_count; ++i)
      if (m_param->select_set[i] < info->file_count)
        selected.insert(m_param->select_set[i]);
    m_files.clear();
    for (uint32_t i = 0; i < info->file_count; ++i) {
      tavmSubTask f;
      std::string inner = info->files[i].path;
      if (!inner.empty() && inner.back() == '/')
        inner.pop_back();
      f.index = static_cast<int32_t>(info->files[i].index);
      f.file_offset = static_cast<int32_t>(info->files[i].offset);
      f.file_name = tavm_getRelativeFileName(inner, info->files[i].name);
      f.file_size = info->files[i].size;
      f.is_select = selected.count(f.index) != 0 ? 1 : 0;
      f.play_url_pending = true;
      m_files.push_back(std::move(f));
    }
    if (m_files.empty())
      m_files.emplace_back();
    // The selection never holds more or other indexes than the torrent has.
    delete[] m_param->select_set;
    m_param->select_set = selected.empty() ? nullptr : new uint32_t[selected.size()];
    // The count restarts at zero because it doubles as the write position in the loop below, and
    // ends equal to the size of the new array.
    m_param->select_count = 0;
    for (uint32_t i : selected) m_param->select_set[m_param->select_count++] = i;
    // A torrent created without a folder name is named after its title, else its hash.
    if (!tavm_has(m_param->file_name)) {
      std::string name = tavm_getValidFileName(tavm_text(info->title).c_str());
      if (name.empty())
        name = tavm_text(m_param->info_hash);
      tavm_STR_SET(m_param->file_name, tavm_getValidFileName(name.c_str()));
    }
  }
  tavm_zeednet_info_free(info);
  if (rc != TAVM_OK)
    return rc;
  // The copy's name is cut from the last slash of the source further down, so a source without a
  // slash cannot be used.
  if (source.find('/') == std::string::npos)
    return TAVM_ERR_TORRENT_PATH;
  if (!tavm_has(m_param->file_name) || !m_manager->setTaskFileName(this))
    return TAVM_ERR_BAD_NAME;
  const std::string folder = getFullName(-1);
  // mkdir also fails when the folder already exists. Getting past this line therefore means the
  // folder is new and belongs to this create, which the cleanup after a failed copy relies on.
  if (::mkdir(folder.c_str(), 0700) != 0)
    return TAVM_ERR_MKDIR;
  const std::string target = folder + source.substr(source.rfind('/'));
  char real_source[PATH_MAX], real_target[PATH_MAX];
  // realpath gives null for a path that does not exist, so a target not yet there counts as
  // different and the copy runs.
  const bool same = realpath(source.c_str(), real_source) != nullptr &&
                    realpath(target.c_str(), real_target) != nullptr && std::strcmp(real_source, real_target) == 0;
  if (!same && wyr_copy_file(source.c_str(), target.c_str()) != 0) {
    // Only what this create made goes: the copy and the new folder.
    ::unlink(target.c_str());
    ::rmdir(folder.c_str());
    return TAVM_ERR_MKDIR;
  }
  // From here on the task reads its own copy of the torrent, so starts no longer depend on the
  // file the user picked.
  tavm_STR_SET(m_param->url, target);
  // Zero makes the first start_Xz_Task create the engine task in NEW mode; after that start the
  // flag is 1 and later ones continue.
  m_btCreateFlag = 0;
  sumTotals();
  return TAVM_OK;
}

// True when either the final file or its ".zvtd" companion is present. lstat does not follow
// links, so a symbolic link under either name does not count as data. startP2spTask uses the
// answer to choose between continuing and starting anew.
bool tavmTask::dataExists() const {
  const std::string path = getFullName(0);
  if (path.empty())
    return false;
  struct stat st {};
  return (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ||
         (lstat((path + ".zvtd").c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

// Decides whether a file can be taken as complete without the engine. The size must be known and
// match exactly, and neither side file may be there: for "/d/a.mp4" those are "/d/.a.mp4.js" and
// "/d/a.mp4.zvtd". A size of 0 means unknown and answers false.
bool tavmTask::finishedOnDisk() const {
  if (m_files.empty() || m_files[0].file_size == 0)
    return false;
  const std::string path = getFullName(0);
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 == path.size())
    return false;
  const std::string record = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".js";
  struct stat st {};
  if (lstat(record.c_str(), &st) == 0 || lstat((path + ".zvtd").c_str(), &st) == 0)
    return false;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) == m_files[0].file_size;
}

bool tavmTask::completedFileThere() const {
  // Torrents and groups are answered without looking at the disk, as no single path stands for
  // them.
  if (kind() == TAVM_KIND_TORRENT || kind() == TAVM_KIND_GROUP)
    return true;
  struct stat st {};
  const std::string path = getFullName(0);
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// TAVM_OK does not mean the task is running: when the running slots are used up, the task is left
// queued and still reports success. Magnets and group members skip that limit.
int32_t tavmTask::startTask() {
  for (tavmSubTask& f : m_files)
    for (tavm_transfer_info& t : f.transfer) {
      // convert_info overwrites size_b with the engine's current figure, so what the last run
      // transferred is added to size_a first. Calling start again before any new update adds zero
      // and does no harm.
      t.size_a += t.size_b;
      t.size_b = 0;
    }
  // Members are scheduled by their group, which already holds a running slot.
  if (m_groupId == 0 && !isMagnet() && m_manager->getRunningTaskCount() >= m_manager->getMaxRunning()) {
    if (m_state != TAVM_STATE_RUNNING)
      m_state = TAVM_STATE_QUEUED;
    return TAVM_OK;
  }
  if (kind() != TAVM_KIND_TORRENT && kind() != TAVM_KIND_GROUP) {
    const std::string path = getFullName(0);
    struct stat st {};
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A folder already occupies the file's name, so the task needs another name before the
      // engine may write. The new name is stored and announced before the start, so the record and
      // listeners match what is written.
      if (!fileNameConflictProcess()) {
        m_files[0].errno_code = kTavmEngineStartFailed;
        m_state = TAVM_STATE_FAILED;
        return TAVM_ERR_BAD_NAME;
      }
      m_manager->SaveTaskToDB(this);
      m_manager->eventCallback(this, TAVM_EVENT_FILE_NAME);
    }
  }
  switch (kind()) {
    case TAVM_KIND_TORRENT: return start_Xz_Task();
    case TAVM_KIND_GROUP: return startGroupTask(3);
    default: return startP2spTask();
  }
}

// failed_code keeps the specific code, while errno_code gets the general start failure. m_files
// must not be empty.
void tavmTask::failStart(int32_t code) {
  m_files[0].failed_code = code;
  m_files[0].errno_code = kTavmEngineStartFailed;
  m_state = TAVM_STATE_FAILED;
}

int32_t tavmTask::startP2spTask() {
  if (m_files.empty())
    m_files.emplace_back();
  tavmSubTask& f = m_files[0];
  if (m_state != TAVM_STATE_COMPLETED && finishedOnDisk()) {
    // Taken as it is: starting the engine on it would fetch it all again.
    f.state = TAVM_STATE_COMPLETED;
    f.download_size = f.file_size;
    f.errno_code = 0;
    m_state = TAVM_STATE_COMPLETED;
    // No engine task exists on this path, so the totals come from the file record and taskComplete
    // gets -1, which makes it skip the release step.
    sumTotals();
    taskComplete(-1);
    return TAVM_OK;
  }
  const bool exists = dataExists();
  const uint32_t mode = exists ? ZV_CREATE_TASK_MODE_CONTINUE : ZV_CREATE_TASK_MODE_NEW;
  const uint32_t seq = static_cast<uint32_t>(m_id);
  // The parameter records hold raw pointers into these two strings, so they are named locals that
  // live until the create call has returned.
  const std::string u = url(), folder = downloadPath();
  uint64_t engine_id = 0;
  // A kind that no case handles keeps this value and so ends in failStart like a refused create.
  int32_t rc = ZV_API_ERR_INVALID_PARAM;
  switch (kind()) {
    case TAVM_KIND_URL: {
      // Data on disk is tied to its present name. Type 1 hands that name to the engine and stops
      // updateP2sp from choosing another, which would separate the task from its partial file.
      if (exists)
        f.file_name_type = 1;
      const bool named = f.file_name_type == 1 || f.file_name_type == 5 || f.file_name_type == 6;
      TAG_TASK_PARAM p;
      p.createMode = mode;
      p.appSeqId = seq;
      p.url = m_param->url.data;
      p.urlLength = static_cast<uint32_t>(m_param->url.len);
      p.refUrl = m_param->ref_url.data;
      p.refUrlLength = static_cast<uint32_t>(m_param->ref_url.len);
      p.cookie = m_param->cookie.data;
      p.cookieLength = static_cast<uint32_t>(m_param->cookie.len);
      p.userName = m_param->user_name.data;
      p.userNameLength = static_cast<uint32_t>(m_param->user_name.len);
      p.password = m_param->password.data;
      p.passwordLength = static_cast<uint32_t>(m_param->password.len);
      // With types 0 and 2 the name is still open, so neither folder nor name is passed;
      // getFileNameFromTAV sends the full path later through ZVSetFileName.
      if (named) {
        setPlace(p, folder, f.file_name);
      }
      rc = ZVCreateP2spTask(&p, &engine_id);
      break;
    }
    case TAVM_KIND_ED2K: {
      TAG_TASK_PARAM_VELMORAE p;
      p.createMode = mode;
      p.appSeqId = seq;
      p.link = u.c_str();
      p.linkLength = static_cast<uint32_t>(u.size());
      setPlace(p, folder, f.file_name);
      rc = ZVCreateVelmoraeTask(&p, &engine_id);
      break;
    }
    case TAVM_KIND_CID: {
      uint32_t cid_len = 0, gcid_len = 0, bcid_len = 0;
      // The three buffers are owned here and may be null. A null one is passed with length 0, and
      // all are deleted after the create call, which still reads them.
      uint8_t* cid = tavm_hex2Byte(u.c_str(), &cid_len);
      uint8_t* gcid = tavm_hex2Byte(tavm_text(m_param->info_hash).c_str(), &gcid_len);
      uint8_t* bcid = tavm_hex2Byte(tavm_text(m_param->bcid).c_str(), &bcid_len);
      TAG_TASK_PARAM_CID p;
      p.createMode = mode;
      p.appSeqId = seq;
      p.cid = reinterpret_cast<const char*>(cid);
      p.cidLength = cid != nullptr ? cid_len : 0;
      p.gcid = reinterpret_cast<const char*>(gcid);
      p.gcidLength = gcid != nullptr ? gcid_len : 0;
      p.bcid = reinterpret_cast<const char*>(bcid);
      p.bcidLength = bcid != nullptr ? bcid_len : 0;
      p.fileSize = m_param->file_size;
      setPlace(p, folder, f.file_name);
      rc = ZVCreateCIDTask(&p, &engine_id);
      delete[] cid;
      delete[] gcid;
      delete[] bcid;
      break;
    }
    case TAVM_KIND_MAGNET: {
      TAG_TASK_PARAM_VELMORAM p;
      p.link = u.c_str();
      p.linkLength = static_cast<uint32_t>(u.size());
      setPlace(p, folder, f.file_name);
      rc = ZVCreateXtVelmoramTask(&p, &engine_id);
      break;
    }
    default:
      break;
  }
  f.failed_code = rc;
  if (rc != ZV_API_SUCCESS) {
    failStart(rc);
    return TAVM_ERR_ENGINE;
  }
  // Stored before the start, so that startEngineTask can clear it again if the engine refuses.
  f.engine_task_id = engine_id;
  return startEngineTask(engine_id);
}

// Creates one engine task for the whole torrent, shares its id among the files, switches off the
// unselected ones and only then starts it. A completed torrent returns early unless its selection
// has changed.
int32_t tavmTask::start_Xz_Task() {
  if (m_state == TAVM_STATE_COMPLETED && !m_selectChanged)
    return TAVM_OK;
  const std::string torrent = url();
  struct stat st {};
  if (torrent.empty() || stat(torrent.c_str(), &st) != 0) {
    m_files[0].failed_code = TAVM_ERR_TORRENT_MISSING;
    m_files[0].errno_code = kTavmTorrentMissing;
    m_state = TAVM_STATE_FAILED;
    return TAVM_ERR_TORRENT_MISSING;
  }
  const std::string folder = getFullName(-1);
  TAG_TASK_PARAM_XT p;
  p.createMode = m_btCreateFlag != 0 ? ZV_CREATE_TASK_MODE_CONTINUE : ZV_CREATE_TASK_MODE_NEW;
  p.appSeqId = static_cast<uint32_t>(m_id);
  p.runningFileCount = 3;
  p.torrentPath = torrent.c_str();
  p.torrentPathLength = static_cast<uint32_t>(torrent.size());
  p.folder = folder.c_str();
  p.folderLength = static_cast<uint32_t>(folder.size());
  uint64_t engine_id = 0;
  const int32_t rc = ZVCreateXtTask(&p, &engine_id);
  m_files[0].failed_code = rc;
  if (rc != ZV_API_SUCCESS) {
    failStart(rc);
    return TAVM_ERR_ENGINE;
  }
  // Set as soon as the create succeeds, even if a later step fails, so the next attempt uses
  // CONTINUE.
  m_btCreateFlag = 1;
  setEngineTaskId(engine_id);
  std::set<uint32_t> selected;
  for (int32_t i = 0; m_param->select_set != nullptr && i < m_param->select_count; ++i)
    selected.insert(m_param->select_set[i]);
  // The engine is told what to leave out, so the selection is inverted: with files 0 to 3 and only
  // 1 selected, the list is 0, 2, 3. When everything is selected the list is empty and no call is
  // made.
  std::vector<uint32_t> off;
  for (const tavmSubTask& f : m_files)
    if (selected.count(static_cast<uint32_t>(f.index)) == 0)
      off.push_back(static_cast<uint32_t>(f.index));
  if (!off.empty() && ZVXtDeselectSubTask(engine_id, off.data(), static_cast<uint32_t>(off.size())) != ZV_API_SUCCESS) {
    ZVReleaseTask(engine_id);
    setEngineTaskId(0);
    failStart(m_files[0].failed_code);
    return TAVM_ERR_ENGINE;
  }
  return startEngineTask(engine_id);
}

// Expects a created engine task whose id is already stored in the files. Origin and resource
// limits are set before ZVStartTask so that they hold from the first request. On failure the
// engine task is released and the stored id cleared, so no later stop or clean touches a released
// id.
int32_t tavmTask::startEngineTask(uint64_t engine_id) {
  const std::string source = tavm_text(m_param->source);
  if (!source.empty())
    ZVSetDownloadTaskOrigin(engine_id, source.c_str(), static_cast<uint32_t>(source.size()));
  if (!m_manager->allowAllResources())
    ZVSetTaskAllowUseResource(engine_id, static_cast<_DOWNLOADLIB_RESOURCE_TYPE>(-9));
  const int32_t rc = ZVStartTask(engine_id);
  if (rc != ZV_API_SUCCESS) {
    ZVStopTask(engine_id);
    ZVReleaseTask(engine_id);
    if (kind() == TAVM_KIND_TORRENT)
      setEngineTaskId(0);
    else
      m_files[0].engine_task_id = 0;
    failStart(rc);
    return TAVM_ERR_ENGINE;
  }
  m_state = TAVM_STATE_RUNNING;
  m_files[0].errno_code = 0;
  // A torrent's file states are left alone here because update_Xz reads them from the engine file
  // by file.
  if (kind() != TAVM_KIND_TORRENT)
    m_files[0].state = TAVM_STATE_RUNNING;
  // The engine now has the current selection, so a completed torrent may again be skipped by
  // start_Xz_Task.
  m_selectChanged = false;
  return TAVM_OK;
}

// Leaves engine_task_id set, so each caller must clear it afterwards or a second release would use
// a dead id. An id of 0 does nothing. failed_code is overwritten with the result of the stop, so
// callers that want to report another code must set it after this.
void tavmTask::releaseEngineTask(tavmSubTask& f) {
  if (f.engine_task_id == 0)
    return;
  f.failed_code = ZVStopTask(f.engine_task_id);
  ZVReleaseTask(f.engine_task_id);
}

// Ends the engine task but does not touch m_state; the caller decides whether the task is now
// failed or something else.
void tavmTask::stopTask() {
  if (m_files.empty())
    return;
  releaseEngineTask(m_files[0]);
  if (kind() == TAVM_KIND_TORRENT)
    setEngineTaskId(0);
  m_files[0].engine_task_id = 0;
  m_files[0].download_speed = 0;
  m_speed = 0;
}

// index is a position in m_files; a value out of range skips the engine part and still closes the
// bookkeeping. The release must come before the id is cleared, since it reads the id.
void tavmTask::taskComplete(int32_t index) {
  if (index >= 0 && static_cast<size_t>(index) < m_files.size()) {
    releaseEngineTask(m_files[index]);
    if (kind() == TAVM_KIND_TORRENT)
      setEngineTaskId(0);
    m_files[index].engine_task_id = 0;
    m_files[index].download_speed = 0;
  }
  stopSpurlane();
  m_speed = 0;
  m_finishTime = now32();
}

void tavmTask::cleanTask(bool remove_files) {
  for (size_t i = 0; i < m_files.size(); ++i) {
    tavmSubTask& f = m_files[i];
    // All files of a torrent share one engine task, so only the first entry releases it. The
    // others copy its stop result, which is ready because entry 0 is handled first. The ids are
    // cleared in the second loop, after every release is done.
    if (i == 0 || kind() != TAVM_KIND_TORRENT)
      releaseEngineTask(f);
    else
      f.failed_code = m_files[0].failed_code;
  }
  for (tavmSubTask& f : m_files) {
    f.download_speed = 0;
    f.engine_task_id = 0;
    for (tavm_transfer_info& t : f.transfer) t.speed = 0;
    if (f.state != TAVM_STATE_COMPLETED)
      f.state = TAVM_STATE_PAUSED;
    // Clearing the reported flags here and below makes statVipInfoOnUpdate send the full set again
    // to the next engine task.
    f.stat_reported = false;
  }
  m_speed = 0;
  m_state = TAVM_STATE_PAUSED;
  if (remove_files)
    removeOwnFiles();
  m_statReported = false;
  m_statVipFlag = -1;
}

void tavmTask::removeOwnFiles() {
  const bool folder = kind() == TAVM_KIND_TORRENT;
  const std::string path = getFullName(folder ? -1 : 0);
  // Never a download folder, nor a path whose last component is empty, "." or "..";
  // a single-file task never removes a folder that happens to carry its name.
  if (folder && recordFileName().empty())
    return;
  if (!tavm_canClearPath(path, downloadPath(), folder))
    return;
  ZVClearTaskFile(path.c_str());
}

namespace {
// The play server's "http://127.0.0.1:PORT/TOKEN/NAME" labelled with the task's id and
// the file's index ("/TOKEN/ID/INDEX/NAME"), so a player's address says which task and
// file it reads; an address of another form, or one the label would make too long,
// stays as it is.
std::string labelPlayUrl(const std::string& url, uint64_t id, int32_t index) {
  const size_t root = url.compare(0, 7, "http://") == 0 ? url.find('/', 7) : std::string::npos;
  const size_t name = root == std::string::npos ? std::string::npos : url.find('/', root + 1);
  if (name == std::string::npos || name != root + 33 || url.find('/', name + 1) != std::string::npos)
    return url;
  std::string labelled = url.substr(0, name) + "/" + std::to_string(id) + "/" + std::to_string(index) + url.substr(name);
  return labelled.size() < static_cast<size_t>(kTavmPlayUrlSize) ? labelled : url;
}
}  // namespace

// Returns 1 for a new address, -1 for a bad index or path, -2 when the engine has none, and -3
// when nothing is pending. After -2 the pending flag stays set, so the update tick asks again,
// while refreshPlayUrls clears it.
int32_t tavmTask::getDownloadPlayUrl(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_files.size())
    return -1;
  tavmSubTask& f = m_files[index];
  if (!f.play_url_pending)
    return -3;
  const std::string path = getFullName(index);
  if (path.empty())
    return -1;
  char buffer[kTavmPlayUrlSize] = {};
  if (ZVGetLocalUrl(path.c_str(), static_cast<int32_t>(path.size()), buffer, sizeof(buffer)) == ZV_API_SUCCESS) {
    f.play_url = labelPlayUrl(buffer, m_id, index);
    f.play_url_pending = false;
    return 1;
  }
  f.play_url.clear();
  return -2;
}

void tavmTask::refreshPlayUrls() {
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (!m_files[i].play_url_pending || m_files[i].file_name.empty())
      continue;
    getDownloadPlayUrl(static_cast<int32_t>(i));
    // Asked once per hand-out: a list of thousands of tasks makes no repeat calls.
    m_files[i].play_url_pending = false;
  }
}

int32_t tavmTask::addTrackerNodes(const char* nodes) {
  if (m_files.empty() || nodes == nullptr)
    return TAVM_ERR_ENGINE;
  return ZVAddBtTrackerNodes(m_files[0].engine_task_id, nodes) == ZV_API_SUCCESS ? TAVM_OK : TAVM_ERR_ENGINE;
}

void tavmTask::update() {
  if (m_state != TAVM_STATE_RUNNING)
    return;
  switch (kind()) {
    case TAVM_KIND_TORRENT: update_Xz(); break;
    case TAVM_KIND_GROUP: updateGroup(); break;
    default: updateP2sp(); break;
  }
  // The kind's update may have finished, failed or stopped the task, and its engine id may be
  // gone, so reporting and acceleration are skipped then.
  if (m_state != TAVM_STATE_RUNNING)
    return;
  statVipInfoOnUpdate();
  if (pollSpurlane())
    m_manager->askMemberAnswerPoll();
}

bool tavmTask::pollSpurlane() {
  if (m_state != TAVM_STATE_RUNNING || isMagnet() || !m_manager->vipChannelRunning() || m_spurlane == nullptr)
    return false;
  m_spurlane->scheduleSpurlane();
  return m_spurlane->awaitsAnswer();
}

void tavmTask::statVipInfoOnUpdate() {
  if (m_files.empty() || kind() == TAVM_KIND_GROUP)
    return;
  const int32_t flag = m_manager->getVipType() > 1 ? 1 : 0;
  const char* text = flag != 0 ? "1" : "0";
  // -1 means nothing was reported yet, so the first tick is not a change. If the flag goes from 0
  // to 1 later, only "IsVip" is sent again.
  const bool changed = m_statVipFlag != -1 && m_statVipFlag != flag;
  if (!m_statReported) {
    ZVStatExternalInfo(m_files[0].engine_task_id, -1, "IsVip", text);
    ZVStatExternalInfo(m_files[0].engine_task_id, -1, "UseVipPlugin", "1");
    m_statReported = true;
  } else if (changed) {
    ZVStatExternalInfo(m_files[0].engine_task_id, -1, "IsVip", text);
  }
  for (tavmSubTask& f : m_files) {
    if (f.state != TAVM_STATE_RUNNING || f.engine_task_id == 0)
      continue;
    if (!f.stat_reported) {
      ZVStatExternalInfo(f.engine_task_id, f.index, "IsVip", text);
      ZVStatExternalInfo(f.engine_task_id, f.index, "UseVipPlugin", "1");
      f.stat_reported = true;
    } else if (changed) {
      ZVStatExternalInfo(f.engine_task_id, f.index, "IsVip", text);
    }
  }
  m_statVipFlag = flag;
}

// Returns 1 once a name is set, -1 when the query fails, -2 for query state 3, and -3 when there
// is no answer yet or the name cannot be used. updateP2sp marks the name final only on 1 and
// otherwise asks again on its next tick.
int32_t tavmTask::getFileNameFromTAV(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_files.size())
    return -3;
  tavmSubTask& f = m_files[index];
  TAG_URL_QUICK_INFO info;
  if (ZVGetUrlQuickInfo(f.engine_task_id, &info) != ZV_API_SUCCESS)
    return -1;
  if (info.state == 3)
    return -2;
  if (info.state != 2)
    return -3;
  // Both arrays are read as C strings below, so the last byte is forced to null in case the engine
  // filled them completely.
  info.name[sizeof(info.name) - 1] = '\0';
  info.contentType[sizeof(info.contentType) - 1] = '\0';
  const std::string name = tavm_getValidFileName(info.name);
  const size_t dot = name.rfind('.');
  // A dot in first place does not start an extension, so ".mkv" counts as a name without one.
  const std::string ext = dot != std::string::npos && dot > 0 ? name.substr(dot) : std::string();
  // Reduces the content type to a possible extension: "video/mp4; charset=x" loses everything from
  // the semicolon and then up to the slash, leaving "mp4".
  std::string type = info.contentType;
  const size_t semi = type.find(';');
  if (semi != std::string::npos)
    type.erase(semi);
  const size_t slash = type.rfind('/');
  type = slash != std::string::npos ? tavm_getValidFileName(type.substr(slash + 1).c_str()) : std::string();
  std::string chosen = f.file_name;
  // Type 2 keeps the user's stem and borrows only the ending: "film" with a server name "a.mkv"
  // becomes "film.mkv", or "film.mp4" if only the content type helps. Other types take the
  // server's name, adding the content type only when it has no extension.
  if (f.file_name_type == 2) {
    if (!ext.empty())
      chosen = f.file_name + ext;
    else if (!type.empty())
      chosen = f.file_name + "." + type;
  } else if (!name.empty()) {
    chosen = !ext.empty() || type.empty() ? name : name + "." + type;
  }
  chosen = tavm_getValidFileName(chosen.c_str());
  if (chosen.empty())
    return -3;
  f.file_name = chosen;
  // The play address is built from the file's path, so a new name needs a new address.
  f.play_url_pending = true;
  // Names the engine proposes go through the among-tasks step too: two servers that
  // give the same name must not make two tasks write one file.
  if (!m_manager->setTaskFileName(this))
    return -3;
  const std::string full = getFullName(index);
  return ZVSetFileName(f.engine_task_id, full.c_str(), static_cast<uint32_t>(full.size())) == ZV_API_SUCCESS ? 1 : -3;
}

void tavmTask::updateP2sp() {
  if (m_files.empty() || m_files[0].engine_task_id == 0)
    return;
  tavmSubTask& f = m_files[0];
  if (f.file_name_type == 0 || f.file_name_type == 2) {
    if (getFileNameFromTAV(0) == 1) {
      f.file_name_type = 6;
      m_manager->SaveTaskToDB(this);
      m_manager->eventCallback(this, TAVM_EVENT_FILE_NAME);
    }
  }
  // Checked after the naming step, because the engine's answer may just have changed the suffix.
  if (!m_manager->isSupportSuffix(f.file_name)) {
    stopTask();
    m_state = TAVM_STATE_FAILED;
    f.state = TAVM_STATE_FAILED;
    // Set after stopTask, which stores its own stop result in this field.
    f.failed_code = TAVM_ERR_SUFFIX;
    f.errno_code = kTavmEngineStartFailed;
    m_manager->autoStartOrStop();
    m_manager->SaveTaskToDBAndCallback(this);
    return;
  }
  TAG_ZV_TASK_INFO_EX info;
  TAG_ZV_SPECIAL_RES_INFO special[3];
  info.specialCount = 3;
  info.specialTypes = kSpecialTypes;
  info.specialResults = special;
  // A failed query leaves state and figures as they were; the next tick tries again.
  f.failed_code = ZVGetTaskInfo(f.engine_task_id, &info);
  if (f.failed_code != ZV_API_SUCCESS)
    return;
  convert_info(info, special, f);
  m_updateTime = now32();
  // The size is stored once known: after a kill it tells a finished file on disk.
  const bool sized = m_files[0].file_size != 0 && m_fileSize != f.file_size;
  // Must follow the sized comparison, which needs the old total to notice that the size has
  // changed.
  m_fileSize = f.file_size;
  m_downloadSize = f.download_size;
  m_speed = f.download_speed;
  const int32_t old_state = m_state;
  m_state = f.state;
  if (m_state == TAVM_STATE_RUNNING)
    getDownloadPlayUrl(0);
  else if (m_state == TAVM_STATE_COMPLETED)
    taskComplete(0);
  else if (m_state == TAVM_STATE_FAILED)
    stopTask();
  else
    stopTask();  // idle or stopped by the engine: the engine task is of no further use
  if (m_state == TAVM_STATE_COMPLETED || m_state == TAVM_STATE_FAILED) {
    // A finished or failed member frees a place within its group, so the group picks the next one;
    // other tasks free a general slot.
    if (m_groupId != 0)
      m_manager->dispatchGroupSubTask(m_groupId);
    else
      m_manager->autoStartOrStop();
  }
  if (m_state != old_state)
    m_manager->SaveTaskToDBAndCallback(this);
  else if (sized)
    m_manager->SaveTaskToDB(this);
}

void tavmTask::update_Xz() {
  if (m_files.empty() || m_files[0].engine_task_id == 0)
    return;
  const uint64_t engine_id = m_files[0].engine_task_id;
  TAG_ZV_TASK_INFO_EX info;
  TAG_ZV_SPECIAL_RES_INFO special[3];
  info.specialCount = 3;
  info.specialTypes = kSpecialTypes;
  info.specialResults = special;
  m_files[0].failed_code = ZVGetTaskInfo(engine_id, &info);
  if (m_files[0].failed_code != ZV_API_SUCCESS)
    return;
  // The torrent's overall figures go into a throwaway record, because m_files[0] describes a real
  // file and would otherwise be overwritten by them.
  tavmSubTask scratch;
  convert_info(info, special, scratch);
  m_state = scratch.state;
  if (m_state == TAVM_STATE_FAILED) {
    // stopTask comes first because it writes failed_code and the ids; the engine's reason, already
    // saved in scratch, is stored afterwards.
    stopTask();
    m_files[0].state = scratch.state;
    m_files[0].errno_code = scratch.errno_code;
    m_files[0].failed_code = 0;
    m_manager->autoStartOrStop();
    m_manager->SaveTaskToDBAndCallback(this);
    return;
  }
  // The totals are rebuilt on every tick from the selected files alone, so the overall figures of
  // the engine are not used for them.
  m_fileSize = m_downloadSize = m_speed = 0;
  int32_t completed = 0, failed = 0;
  for (size_t i = 0; i < m_files.size(); ++i) {
    tavmSubTask& f = m_files[i];
    f.engine_task_id = engine_id;
    TAG_XT_SUBTASK_DETAIL detail;
    TAG_ZV_SPECIAL_RES_INFO sub_special[3];
    detail.info.specialCount = 3;
    detail.info.specialTypes = kSpecialTypes;
    detail.info.specialResults = sub_special;
    f.failed_code = ZVGetXtSubTaskInfo(engine_id, f.index, &detail);
    // A file that was completed but has since vanished is treated as unselected with nothing
    // downloaded. It then does not count as completed, which keeps the torrent below the wanted
    // number.
    if (f.state == TAVM_STATE_COMPLETED && !taskFileExist(static_cast<int32_t>(i))) {
      detail.selected = 0;
      detail.info.downloadedBytes = 0;
    }
    if (f.failed_code != ZV_API_SUCCESS)
      continue;
    f.index = detail.fileIndex;
    f.is_select = detail.selected;
    convert_info(detail.info, sub_special, f);
    m_updateTime = now32();
    if (f.is_select != 0) {
      m_fileSize += f.file_size;
      m_downloadSize += f.download_size;
      m_speed += f.download_speed;
      if (f.state == TAVM_STATE_FAILED)
        ++failed;
      if (f.state == TAVM_STATE_COMPLETED)
        ++completed;
      if (f.state == TAVM_STATE_RUNNING)
        getDownloadPlayUrl(static_cast<int32_t>(i));
    }
  }
  const int32_t wanted = m_param->select_count;
  // With three files wanted, completion needs the engine's overall state and three completed
  // files. Two completed keep the torrent running, and so does one failed; it fails only when all
  // three have failed.
  if (m_state == TAVM_STATE_COMPLETED && completed >= wanted) {
    taskComplete(0);
    m_state = TAVM_STATE_COMPLETED;
  } else if (failed < wanted) {
    // Still downloading; a torrent the engine calls complete while a selected file is
    // missing keeps running so the next tick looks again.
    if (m_state == TAVM_STATE_COMPLETED)
      m_state = TAVM_STATE_RUNNING;
    return;
  } else {
    stopTask();
    m_state = TAVM_STATE_FAILED;
  }
  // Both endings have released the engine task, so no file may keep its id. This precedes
  // autoStartOrStop, which may start other tasks, and the save, which then records the final
  // state.
  m_files[0].engine_task_id = 0;
  setEngineTaskId(0);
  m_manager->autoStartOrStop();
  m_manager->SaveTaskToDBAndCallback(this);
}
