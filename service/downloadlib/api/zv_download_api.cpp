// The ZV functions: argument checks, the engine API lock, and the hand-over to the
// facade. Codes and call patterns: zv_download_api.h.
#include "service/downloadlib/zv_download_api.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/data_manager/file/DownloadFile.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "runtime/fs/tavCfgUpgrade.h"
#include "runtime/platform/wyr_file.h"
#include "service/downloadlib/command/Commands.h"
#include "service/downloadlib/lib/DownloadLib.h"

using namespace zvdownloadlib;

namespace {

constexpr uint32_t kMaxInitText = 0x100000;
constexpr uint32_t kMaxUlmoVersion = 256;
constexpr size_t kVersionBuffer = 64;

// Serialises every locked call of every thread, including the wait for a sent
// command. Statically initialised, not recursive.
std::mutex g_apiLock;

DownloadLib& Lib() { return get_downloadlib(); }

int32_t SendLocked(Command* command) {
  RCPtr<Command> held(command);
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Lib().Send(held);
}

int32_t PostLocked(Command* command) {
  RCPtr<Command> held(command);
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Lib().Post(held);
}

// Pattern 3: the command's own check first (9112 even while stopped), then post.
template <class C>
int32_t PostValidated(C* command) {
  RCPtr<Command> held(command);
  if (!command->Init())
    return ZV_API_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Lib().Post(held);
}

// A create: the record and the id pointer must be there (the task manager reads
// through both), then the sent command.
template <class C, class Param>
int32_t CreateLocked(Param* param, uint64_t* taskId) {
  if (param == nullptr || taskId == nullptr)
    return ZV_API_ERR_INVALID_PARAM;
  return SendLocked(new C(param, taskId));
}

std::string Counted(const char* text, uint32_t length) {
  return text != nullptr && length != 0 ? std::string(text, length) : std::string();
}

// True when a path component is "." or "..".
bool HasDotComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..")
      return true;
    start = end + 1;
  }
  return false;
}

// A delete fails only for a reason other than "no such file".
bool DeleteIfThere(const std::string& path) {
  int rc = wyr_delete_file(path.c_str());
  return rc == 0 || rc == ENOENT;
}

}  // namespace

// ---- Life cycle ----
int32_t ZVInit(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* param) {
  if (param == nullptr || param->appKey.length > kMaxInitText || param->appName.length > kMaxInitText ||
      param->appVersion.length > kMaxInitText || param->statSavePath.length == 0 || param->statSavePath.str == nullptr ||
      param->statCfgSavePath.length == 0 || param->statCfgSavePath.str == nullptr)
    return ZV_API_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Lib().Init(param);
}

int32_t ZVUnInit() {
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Lib().UnInit();
}

// ---- Tasks, sent ----
#define ZV_NEED(cond)                  \
  do {                                 \
    if (!(cond))                       \
      return ZV_API_ERR_INVALID_PARAM; \
  } while (0)

