// The report library: event and heartbeat reports queued on the caller's thread and
// sent by an instance's own report thread to the collector its configuration names.
//
// Calling order of a client: zv_stat_prepare_param, fill the record, zv_stat_init;
// then, from any thread, the setters, zv_stat_generate_seq_id, the track calls and
// zv_stat_realtime_report; last zv_stat_uninit once. The calls answer 1 for success
// and 0 for failure; a handle that is not (or no longer) registered makes every
// per-instance call do nothing and answer 0. A call that overlaps the zv_stat_uninit
// of its handle finishes first: the uninit waits for it.
#pragma once

#include <cstdint>

// The init record. Texts are NUL-terminated and read only during zv_stat_init.
typedef struct tagZVStatParam {
  const char* product_key;      // product key (Base64 key text); required
  const char* product_name;     // product name, as inside the key; required
  const char* product_version;  // sent in every packet
  const char* reserved_text1;   // kept, not used
  const char* reserved_text2;   // kept, not used
  const char* peer_id;          // peer id of the installation, sent in every packet
  const char* guid;             // installation GUID, sent in every packet; optional
  const char* service_key;      // service key; optional
  const char* service_name;     // service name; used only with service_key
  const char* service_version;  // kept only when a service is registered
  const char* ext_data;         // instance-wide extension text of every packet; optional
  uint32_t report_delay;        // seconds before the first report cycle (at least 3, else 2)
  uint32_t report_interval;     // seconds between report cycles (at least 3, else 2)
  int32_t config_update;        // 1: compose the configuration-update address (nothing is fetched)
  const char* stat_dir;         // folder of the sequence-id and storage files
  const char* config_dir;       // folder searched for configuration files; optional
  const char* config_file_name; // configuration file in config_dir (null: "stat_config.xml")
  const char* config_xml;       // built-in configuration text, used when no file loads
  uint32_t net_type;            // network type: 2 sends everything, 3 level-0 reports only, other nothing
  uint32_t net_timeout;         // seconds for each step of the exchange with the collector
  int64_t reserved_value1;      // not read
  int64_t reserved_value2;      // not read
  bool report_switch;           // whether report cycles run at all
} ZVStatParam;

// Clears the record and sets the defaults: delay and interval 1, net type 1, time-out
// 30, reserved_value2 300, report switch on. 1.
int zv_stat_prepare_param(tagZVStatParam* param);
// Creates and starts an instance; 1 with *handle set, or 0 with *handle 0.
int zv_stat_init(const tagZVStatParam* param, uint64_t* handle);
// Stops the instance (its report thread joined, its queue and sequence id saved) and
// destroys it. Blocks until calls still running with the handle have returned.
void zv_stat_uninit(uint64_t handle);
// The next sequence id (never below 1000); 0 with *seq_id 0 for an unknown handle.
int zv_stat_generate_seq_id(uint64_t handle, uint32_t* seq_id);
// Time-out in seconds of the steps of later exchanges with the collector.
int zv_stat_set_net_timeout(uint64_t handle, uint32_t seconds);
// Queue a report; 1 when queued, 0 for an unknown handle, a key that is not
// configured or not reported, or an extension text over 64 KiB. Never blocks on the
// network or the disk.
int zv_stat_track_event(uint64_t handle, const char* key, const char* attribute1, const char* attribute2,
                        uint32_t cost1, uint32_t cost2, uint32_t cost3, uint32_t cost4, const char* ext_data);
int zv_stat_start_heartbeat(uint64_t handle, const char* key, uint32_t seq_id, const char* ext_data);
int zv_stat_track_heartbeat(uint64_t handle, const char* key, uint32_t seq_id, const char* ext_data);
int zv_stat_end_heartbeat(uint64_t handle, const char* key, uint32_t seq_id, const char* ext_data);
// Records the network type; a change to 2 from another type runs a report cycle.
void zv_stat_set_current_net_type(uint64_t handle, uint32_t net_type);
// Writes "1.2.239.889", a NUL and zeros up to length; 0 (nothing written) when
// length is below 12.
int zv_stat_get_sdk_version(char* buffer, int32_t length);
// Asks for a report cycle now.
void zv_stat_realtime_report(uint64_t handle);
// The 16-bit id a key carries; 0 for null or a key that does not decode. Registers
// nothing; any thread.
uint32_t zv_stat_get_appid(const char* key);
// Switches report cycles on or off; while off, reports are still queued and stored.
void zv_stat_set_report_switch(uint64_t handle, bool on);
