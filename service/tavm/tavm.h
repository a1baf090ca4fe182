// The task layer: the user's download list, kept in SQLite, queued against a maximum
// of running tasks, driving one engine task per user task and reporting every change.
//
// Callers (the service, a command-line host) use only this header. Every function that
// reaches the list crosses to the task layer's own thread (a ThreadHelper with a libev
// loop and a one-second timer): "sent" functions block until the handler ran there,
// "posted" ones return 0 at once, "direct" ones run on the caller's thread. No sent
// function may be called from the task-layer thread itself, so the event and file-size
// callbacks (which run there) must call only posted or direct functions.
//
// Records passed in are read during the call (the task layer takes deep copies); records
// handed out are deep copies the caller frees with the matching free function.
#pragma once

#include <cstdint>
#include <string>

// ---- Codes ----

// Every function returns one of these (signed 32-bit).
enum tavm_code : int32_t {
  TAVM_OK = 0,
  TAVM_ERR_ARGUMENT = -1,          // bad or missing argument; not initialised; refused
  TAVM_ERR_NO_MEMORY = -2,         // out of memory; a decoded link longer than the buffer
  TAVM_ERR_NO_TASK = -3,           // no task with that id, or no record came back
  TAVM_ERR_MKDIR = -9,             // a task folder cannot be made (or the torrent copied)
  TAVM_ERR_TORRENT_PATH = -10,     // a torrent path without '/'
  TAVM_ERR_ENGINE = -13,           // the engine refused the request
  TAVM_ERR_NOT_COMPLETED = -14,    // the task is not completed
  TAVM_ERR_KIND = -15,             // the task kind is not allowed, or outside 0-4
  TAVM_ERR_SUFFIX = -16,           // the file name has a blocked suffix
  TAVM_ERR_BAD_NAME = -20,         // the file name is refused, or no free name was found
  TAVM_ERR_NO_PLAY_URL = -21,      // the engine has no local play URL (engine 9402)
  TAVM_ERR_LINK_DECODE = -22,      // the engine failed to decode the link (9305)
  TAVM_ERR_LINK_TOO_LONG = -23,    // the decoded link is too long (9502)
  TAVM_ERR_NAME_TOO_LONG = -25,    // the file name is longer than 255 bytes
  TAVM_ERR_RENAME = -26,           // renaming on disk failed
  TAVM_ERR_COMPLETED = -27,        // the task is completed: pause and resume leave it as it is
  TAVM_ERR_TORRENT_MISSING = -6009,  // the torrent file of a torrent task is gone
  TAVM_ERR_SAME_SOURCE = -6001,    // a task for the same source already exists
  TAVM_ERR_SAME_IN_GROUP = -6010,  // the same source exists as a member of a group
};

// The task-layer kind of a task (the create record's type). 5 names no kind.
enum tavm_task_kind : int32_t {
  TAVM_KIND_URL = 0,      // HTTP, HTTPS or FTP URL
  TAVM_KIND_TORRENT = 1,  // a .torrent file
  TAVM_KIND_ED2K = 2,     // an ed2k file link
  TAVM_KIND_CID = 3,      // a content id (CID, GCID, BCID and size)
  TAVM_KIND_MAGNET = 4,   // a magnet link
  TAVM_KIND_GROUP = 6,    // a group of URL and ed2k tasks (made only by the task layer)
};

// The state of a task or one of its files, stored and reported.
enum tavm_task_state : int32_t {
  TAVM_STATE_QUEUED = 0,        // waiting for a running slot
  TAVM_STATE_RUNNING = 1,
  TAVM_STATE_PAUSED = 2,
  TAVM_STATE_COMPLETED = 3,
  TAVM_STATE_FAILED = 4,
  TAVM_STATE_FILE_MISSING = 5,  // completed, but the file is gone
};

// The event handed to the event callback.
enum tavm_event : int32_t {
  TAVM_EVENT_OTHER = 0,
  TAVM_EVENT_COMPLETED = 1,
  TAVM_EVENT_RUNNING = 2,
  TAVM_EVENT_PAUSED = 3,
  TAVM_EVENT_FAILED = 4,
  TAVM_EVENT_FILE_NAME = 5,  // the task's file name changed
};

// The member-channel state of a task or file, written by its member-channel driver.
enum tavm_vipchannel_state : uint32_t {
  TAVM_VIP_NONE = 0,
  TAVM_VIP_TRIAL_QUERY_PENDING = 1,
  TAVM_VIP_TRIAL_QUERY_DONE = 2,
  TAVM_VIP_TRIAL_COMMIT_PENDING = 3,
  TAVM_VIP_RESOURCES_REQUESTED = 4,
  TAVM_VIP_ACCELERATING = 5,
  TAVM_VIP_TRIAL_OVER = 6,
  TAVM_VIP_FAILED = 7,
};

