// Deep copies and releases of the task layer's records.
#include "service/tavm/records/tavm_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

int32_t tavm_STR_DUP(tavm_str& target, const tavm_str& source) {
  if (source.len == 0 || source.data == nullptr)
    return 0;
  char* data = static_cast<char*>(std::malloc(source.len + 1));
  if (data == nullptr)
    return -1;
  std::memcpy(data, source.data, source.len);
  data[source.len] = '\0';
  std::free(target.data);
  target.data = data;
  target.len = source.len;
  return 0;
}

int32_t tavm_STR_DUP(tavm_str& target, const char* text) {
  if (text == nullptr || *text == '\0')
    return 0;
  tavm_str source{const_cast<char*>(text), std::strlen(text)};
  return tavm_STR_DUP(target, source);
}

void tavm_str_free(tavm_str& s) {
  std::free(s.data);
  s.data = nullptr;
  s.len = 0;
}

int32_t tavm_STR_SET(tavm_str& target, const std::string& text) {
  if (text.empty()) {
    tavm_str_free(target);
    return 0;
  }
  tavm_str source{const_cast<char*>(text.data()), text.size()};
  return tavm_STR_DUP(target, source);
}

tavm_create_task_param* tavm_NewParam() { return new (std::nothrow) tavm_create_task_param(); }

void tavm_FreeParam(tavm_create_task_param* p) {
  if (p == nullptr)
    return;
  for (tavm_str* s : {&p->download_path, &p->file_name, &p->url, &p->info_hash, &p->bcid, &p->ref_url, &p->cookie,
                      &p->user_name, &p->password, &p->source})
    tavm_str_free(*s);
  delete[] p->select_set;
  delete p;
}

namespace {

// The trailing texts every kind keeps.
bool dup_trailing(tavm_create_task_param& to, const tavm_create_task_param& from) {
  return tavm_STR_DUP(to.ref_url, from.ref_url) == 0 && tavm_STR_DUP(to.cookie, from.cookie) == 0 &&
         tavm_STR_DUP(to.user_name, from.user_name) == 0 && tavm_STR_DUP(to.password, from.password) == 0 &&
         tavm_STR_DUP(to.source, from.source) == 0;
}

// A usable form of a given name; absent when nothing usable is left.
bool dup_clean_name(tavm_str& to, const tavm_str& from) {
  if (!tavm_has(from))
    return true;
  return tavm_STR_SET(to, tavm_getValidFileName(tavm_text(from))) == 0;
}

}  // namespace

tavm_create_task_param* tavm_CreateParamDup(const tavm_create_task_param* from) {
  if (from == nullptr)
    return nullptr;
  tavm_create_task_param* to = tavm_NewParam();
  if (to == nullptr)
    return nullptr;
  to->type = from->type;
  bool ok = tavm_STR_DUP(to->download_path, from->download_path) == 0 && dup_clean_name(to->file_name, from->file_name);
  if (ok && from->type == TAVM_KIND_CID) {
    ok = tavm_STR_DUP(to->url, from->url) == 0 && tavm_STR_DUP(to->info_hash, from->info_hash) == 0 &&
         tavm_STR_DUP(to->bcid, from->bcid) == 0;
    to->file_size = from->file_size;
  } else if (ok && from->type == TAVM_KIND_TORRENT) {
    ok = tavm_STR_DUP(to->url, from->url) == 0 && tavm_STR_DUP(to->info_hash, from->info_hash) == 0;
    to->max_concurrent = from->max_concurrent;
    if (ok && from->select_count > 0 && from->select_set != nullptr) {
      to->select_set = new (std::nothrow) uint32_t[from->select_count];
      ok = to->select_set != nullptr;
      if (ok) {
        std::memcpy(to->select_set, from->select_set, sizeof(uint32_t) * from->select_count);
        to->select_count = from->select_count;
      }
    }
  } else if (ok) {
    ok = tavm_STR_DUP(to->url, from->url) == 0;
  }
  if (ok)
    ok = dup_trailing(*to, *from);
  if (!ok) {
    tavm_FreeParam(to);
    return nullptr;
  }
  return to;
}

tavm_group_param_copy* tavm_GroupParamDup(const tavm_create_group_task_param* from) {
  if (from == nullptr)
    return nullptr;
  auto* copy = new (std::nothrow) tavm_group_param_copy();
  if (copy == nullptr)
    return nullptr;
  copy->group = tavm_NewParam();
  bool ok = copy->group != nullptr;
  if (ok) {
    copy->group->type = TAVM_KIND_GROUP;
    ok = tavm_STR_DUP(copy->group->download_path, from->path) == 0 && dup_clean_name(copy->group->file_name, from->name);
  }
  for (int32_t i = 0; ok && from->tasks != nullptr && i < from->count; ++i) {
    const tavm_create_task_param& m = from->tasks[i];
    if (m.type != TAVM_KIND_URL && m.type != TAVM_KIND_ED2K)
      continue;
    tavm_create_task_param* to = tavm_NewParam();
    ok = to != nullptr;
    if (!ok)
      break;
    copy->members.push_back(to);
    to->type = m.type;
    // The member's name names a file in the group folder, so it is made usable too.
    ok = tavm_STR_DUP(to->url, m.url) == 0 && dup_clean_name(to->file_name, m.file_name) && dup_trailing(*to, m);
  }
  if (!ok) {
    tavm_GroupParamFree(copy);
    return nullptr;
  }
  return copy;
}

