// Records of the offline-task hub family: the request records a caller hands in, the
// reply records the clients fill, the result records the caller gets back, and the
// entries of their lists.
//
// text[n] fields are zero-terminated arrays of capacity n. A reply text is stored
// only when it is shorter than its field; otherwise the field stays zero. The entries
// of the unnamed reply values keep wire order and width. Result arrays are allocated
// with new[] for the caller, who frees them with delete[] (or the Release functions).
#pragma once

#include <cstdint>
#include <vector>

#include "vipchannel/hub/base/ResponseInfo.h"

// The most ids or indexes a request record carries.
constexpr uint32_t kOfflineMaxIds = 512;

// ---- Request records --------------------------------------------------------------

struct offline_commit_req_param {
  uint64_t user_id = 0;
  uint8_t session_len = 0;
  char session[1024] = {};
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
  char url[2048] = {};  // the publish address is sent when it is empty
  char commit_text2[2048] = {};
  char commit_text3[2048] = {};
  char file_name[1024] = {};
  char cid[41] = {};
  char gcid[41] = {};
  uint64_t file_size = 0;
  uint32_t file_type = 0;
};

struct offline_bt_commit_req_param {
  uint32_t session_len = 0;
  char session[1028] = {};
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  uint32_t info_hash_len = 0;
  char info_hash[1024] = {};
  char file_name[1024] = {};
  char torrent_text3[2048] = {};
  char torrent_text4[2048] = {};
  uint8_t file_index_count = 0;
  uint32_t file_indexes[kOfflineMaxIds] = {};
  uint64_t main_task_id = 0;
};

struct offline_delete_req_param {
  uint64_t user_id = 0;
  uint32_t session_len = 0;
  char session[1024] = {};
  uint8_t flag_a = 0;
  uint8_t delete_flag = 0;
  uint8_t task_id_count = 0;
  uint64_t task_ids[kOfflineMaxIds] = {};
  uint8_t index_count = 0;
  uint32_t indexes[kOfflineMaxIds] = {};
};

struct offline_tasklist_req_param {
  uint64_t user_id = 0;
  uint8_t session_len = 0;
  char session[1024] = {};
  uint8_t flag_a = 0;
  uint32_t list_param1 = 0;
  uint32_t list_param2 = 0;
  uint32_t list_param3 = 0;
  uint32_t list_param4 = 0;
  uint32_t list_param5 = 0;
};

struct offline_task_req_param {
  uint32_t session_len = 0;
  char session[1028] = {};
  uint64_t user_id = 0;
  uint64_t task_id_count = 0;  // an 8-bit count; at most 512 ids are read
  uint64_t task_ids[kOfflineMaxIds] = {};
};

struct offline_btlist_req_param {
  uint32_t session_len = 0;
  char session[1028] = {};
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  uint64_t main_task_id = 0;
  uint32_t list_param1 = 0;
  uint32_t list_param2 = 0;
  uint32_t list_param3 = 0;
  uint32_t list_param4 = 0;
  uint32_t list_param5 = 0;
  uint8_t subtask_id_count = 0;
  uint64_t subtask_ids[kOfflineMaxIds] = {};
};

struct offline_userinfo_req_param {
  uint32_t session_len = 0;
  char session[1028] = {};
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
};

// ---- List entries (reply and result records share them) ---------------------------

struct offline_commit_task_info {
  uint32_t entry_value = 0;  // a non-zero value in the first entry is the request's error
  char name[1024] = {};
  uint64_t task_id = 0;
  char entry_text2[2048] = {};
  char entry_text3[1024] = {};
  char cid[41] = {};
  char gcid[41] = {};
  uint64_t file_size = 0;
  uint32_t file_type = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  char valid_url[2048] = {};  // the offline copy's download address
  char entry_text5[2048] = {};
  char entry_text6[2048] = {};
  uint64_t value3 = 0;
  uint32_t value4 = 0;
  uint32_t suffix_type = 0;
  uint64_t value5 = 0;
  uint32_t value6 = 0;
};

struct offline_bt_commit_task_info {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  char text1[2048] = {};
  char text2[2048] = {};
  char text3[2048] = {};
};