// The member type of the user, given by the host and passed through.
typedef int32_t tavm_vip_type;

// ---- Records ----

// A counted string. Empty is {nullptr, 0}; a length of 0 counts as absent everywhere.
// Texts the task layer allocates are followed by a zero byte.
struct tavm_str {
  char* data = nullptr;
  uint64_t len = 0;
};

// Given to tavm_init.
struct tavm_init_param {
  tavm_str download_path;          // default download folder
  tavm_str config_path;            // configuration folder; the task store lives there
  int32_t restart_running = 0;     // non-zero: tasks running at the last stop start again
  int32_t max_running = 3;         // maximum number of running tasks
  tavm_str app_key, app_name, app_version, platform;
  tavm_str product_id;             // not read
  tavm_str peer_id, guid;
  tavm_str stat_save_path;         // engine statistics folder (also its current directory)
  tavm_str stat_config_save_path;  // engine statistics configuration folder
  int32_t network_type = 5;        // 1 to 5
  tavm_str business_type;          // business code for the member channel
  tavm_str client_name;            // client name for the member channel
  uint32_t version_code = 0;       // numeric client version
};

// One task to create. Which slots count depends on type.
struct tavm_create_task_param {
  int32_t type = 0;            // tavm_task_kind
  tavm_str download_path;      // folder
  tavm_str file_name;          // file name (torrent: folder name; group: group folder name)
  tavm_str url;                // kinds 0, 2, 4 the URL; 1 the .torrent path; 3 the CID hex
  tavm_str info_hash;          // kind 1 the info hash text; kind 3 the GCID hex
  tavm_str bcid;               // kind 3 the BCID text
  int32_t max_concurrent = 0;  // kind 1: files run at once
  int32_t select_count = 0;    // kind 1: entries of select_set
  uint32_t* select_set = nullptr;  // kind 1: the selected file indexes
  uint64_t file_size = 0;      // kind 3: the file size
  tavm_str ref_url;            // referrer URL
  tavm_str cookie;             // cookie header text
  tavm_str user_name;          // origin user name
  tavm_str password;           // origin password
  tavm_str source;             // where the request came from
};

// A group to create: URL and ed2k members downloading into one folder.
struct tavm_create_group_task_param {
  tavm_str name;   // group name; the group folder's name
  tavm_str path;   // folder in which the group folder is made
  int32_t count = 0;
  tavm_create_task_param* tasks = nullptr;  // count members, in order
};
typedef tavm_create_group_task_param create_group_task_param;

// Existing tasks to gather into a new group.
struct tavm_combine_group_task_param {
  uint64_t* task_ids = nullptr;
  uint32_t count = 0;
  tavm_str name;   // group name
  tavm_str path;   // the group folder's parent
};

// Received bytes and speed of one source class.
struct tavm_transfer_info {
  uint32_t type = 0;     // class number
  uint64_t size_a = 0;   // bytes of earlier runs
  uint64_t size_b = 0;   // bytes of this run
  uint64_t speed = 0;    // bytes per second
};

constexpr int kTavmTransferClasses = 6;  // entries 3 and 5 are member acceleration
constexpr int kTavmPlayUrlSize = 4096;

// One file of a task.
struct tavm_sub_task_info {
  int32_t index = 0;         // file index within the torrent (0 for other kinds)
  int32_t is_select = 0;     // 1 when selected for download
  int32_t failed_code = 0;   // code of the last engine call for this file (9000 success)
  int32_t errno_code = 0;    // the engine task's error code
  int32_t state = 0;         // tavm_task_state
  uint64_t engine_task_id = 0;
  uint64_t file_size = 0;
  uint64_t download_size = 0;
  uint64_t download_speed = 0;
  tavm_transfer_info transfer[kTavmTransferClasses];
  tavm_str cid;              // 40 upper-case hex digits when known
  tavm_str gcid;
  tavm_str file_name;        // name on disk relative to the task folder
  uint32_t file_name_type = 0;   // how the name was chosen (0 none, 1 given with extension,
                                 // 2 given without, 5 from the task id, 6 from the URL or engine)
  uint8_t play_url_pending = 0;  // 1 while the local play URL has to be asked again
  char play_url[kTavmPlayUrlSize] = {};
  int32_t file_offset = 0;   // the file's number in the torrent's own list
  // While the task runs and waits on its origin's last failure (errno_code): ms until
  // the origin's next try or the task's time-out, whichever comes first; -1 otherwise.
  int64_t wait_left_ms = -1;
  uint32_t vip_state = 0;    // tavm_vipchannel_state of this file (the task's is vip_state there)
};

