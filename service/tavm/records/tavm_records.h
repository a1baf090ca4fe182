// Deep copies and releases of the task layer's records, as the API takes them in and
// the tasks keep them. Every copy owns all its texts and arrays; every free accepts null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/tavm/tavm.h"

// A create record's deep copy: type, download_path, file_name made usable (an empty
// result leaves it absent), then the slots the kind uses (kind 3 url, info_hash, bcid,
// file_size; kind 1 url, info_hash, max_concurrent and the selection; others url), then
// the five trailing texts. Null when the source is null or memory runs out.
tavm_create_task_param* tavm_CreateParamDup(const tavm_create_task_param* source);
// Frees what the copy owns and the record.
void tavm_FreeParam(tavm_create_task_param* param);
// A zeroed record on the heap, for loads; null without memory.
tavm_create_task_param* tavm_NewParam();

// The group create record as the manager takes it: the group's own record (path as
// download_path, the usable name as file_name, kind 6) and its URL and ed2k members
// (kind, url, file_name as given and the trailing texts; never download_path).
struct tavm_group_param_copy {
  tavm_create_task_param* group = nullptr;
  std::vector<tavm_create_task_param*> members;
};
// Null for a null source or without memory (nothing is left allocated then).
tavm_group_param_copy* tavm_GroupParamDup(const tavm_create_group_task_param* source);
// Frees the holder and whatever records it still holds (the manager takes them out as
// it passes them to tasks).
void tavm_GroupParamFree(tavm_group_param_copy* copy);

struct tavm_combine_param_copy {
  std::vector<uint64_t> task_ids;
  tavm_str name;
  tavm_str path;
};
tavm_combine_param_copy* tavm_CombineParamDup(const tavm_combine_group_task_param* source);
void tavm_CombineParamFree(tavm_combine_param_copy* copy);

// The numeric fields of a file record, shared by the record kept per task and the one
// handed out.
template <typename To, typename From>
void tavm_copyFileNumbers(To& to, const From& from) {
  to.index = from.index;
  to.is_select = from.is_select;
  to.failed_code = from.failed_code;
  to.errno_code = from.errno_code;
  to.state = from.state;
  to.engine_task_id = from.engine_task_id;
  to.file_size = from.file_size;
  to.download_size = from.download_size;
  to.download_speed = from.download_speed;
  to.wait_left_ms = from.wait_left_ms;
  to.vip_state = from.vip_state;
  for (int i = 0; i < kTavmTransferClasses; ++i) to.transfer[i] = from.transfer[i];
}

// A file record copy as handed out: the numeric fields, play_url and the three texts;
// file_name_type, play_url_pending and file_offset read 0. -1 without memory.
int32_t tavm_SubTaskInfoDup(tavm_sub_task_info& target, const tavm_sub_task_info& source);
// Frees the three texts of a file record.
void tavm_SubTaskInfoClear(tavm_sub_task_info& info);
// Frees what a task information record owns, not the record itself.
void tavm_TaskInfoClear(tavm_task_info& info);
// An exact copy of a task information record (to is cleared first): every field, the
// create record and the file records whole. -1 without memory (to is then left empty).
int32_t tavm_TaskInfoDup(tavm_task_info& to, const tavm_task_info& from);
// Frees the three texts of a group member record.
void tavm_GroupSubtaskInfoClear(tavm_group_subtask_info& info);

// True when the link begins with the magnet scheme word (any case).
bool tavm_isMagnetLink(const std::string& link);

// The text of a counted string, or empty.
inline std::string tavm_text(const tavm_str& s) {
  return s.data != nullptr && s.len > 0 ? std::string(s.data, s.len) : std::string();
}
// The same text without a copy, for the scans over a long task list; valid while s is.
inline std::string_view tavm_view(const tavm_str& s) {
  return s.data != nullptr && s.len > 0 ? std::string_view(s.data, s.len) : std::string_view();
}
inline bool tavm_has(const tavm_str& s) { return s.data != nullptr && s.len > 0; }
// Sets a counted string to text (freed first); an empty text leaves it absent. -1
// without memory.
int32_t tavm_STR_SET(tavm_str& target, const std::string& text);