struct offline_delete_task_info {
  uint32_t value = 0;
  char name[1024] = {};
  uint64_t task_id = 0;
};

// A task of the task list, fields in wire order.
struct offline_tasklist_task_info {
  uint64_t task_id = 0;
  uint32_t value1 = 0;
  uint64_t value2 = 0;
  uint32_t value3 = 0;
  char cid[41] = {};
  char gcid[41] = {};
  char file_name[1024] = {};  // its suffix lower-cased
  char file_suffix[16] = {};  // from the file name, when it is a known one
  uint32_t value4 = 0;
  uint32_t value5 = 0;
  uint32_t value6 = 0;
  char text1[2048] = {};
  char text2[2048] = {};
  char text3[2048] = {};
  char text4[2048] = {};
  uint32_t value7 = 0;
  uint32_t value8 = 0;
  char text5[1024] = {};
  char text6[32] = {};
  uint32_t value9 = 0;
  uint32_t value10 = 0;
};

// A task of the task query, fields in wire order.
struct offline_task_info {
  uint32_t entry_value = 0;  // 88 when the entry was malformed
  char text1[1024] = {};
  uint64_t value1 = 0;
  char text2[1024] = {};
  uint32_t value2 = 0;
  uint64_t value3 = 0;
  uint32_t value4[4] = {};
  char text3[2048] = {};
  char text4[2048] = {};
  char text5[2048] = {};
  char cid[41] = {};
  char gcid[41] = {};
  uint32_t value5 = 0;
  char text6[2048] = {};
  uint64_t value6 = 0;
  uint64_t value7 = 0;
};

// A subtask of the torrent list, fields in wire order.
struct offline_btlist_task_info {
  uint64_t value1 = 0;
  uint64_t value2 = 0;
  uint32_t value3 = 0;
  char cid[41] = {};
  char gcid[41] = {};
  char text1[1024] = {};
  uint32_t value4[4] = {};
  uint64_t value5 = 0;
  char text2[2048] = {};
  char text3[2048] = {};
  char text4[2048] = {};
  char text5[2048] = {};
  uint32_t value6 = 0;
  char text6[1024] = {};
};

// ---- Reply records ------------------------------------------------------------------

// What every offline reply record with entries carries: the error word (5 until a reply
// says otherwise), the entry count and the entries, which the record drops when let go.
template <class Task, class Error = uint32_t>
class OfflineTasksResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return m_error; }
  void DestoryResponseInfo() override { tasks.clear(); }

  Error m_error = 5;
  uint32_t task_count = 0;
  std::vector<Task> tasks;
};

class OfflineCommitReqResponseInfo : public OfflineTasksResponseInfo<offline_commit_task_info> {
 public:
  char message[1024] = {};
  uint64_t available_space = 0;
  uint64_t value2 = 0;
  uint64_t value3 = 0;
  uint64_t value4 = 0;
};

class OfflineBtCommitReqResponseInfo : public OfflineTasksResponseInfo<offline_bt_commit_task_info> {
 public:
  char text1[1024] = {};
  char text2[1024] = {};
  uint64_t value1 = 0;
  uint64_t value2 = 0;
  uint64_t file_size = 0;
  uint64_t value4 = 0;
  uint64_t value5 = 0;
  uint64_t main_task_id = 0;
  uint32_t subtask_id_count = 0;  // the ids stored, at most 512
  uint64_t subtask_ids[kOfflineMaxIds] = {};
  uint64_t value6 = 0;
  uint32_t value7 = 0;
  uint64_t commit_time = 0;
  uint32_t value8 = 0;
  uint32_t value9 = 0;
};

class OfflineDeleteReqResponseInfo : public OfflineTasksResponseInfo<offline_delete_task_info> {
 public:
  char message[1024] = {};
};

class OfflineTasklistReqResponseInfo : public OfflineTasksResponseInfo<offline_tasklist_task_info> {
 public:
  char account[1024] = {};
  uint32_t space_task_num = 0;
};

class OfflineTaskReqResponseInfo : public OfflineTasksResponseInfo<offline_task_info, uint16_t> {
 public:
  // The repeated query starts again from a fresh record.
  void ReSet() override {
    m_done = 0;
    DestoryResponseInfo();
    task_count = 0;
    m_error = 5;
    closing_value = 0;
  }