int32_t ZVCreateP2spTask(TAG_TASK_PARAM* param, uint64_t* taskId) {
  return CreateLocked<CreateP2SPTaskCommand>(param, taskId);
}
int32_t ZVCreateCIDTask(TAG_TASK_PARAM_CID* param, uint64_t* taskId) {
  return CreateLocked<CreateCIDTaskCommand>(param, taskId);
}
int32_t ZVCreateVelmoraeTask(TAG_TASK_PARAM_VELMORAE* param, uint64_t* taskId) {
  return CreateLocked<CreateVelmoraeTaskCommand>(param, taskId);
}
int32_t ZVCreateXtTask(TAG_TASK_PARAM_XT* param, uint64_t* taskId) {
  return CreateLocked<CreateXtTaskCommand>(param, taskId);
}
int32_t ZVCreateXtVelmoramTask(TAG_TASK_PARAM_VELMORAM* param, uint64_t* taskId) {
  return CreateLocked<CreateXtVelmoramTaskCommand>(param, taskId);
}
int32_t ZVCreateShortVideoTask(TAG_VIDEO_TASK_PARAM* param, uint64_t* taskId) {
  return CreateLocked<CreateShortVideoTaskCommand>(param, taskId);
}
int32_t ZVReleaseTask(uint64_t taskId) { return SendLocked(new ReleaseTaskCommand(taskId)); }
int32_t ZVRemoveTaskCfg(uint64_t taskId) { return SendLocked(new RemoveTaskCfgCommand(taskId)); }
int32_t ZVRequeryIndex(uint64_t taskId) { return SendLocked(new RequeryIndexCommand(taskId)); }
int32_t ZVSwitchOriginToAllResDownload(uint64_t taskId) {
  return SendLocked(new SwitchOriginToAllResDownloadCommand(taskId));
}
int32_t ZVEnterPrefetchMode(uint64_t taskId) { return SendLocked(new EnterPrefetchModeCommand(taskId)); }
int32_t ZVStartTask2(uint64_t taskId, uint32_t startFlag) { return SendLocked(new StartTaskCommand(taskId, startFlag)); }
int32_t ZVStartTask(uint64_t taskId) { return ZVStartTask2(taskId, 0); }
int32_t ZVStopTaskWithReason(uint64_t taskId, uint32_t reason) {
  return SendLocked(new StopTaskCommand(taskId, reason));
}
int32_t ZVStopTask(uint64_t taskId) { return ZVStopTaskWithReason(taskId, 0); }
int32_t ZVAddBatchDcdnPeerRes(uint64_t taskId, int32_t subIndex, uint64_t value, _TaskParamDcdnPeerRes* peers,
                              uint32_t count) {
  ZV_NEED(peers || count == 0);
  return SendLocked(new AddDcdnPeerResCommand(taskId, subIndex, value, peers, count));
}
int32_t ZVRemoveAddedResource(uint64_t taskId, uint32_t resourceKind) {
  return ZVXtRemoveAddedResource(taskId, 0, resourceKind);
}
int32_t ZVXtRemoveAddedResource(uint64_t taskId, int32_t subIndex, uint32_t resourceKind) {
  return SendLocked(new RemvoeSpecialResourcesCommand(taskId, subIndex, resourceKind));
}
int32_t ZVGetTaskInfo(uint64_t taskId, TAG_ZV_TASK_INFO_EX* info) {
  ZV_NEED(info);
  return SendLocked(new GetTaskInfoCommand(taskId, info));
}
int32_t ZVGetTaskCheckInfo(uint64_t taskId, TAG_ZV_TASK_CHECK_INFO* info) {
  ZV_NEED(info);
  return SendLocked(new GetTaskCheckInfoCommand(taskId, info));
}
int32_t ZVGetUrlQuickInfo(uint64_t taskId, TAG_URL_QUICK_INFO* info) {
  ZV_NEED(info);
  return SendLocked(new GetUrlQuickInfoCommand(taskId, info));
}
int32_t ZVGetLocalUrl(const char* url, int32_t urlLength, char* out, int32_t outSize) {
  // A size below 1 leaves no room for the terminating zero (and would make the
  // zeroing length negative).
  ZV_NEED(out && outSize >= 1 && urlLength >= 0);
  std::lock_guard<std::mutex> lock(g_apiLock);
  if (!Lib().IsRunning())
    return ZV_API_ERR_NOT_INIT;
  RCPtr<Command> command(new GetLocalUrlCommand(url, urlLength, out, outSize));
  return Lib().Send(command);
}
int32_t ZVSetTaskAllowUseResource(uint64_t taskId, _DOWNLOADLIB_RESOURCE_TYPE mask) {
  return SendLocked(new SetAllowUseResourceCommand(taskId, mask));
}
int32_t ZVSetTaskUid(uint64_t taskId, uint32_t uid) { return SendLocked(new SetTaskUidCommand(taskId, uid)); }
int32_t ZVSetTaskTmState(uint64_t taskId, int32_t subIndex, uint32_t state) {
  return SendLocked(new SetTaskTmStateCommand(taskId, subIndex, state));
}
int32_t ZVSetTaskPqState(uint64_t taskId, int32_t subIndex, _HIGH_SPEED_CHANNEL_STATE state) {
  return SendLocked(new SetTaskPqStateCommand(taskId, subIndex, state));
}
int32_t ZVStopDcdn(uint64_t taskId, int32_t subIndex) { return SendLocked(new StopDcdnCommand(taskId, subIndex)); }
int32_t ZVGetXtSubTaskStatus(uint64_t taskId, TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count) {
  ZV_NEED(status || count == 0);
  return SendLocked(new GetXtSubTaskStatusCommand(taskId, status, first, count));
}
int32_t ZVGetXtSubTaskInfo(uint64_t taskId, int32_t fileIndex, TAG_XT_SUBTASK_DETAIL* detail) {
  ZV_NEED(detail);
  return SendLocked(new GetXtSubTaskInfoCommand(taskId, fileIndex, detail));
}
int32_t ZVXtSelectSubTask(uint64_t taskId, uint32_t* fileIndexes, uint32_t count) {
  ZV_NEED(fileIndexes || count == 0);
  return SendLocked(new XtSubTaskDoSelectCommand(taskId, fileIndexes, count, true));
}
int32_t ZVXtDeselectSubTask(uint64_t taskId, uint32_t* fileIndexes, uint32_t count) {
  ZV_NEED(fileIndexes || count == 0);
  return SendLocked(new XtSubTaskDoSelectCommand(taskId, fileIndexes, count, false));
}
int32_t ZVGetDownloadHeaders(uint64_t taskId, uint32_t index, TAG_DOWNLOAD_HEADER* header) {
  ZV_NEED(header);
  header->state = 0;
  return SendLocked(new GetHttpHeaderInfoCommand(taskId, index, header));
}
int32_t ZVGetDownloadHeader(uint64_t taskId, TAG_DOWNLOAD_HEADER* header) {
  return ZVGetDownloadHeaders(taskId, 0, header);
}
int32_t ZVGetDownloadRangeInfo(uint64_t taskId, int32_t index, char* out, uint32_t outSize) {
  ZV_NEED(out || outSize == 0);
  std::lock_guard<std::mutex> lock(g_apiLock);
  if (!Lib().IsRunning())
    return ZV_API_ERR_NOT_INIT;
  RCPtr<Command> command(new GetDonwloadRangeInfoCommand(taskId, index, out, outSize));
  return Lib().Send(command);
}

