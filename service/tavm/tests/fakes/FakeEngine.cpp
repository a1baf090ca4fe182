/*
 * Answers the ZV calls from an in-memory table instead of downloading. A test scripts torrents,
 * statuses and results on the singleton. A create call builds a Task and passes it to add, which
 * stores it under a rising engine id, and later calls on that id go through with, which finds the
 * task and runs a lambda on it. A release only marks the task, so tests can still read it
 * afterwards. Source calls skip the task table and are logged as text lines by Source. One
 * non-recursive mutex guards this state, so code already holding it must not call a function that
 * locks it again.
 */
#include "FakeEngine.h"

#include <cstring>

#include "service/tavm/tavm.h"

namespace fake_engine {

// The ZV functions are free functions and reach their state through this one instance. It outlives
// a single test, so scripts and tasks carry over until Reset.
FakeEngine& FakeEngine::Get() {
  static FakeEngine engine;
  return engine;
}

// Leaves m_nextId and inited as they are: engine ids keep rising across resets, so an id from
// before a reset is not handed out again, and an initialised engine stays initialised.
void FakeEngine::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  m_tasks.clear();
  m_torrents.clear();
  m_cleared.clear();
  m_creates = 0;
  initResult = createResult = startResult = velmoraResult = ZV_API_SUCCESS;
  velmoraUrl.clear();
  urlNames.clear();
  userId.clear();
  netType = -1;
  stats.clear();
  sources.clear();
  accesses.clear();
  sourceResults.clear();
}

// Takes no lock itself, so the caller holds it while the lines are copied.
std::vector<std::string> FakeEngine::Sources(const std::string& word) const {
  std::vector<std::string> out;
  // The trailing space makes word match as a whole first word: "dcdn" finds "dcdn 1000/0 id=7" but
  // not "stopdcdn 1000/0".
  for (const std::string& line : sources)
    if (line.compare(0, word.size() + 1, word + " ") == 0)
      out.push_back(line);
  return out;
}

// Scripting the same path again replaces the earlier torrent. Each file gets the same size, and
// the whole hash is hash_byte repeated.
void FakeEngine::AddTorrent(const std::string& path, const std::string& title, uint8_t hash_byte,
                            const std::vector<std::pair<std::string, std::string>>& sub_and_name, int64_t size) {
  std::lock_guard<std::mutex> g(m_lock);
  Torrent t;
  t.title = title;
  std::memset(t.hash, hash_byte, sizeof(t.hash));
  int32_t i = 0;
  for (const auto& [sub, name] : sub_and_name) {
    TAG_VELMORAZ_FILE_INFO f;
    f.index = i;
    // Keeps the two numberings distinct: the third file has index 2 and realIndex 102.
    f.realIndex = 100 + i;
    std::snprintf(f.name, sizeof(f.name), "%s", name.c_str());
    std::snprintf(f.subPath, sizeof(f.subPath), "%s", sub.c_str());
    f.size = size;
    t.files.push_back(f);
    ++i;
  }
  m_torrents[path] = t;
}

// Does not lock, because its callers in this class already hold m_lock. The returned pointer is
// only good while the lock is held. If several live tasks share a seq, the one with the lowest
// engine id wins.
Task* FakeEngine::Live(uint64_t user_task_id) {
  // seq holds only 32 bits, so the user id is cut to match: 0x100000005 finds the task with seq 5.
  // Magnet tasks keep seq 0 and are not found by an id whose low half is nonzero.
  for (auto& [id, t] : m_tasks)
    if (!t.released && t.seq == static_cast<uint32_t>(user_task_id))
      return &t;
  return nullptr;
}

// An id without a live task is ignored silently. Leaving out size and done sets both to 0 rather
// than keeping the previous values.
void FakeEngine::SetStatus(uint64_t user_task_id, int32_t status, uint64_t size, uint64_t done) {
  std::lock_guard<std::mutex> g(m_lock);
  Task* t = Live(user_task_id);
  if (t == nullptr)
    return;
  t->info.status = status;
  t->info.fileSize = size;
  t->info.downloadedBytes = done;
  // Each file of a torrent gets the full size and done values, not a share of them.
  for (auto& [i, f] : t->files) {
    f.info.status = status;
    f.info.fileSize = size;
    f.info.downloadedBytes = done;
  }
}

