// The engine API: the flat functions the task layer (and the member channel) drive
// the download engine with. Every function answers a 32-bit code, 9000 on success.
//
// Most functions check their arguments, then hold one process-wide, non-recursive
// lock for the whole call (including the wait for the download thread's answer), so
// locked calls of all threads run one at a time. ZVSetSpeedLimit,
// ZvGetMaxDownloadSpeed, ZVSetXtPriorSubTask and ZVStopPureUpload go to the engine
// without the lock; the torrent-summary, product-link and file-name helpers,
// ZVGetVersion, ZVClearTaskFile, ZVSetTaskAppInfo and ZVPlayShortVideoBegin run on
// the caller's thread without the engine. Every call that needs the engine answers
// 9102 before ZVInit and after ZVUnInit. Never call from the download thread.
//
// Records are the caller's; this interface passes them to the task manager unread,
// except where a function says otherwise.
#pragma once

#include <cstdint>

#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/TaskInfoRecords.h"
#include "engine/task_manager/url/TaskUrlHelper.h"

// Result codes of the engine API (task codes 9104 to 9131: engine/task_manager/TaskErrors.h).
constexpr int32_t ZV_API_SUCCESS = 9000;
constexpr int32_t ZV_API_ERR_ALREADY_INIT = 9101;   // ZVInit while the engine runs
constexpr int32_t ZV_API_ERR_NOT_INIT = 9102;       // not initialised, or shutting down
constexpr int32_t ZV_API_ERR_INVALID_PARAM = 9112;  // an argument check failed
constexpr int32_t ZV_API_ERR_START_FAILED = 9117;   // an engine thread did not start
constexpr int32_t ZV_API_ERR_NO_MAX_SPEED = 9130;   // no maximum download speed known
constexpr int32_t ZV_API_ERR_DELETE_FAILED = 9503;  // ZVClearTaskFile could not delete
constexpr int32_t ZV_API_ERR_BUFFER_SMALL = 9601;   // the caller's buffer is too small

// The engine version ZVGetVersion reports.
constexpr const char* ZV_ENGINE_VERSION = "4.0907.460.9";

// Network type (5 at start, 9 Wi-Fi) and carrier as the host reports them.
typedef int32_t NetWorkType;
typedef int32_t NetWorkCarrier;

// A counted string of the init record (need not be NUL-terminated).
struct TAG_ZV_STRING {
  const char* str = nullptr;
  uint32_t length = 0;
};

// The engine's init record.
struct TAG_ZV_DOWNLOAD_LIB_INIT_PARAM {
  TAG_ZV_STRING appKey;       // at most 0x100000 bytes
  TAG_ZV_STRING appName;      // at most 0x100000 bytes
  TAG_ZV_STRING appVersion;   // at most 0x100000 bytes
  TAG_ZV_STRING reserved;     // not read; leave null with length 0
  TAG_ZV_STRING peerId;
  TAG_ZV_STRING guid;
  TAG_ZV_STRING statSavePath;     // not empty; becomes the current directory
  TAG_ZV_STRING statCfgSavePath;  // not empty
  NetWorkType netWorkType = 5;
  int32_t permissionLevel = 3;  // 1 to 3
};

// ---- Life cycle (locked) ----
int32_t ZVInit(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* param);
int32_t ZVUnInit();

// ---- Tasks (locked, sent) ----
int32_t ZVCreateP2spTask(TAG_TASK_PARAM* param, uint64_t* taskId);
int32_t ZVCreateCIDTask(TAG_TASK_PARAM_CID* param, uint64_t* taskId);
int32_t ZVCreateVelmoraeTask(TAG_TASK_PARAM_VELMORAE* param, uint64_t* taskId);
int32_t ZVCreateXtTask(TAG_TASK_PARAM_XT* param, uint64_t* taskId);
int32_t ZVCreateXtVelmoramTask(TAG_TASK_PARAM_VELMORAM* param, uint64_t* taskId);
int32_t ZVCreateShortVideoTask(TAG_VIDEO_TASK_PARAM* param, uint64_t* taskId);
int32_t ZVReleaseTask(uint64_t taskId);
int32_t ZVRemoveTaskCfg(uint64_t taskId);
int32_t ZVRequeryIndex(uint64_t taskId);
int32_t ZVSwitchOriginToAllResDownload(uint64_t taskId);
int32_t ZVEnterPrefetchMode(uint64_t taskId);
int32_t ZVStartTask(uint64_t taskId);
int32_t ZVStartTask2(uint64_t taskId, uint32_t startFlag);
int32_t ZVStopTask(uint64_t taskId);
int32_t ZVStopTaskWithReason(uint64_t taskId, uint32_t reason);
int32_t ZVAddBatchDcdnPeerRes(uint64_t taskId, int32_t subIndex, uint64_t value, _TaskParamDcdnPeerRes* peers,
                              uint32_t count);