void tavm_GroupParamFree(tavm_group_param_copy* copy) {
  if (copy == nullptr)
    return;
  tavm_FreeParam(copy->group);
  for (tavm_create_task_param* m : copy->members) tavm_FreeParam(m);
  delete copy;
}

tavm_combine_param_copy* tavm_CombineParamDup(const tavm_combine_group_task_param* from) {
  if (from == nullptr)
    return nullptr;
  auto* copy = new (std::nothrow) tavm_combine_param_copy();
  if (copy == nullptr)
    return nullptr;
  if (from->task_ids != nullptr)
    copy->task_ids.assign(from->task_ids, from->task_ids + from->count);
  if (tavm_STR_DUP(copy->name, from->name) != 0 || tavm_STR_DUP(copy->path, from->path) != 0) {
    tavm_CombineParamFree(copy);
    return nullptr;
  }
  return copy;
}

void tavm_CombineParamFree(tavm_combine_param_copy* copy) {
  if (copy == nullptr)
    return;
  tavm_str_free(copy->name);
  tavm_str_free(copy->path);
  delete copy;
}

int32_t tavm_SubTaskInfoDup(tavm_sub_task_info& to, const tavm_sub_task_info& from) {
  tavm_copyFileNumbers(to, from);
  std::memcpy(to.play_url, from.play_url, sizeof(to.play_url));
  to.play_url[sizeof(to.play_url) - 1] = '\0';
  to.file_name_type = 0;
  to.play_url_pending = 0;
  to.file_offset = 0;
  to.cid = to.gcid = to.file_name = tavm_str{};
  if (tavm_STR_DUP(to.cid, from.cid) != 0 || tavm_STR_DUP(to.gcid, from.gcid) != 0 ||
      tavm_STR_DUP(to.file_name, from.file_name) != 0) {
    tavm_SubTaskInfoClear(to);
    return -1;
  }
  return 0;
}

void tavm_SubTaskInfoClear(tavm_sub_task_info& info) {
  tavm_str_free(info.cid);
  tavm_str_free(info.gcid);
  tavm_str_free(info.file_name);
}

void tavm_TaskInfoClear(tavm_task_info& info) {
  tavm_FreeParam(info.create_param);
  info.create_param = nullptr;
  for (int32_t i = 0; info.sub_tasks != nullptr && i < info.sub_task_count; ++i) tavm_SubTaskInfoClear(info.sub_tasks[i]);
  delete[] info.sub_tasks;
  info.sub_tasks = nullptr;
  info.sub_task_count = 0;
}

int32_t tavm_TaskInfoDup(tavm_task_info& to, const tavm_task_info& from) {
  tavm_TaskInfoClear(to);
  tavm_task_info copy = from;
  copy.create_param = nullptr;
  copy.sub_tasks = nullptr;
  copy.sub_task_count = 0;
  to = copy;
  if (from.create_param != nullptr && (to.create_param = tavm_CreateParamDup(from.create_param)) == nullptr)
    return -1;
  if (from.sub_tasks == nullptr || from.sub_task_count <= 0)
    return 0;
  to.sub_tasks = new (std::nothrow) tavm_sub_task_info[from.sub_task_count];
  if (to.sub_tasks == nullptr) {
    tavm_TaskInfoClear(to);
    return -1;
  }
  for (int32_t i = 0; i < from.sub_task_count; ++i) {
    const tavm_sub_task_info& f = from.sub_tasks[i];
    if (tavm_SubTaskInfoDup(to.sub_tasks[i], f) != 0) {
      tavm_TaskInfoClear(to);
      return -1;
    }
    to.sub_task_count = i + 1;
    to.sub_tasks[i].file_name_type = f.file_name_type;
    to.sub_tasks[i].play_url_pending = f.play_url_pending;
    to.sub_tasks[i].file_offset = f.file_offset;
  }
  return 0;
}

void tavm_GroupSubtaskInfoClear(tavm_group_subtask_info& info) {
  tavm_str_free(info.file_name);
  tavm_str_free(info.download_path);
  tavm_str_free(info.url);
}

void tavm_task_info_free(tavm_task_info* info) {
  if (info == nullptr)
    return;
  tavm_TaskInfoClear(*info);
  delete info;
}

void tavm_task_list_free(tavm_task_list* list) {
  if (list == nullptr)
    return;
  for (int32_t i = 0; i < list->count; ++i) {
    tavm_TaskInfoClear(list->records[i]);
    list->records[i].~tavm_task_info();
  }
  ::operator delete(list);
}

void tavm_free_group_task_info(tavm_group_subtask_list* list) {
  if (list == nullptr)
    return;
  for (uint32_t i = 0; i < list->count; ++i) tavm_GroupSubtaskInfoClear(list->items[i]);
  delete[] list->items;
  delete list;
}

void tavm_zeednet_info_free(tavm_zeednet_info* info) {
  if (info == nullptr)
    return;
  delete[] info->files;
  tavm_str_free(info->title);
  tavm_str_free(info->info_hash);
  delete info;
}
