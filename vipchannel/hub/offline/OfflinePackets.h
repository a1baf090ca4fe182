// Packets of the offline-task hub: the request bodies of its seven commands and the
// decoders of their replies, as plain functions over what a client copied from its
// request record. Any thread.
//
// Builders write the whole plain packet (header and body); decoders read the
// decrypted reply from offset 20 through a bounded cursor. A field past the end
// stores 11110; a list entry whose length field does not match the bytes its fields
// took stores 88; a list whose announced count the rest of the reply cannot hold (4
// bytes an entry at least) or that is longer than 4096 entries is 11110 before
// anything is allocated. Result 37 is the hub's busy answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vipchannel/hub/base/HubPacket.h"
#include "vipchannel/hub/base/ResponseInfo.h"
#include "vipchannel/hub/offline/OfflineRecords.h"

constexpr uint32_t kOfflineBusy = 37;
constexpr uint32_t kOfflineMaxListEntries = 4096;

// The publish address values of a task known only by its content ids.
constexpr uint32_t kPublishMid = 666;
constexpr uint32_t kPublishThreshold = 150;
constexpr uint32_t kPublishSrcid = 4;
constexpr uint32_t kPublishVerno = 1;
constexpr uint32_t kPublishDt = 1;

// make_publish_url on the channel's publish base with the values above.
std::string MakePublishUrlForCidTask(const std::string& gcid, const std::string& cid, uint64_t file_size);
// Writes the publish address into an empty URL field (left empty when the address is
// longer than 2047 characters); a URL already set stays.
void PreHandlerParam(offline_commit_req_param* param);

struct OfflineCommitRequest {
  std::string session;
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
  std::string url;
  std::string commit_text2;
  std::string commit_text3;
  std::string file_name;
  std::string cid;
  std::string gcid;
  uint64_t file_size = 0;
  uint32_t file_type = 0;

  static OfflineCommitRequest From(const offline_commit_req_param& param);
};

struct OfflineBtCommitRequest {
  std::string session;
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  std::string info_hash;
  std::string file_name;
  std::string torrent_text3;
  std::string torrent_text4;
  std::vector<uint32_t> file_indexes;
  uint64_t main_task_id = 0;

  static OfflineBtCommitRequest From(const offline_bt_commit_req_param& param);
};

struct OfflineDeleteRequest {
  std::string session;
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  uint8_t delete_flag = 0;
  std::vector<uint64_t> task_ids;
  std::vector<uint32_t> indexes;

  static OfflineDeleteRequest From(const offline_delete_req_param& param);
};

struct OfflineTasklistRequest {
  std::string session;
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  uint32_t list_params[5] = {};  // parameters 1 to 5

  static OfflineTasklistRequest From(const offline_tasklist_req_param& param);
};

struct OfflineTaskRequest {
  std::string session;
  uint64_t user_id = 0;
  std::vector<uint64_t> task_ids;
  std::string peer_id;

  static OfflineTaskRequest From(const offline_task_req_param& param, const std::string& peer_id);
};

struct OfflineBtlistRequest {
  std::string session;
  uint64_t user_id = 0;
  uint8_t flag_a = 0;
  uint64_t main_task_id = 0;
  uint32_t list_params[5] = {};
  std::vector<uint64_t> subtask_ids;

  static OfflineBtlistRequest From(const offline_btlist_req_param& param);
};

struct OfflineUserinfoRequest {
  std::string session;
  uint64_t user_id = 0;
  uint8_t flag_a = 0;

  static OfflineUserinfoRequest From(const offline_userinfo_req_param& param);
};

bool BuildOfflineCommitPacket(const OfflineCommitRequest& request, HubPacketWriter& out);
bool BuildOfflineBtCommitPacket(const OfflineBtCommitRequest& request, HubPacketWriter& out);
bool BuildOfflineDeletePacket(const OfflineDeleteRequest& request, HubPacketWriter& out);
bool BuildOfflineTasklistPacket(const OfflineTasklistRequest& request, HubPacketWriter& out);
bool BuildOfflineTaskPacket(const OfflineTaskRequest& request, HubPacketWriter& out);
bool BuildOfflineBtlistPacket(const OfflineBtlistRequest& request, HubPacketWriter& out);
bool BuildOfflineUserinfoPacket(const OfflineUserinfoRequest& request, HubPacketWriter& out);

HubDecodeOutcome DecodeOfflineCommitReply(const std::string& plain, OfflineCommitReqResponseInfo& info,
                                          HubDecodeContext& context);
HubDecodeOutcome DecodeOfflineBtCommitReply(const std::string& plain, OfflineBtCommitReqResponseInfo& info,
                                            HubDecodeContext& context);
HubDecodeOutcome DecodeOfflineDeleteReply(const std::string& plain, OfflineDeleteReqResponseInfo& info,
                                          HubDecodeContext& context);
HubDecodeOutcome DecodeOfflineTasklistReply(const std::string& plain, OfflineTasklistReqResponseInfo& info,
                                            HubDecodeContext& context);
HubDecodeOutcome DecodeOfflineTaskReply(const std::string& plain, OfflineTaskReqResponseInfo& info,
                                        HubDecodeContext& context);
HubDecodeOutcome DecodeOfflineBtlistReply(const std::string& plain, OfflineBtlistReqResponseInfo& info,
                                          HubDecodeContext& context);
HubDecodeOutcome DecodeOfflineUserinfoReply(const std::string& plain, OfflineUserinfoReqResponseInfo& info,
                                            HubDecodeContext& context);