// One task as handed out.
struct tavm_task_info {
  uint64_t task_id = 0;
  tavm_create_task_param* create_param = nullptr;  // deep copy of the create record
  int32_t create_time = 0;   // seconds since 1970
  int32_t update_time = 0;
  int32_t finish_time = 0;   // 0 until completed
  int32_t state = 0;         // tavm_task_state
  int32_t sub_task_count = 0;
  tavm_sub_task_info* sub_tasks = nullptr;
  uint64_t file_size = 0;
  uint64_t download_size = 0;
  uint64_t download_speed = 0;
  uint32_t vip_state = 0;    // tavm_vipchannel_state
  int32_t in_rubbish = 0;    // 1 when in the trash
  int32_t favour = 0;
  int32_t priority = 0;      // queue priority; lower runs first
};

// One member of a group.
struct tavm_group_subtask_info {
  uint64_t task_id = 0;
  uint64_t file_size = 0;
  uint64_t download_size = 0;
  uint64_t download_speed = 0;
  int32_t state = 0;
  tavm_str file_name;        // the single file's name (empty with another file count)
  tavm_str download_path;
  tavm_str url;
  int32_t is_select = 0;
  char play_url[kTavmPlayUrlSize] = {};
};

// count records in ascending task-id order, allocated as one block after the header.
struct tavm_task_list {
  int32_t count = 0;
  tavm_task_info* records = nullptr;
};

struct tavm_group_subtask_list {
  uint32_t count = 0;
  tavm_group_subtask_info* items = nullptr;
};

// One file of a .torrent.
struct tavm_zeednet_file {
  uint32_t index = 0;
  uint32_t offset = 0;       // the torrent's own file number
  char name[1024] = {};
  char path[1024] = {};      // the file's sub-folder inside the torrent
  uint64_t size = 0;
};

// Summary of a .torrent file.
struct tavm_zeednet_info {
  tavm_str title;            // the torrent's folder name; empty for a single-file torrent
  tavm_str info_hash;        // 40 upper-case hex digits
  uint32_t file_count = 0;
  tavm_zeednet_file* files = nullptr;
};

struct tavm_query_param {
  const char* url = nullptr;  // zero-terminated
  int32_t user_value = 0;     // passed on, not used
};

struct tavm_query_info {
  uint64_t file_size = 0;
  char url[2048] = {};        // the queried URL, at most 2047 bytes, zero-terminated
};

struct tavm_set_config_param {
  int32_t allow_all_resources = 1;  // 0: every engine task is limited (resource value -9)
  int32_t suffix_count = 0;
  const char (*suffixes)[16] = nullptr;  // blocked suffixes without the dot
  uint32_t type_enabled[7] = {1, 1, 1, 1, 1, 1, 1};  // kinds 0 to 6
};

// The code of a task's creation.
struct tavm_errno {
  int32_t code = 0;
};

// The event callback: (task id, event, record lent for the call). Result ignored.
typedef int32_t (*tavm_event_callback)(uint64_t task_id, int32_t event, tavm_task_info* info);
// The file-size callback: (record lent for the call). Result ignored.
typedef int32_t (*tavm_query_callback)(tavm_query_info* info);

// ---- Start and settings ----

// Starts the task-layer thread and the engine, opens the store and settles stored tasks.
// Blocks. 0, or -1 when the engine did not start.
int32_t tavm_init(const tavm_init_param* param);
// Shuts down the engine, stores running tasks and destroys every task; blocks until the
// task-layer thread ended. 0.
int32_t tavm_uninit();
const char* tavm_version();
int32_t tavm_set_net_type(int32_t type);
int32_t tavm_set_max_running_num(int32_t count);
int32_t tavm_get_max_running_num();
int32_t tavm_set_event_callback(tavm_event_callback callback);
int32_t tavm_set_user_info(uint64_t user_id, int32_t jump_key, int32_t vip_type, int32_t vip_level,
                           const char* session_id);
int32_t tavm_set_config(const tavm_set_config_param* param);
int32_t tavm_set_speed_limit(int64_t download, int64_t upload);
int64_t tavm_get_max_download_speed();
int32_t tavm_set_wifi_bssid(const char* bssid);

// ---- Task list ----

