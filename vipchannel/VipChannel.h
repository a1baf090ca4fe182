// The member acceleration channel's function interface (C linkage). The task layer
// starts and stops it and hands it the logged-in user; the per-task transactions use
// the trial (VipTrial_), accelerate-resource (VipAccRes_) and offline-submission
// (VipOffline_) families. Every call runs on the channel thread and waits for it; no
// call waits for the network: a request answers at once with a transaction handle,
// and the caller polls the result call until it stops answering 7006, reads the
// records (owned by the channel, valid until it closes the handle) and closes it.
//
// Codes: 0 success; 7001 a required pointer is null or a count is 0; 7003 the channel
// already runs; 7004 the channel is not started or is closing; 7006 not finished;
// 7007 no open transaction of this family has the handle; 7012 the offline file index
// list is not a JSON array; 7013 more than 50 files. Transport outcomes go in
// VipChannelStatInfo::error_code: 7008 connection failure after the retries, 7009 HTTP
// failure, 7010 the answer was not deciphered or was empty, 7011 it was not parsed. A
// request whose name lookup cannot start returns the access client's code and opens
// nothing. Null texts in input records are pointed at a shared empty text (the
// caller's record is changed).
#pragma once

#include <cstdint>

#include "service/tavm/task/tavm_vipchannel_hooks.h"
#include "unified_access_sdk/zvuagc.h"

extern "C" {

struct VipMissBlock {
  uint64_t file_pos;
  uint64_t length;
};

struct VipRequeryInfo {
  uint32_t not_sec_query_times;
  uint64_t download_speed;
  uint64_t vip_speed;
  uint64_t reserved;
  VipMissBlock* miss_blocks;
  uint32_t miss_block_count;
};

// One file of a URL task (also the file record of trial and offline requests). For a
// torrent task url is "bt://" and the 40-digit info hash.
struct VipComUrlFileInfo {
  const char* url;
  const char* filename;
  const char* gcid;
  const char* cid;
  uint64_t filesize;
  const char* refer_url;
  const char* cookies;
  const char* download_id;
  VipRequeryInfo requery;
  uint32_t trial_switch;
};

struct VipAccResBtInfo {
  const char* infohash;
  const char* bt_title;
  uint64_t download_speed;  // the requery form only, with the two below
  uint64_t vip_speed;
  uint32_t download_tasksum;
};

struct VipAccResBtFileInfo {
  const char* gcid;
  const char* cid;
  uint64_t filesize;
  uint32_t file_index;
  const char* filename;
  const char* download_id;
  VipRequeryInfo requery;
};

struct VipComUrlRequeryInfo {
  uint64_t download_speed;
  uint64_t vip_speed;
  uint32_t download_tasksum;
};

struct VipComFileHubIdx {
  const char* gcid;
  const char* cid;
};

// A transport's outcome, written by every result call.
struct VipChannelStatInfo {
  uint32_t error_code;   // 0, or 7008 to 7011
  uint32_t retry_count;  // connection retries made
  int32_t conn_error;    // the last connection error
  uint32_t http_status;  // of the answer's status line, 0 when none
};

struct VipTrialQueryResult {
  uint32_t result;
  const char* message;
  void* reserved;
  const char* gcid;
  const char* trial_key;
  uint32_t trial_used_times;
  uint32_t trial_left_times;
  uint32_t trial_refresh_time;
  uint32_t speed_type;
};

struct VipTrialCommitResult {
  uint32_t result;
  const char* message;
  void* reserved;
  const char* gcid;
  const char* trial_verify_info;
};

struct VipOfflineSubmitResult {
  uint32_t result;
  const char* message;
};

struct VipAccResUrl {
  const char* url;
  uint32_t res_priority;
};

struct VipAccResTomraiGather {
  uint32_t result;
  const char* message;
  const char* simple_msg;
  uint32_t priority;
  const char* cookie;
  uint32_t url_count;
  VipAccResUrl* urls;
};

struct VipAccResPelsoPeer {
  const char* peer_id;
  uint32_t ip_num;
  uint16_t tcp_port;
  uint16_t udp_port;
  uint32_t res_level;
  uint32_t res_priority;
  uint32_t peer_ability;
  uint32_t cdn_type;
};

struct VipAccResPelsoGather {
  uint32_t result;
  const char* message;
  const char* simple_msg;
  uint32_t priority;
  const char* public_key;
  const char* access_key;
  uint64_t valid_time;
  uint32_t max_speed;
  const char* checkout;
  const char* cookie;
  uint32_t peer_count;
  VipAccResPelsoPeer* peers;
};

struct VipAccResDcdnPeer {
  const char* peer_id;
  uint32_t internal_ip;
  uint16_t tcp_port;
  uint16_t udp_port;
  uint32_t res_level;
  uint32_t res_priority;
  uint32_t capability_flag;
  uint64_t file_pos;
  uint64_t length;
};

struct VipAccResDcdnPeerGather {
  uint32_t result;
  const char* message;
  const char* simple_msg;
  uint32_t priority;
  uint32_t report_time;
  uint64_t new_task_id;
  uint32_t peer_count;
  VipAccResDcdnPeer* peers;
  const char* new_task_id_text;
};

struct VipAccResDcdnHttpGather {
  uint32_t result;
  const char* message;
  const char* simple_msg;
  uint32_t priority;
  uint32_t report_time;
  uint64_t new_task_id;
  const char* new_task_id_text;
  uint32_t url_count;
  const char** urls;
};

struct VipAccResTaskInfo {
  uint32_t result;
  const char* message;
  const char* simple_msg;
  const char* download_id;
  const char* gcid;
  uint64_t requery_threshold;
  uint64_t requery_averagetime;
  uint32_t not_sec_requery_interval;
  uint32_t miss_block_num;
  uint32_t is_finished;
  VipAccResTomraiGather tomrai;
  VipAccResPelsoGather pelso;
  VipAccResDcdnPeerGather dcdn_peer;
  VipAccResDcdnHttpGather dcdn_http;
};

struct VipAccResResult {
  uint32_t result;
  const char* message;
  const char* simple_msg;
  uint64_t flux_capacity;
  uint64_t flux_remain;
  uint64_t flux_need;
  uint32_t speed_duration;
  uint32_t is_super_privilege;
  uint32_t task_count;
  VipAccResTaskInfo* tasks;
};

// Starts the channel and its thread: 0, 7001 for null or a client name outside
// letters, digits and "-._", 7003 when it already runs.
int VipChannelInit(VipChannelInitArgs* args);
// Destroys every open transaction and stops the thread: 0, or 7004 when none ran.
int VipChannelUninit();
// The logged-in user (user id, session id, user tag, client tag): 0 or 7001.
int VipChannelUpdateUserInfo(VipChannelUserInfo* info);

int VipTrial_ReqQuery(VipComUrlFileInfo* file, int file_index, const char* title, uint64_t* handle);
int VipTrial_GetQueryResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialQueryResult** result);
int VipTrial_ReqCommit(VipComUrlFileInfo* file, int file_index, const char* trial_key, uint64_t* handle);
int VipTrial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialCommitResult** result);
int VipTrial_CloseTrans(uint64_t handle);