void FakeEngine::SetQuick(uint64_t user_task_id, uint32_t state, const std::string& name, const std::string& type) {
  std::lock_guard<std::mutex> g(m_lock);
  Task* t = Live(user_task_id);
  if (t == nullptr)
    return;
  t->quick.state = state;
  std::snprintf(t->quick.name, sizeof(t->quick.name), "%s", name.c_str());
  std::snprintf(t->quick.contentType, sizeof(t->quick.contentType), "%s", type.c_str());
}

// Released tasks stay in m_tasks, so the flag has to be checked; the size of the map would count
// them too.
int FakeEngine::LiveCount() {
  std::lock_guard<std::mutex> g(m_lock);
  int n = 0;
  for (auto& [id, t] : m_tasks) n += t.released ? 0 : 1;
  return n;
}

// Includes creates refused through createResult, but not those made while the engine was not
// initialised.
int FakeEngine::CreateCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_creates;
}

std::vector<std::string> FakeEngine::Cleared() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_cleared;
}

// Copies the tasks, released ones included, in order of engine id, which is the order of creation.
std::vector<Task> FakeEngine::All() {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<Task> out;
  for (auto& [id, t] : m_tasks) out.push_back(t);
  return out;
}

}  // namespace fake_engine

using fake_engine::FakeEngine;
using fake_engine::Task;

namespace {

// A null pointer gives an empty string whatever n says, so optional fields of a create record may
// be left unset.
std::string str(const char* p, uint32_t n) { return p != nullptr ? std::string(p, n) : std::string(); }

// A running engine task of kind with the folder and file name of its create record.
template <typename Record>
Task placed(fake_engine::Kind kind, const Record* p) {
  // Works for any record with path and fileName pairs. The XT record names its fields differently,
  // so ZVCreateXtTask fills its Task by hand.
  Task t;
  t.kind = kind;
  t.folder = str(p->path, p->pathLength);
  t.fileName = str(p->fileName, p->fileNameLength);
  t.info.status = 1;
  return t;
}

// Takes the lock itself, so callers must have released it. On failure *id is left untouched and no
// engine id is used up.
int32_t add(Task t, uint64_t* id) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  if (!e.inited)
    return ZV_API_ERR_NOT_INIT;
  // Counted before createResult is checked, so CreateCount also shows attempts that were scripted
  // to fail.
  ++e.m_creates;
  if (e.createResult != ZV_API_SUCCESS)
    return e.createResult;
  t.id = e.m_nextId++;
  *id = t.id;
  e.m_tasks[t.id] = t;
  return ZV_API_SUCCESS;
}

// Runs fn on the live engine task id under the lock; 9112 for an unknown id.
template <typename F>
int32_t with(uint64_t id, F fn) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  if (!e.inited)
    return ZV_API_ERR_NOT_INIT;
  // A released task answers like an unknown one, so releasing the same id twice fails the second
  // time.
  auto it = e.m_tasks.find(id);
  if (it == e.m_tasks.end() || it->second.released)
    return ZV_API_ERR_INVALID_PARAM;
  // fn runs with the lock held and must not lock again. Its return value becomes the result of the
  // ZV call.
  return fn(it->second);
}

}  // namespace

int32_t ZVInit(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM*) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  // A scripted failure also clears inited, so creates and task calls are then refused until a
  // later ZVInit succeeds.
  e.inited = e.initResult == ZV_API_SUCCESS;
  return e.initResult;
}

// Tasks stay in the table: calls on them are refused until the next successful ZVInit, yet
// LiveCount still counts those not released.
int32_t ZVUnInit() {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  e.inited = false;
  return ZV_API_SUCCESS;
}

