// The makers of the task kinds the task manager creates, one entry per kind, and the
// operations it needs of a URL task beyond the Task base.
//
// The task manager runs every check of a create before it makes the task; the entry
// only makes the object. A kind whose entry is empty is not built into this engine:
// its create answers 9121 at the point where the task would be made (after the id
// was taken), as a kind that is not supported. The BitTorrent kinds (9 and 10) sit
// above this library and are reached through engine/bt/BtHooks.h instead.
//
// The built-in record (DefaultTaskKindMakers) holds the kinds this library builds;
// tests put fake kinds in with task_kind_set_makers. Call the setter only while no
// engine thread runs, or on the download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/TaskTypes.h"

class IGlobalInfo;
class Task;
struct KeyValue;

// The URL fields of a URL task's create record (an empty text was not given).
struct UrlTaskFields {
  _ZV_TASK_TYPE type = ZV_TASK_TYPE_URL;  // or 12: a short video fetched as one file
  std::string url;
  std::string refUrl;
  std::string cookie;
  std::string userName;
  std::string password;
};

struct TaskKindMakers {
  // ---- URL task (P2spTask): types 1, and 12 with preview parts -2 ----
  // A new task with the URL (as the URL and as the URL as first given), the given
  // texts and the manager pointer set; null without memory.
  Task* (*make_url_task)(const UrlTaskFields& fields, IGlobalInfo* manager) = nullptr;
  // Whether the task kind downloads URLs of this scheme. Null: every URL passes this
  // check (the kind is then not built, and the create answers 9121 later).
  bool (*url_scheme_supported)(const std::string& url) = nullptr;
  // Stores the user-agent request text / appends a request header of a URL task
  // (types 1 and 12 only).
  void (*set_user_agent)(Task* task, const std::string& text) = nullptr;
  void (*add_http_header)(Task* task, const KeyValue& header) = nullptr;

  // ---- Content-id task (CidTask), type 2 ----
  Task* (*make_cid_task)(IGlobalInfo* manager) = nullptr;
  // Hands the task its content identity once it was set up (CID and GCID 20 bytes).
  void (*set_index_direct)(Task* task, const std::string& cid, const std::string& gcid, const std::string& bcid,
                           uint64_t fileSize) = nullptr;

  // ---- Ed2k link task (VelmoraeTask), type 4 ----
  // A new task with the link stored as its link text.
  Task* (*make_velmorae_task)(const std::string& link, IGlobalInfo* manager) = nullptr;
  // Null: the ed2k scheme word decides.
  bool (*velmorae_scheme_supported)(const std::string& link) = nullptr;

  // ---- Short-video task (ShortVideoTask), type 12 with preview parts other than -2 ----
  Task* (*make_short_video_task)(uint32_t appSeqId, const std::string& url, uint64_t taskId, int32_t totalParts,
                                 int32_t previewParts, IGlobalInfo* manager) = nullptr;
  // Its set-up in place of Task::InitManager: the folder (ending in "/") and name.
  int32_t (*short_video_init)(Task* task, const std::string& path, const std::string& name) = nullptr;
};

// The kinds this library builds.
TaskKindMakers DefaultTaskKindMakers();

// The record in use; replaces it (null: the built-in record again).
const TaskKindMakers& task_kind_makers();
void task_kind_set_makers(const TaskKindMakers* makers);