// ---- Tasks, sent, with checks ----
int32_t ZVXtAddServerResource(uint64_t taskId, int32_t subIndex, uint32_t urlLength, const char* url,
                              uint32_t refLength, const char* ref, uint32_t cookieLength, const char* cookie,
                              uint32_t resType, RES_USE_STRATEGY strategy) {
  ZV_NEED(url && urlLength);
  return SendLocked(new AddServerResCommand(taskId, subIndex, std::string(url, urlLength), Counted(ref, refLength),
                                            Counted(cookie, cookieLength), resType, strategy));
}
int32_t ZVAddServerResource(uint64_t taskId, uint32_t urlLength, const char* url, uint32_t refLength,
                            const char* ref, uint32_t cookieLength, const char* cookie, uint32_t resType,
                            RES_USE_STRATEGY strategy) {
  return ZVXtAddServerResource(taskId, 0, urlLength, url, refLength, ref, cookieLength, cookie, resType, strategy);
}
int32_t ZVXtAddPeerResource(uint64_t taskId, int32_t subIndex, const char* peerId, uint32_t peerIdLength,
                            uint64_t value, const char* text1, uint32_t text1Length, const char* text2,
                            uint32_t text2Length, uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint8_t value1,
                            uint8_t value2, uint32_t capability, uint32_t resType) {
  ZV_NEED(peerId && peerIdLength);
  return SendLocked(new AddPeerResCommand(taskId, subIndex, std::string(peerId, peerIdLength), value,
                                          Counted(text1, text1Length), Counted(text2, text2Length), ip, tcpPort,
                                          udpPort, value1, value2, capability, resType));
}
int32_t ZVAddPeerResource(uint64_t taskId, const char* peerId, uint32_t peerIdLength, uint64_t value,
                          const char* text1, uint32_t text1Length, const char* text2, uint32_t text2Length,
                          uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint8_t value1, uint8_t value2,
                          uint32_t capability, uint32_t resType) {
  return ZVXtAddPeerResource(taskId, 0, peerId, peerIdLength, value, text1, text1Length, text2, text2Length, ip,
                             tcpPort, udpPort, value1, value2, capability, resType);
}
int32_t ZVGetTaskInfoEx(uint64_t taskId, TAG_ZV_TASK_INFO_EEX* info) {
  ZV_NEED(info);
  return SendLocked(new GetTaskInfoCommandEx(taskId, info));
}
int32_t ZVSetOriginUserAgent(uint64_t taskId, const char* userAgent, uint32_t length) {
  ZV_NEED(userAgent && length);
  return SendLocked(new SetOriginUserAgentCommand(taskId, std::string(userAgent, length)));
}
int32_t ZVSetHttpHeaderProperty(uint64_t taskId, const char* name, uint32_t nameLength, const char* value,
                                uint32_t valueLength) {
  ZV_NEED(name && nameLength && value && valueLength);
  return SendLocked(
      new SetHttpHeaderPropertyCommand(taskId, KeyValue(std::string(name, nameLength), std::string(value, valueLength))));
}
int32_t ZVSetReleaseLog(int32_t on, TAG_SET_RELEASE_LOG_PARAM* param) {
  if (on != 0)
    ZV_NEED(param && param->logPath && param->logSize);
  return SendLocked(new SetReleaseLogCommand(param, on));
}
int32_t ZVIsLogTurnOn(int32_t* on) {
  ZV_NEED(on);
  return SendLocked(new IsLogTurnOnCommand(on));
}
int32_t ZVSetFileName(uint64_t taskId, const char* name, uint32_t length) {
  ZV_NEED(name && length && std::strlen(name) == length);
  return SendLocked(new SetFileNameCommand(taskId, name, length));
}
int32_t ZVSetDownloadTaskOrigin(uint64_t taskId, const char* origin, uint32_t length) {
  ZV_NEED(origin);
  return SendLocked(new SeDownloadTaskOriginCommand(taskId, std::string(origin, length)));
}
int32_t ZVStartDcdn(uint64_t taskId, int32_t subIndex, TAG_DCDN_PARAM* param) {
  ZV_NEED(param);
  return SendLocked(new StartDcdnCommand(taskId, subIndex, param));
}
int32_t ZVAddBtTrackerNodes(uint64_t taskId, const char* nodes) {
  RCPtr<AddBtTrackerNodesCommand> command(new AddBtTrackerNodesCommand(taskId, nodes));
  std::lock_guard<std::mutex> lock(g_apiLock);
  if (!Lib().IsRunning())
    return ZV_API_ERR_NOT_INIT;
  if (!command->Init())
    return ZV_API_ERR_INVALID_PARAM;
  return Lib().Send(RCPtr<Command>(command));
}
int32_t ZVGetSessionInfoByUrl(const char* url, uint64_t* value1, uint64_t* value2) {
  ZV_NEED(url && value1 && value2);
  std::string text(url);
  return SendLocked(new GetSessionInfoByUrlCommand(text, *value1, *value2));
}
int32_t ZVGetSettingBool(const char* section, const char* key, int32_t* value, int32_t defaultValue) {
  ZV_NEED(section && key && value);
  std::string s(section), k(key);
  bool result = defaultValue != 0;
  int32_t rc = SendLocked(new GetSettingValueCommand(s, k, result, defaultValue != 0));
  if (rc != ZV_API_ERR_NOT_INIT)
    *value = result ? 1 : 0;
  return rc;
}