int VipAccRes_ReqByBt_Mem(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count, uint64_t* handle);
int VipAccRes_ReqByUrl_Mem(VipComUrlFileInfo* files, uint64_t count, uint64_t* handle);
int VipAccRes_ReqByBt_Trial(const char* trial_key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                            uint64_t* handle);
int VipAccRes_ReqByUrl_Trial(const char* trial_key, VipComUrlFileInfo* files, uint64_t count, uint64_t* handle);
int VipAccRes_ReqByBt_Requery(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count, bool with_key,
                              const char* key, uint64_t* handle);
int VipAccRes_ReqByUrl_Requery(VipComUrlRequeryInfo* totals, VipComUrlFileInfo* files, uint64_t count,
                               bool with_key, const char* key, uint64_t* handle);
int VipAccRes_GetResult(uint64_t handle, VipChannelStatInfo* stat, VipAccResResult** result);
int VipAccRes_CloseTrans(uint64_t handle);

int VipOffline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list, uint64_t* handle);
int VipOffline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat, VipOfflineSubmitResult** result);
int VipOffline_CloseTrans(uint64_t handle);

// The access client's lookup notifier: hands a finished lookup to the channel thread
// (7004, and the lookup's registration removed, when the channel is not running).
int NotifyDnsFinish(const char* host, const char* address, zvuagc_addrinfo_cb callback, uint64_t lookup_id,
                    int result);

}  // extern "C"

// The empty-text rule, one overload per input record: every null text of the record
// is pointed at one shared empty text.
void ReplaceStrEmptyPtr(VipChannelInitArgs* args);
void ReplaceStrEmptyPtr(VipChannelUserInfo* info);
void ReplaceStrEmptyPtr(VipComFileHubIdx* idx);
void ReplaceStrEmptyPtr(VipAccResBtFileInfo* file);
void ReplaceStrEmptyPtr(VipAccResBtInfo* bt);
void ReplaceStrEmptyPtr(VipComUrlFileInfo* file);
// The shared empty text.
const char* VipEmptyText();
