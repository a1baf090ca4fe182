#include "unified_access_sdk/src/common/StatHelper.h"

#include "stat/report/interface/zv_stat.h"

namespace zvuagc {
namespace {

bool Init(const StatInitParams& p, uint64_t* handle) {
  tagZVStatParam param;
  zv_stat_prepare_param(&param);
  param.product_key = p.product_key.c_str();
  param.service_key = p.service_key.c_str();
  param.product_name = p.product_name.c_str();
  param.service_name = p.service_name.c_str();
  param.product_version = p.product_version.c_str();
  param.service_version = p.service_version.c_str();
  param.peer_id = p.peer_id.c_str();
  param.guid = p.guid.c_str();
  param.report_interval = p.report_interval_s;
  param.stat_dir = p.stat_dir.c_str();
  param.config_dir = p.config_dir.c_str();
  param.config_file_name = p.config_file_name.c_str();
  param.config_xml = p.config_xml.c_str();
  param.net_type = p.net_type;
  param.report_switch = p.report_switch;
  return zv_stat_init(&param, handle) == 1;
}

bool GenerateSeqId(uint64_t handle, uint32_t* id) { return zv_stat_generate_seq_id(handle, id) == 1; }

}  // namespace

StatLibrary DefaultStatLibrary() {
  StatLibrary t;
  t.init = &Init;
  t.uninit = &zv_stat_uninit;
  t.generate_seq_id = &GenerateSeqId;
  t.track_event = &zv_stat_track_event;
  t.start_heartbeat = &zv_stat_start_heartbeat;
  t.track_heartbeat = &zv_stat_track_heartbeat;
  t.end_heartbeat = &zv_stat_end_heartbeat;
  t.set_current_net_type = &zv_stat_set_current_net_type;
  t.set_report_switch = &zv_stat_set_report_switch;
  return t;
}

}  // namespace zvuagc