// ---- Posted ----
int32_t ZVNotifyNetWorkType(NetWorkType type) { return PostLocked(new NotifyNetWorkChangedCommand(type)); }
int32_t ZVNotifyNetWorkCarrier(NetWorkCarrier carrier) {
  return PostLocked(new NotifyNetWorkCarrierChangedCommand(carrier));
}
int32_t ZVNotifyWifiBSSID(const char* bssid, uint32_t length) {
  ZV_NEED(bssid);
  return PostLocked(new NotifyWifiBSSIDChangedCommand(std::string(bssid, length)));
}
int32_t ZVSetUserId(const char* userId, uint32_t length) {
  ZV_NEED(userId && length);
  return PostValidated(new SetUserIdCommand(userId, length));
}
int32_t ZVSetMac(const char* mac, uint32_t length) {
  ZV_NEED(mac && length);
  return PostValidated(new SetMacCommand(mac, length));
}
int32_t ZVSetImei(const char* imei, uint32_t length) {
  ZV_NEED(imei && length);
  return PostValidated(new SetImeiCommand(imei, length));
}
int32_t ZVSetUlmoVersion(const char* version, uint32_t length) {
  ZV_NEED(version && length >= 1 && length <= kMaxUlmoVersion);
  return PostValidated(new SetUlmoVersionCommand(version, length));
}
int32_t ZVSetStatReportSwitch(int32_t on) { return PostValidated(new SetStatReportSwitchCommand(on != 0)); }
int32_t ZVSetLocalProperty(const char* key, uint32_t keyLength, const char* value, uint32_t valueLength) {
  ZV_NEED(key && keyLength);
  return PostValidated(new SetLocalPropertyCommand(key, keyLength, value, value ? valueLength : 0));
}
int32_t ZVStatExternalInfo(uint64_t taskId, int32_t subIndex, const char* key, const char* value) {
  return PostValidated(new StatExternalInfoCommand(taskId, subIndex, key, value));
}
int32_t ZVStatExternalInfoU64(uint64_t taskId, int32_t subIndex, const char* key, uint64_t value, uint32_t kind) {
  return PostValidated(new StatExternalInfoU64Command(taskId, subIndex, key, value, kind));
}
int32_t ZVInsertDHTNode(const char* nodeId, const char* address, uint16_t port) {
  ZV_NEED(nodeId && address);
  return PostLocked(new InsertDHTNodeCommand(nodeId, address, port));
}