// The new task is queued and runs when a running slot is free. The creator starts it
// at once with tavm_start_task; that first start leaves the task as it is by then (it
// may already have run and failed), while any later start, or one after a stop, starts it.
int32_t tavm_create_task(const tavm_create_task_param* param, uint64_t* task_id);
int32_t tavm_create_group_task(const tavm_create_group_task_param* param, uint64_t* task_id);
int32_t tavm_combine_group_task(const tavm_combine_group_task_param* param, uint64_t* task_id);
int32_t tavm_start_task(uint64_t task_id);
int32_t tavm_stop_task(uint64_t task_id, int32_t rebalance);
int32_t tavm_delete_task(uint64_t task_id, int32_t rebalance);
int32_t tavm_destroy_task(uint64_t task_id, int32_t rebalance);
int32_t tavm_rubbish_task(uint64_t task_id, int32_t rebalance);
int32_t tavm_recover_task(uint64_t task_id, int32_t rebalance);
int32_t tavm_set_favour(uint64_t task_id, int32_t value);
int32_t tavm_set_priority(uint64_t task_id, int32_t value);
int32_t tavm_rename_for_finished_task(uint64_t task_id, const char* new_name);
int32_t tavm_xz_change_sub_task(uint64_t task_id, const uint32_t* indexes, uint32_t count);
int32_t tavm_change_group_task_select(uint64_t group_id, const uint64_t* member_ids, uint32_t count);
int32_t tavm_add_tracker_nodes(uint64_t task_id, const char* nodes);

// ---- Information ----

int32_t tavm_get_task_count();
int32_t tavm_get_all_task_info(tavm_task_list** list, int32_t max_count);
// One page of the list: the records of at most max_count tasks with ids above
// after_id, in ascending id order, copied without copying the rest. The number of
// records (0 and a null list past the last task); free with tavm_task_list_free.
int32_t tavm_get_task_info_after(tavm_task_list** list, uint64_t after_id, int32_t max_count);
int32_t tavm_get_task_info(tavm_task_info** info, uint64_t task_id);
int32_t tavm_get_group_task_info(uint64_t group_id, uint32_t max_count, tavm_group_subtask_list** list);
tavm_zeednet_info* tavm_get_zeednet_info(const char* torrent_path);
int32_t tavm_query_hub_info(tavm_query_callback callback, const tavm_query_param* param);
int32_t tavm_get_filename_from_url(char* out, uint32_t size, const char* url);
int32_t tavm_parser_velmora_url(char* out, uint32_t size, const char* link);
int32_t tavm_get_local_url(char* out, uint32_t size, const char* url);
int32_t tavm_gen_cid_url(char* out, uint32_t size, const char* file_name, const char* cid_hex,
                         const char* gcid_hex, uint64_t file_size);

// ---- Member acceleration ----

int32_t tavm_start_vip_accelerate(uint64_t task_id);
int32_t tavm_stop_accelerate(uint64_t task_id);
int32_t tavm_check_try_accelerate(uint64_t task_id);
int32_t tavm_start_try_accelerate(uint64_t task_id);
int32_t tavm_restart_try_accelerate(uint64_t task_id);
int32_t tavm_try_accelerate_timeup(uint64_t task_id);

// ---- Frees (null is ignored) ----

void tavm_task_list_free(tavm_task_list* list);
void tavm_task_info_free(tavm_task_info* info);
void tavm_free_group_task_info(tavm_group_subtask_list* list);
void tavm_zeednet_info_free(tavm_zeednet_info* info);

// ---- Helpers (direct) ----

// Copies source into target (freeing target's old text); nothing for an absent source.
// 0, or -1 when the allocation fails.
int32_t tavm_STR_DUP(tavm_str& target, const tavm_str& source);
int32_t tavm_STR_DUP(tavm_str& target, const char* text);
void tavm_str_free(tavm_str& s);
// Wall-clock milliseconds.
uint64_t tavm_currentMs();
// Removes a file tree without following links. 0 when it is gone.
int32_t tavm_removeAll(const char* path);
// Dotted text of an IPv4 address in network byte order.
const char* tavm_inet_ntoa(uint32_t address);
// length / 2 bytes read pairwise as hexadecimal, in a new[] block; null when empty.
uint8_t* tavm_hex2Byte(const char* text, uint32_t* out_length);
// True when the name can be used as it stands: not empty, none of \ / : newline tab,
// no control byte, no leading dot, at most 255 bytes of whole UTF-8 characters.
bool tavm_fileNameValid(const char* name);
// The name made usable: \ / : become "_", newline and tab go, then control bytes become
// "_", leading dots go and a name over 255 bytes is cut on a UTF-8 boundary. Empty
// means "no usable name".
std::string tavm_getValidFileName(const char* name);
// The same for a counted name, which may hold a NUL byte.
std::string tavm_getValidFileName(const std::string& name);
// iconv from source to target code page into out (zeroed first). 1 converted, 0 for an
// empty input, -1 when the converter cannot be opened.
int32_t tavm_characterConversion(const char* to_code, char* out, uint32_t out_size, const char* from_code,
                                 const char* in, uint32_t in_length);
// The link hash of an ed2k or magnet link; empty for anything else.
std::string tavm_getHashFromUrl(const std::string& url);
// The content-id download URL on the offline-download server; empty for a null name.
std::string tavm_generateCidUrl(const char* file_name, const char* cid_hex, const char* gcid_hex,
                                uint64_t file_size);