int32_t ZVCreateP2spTask(TAG_TASK_PARAM* p, uint64_t* id) {
  Task t = placed(fake_engine::P2SP, p);
  t.seq = p->appSeqId;
  t.createMode = p->createMode;
  t.url = str(p->url, p->urlLength);
  t.cookie = str(p->cookie, p->cookieLength);
  t.password = str(p->password, p->passwordLength);
  return add(t, id);
}

int32_t ZVCreateCIDTask(TAG_TASK_PARAM_CID* p, uint64_t* id) {
  Task t = placed(fake_engine::CID, p);
  t.seq = p->appSeqId;
  return add(t, id);
}

int32_t ZVCreateVelmoraeTask(TAG_TASK_PARAM_VELMORAE* p, uint64_t* id) {
  Task t = placed(fake_engine::ED2K, p);
  t.seq = p->appSeqId;
  t.url = str(p->link, p->linkLength);
  return add(t, id);
}

int32_t ZVCreateXtTask(TAG_TASK_PARAM_XT* p, uint64_t* id) {
  Task t;
  t.kind = fake_engine::XT;
  t.seq = p->appSeqId;
  t.createMode = p->createMode;
  t.torrent = str(p->torrentPath, p->torrentPathLength);
  t.folder = str(p->folder, p->folderLength);
  t.info.status = 1;
  {
    // The inner scope ends the lock before add takes it again; without it the call would deadlock.
    FakeEngine& e = FakeEngine::Get();
    std::lock_guard<std::mutex> g(e.m_lock);
    // Torrents are scripted under the path they were created from; the task layer
    // hands over its copy inside the task folder, whose base name is the same.
    for (auto& [path, tor] : e.m_torrents) {
      // Compares from the last slash on: "/dl/a.torrent" and "/dl/task/a.torrent" both give
      // "/a.torrent". Without a match the task is still created, with no files.
      if (path.substr(path.rfind('/')) != t.torrent.substr(t.torrent.rfind('/')))
        continue;
      for (const TAG_VELMORAZ_FILE_INFO& f : tor.files) {
        TAG_XT_SUBTASK_DETAIL d;
        d.fileIndex = f.index;
        // Every file starts out selected, until ZVXtDeselectSubTask clears its flag.
        d.selected = 1;
        d.info.status = 1;
        d.info.fileSize = static_cast<uint64_t>(f.size);
        t.files[f.index] = d;
      }
    }
  }
  return add(t, id);
}

int32_t ZVCreateXtVelmoramTask(TAG_TASK_PARAM_VELMORAM* p, uint64_t* id) {
  // The magnet create carries no user task id (its seq stays 0).
  Task t = placed(fake_engine::MAGNET, p);
  t.url = str(p->link, p->linkLength);
  return add(t, id);
}

int32_t ZVReleaseTask(uint64_t id) {
  return with(id, [](Task& t) {
    t.released = true;
    return ZV_API_SUCCESS;
  });
}

int32_t ZVStartTask(uint64_t id) {
  // Reads the scripted result in a lambda of its own, so that its lock is gone before with locks
  // the same mutex.
  const int32_t scripted = [] {
    FakeEngine& e = FakeEngine::Get();
    std::lock_guard<std::mutex> g(e.m_lock);
    return e.startResult;
  }();
  return with(id, [scripted](Task& t) {
    // A scripted failure sets started to false even if an earlier start succeeded.
    t.started = scripted == ZV_API_SUCCESS;
    return scripted;
  });
}

// Stopping leaves started set and the task live; only ZVReleaseTask ends it.
int32_t ZVStopTask(uint64_t id) {
  return with(id, [](Task& t) {
    t.stopped = true;
    return ZV_API_SUCCESS;
  });
}

