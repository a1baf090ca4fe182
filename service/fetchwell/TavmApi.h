// TavmApi: the task layer's functions the service calls, as one table. The program
// fills it with the task layer itself (TavmRealApi, linked into fetchwelld); the
// tests fill it with a task layer of their own, so the bridge and the socket side are
// tested without the engine.
#pragma once

#include "service/tavm/tavm.h"

namespace fwservice {

struct TavmApi {
  int32_t (*init)(const tavm_init_param*) = nullptr;
  int32_t (*uninit)() = nullptr;
  const char* (*version)() = nullptr;
  int32_t (*set_max_running_num)(int32_t) = nullptr;
  int32_t (*set_event_callback)(tavm_event_callback) = nullptr;
  int32_t (*set_user_info)(uint64_t, int32_t, int32_t, int32_t, const char*) = nullptr;
  int32_t (*set_speed_limit)(int64_t, int64_t) = nullptr;
  int32_t (*create_task)(const tavm_create_task_param*, uint64_t*) = nullptr;
  int32_t (*create_group_task)(const tavm_create_group_task_param*, uint64_t*) = nullptr;
  int32_t (*combine_group_task)(const tavm_combine_group_task_param*, uint64_t*) = nullptr;
  int32_t (*start_task)(uint64_t) = nullptr;
  int32_t (*stop_task)(uint64_t, int32_t) = nullptr;
  int32_t (*delete_task)(uint64_t, int32_t) = nullptr;
  int32_t (*destroy_task)(uint64_t, int32_t) = nullptr;
  int32_t (*rubbish_task)(uint64_t, int32_t) = nullptr;
  int32_t (*recover_task)(uint64_t, int32_t) = nullptr;
  int32_t (*set_favour)(uint64_t, int32_t) = nullptr;
  int32_t (*rename_for_finished_task)(uint64_t, const char*) = nullptr;
  int32_t (*xz_change_sub_task)(uint64_t, const uint32_t*, uint32_t) = nullptr;
  int32_t (*change_group_task_select)(uint64_t, const uint64_t*, uint32_t) = nullptr;
  int32_t (*get_task_count)() = nullptr;
  int32_t (*get_all_task_info)(tavm_task_list**, int32_t) = nullptr;
  // One page: at most n tasks with ids above the given one (absent: the pages are cut
  // from the whole list).
  int32_t (*get_task_info_after)(tavm_task_list**, uint64_t, int32_t) = nullptr;
  int32_t (*get_task_info)(tavm_task_info**, uint64_t) = nullptr;
  int32_t (*get_group_task_info)(uint64_t, uint32_t, tavm_group_subtask_list**) = nullptr;
  tavm_zeednet_info* (*get_zeednet_info)(const char*) = nullptr;
  int32_t (*query_hub_info)(tavm_query_callback, const tavm_query_param*) = nullptr;
  int32_t (*start_vip_accelerate)(uint64_t) = nullptr;
  int32_t (*stop_accelerate)(uint64_t) = nullptr;
  int32_t (*check_try_accelerate)(uint64_t) = nullptr;
  int32_t (*start_try_accelerate)(uint64_t) = nullptr;
  int32_t (*restart_try_accelerate)(uint64_t) = nullptr;
  int32_t (*try_accelerate_timeup)(uint64_t) = nullptr;
  void (*task_list_free)(tavm_task_list*) = nullptr;
  void (*task_info_free)(tavm_task_info*) = nullptr;
  void (*free_group_task_info)(tavm_group_subtask_list*) = nullptr;
  void (*zeednet_info_free)(tavm_zeednet_info*) = nullptr;
};

// The table of the task layer itself (defined where the program links it).
TavmApi TavmRealApi();

}  // namespace fwservice