// ---- Without the lock ----
int32_t ZVSetSpeedLimit(int64_t downloadLimit, int64_t uploadLimit) {
  return Lib().Send(RCPtr<Command>(new SetSpeedLimitCommand(downloadLimit, uploadLimit)));
}
int32_t ZvGetMaxDownloadSpeed(int64_t* speed) {
  ZV_NEED(speed);
  return Lib().Send(RCPtr<Command>(new GetMaxDownloadSpeedCommand(speed)));
}
int32_t ZVSetXtPriorSubTask(uint64_t taskId, int32_t fileIndex) {
  return Lib().Send(RCPtr<Command>(new SetXtPriorSubTaskCommand(taskId, fileIndex)));
}
int32_t ZVStopPureUpload(const char* path, uint64_t size) {
  RCPtr<StopPureUploadCommand> command(new StopPureUploadCommand(path, size));
  if (!command->Init())
    return ZV_API_ERR_INVALID_PARAM;
  return Lib().Send(RCPtr<Command>(command));
}
int32_t ZVGetVelmorazInfo(const char* torrentPath, uint32_t length, TAG_VELMORAZ_INFO* info) {
  return TaskManager::GetVelmorazInfo(torrentPath, length, info);
}
int32_t ZVParserVelmoraUrl(const char* link, uint32_t length, TAG_VELMORA_URL_INFO* info) {
  return TaskManager::ParserVelmoraUrl(link, length, info);
}
int32_t ZVGetFileNameFromUrl(const char* url, uint32_t length, char* out, uint32_t outSize) {
  return TaskManager::GetFileNameFromUrl(url, length, out, outSize);
}
int32_t ZVGetVersion(char* out) {
  ZV_NEED(out);
  size_t n = std::min(std::strlen(ZV_ENGINE_VERSION), kVersionBuffer - 1);
  std::memcpy(out, ZV_ENGINE_VERSION, n);
  out[n] = '\0';
  return ZV_API_SUCCESS;
}
int32_t ZVSetTaskAppInfo() { return ZV_API_SUCCESS; }
int32_t ZVPlayShortVideoBegin() { return ZV_API_SUCCESS; }

int32_t ZVClearTaskFile(const char* path) {
  ZV_NEED(path && path[0] == '/');
  std::string target(path);
  // The root, a folder spelt with a closing "/" and any "." or ".." step are refused:
  // each could name more (or another place) than the task's own files.
  ZV_NEED(target.size() > 1 && target.back() != '/' && !HasDotComponent(target));
  if (wyr_dir_exist(target.c_str()))  // the path itself, never a link's target
    return wyr_recursive_rmdir(target.c_str()) == 0 ? ZV_API_SUCCESS : ZV_API_ERR_DELETE_FAILED;
  DeleteIfThere(tavGetOldConfigName20161031(target));
  DeleteIfThere(DownloadFile::GetConfigName(target));
  DeleteIfThere(DownloadFile::GetTailFileName(target));
  if (!DeleteIfThere(target))
    return ZV_API_ERR_DELETE_FAILED;
  return DeleteIfThere(DownloadFile::GetDataFileNameWithSuffix(target)) ? ZV_API_SUCCESS : ZV_API_ERR_DELETE_FAILED;
}