int32_t ZVGetTaskInfo(uint64_t id, TAG_ZV_TASK_INFO_EX* info) {
  return with(id, [info](Task& t) {
    // The special fields are the caller's request and buffer inside the output struct. They are
    // saved before the whole struct is overwritten and put back after, or the caller's pointers
    // would be lost.
    const uint32_t count = info->specialCount;
    const uint32_t* types = info->specialTypes;
    TAG_ZV_SPECIAL_RES_INFO* results = info->specialResults;
    *info = t.info;
    info->specialCount = count;
    info->specialTypes = types;
    info->specialResults = results;
    // Each requested result is reset to its default value; a null buffer is skipped whatever the
    // count.
    for (uint32_t i = 0; results != nullptr && i < count; ++i) results[i] = TAG_ZV_SPECIAL_RES_INFO{};
    return ZV_API_SUCCESS;
  });
}

int32_t ZVGetUrlQuickInfo(uint64_t id, TAG_URL_QUICK_INFO* info) {
  return with(id, [info](Task& t) {
    *info = t.quick;
    return ZV_API_SUCCESS;
  });
}

int32_t ZVGetLocalUrl(const char* url, int32_t length, char* out, int32_t size) {
  const std::string text = "http://127.0.0.1:8080/play?" + std::string(url, static_cast<size_t>(length));
  // Uses >= to keep room for the terminating null: the prefix has 27 characters, so a 3-character
  // url makes 30 and needs a size of at least 31. On refusal out is not written.
  if (static_cast<int32_t>(text.size()) >= size)
    return 9402;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return ZV_API_SUCCESS;
}

int32_t ZVSetTaskAllowUseResource(uint64_t id, _DOWNLOADLIB_RESOURCE_TYPE mask) {
  return with(id, [mask](Task& t) {
    t.allowResource = mask;
    return ZV_API_SUCCESS;
  });
}

int32_t ZVGetXtSubTaskInfo(uint64_t id, int32_t index, TAG_XT_SUBTASK_DETAIL* detail) {
  return with(id, [index, detail](Task& t) {
    auto it = t.files.find(index);
    if (it == t.files.end())
      return ZV_API_ERR_INVALID_PARAM;
    // Same save and restore as in ZVGetTaskInfo, but the results buffer itself is left as the
    // caller passed it.
    const uint32_t count = detail->info.specialCount;
    const uint32_t* types = detail->info.specialTypes;
    TAG_ZV_SPECIAL_RES_INFO* results = detail->info.specialResults;
    *detail = it->second;
    detail->info.specialCount = count;
    detail->info.specialTypes = types;
    detail->info.specialResults = results;
    return ZV_API_SUCCESS;
  });
}

int32_t ZVXtSelectSubTask(uint64_t id, uint32_t* indexes, uint32_t count) {
  return with(id, [&](Task& t) {
    for (uint32_t i = 0; i < count; ++i) {
      // The selected and deselected lists are logs of calls, while the flag in files is the
      // current state: selecting 2 and then deselecting it leaves 2 in both lists and its flag at
      // 0.
      t.selected.push_back(indexes[i]);
      t.files[static_cast<int32_t>(indexes[i])].selected = 1;
    }
    return ZV_API_SUCCESS;
  });
}

int32_t ZVXtDeselectSubTask(uint64_t id, uint32_t* indexes, uint32_t count) {
  return with(id, [&](Task& t) {
    for (uint32_t i = 0; i < count; ++i) {
      t.deselected.push_back(indexes[i]);
      t.files[static_cast<int32_t>(indexes[i])].selected = 0;
    }
    return ZV_API_SUCCESS;
  });
}

int32_t ZVSetFileName(uint64_t id, const char* name, uint32_t length) {
  return with(id, [&](Task& t) {
    // Appends, so a test sees each rename in order; fileName keeps the name from the create.
    t.setNames.push_back(std::string(name, length));
    return ZV_API_SUCCESS;
  });
}

int32_t ZVSetDownloadTaskOrigin(uint64_t id, const char* origin, uint32_t length) {
  return with(id, [&](Task& t) {
    t.origin.assign(origin, length);
    return ZV_API_SUCCESS;
  });
}

int32_t ZVAddBtTrackerNodes(uint64_t, const char*) { return ZV_API_SUCCESS; }

