#include "vipchannel/hub/offline/OfflineRecords.h"

#include <algorithm>
#include <cstring>

namespace {

template <class T>
T* new_array(const std::vector<T>& entries) {
  if (entries.empty())
    return nullptr;
  T* out = new T[entries.size()];
  std::copy(entries.begin(), entries.end(), out);
  return out;
}

template <size_t N>
void copy_text(char (&dst)[N], const char (&src)[N]) {
  std::memcpy(dst, src, N);
  dst[N - 1] = '\0';
}

}  // namespace

void CopyOfflineCommitResult(const OfflineCommitReqResponseInfo& reply, offline_commit_req_response* out) {
  out->error = reply.m_error;
  copy_text(out->message, reply.message);
  out->available_space = reply.available_space;
  out->value2 = reply.value2;
  out->value3 = reply.value3;
  out->value4 = reply.value4;
  out->task_count = static_cast<uint32_t>(reply.tasks.size());
  out->tasks = new_array(reply.tasks);
}

void CopyOfflineBtCommitResult(const OfflineBtCommitReqResponseInfo& reply, offline_bt_commit_req_response* out) {
  out->error = reply.m_error;
  copy_text(out->text1, reply.text1);
  std::memcpy(out->text2, reply.text2, sizeof(out->text2));
  out->value1 = reply.value1;
  out->value2 = reply.value2;
  out->file_size = reply.file_size;
  out->value4 = reply.value4;
  out->value5 = reply.value5;
  out->main_task_id = reply.main_task_id;
  out->subtask_id_count = reply.subtask_id_count;
  std::memcpy(out->subtask_ids, reply.subtask_ids, sizeof(out->subtask_ids));
  out->task_count = static_cast<uint32_t>(reply.tasks.size());
  out->tasks = new_array(reply.tasks);
  out->value6 = reply.value6;
  out->value7 = reply.value7;
  out->commit_time = reply.commit_time;
  out->value8 = reply.value8;
  out->value9 = reply.value9;
}

void CopyOfflineDeleteResult(const OfflineDeleteReqResponseInfo& reply, offline_delete_req_response* out) {
  out->task_count = static_cast<uint32_t>(reply.tasks.size());
  out->tasks = new_array(reply.tasks);
  out->error = reply.m_error;
  copy_text(out->message, reply.message);
}

void CopyOfflineTasklistResult(const OfflineTasklistReqResponseInfo& reply, offline_tasklist_req_response* out) {
  out->error = reply.m_error;
  copy_text(out->account, reply.account);
  out->space_task_num = reply.space_task_num;
  out->task_count = static_cast<uint32_t>(reply.tasks.size());
  out->tasks = new_array(reply.tasks);
}

void CopyOfflineTaskResult(const OfflineTaskReqResponseInfo& reply, offline_task_req_response* out) {
  out->task_count = static_cast<uint32_t>(reply.tasks.size());
  out->tasks = new_array(reply.tasks);
  out->error = reply.m_error;
  out->closing_value = reply.closing_value;
}

void CopyOfflineBtlistResult(const OfflineBtlistReqResponseInfo& reply, offline_btlist_req_response* out) {
  out->error = reply.m_error;
  copy_text(out->account, reply.account);
  out->value1 = reply.value1;
  out->total_task_num = reply.total_task_num;
  out->task_count = static_cast<uint32_t>(reply.tasks.size());
  out->tasks = new_array(reply.tasks);
}

void CopyOfflineUserinfoResult(const OfflineUserinfoReqResponseInfo& reply, offline_Userinfo_req_response* out) {
  out->error = reply.m_error;
  out->fields = reply.fields;
}