int32_t ZVRemoveAddedResource(uint64_t taskId, uint32_t resourceKind);
int32_t ZVXtRemoveAddedResource(uint64_t taskId, int32_t subIndex, uint32_t resourceKind);
int32_t ZVGetTaskInfo(uint64_t taskId, TAG_ZV_TASK_INFO_EX* info);
int32_t ZVGetTaskCheckInfo(uint64_t taskId, TAG_ZV_TASK_CHECK_INFO* info);
int32_t ZVGetUrlQuickInfo(uint64_t taskId, TAG_URL_QUICK_INFO* info);
// The local play URL of a file being downloaded, NUL-terminated in outSize (>= 1) bytes.
int32_t ZVGetLocalUrl(const char* url, int32_t urlLength, char* out, int32_t outSize);
int32_t ZVSetTaskAllowUseResource(uint64_t taskId, _DOWNLOADLIB_RESOURCE_TYPE mask);
int32_t ZVSetTaskUid(uint64_t taskId, uint32_t uid);
int32_t ZVSetTaskTmState(uint64_t taskId, int32_t subIndex, uint32_t state);
int32_t ZVSetTaskPqState(uint64_t taskId, int32_t subIndex, _HIGH_SPEED_CHANNEL_STATE state);
int32_t ZVStopDcdn(uint64_t taskId, int32_t subIndex);
int32_t ZVGetXtSubTaskStatus(uint64_t taskId, TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count);
int32_t ZVGetXtSubTaskInfo(uint64_t taskId, int32_t fileIndex, TAG_XT_SUBTASK_DETAIL* detail);
int32_t ZVXtSelectSubTask(uint64_t taskId, uint32_t* fileIndexes, uint32_t count);
int32_t ZVXtDeselectSubTask(uint64_t taskId, uint32_t* fileIndexes, uint32_t count);
int32_t ZVGetDownloadHeaders(uint64_t taskId, uint32_t index, TAG_DOWNLOAD_HEADER* header);
int32_t ZVGetDownloadHeader(uint64_t taskId, TAG_DOWNLOAD_HEADER* header);
// The written ranges as JSON text; 9601 (buffer left zeroed) when it does not fit.
int32_t ZVGetDownloadRangeInfo(uint64_t taskId, int32_t index, char* out, uint32_t outSize);

// ---- Tasks (locked, sent, with argument checks: 9112 without the lock) ----
int32_t ZVAddServerResource(uint64_t taskId, uint32_t urlLength, const char* url, uint32_t refLength,
                            const char* ref, uint32_t cookieLength, const char* cookie, uint32_t resType,
                            RES_USE_STRATEGY strategy);
int32_t ZVXtAddServerResource(uint64_t taskId, int32_t subIndex, uint32_t urlLength, const char* url,
                              uint32_t refLength, const char* ref, uint32_t cookieLength, const char* cookie,
                              uint32_t resType, RES_USE_STRATEGY strategy);
int32_t ZVAddPeerResource(uint64_t taskId, const char* peerId, uint32_t peerIdLength, uint64_t value,
                          const char* text1, uint32_t text1Length, const char* text2, uint32_t text2Length,
                          uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint8_t value1, uint8_t value2,
                          uint32_t capability, uint32_t resType);
int32_t ZVXtAddPeerResource(uint64_t taskId, int32_t subIndex, const char* peerId, uint32_t peerIdLength,
                            uint64_t value, const char* text1, uint32_t text1Length, const char* text2,
                            uint32_t text2Length, uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint8_t value1,
                            uint8_t value2, uint32_t capability, uint32_t resType);