// Needs no initialised engine, and netType reads -1 after a Reset until this is called.
int32_t ZVNotifyNetWorkType(NetWorkType type) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  e.netType = type;
  return ZV_API_SUCCESS;
}

int32_t ZVNotifyWifiBSSID(const char*, uint32_t) { return ZV_API_SUCCESS; }

int32_t ZVSetUserId(const char* id, uint32_t length) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  e.userId.assign(id, length);
  return ZV_API_SUCCESS;
}

int32_t ZVStatExternalInfo(uint64_t id, int32_t sub, const char* key, const char* value) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  // The id is not looked up, so stats for an unknown or released task are logged too: id 1000, sub
  // 0, key "k", value "v" give "1000/0 k=v".
  e.stats.push_back(std::to_string(id) + "/" + std::to_string(sub) + " " + key + "=" + value);
  return ZV_API_SUCCESS;
}

namespace {

std::string Where(uint64_t id, int32_t sub) { return std::to_string(id) + "/" + std::to_string(sub); }
std::string Of(const char* text, uint32_t length) { return text != nullptr ? std::string(text, length) : ""; }

// Records one source call; its scripted result.
int32_t Source(const std::string& line, const std::string& access = std::string(), bool has_access = false) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  // Logged before the result is looked up, so a call scripted to fail still leaves its line.
  e.sources.push_back(line);
  // Pushed even when the text is empty, so the nth entry in accesses belongs to the nth "peer"
  // line.
  if (has_access)
    e.accesses.push_back(access);
  // The first word is the key: "peer 1000/0 ..." takes the result stored under "peer", for all
  // tasks and files alike.
  auto it = e.sourceResults.find(line.substr(0, line.find(' ')));
  return it != e.sourceResults.end() ? it->second : ZV_API_SUCCESS;
}

}  // namespace

int32_t ZVXtAddServerResource(uint64_t id, int32_t sub, uint32_t urlLength, const char* url, uint32_t refLength,
                              const char* ref, uint32_t cookieLength, const char* cookie, uint32_t resType,
                              RES_USE_STRATEGY strategy) {
  // Refused before Source runs, so a missing url leaves no line and no scripted result applies.
  if (url == nullptr || urlLength == 0)
    return ZV_API_ERR_INVALID_PARAM;
  return Source("server " + Where(id, sub) + " " + Of(url, urlLength) + " ref=" + Of(ref, refLength) +
                " cookie=" + Of(cookie, cookieLength) + " class=" + std::to_string(resType) +
                " strategy=" + std::to_string(static_cast<int>(strategy)));
}

int32_t ZVXtAddPeerResource(uint64_t id, int32_t sub, const char* peerId, uint32_t peerIdLength, uint64_t value,
                            const char* text1, uint32_t text1Length, const char* text2, uint32_t text2Length,
                            uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint8_t, uint8_t, uint32_t,
                            uint32_t resType) {
  // As with the server call, a missing peer id is refused without leaving a line. text2 stays out
  // of the line and goes to accesses instead.
  if (peerId == nullptr || peerIdLength == 0)
    return ZV_API_ERR_INVALID_PARAM;
  return Source("peer " + Where(id, sub) + " " + Of(peerId, peerIdLength) + " user=" + std::to_string(value) +
                    " session=" + Of(text1, text1Length) + " ip=" + std::to_string(ip) +
                    " tcp=" + std::to_string(tcpPort) + " udp=" + std::to_string(udpPort) +
                    " class=" + std::to_string(resType),
                Of(text2, text2Length), true);
}

int32_t ZVXtRemoveAddedResource(uint64_t id, int32_t sub, uint32_t kind) {
  return Source("remove " + Where(id, sub) + " class=" + std::to_string(kind));
}

