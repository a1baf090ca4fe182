// The records and enums of the task API that the engine API hands to the task
// manager unread: the create records, the read records the tasks fill, and the
// BitTorrent and DCDN records passed through. The caller owns every record; output
// records must stay valid until the call returns. Strings are a pointer with a
// 32-bit byte length (a null pointer or a 0 length means absent) unless marked
// NUL-terminated. Layouts cross the engine API, so fields keep their order.
#pragma once

#include <cstdint>

#include "engine/task_manager/TaskInfoRecords.h"
#include "engine/task_manager/url/TaskUrlHelper.h"

// Resource classes a task may use (bits of the allowed-resource mask).
enum _DOWNLOADLIB_RESOURCE_TYPE : int32_t {
  DOWNLOADLIB_RESOURCE_ORIGIN = 1,
  DOWNLOADLIB_RESOURCE_SERVER = 2,
  DOWNLOADLIB_RESOURCE_PEER = 8,  // peer hub, DPhub and tracker peers
  DOWNLOADLIB_RESOURCE_DCDN = 16,
  DOWNLOADLIB_RESOURCE_ALL = -1,
};

// The member channel's high-speed channel state (1 accelerating, 2 trying, 3 quick).
enum _HIGH_SPEED_CHANNEL_STATE : int32_t {
  HIGH_SPEED_CHANNEL_NONE = 0,
  HIGH_SPEED_CHANNEL_ACC = 1,
  HIGH_SPEED_CHANNEL_TRY = 2,
  HIGH_SPEED_CHANNEL_QUICK_BIRD = 3,
};

// How a source added through the API is used (-1 default, 0 the alternative).
enum RES_USE_STRATEGY : int32_t {
  RES_USE_STRATEGY_DEFAULT = -1,
  RES_USE_STRATEGY_ZERO = 0,
};

// ---- Create records ----

// URL task (type 1).
struct TAG_TASK_PARAM {
  uint32_t createMode = 0;  // _ZV_CREATE_TASK_MODE
  uint32_t appSeqId = 0;
  const char* url = nullptr;
  uint32_t urlLength = 0;
  const char* refUrl = nullptr;
  uint32_t refUrlLength = 0;
  const char* cookie = nullptr;
  uint32_t cookieLength = 0;
  const char* userName = nullptr;
  uint32_t userNameLength = 0;
  const char* password = nullptr;
  uint32_t passwordLength = 0;
  const char* path = nullptr;  // the folder
  uint32_t pathLength = 0;
  const char* fileName = nullptr;
  uint32_t fileNameLength = 0;
};

// Content-id task (type 2): CID of 20 bytes, or 40 hexadecimal digits.
struct TAG_TASK_PARAM_CID {
  uint32_t createMode = 0;
  uint32_t appSeqId = 0;
  const char* cid = nullptr;
  uint32_t cidLength = 0;
  const char* gcid = nullptr;
  uint32_t gcidLength = 0;
  const char* bcid = nullptr;
  uint32_t bcidLength = 0;
  uint64_t fileSize = 0;
  const char* path = nullptr;
  uint32_t pathLength = 0;
  const char* fileName = nullptr;
  uint32_t fileNameLength = 0;
};

// Ed2k link task (type 4).
struct TAG_TASK_PARAM_VELMORAE {
  uint32_t createMode = 0;
  uint32_t appSeqId = 0;
  const char* link = nullptr;
  uint32_t linkLength = 0;
  const char* path = nullptr;
  uint32_t pathLength = 0;
  const char* fileName = nullptr;
  uint32_t fileNameLength = 0;
};

// Magnet task (type 9).
struct TAG_TASK_PARAM_VELMORAM {
  const char* link = nullptr;
  uint32_t linkLength = 0;
  const char* path = nullptr;
  uint32_t pathLength = 0;
  const char* fileName = nullptr;
  uint32_t fileNameLength = 0;
};

// BitTorrent task (type 10).
struct TAG_TASK_PARAM_XT {
  uint32_t createMode = 0;
  uint32_t appSeqId = 0;
  uint32_t runningFileCount = 0;  // files run at once; 0 means 1
  const char* torrentPath = nullptr;
  uint32_t torrentPathLength = 0;
  const char* folder = nullptr;
  uint32_t folderLength = 0;
};

// Short-video task (type 12); the three texts are NUL-terminated.
struct TAG_VIDEO_TASK_PARAM {
  uint32_t appSeqId = 0;
  const char* url = nullptr;
  const char* path = nullptr;
  const char* fileName = nullptr;
  uint8_t reserved[8] = {};  // not read
  int32_t totalParts = 0;
  int32_t previewParts = 0;  // -2: a plain URL task of type 12
};