  uint64_t closing_value = 0;
};

class OfflineBtlistReqResponseInfo : public OfflineTasksResponseInfo<offline_btlist_task_info> {
 public:
  char account[1024] = {};
  uint32_t value1 = 0;
  uint32_t total_task_num = 0;
};

// The user-info fields after the error, shared by the reply and the result record.
struct offline_userinfo_fields {
  char account[1024] = {};
  uint32_t value1 = 0;
  uint64_t value2[3] = {};
  uint8_t value3[2] = {};
  uint32_t value4[2] = {};
  char text1[32] = {};
  uint64_t available_space = 0;
  uint32_t total_task_num = 0;
  uint32_t value5[5] = {};
  uint64_t value6 = 0;
  char text2[2048] = {};
  uint8_t value7 = 0;
  uint8_t user_type = 0;
};

class OfflineUserinfoReqResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return m_error; }

  uint32_t m_error = 5;
  offline_userinfo_fields fields;
};

// ---- Result records -----------------------------------------------------------------

struct offline_commit_req_response {
  uint32_t error = 0;
  char message[1024] = {};
  uint64_t available_space = 0;
  uint64_t value2 = 0;
  uint64_t value3 = 0;
  uint64_t value4 = 0;
  uint32_t task_count = 0;
  offline_commit_task_info* tasks = nullptr;
};

struct offline_bt_commit_req_response {
  uint32_t error = 0;
  char text1[1024] = {};
  char text2[1024] = {};
  uint64_t value1 = 0;
  uint64_t value2 = 0;
  uint64_t file_size = 0;
  uint64_t value4 = 0;
  uint64_t value5 = 0;
  uint64_t main_task_id = 0;
  uint32_t subtask_id_count = 0;
  uint64_t subtask_ids[kOfflineMaxIds] = {};
  uint32_t task_count = 0;
  offline_bt_commit_task_info* tasks = nullptr;
  uint64_t value6 = 0;
  uint32_t value7 = 0;
  uint64_t commit_time = 0;
  uint32_t value8 = 0;
  uint32_t value9 = 0;
};

struct offline_delete_req_response {
  uint32_t task_count = 0;
  offline_delete_task_info* tasks = nullptr;
  uint32_t error = 0;
  char message[1024] = {};
};

struct offline_tasklist_req_response {
  uint32_t error = 0;
  char account[1024] = {};
  uint32_t space_task_num = 0;
  uint32_t task_count = 0;
  offline_tasklist_task_info* tasks = nullptr;
};

struct offline_task_req_response {
  uint32_t task_count = 0;
  offline_task_info* tasks = nullptr;
  uint32_t error = 0;
  uint64_t closing_value = 0;
};

struct offline_btlist_req_response {
  uint32_t error = 0;
  char account[1024] = {};
  uint32_t value1 = 0;
  uint32_t total_task_num = 0;
  uint32_t task_count = 0;
  offline_btlist_task_info* tasks = nullptr;
};

struct offline_Userinfo_req_response {
  uint32_t error = 0;
  offline_userinfo_fields fields;
};

// Fill a result record with a reply's whole answer (new arrays for the caller).
void CopyOfflineCommitResult(const OfflineCommitReqResponseInfo& reply, offline_commit_req_response* out);
void CopyOfflineBtCommitResult(const OfflineBtCommitReqResponseInfo& reply, offline_bt_commit_req_response* out);
void CopyOfflineDeleteResult(const OfflineDeleteReqResponseInfo& reply, offline_delete_req_response* out);
void CopyOfflineTasklistResult(const OfflineTasklistReqResponseInfo& reply, offline_tasklist_req_response* out);
void CopyOfflineTaskResult(const OfflineTaskReqResponseInfo& reply, offline_task_req_response* out);
void CopyOfflineBtlistResult(const OfflineBtlistReqResponseInfo& reply, offline_btlist_req_response* out);
void CopyOfflineUserinfoResult(const OfflineUserinfoReqResponseInfo& reply, offline_Userinfo_req_response* out);

// Free a result record's array (and forget it).
template <class Response>
void ReleaseOfflineResult(Response* response) {
  delete[] response->tasks;
  response->tasks = nullptr;
}
