// The records the engine API hands to the task manager: the create record of each task
// kind, the URL quick-info answer, the DCDN peers of a batch, the release-log switch
// and the resource classes a task may use. The engine API's public header reuses them
// as they stand; they cross into the task layer, so fields and widths never change.
//
// Every string of a create record is a pointer with a 32-bit byte length; a null
// pointer or a length of 0 means the string was not given. The records stay the
// caller's: the task manager copies what it keeps.
#pragma once

#include <cstdint>

// URL task (type 1).
struct TAG_TASK_PARAM {
  uint32_t createMode = 0;  // _ZV_CREATE_TASK_MODE
  uint32_t appSeqId = 0;    // the caller's id of the task, reported as "AppSeqId"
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

// Content-id task (type 2). The CID is 20 bytes, or 40 hexadecimal digits; with the
// hexadecimal form the GCID (40 digits) and the BCID are hexadecimal text too.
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

// Magnet task (type 9): no create mode and no application sequence id.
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
  uint32_t runFileCount = 0;  // files downloaded at once; 0 means 1
  const char* torrentPath = nullptr;
  uint32_t torrentPathLength = 0;
  const char* path = nullptr;  // the folder the torrent's files go to
  uint32_t pathLength = 0;
};

// Short-video task (type 12). The three texts are NUL-terminated.
struct TAG_VIDEO_TASK_PARAM {
  uint32_t appSeqId = 0;
  const char* url = nullptr;
  const char* path = nullptr;
  const char* fileName = nullptr;
  uint8_t reserved[8] = {};  // not read by the engine
  int32_t totalParts = 0;
  int32_t previewParts = 0;  // -2: a plain single-file download from peers only
};

// What the origin proposed for a task's file (GetUrlQuickInfo).
struct TAG_URL_QUICK_INFO {
  uint32_t state = 0;           // 0 not downloading, 1 pending, 2 known, 3 given up
  char fileName[256] = {};      // NUL-terminated, at most 255 bytes
  char contentType[64] = {};    // NUL-terminated, at most 63 bytes
  int64_t fileSize = 0;         // -1 unknown; left as the caller set it when not downloading
};

// One DCDN peer of AddBatchDcdnPeerRes, read only by the engine.
struct _TaskParamDcdnPeerRes {
  const char* peerId = nullptr;
  uint32_t peerIdLength = 0;
  const char* text = nullptr;  // a second text, empty from the member channel
  uint32_t textLength = 0;
  uint32_t ip = 0;             // IPv4 address as the hub gives it
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  uint8_t resLevel = 0;
  uint8_t resPriority = 0;
  uint32_t capability = 0;
  uint64_t filePos = 0;        // the range the peer offers
  uint64_t length = 0;
};

// The release log's switch record (the engine keeps no release log: 9123).
struct TAG_SET_RELEASE_LOG_PARAM {
  const char* path = nullptr;
  uint32_t pathLength = 0;
};

// Resource classes a task may use (the allowed-resource mask).
enum _DOWNLOADLIB_RESOURCE_TYPE : uint32_t {
  DOWNLOADLIB_RESOURCE_ORIGIN = 1,
  DOWNLOADLIB_RESOURCE_SERVER = 2,
  DOWNLOADLIB_RESOURCE_PEER = 8,
  DOWNLOADLIB_RESOURCE_DCDN = 16,
  DOWNLOADLIB_RESOURCE_ALL = 0xFFFFFFFFu,
};