// ---- Records the tasks fill ----

// The origin's proposal for the file (TaskManager::GetUrlQuickInfo).
struct TAG_URL_QUICK_INFO {
  uint32_t state = 0;  // TaskUrlQuickInfo states
  char name[256] = {};
  char contentType[64] = {};
  int64_t size = 0;
};

// One {speed, bytes} pair of the progress record's special source types.
struct TAG_ZV_SPECIAL_RES_INFO {
  uint64_t speed = 0;  // bytes per second
  uint64_t bytes = 0;
};

// A task's progress.
struct TAG_ZV_TASK_INFO_EX {
  uint32_t recordSize = sizeof(TAG_ZV_TASK_INFO_EX);
  int32_t status = 0;      // engine task status 0 to 4
  int32_t errorCode = 0;
  uint64_t fileSize = 0;
  uint64_t downloadedBytes = 0;
  uint64_t speed = 0;      // bytes per second
  int32_t indexQueryState = 0;
  uint8_t cid[20] = {};
  uint8_t gcid[20] = {};
  uint64_t originSpeed = 0;
  uint64_t originBytes = 0;
  uint64_t serverSpeed = 0;
  uint64_t serverBytes = 0;
  uint64_t peerSpeed = 0;
  uint64_t peerBytes = 0;
  uint32_t specialCount = 0;                        // input
  const uint32_t* specialTypes = nullptr;           // input: specialCount source type values
  TAG_ZV_SPECIAL_RES_INFO* specialResults = nullptr;  // specialCount pairs, filled
  int32_t highSourceState = 0;
  // While the task waits on its origin's last failure (errorCode): ms until the
  // origin's next try or the task's time-out, whichever comes first; -1 otherwise.
  int64_t waitLeftMs = -1;
};

// The computed content identity of a task's data.
struct TAG_ZV_TASK_CHECK_INFO {
  int32_t status = 0;
  int32_t checkState = 1;  // 1 none yet, 0 ready, 2 BCID buffer too small, 3 GCID mismatch
  uint64_t fileSize = 0;
  uint8_t cid[20] = {};
  uint8_t gcid[20] = {};
  uint64_t blockSize = 0;
  uint8_t* bcidBuffer = nullptr;  // input
  uint64_t bcidCapacity = 0;      // input, bytes
  uint64_t bcidLength = 0;        // output, bytes
};

// One response head of the origin.
struct TAG_DOWNLOAD_HEADER {
  static constexpr uint32_t kTextSize = 0x40000;
  char header[kTextSize];
  int32_t state;  // 0 none yet, 1 pending, 2 copied, 3 no such head or failed
};

// ---- Passed through ----

// The DCDN accounts of ZVStartDcdn.
struct TAG_DCDN_PARAM {
  const char* account1 = nullptr;
  uint32_t account1Length = 0;
  const char* account2 = nullptr;
  uint32_t account2Length = 0;
  const char* account3 = nullptr;
  uint32_t account3Length = 0;
};

// The release log's target of ZVSetReleaseLog.
struct TAG_SET_RELEASE_LOG_PARAM {
  const char* logPath = nullptr;
  uint32_t logSize = 0;
};

// One DCDN peer of ZVAddBatchDcdnPeerRes.
struct _TaskParamDcdnPeerRes {
  const char* peerId = nullptr;  // NUL-terminated
  const char* text = nullptr;    // NUL-terminated
  uint32_t ip = 0;
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  uint32_t capability = 0;
  uint8_t extra[16] = {};
};

// A BitTorrent file's status: 0 waiting, 1 running, 2 complete, 3 failed, 4 stopped.
typedef int32_t TAG_XT_TASK_STATUS;

// One file of a BitTorrent task.
struct TAG_XT_SUBTASK_DETAIL {
  int32_t fileIndex = 0;
  int32_t selected = 0;
  TAG_ZV_TASK_INFO_EX info;
};

// A file entry of TAG_VELMORAZ_INFO (784 bytes).
struct TAG_VELMORAZ_FILE_INFO {
  int32_t index = 0;
  int32_t realIndex = 0;
  char name[256] = {};
  char subPath[512] = {};
  int64_t size = 0;
};

// A torrent's summary (XtTask::GetVelmorazInfo).
struct TAG_VELMORAZ_INFO {
  uint32_t capacity = 0;  // entries of files
  TAG_VELMORAZ_FILE_INFO* files = nullptr;
  int32_t fileCount = 0;
  int32_t multiFile = 0;
  char folderName[512] = {};
  uint8_t infoHash[20] = {};
};