int32_t ZVGetTaskInfoEx(uint64_t taskId, TAG_ZV_TASK_INFO_EEX* info);
int32_t ZVSetOriginUserAgent(uint64_t taskId, const char* userAgent, uint32_t length);
int32_t ZVSetHttpHeaderProperty(uint64_t taskId, const char* name, uint32_t nameLength, const char* value,
                                uint32_t valueLength);
int32_t ZVSetReleaseLog(int32_t on, TAG_SET_RELEASE_LOG_PARAM* param);
int32_t ZVIsLogTurnOn(int32_t* on);
// Names a task created without path and name: name is the NUL-terminated full path
// and length its strlen.
int32_t ZVSetFileName(uint64_t taskId, const char* name, uint32_t length);
int32_t ZVSetDownloadTaskOrigin(uint64_t taskId, const char* origin, uint32_t length);
int32_t ZVStartDcdn(uint64_t taskId, int32_t subIndex, TAG_DCDN_PARAM* param);
// nodes is NUL-terminated; the id with all bits set stores the process-wide list.
int32_t ZVAddBtTrackerNodes(uint64_t taskId, const char* nodes);
int32_t ZVGetSessionInfoByUrl(const char* url, uint64_t* value1, uint64_t* value2);
// section and key NUL-terminated; *value becomes 0 or 1 (untouched on 9102).
int32_t ZVGetSettingBool(const char* section, const char* key, int32_t* value, int32_t defaultValue);

// ---- Notifications and settings (locked, posted: 9000 once queued) ----
int32_t ZVNotifyNetWorkType(NetWorkType type);
int32_t ZVNotifyNetWorkCarrier(NetWorkCarrier carrier);
int32_t ZVNotifyWifiBSSID(const char* bssid, uint32_t length);
int32_t ZVSetUserId(const char* userId, uint32_t length);
int32_t ZVSetMac(const char* mac, uint32_t length);
int32_t ZVSetImei(const char* imei, uint32_t length);
// The platform version text, 1 to 256 bytes.
int32_t ZVSetUlmoVersion(const char* version, uint32_t length);
int32_t ZVSetStatReportSwitch(int32_t on);
int32_t ZVSetLocalProperty(const char* key, uint32_t keyLength, const char* value, uint32_t valueLength);
int32_t ZVStatExternalInfo(uint64_t taskId, int32_t subIndex, const char* key, const char* value);
int32_t ZVStatExternalInfoU64(uint64_t taskId, int32_t subIndex, const char* key, uint64_t value, uint32_t kind);
// nodeId and dotted IPv4 address NUL-terminated.
int32_t ZVInsertDHTNode(const char* nodeId, const char* address, uint16_t port);

// ---- Without the lock ----
int32_t ZVSetSpeedLimit(int64_t downloadLimit, int64_t uploadLimit);
int32_t ZvGetMaxDownloadSpeed(int64_t* speed);
int32_t ZVSetXtPriorSubTask(uint64_t taskId, int32_t fileIndex);
// Stops serving a finished file (its full path and size) to other peers and forgets
// it in the content-id store: 9000, or 119000 while the store is not started.
int32_t ZVStopPureUpload(const char* path, uint64_t size);
// Stateless helpers on the caller's thread, with or without the engine.
int32_t ZVGetVelmorazInfo(const char* torrentPath, uint32_t length, TAG_VELMORAZ_INFO* info);
int32_t ZVParserVelmoraUrl(const char* link, uint32_t length, TAG_VELMORA_URL_INFO* info);
int32_t ZVGetFileNameFromUrl(const char* url, uint32_t length, char* out, uint32_t outSize);
// Copies the engine version text (at most 64 bytes) into out.
int32_t ZVGetVersion(char* out);
int32_t ZVSetTaskAppInfo();
int32_t ZVPlayShortVideoBegin();
// Deletes a task's files (data file, config records, tail file) or, for a folder,
// the folder's tree without following links. path is absolute and NUL-terminated.
int32_t ZVClearTaskFile(const char* path);
