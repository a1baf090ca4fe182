#include "service/fetchwell/TavmApi.h"

namespace fwservice {

TavmApi TavmRealApi() {
  TavmApi a;
  a.init = tavm_init;
  a.uninit = tavm_uninit;
  a.version = tavm_version;
  a.set_max_running_num = tavm_set_max_running_num;
  a.set_event_callback = tavm_set_event_callback;
  a.set_user_info = tavm_set_user_info;
  a.set_speed_limit = tavm_set_speed_limit;
  a.create_task = tavm_create_task;
  a.create_group_task = tavm_create_group_task;
  a.combine_group_task = tavm_combine_group_task;
  a.start_task = tavm_start_task;
  a.stop_task = tavm_stop_task;
  a.delete_task = tavm_delete_task;
  a.destroy_task = tavm_destroy_task;
  a.rubbish_task = tavm_rubbish_task;
  a.recover_task = tavm_recover_task;
  a.set_favour = tavm_set_favour;
  a.rename_for_finished_task = tavm_rename_for_finished_task;
  a.xz_change_sub_task = tavm_xz_change_sub_task;
  a.change_group_task_select = tavm_change_group_task_select;
  a.get_task_count = tavm_get_task_count;
  a.get_all_task_info = tavm_get_all_task_info;
  a.get_task_info_after = tavm_get_task_info_after;
  a.get_task_info = tavm_get_task_info;
  a.get_group_task_info = tavm_get_group_task_info;
  a.get_zeednet_info = tavm_get_zeednet_info;
  a.query_hub_info = tavm_query_hub_info;
  a.start_vip_accelerate = tavm_start_vip_accelerate;
  a.stop_accelerate = tavm_stop_accelerate;
  a.check_try_accelerate = tavm_check_try_accelerate;
  a.start_try_accelerate = tavm_start_try_accelerate;
  a.restart_try_accelerate = tavm_restart_try_accelerate;
  a.try_accelerate_timeup = tavm_try_accelerate_timeup;
  a.task_list_free = tavm_task_list_free;
  a.task_info_free = tavm_task_info_free;
  a.free_group_task_info = tavm_free_group_task_info;
  a.zeednet_info_free = tavm_zeednet_info_free;
  return a;
}

}  // namespace fwservice