int32_t ZVAddBatchDcdnPeerRes(uint64_t id, int32_t sub, uint64_t dcdn, _TaskParamDcdnPeerRes* peers, uint32_t count) {
  std::string line = "dcdn " + Where(id, sub) + " id=" + std::to_string(dcdn);
  // A whole batch makes one line, with a part such as " P@1:80" per peer. Null peers leave just
  // the id, and a null peerId leaves the part before "@" empty.
  for (uint32_t i = 0; peers != nullptr && i < count; ++i)
    line += std::string(" ") + (peers[i].peerId != nullptr ? peers[i].peerId : "") + "@" +
            std::to_string(peers[i].ip) + ":" + std::to_string(peers[i].tcpPort);
  return Source(line);
}

int32_t ZVStopDcdn(uint64_t id, int32_t sub) { return Source("stopdcdn " + Where(id, sub)); }

int32_t ZVSetTaskPqState(uint64_t id, int32_t sub, _HIGH_SPEED_CHANNEL_STATE state) {
  return Source("pq " + Where(id, sub) + " state=" + std::to_string(static_cast<int>(state)));
}

// The limit is checked but not stored: -1 is accepted, -2 refused. The second value is ignored.
int32_t ZVSetSpeedLimit(int64_t download, int64_t) { return download < -1 ? ZV_API_ERR_INVALID_PARAM : ZV_API_SUCCESS; }

// Reports failure on every call, with the speed set to 0, so callers always take their path for an
// unknown maximum.
int32_t ZvGetMaxDownloadSpeed(int64_t* speed) {
  *speed = 0;
  return ZV_API_ERR_NO_MAX_SPEED;
}

int32_t ZVGetVelmorazInfo(const char* path, uint32_t length, TAG_VELMORAZ_INFO* info) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  // Needs the exact scripted path, unlike ZVCreateXtTask, which matches on the base name.
  auto it = e.m_torrents.find(std::string(path, length));
  if (it == e.m_torrents.end())
    return ZV_API_ERR_INVALID_PARAM;
  const fake_engine::Torrent& t = it->second;
  info->fileCount = static_cast<int32_t>(t.files.size());
  info->multiFile = t.files.size() > 1 ? 1 : 0;
  std::snprintf(info->folderName, sizeof(info->folderName), "%s", t.title.c_str());
  std::memcpy(info->infoHash, t.hash, sizeof(t.hash));
  // Checked after the summary fields are filled, so a caller with too little room still learns the
  // count: 3 files and capacity 0 return 9301 with fileCount 3 and no files written.
  if (t.files.size() > info->capacity)
    return 9301;
  for (size_t i = 0; i < t.files.size(); ++i) info->files[i] = t.files[i];
  return ZV_API_SUCCESS;
}

// The link passed in is ignored. The scripted url is written even when velmoraResult is a failure.
int32_t ZVParserVelmoraUrl(const char*, uint32_t, TAG_VELMORA_URL_INFO* info) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  std::snprintf(info->url, sizeof(info->url), "%s", e.velmoraUrl.c_str());
  return e.velmoraResult;
}

int32_t ZVGetFileNameFromUrl(const char* url, uint32_t length, char* out, uint32_t size) {
  FakeEngine& e = FakeEngine::Get();
  std::lock_guard<std::mutex> g(e.m_lock);
  // Looks up the complete url text, so a query string or a different case counts as another key.
  auto it = e.urlNames.find(std::string(url, length));
  if (it == e.urlNames.end())
    return ZV_API_ERR_INVALID_PARAM;
  // A name longer than the buffer is cut to size - 1 characters and still reported as success.
  std::snprintf(out, size, "%s", it->second.c_str());
  return ZV_API_SUCCESS;
}

int32_t ZVClearTaskFile(const char* path) {
  {
    // The path is logged before the removal, so Cleared lists it even if deleting fails. The scope
    // drops the lock first, so slow disk work does not hold up other engine calls.
    FakeEngine& e = FakeEngine::Get();
    std::lock_guard<std::mutex> g(e.m_lock);
    e.m_cleared.push_back(path);
  }
  // Removes what it is given, as the engine does: a file, a link, or a tree without
  // following links.
  return tavm_removeAll(path) == 0 ? ZV_API_SUCCESS : ZV_API_ERR_DELETE_FAILED;
}
