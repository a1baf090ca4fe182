// Result codes of the task API: what every operation of the task manager and of the
// engine task kinds answers, unless the subsystem that did the work answered with a
// code of its own (111xxx of the runtime, 115xxx of the hubs, ...). These values cross
// the engine API to the task layer and its users, so they never change.
#pragma once

#include <cstdint>

enum _ZV_TASK_ERRNO : int32_t {
  ZV_SUCCESS = 9000,                     // success
  ZV_ERR_TASK_NOT_EXIST = 9104,          // no task with this id; no play session for the URL
  ZV_ERR_TASK_STOPPED = 9105,            // the task is stopped (status 4)
  ZV_ERR_TASK_RUNNING = 9106,            // already downloading (ed2k / BitTorrent: also finished)
  ZV_ERR_TASK_NOT_STARTED = 9107,        // the task has not been started (status 0)
  ZV_ERR_TASK_NOT_STOPPED = 9108,        // still downloading (release), not stopped (remove config)
  ZV_ERR_TASK_FULL = 9111,               // the number of tasks has reached the limit
  ZV_ERR_INVALID_PARAM = 9112,           // a parameter is missing or invalid
  ZV_ERR_SCHEMA_NOT_SUPPORT = 9113,      // the URL's scheme is not one the task kind supports
  ZV_ERR_CONTINUE_NEED_PATH = 9115,      // create mode 1 without both a path and a name
  ZV_ERR_TASK_FINISHED = 9118,           // the task has finished (success or failure)
  ZV_ERR_TASK_NOT_IDLE = 9120,           // the task is not idle
  ZV_ERR_NOT_SUPPORT = 9121,             // not supported by this task kind
  ZV_ERR_RESOURCE_REFUSED = 9122,        // the task refuses the source
  ZV_ERR_NOT_AVAILABLE = 9123,           // not available in this build
  ZV_ERR_PREFETCH_REFUSED = 9124,        // prefetch refused: the task has a path or a name
  ZV_ERR_FILE_NAME_TOO_LONG = 9125,      // the file name is longer than 255 bytes
  ZV_ERR_PATH_COMPONENT_TOO_LONG = 9126, // a path component is longer than 255 bytes
  ZV_ERR_FULL_PATH_TOO_LONG = 9127,      // path and file name together exceed 1023 bytes
  ZV_ERR_SAME_PATH_EXISTS = 9128,        // another task uses the same path and file name
  ZV_ERR_NO_FILE_NAME = 9129,            // no file name 15 s after the origin answered
  ZV_ERR_SPEED_LIMIT_TOO_LOW = 9131,     // a speed limit below the configured minimum
};

// Codes of the URL helpers beside the task codes.
constexpr int32_t ZV_ERR_TORRENT_UNREADABLE = 9302;   // a local .torrent that cannot be parsed
constexpr int32_t ZV_ERR_LINK_DECODE_FAILED = 9305;   // a product link that does not decode to a URL
constexpr int32_t ZV_ERR_LINK_URL_TOO_LONG = 9502;    // the decoded URL does not fit 2047 bytes
// The runtime's answer of operations a task kind does not implement.
constexpr int32_t ZV_ERR_RUNTIME_NOT_SUPPORT = 111057;
// The task's data budget is exhausted (runtime code).
constexpr int32_t ZV_ERR_DATA_BUDGET = 111031;

// Codes of the play server (TaskManager::GetLocalUrl, GetSessionInfoByUrl).
constexpr int32_t ZV_ERR_PLAY_SERVER_UNAVAILABLE = 9400;  // no play server, or it failed to start
constexpr int32_t ZV_ERR_PLAY_REFUSED = 9401;             // the play server refused the file
constexpr int32_t ZV_ERR_PLAY_BAD_PATH = 9402;            // the file path is too short or unknown
constexpr int32_t ZV_ERR_PLAY_FAILED = 9403;              // no URL for another reason
constexpr int32_t ZV_ERR_PLAY_NOT_ABSOLUTE = 9404;        // the file path does not start with "/"
