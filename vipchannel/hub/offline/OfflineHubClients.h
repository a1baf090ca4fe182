// The seven clients of the offline-task hub: URL commit, torrent commit and delete,
// which change the member's offline space, and task query, task list, torrent list and
// user info, which read it. Each copies what its packet needs from the request record
// in its constructor (the record may be freed afterwards) and follows
// OfflineHubClient. Channel thread only.
#pragma once

#include <cstdint>

#include "vipchannel/hub/base/OfflineHubClient.h"
#include "vipchannel/hub/offline/OfflinePackets.h"

// Submits one URL; a task known only by its content ids submits its publish address.
// The caller's record is never changed: the client works on its own copy.
class OfflineCommitReqClient : public HubClientOf<OfflineCommitReqResponseInfo, OfflineCommitRequest> {
 public:
  OfflineCommitReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const offline_commit_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  const char* CostKey() const override { return "TmRequestCost"; }
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class OfflineBtCommitReqClient : public HubClientOf<OfflineBtCommitReqResponseInfo, OfflineBtCommitRequest> {
 public:
  OfflineBtCommitReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target,
                           const offline_bt_commit_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  const char* CostKey() const override { return "BtTmRequestCost"; }
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class OfflineDeleteReqClient : public HubClientOf<OfflineDeleteReqResponseInfo, OfflineDeleteRequest> {
 public:
  OfflineDeleteReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const offline_delete_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class OfflineTaskReqClient : public HubClientOf<OfflineTaskReqResponseInfo, OfflineTaskRequest> {
 public:
  OfflineTaskReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const offline_task_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class OfflineTasklistReqClient : public HubClientOf<OfflineTasklistReqResponseInfo, OfflineTasklistRequest> {
 public:
  OfflineTasklistReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target,
                           const offline_tasklist_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class OfflineBtlistReqClient : public HubClientOf<OfflineBtlistReqResponseInfo, OfflineBtlistRequest> {
 public:
  OfflineBtlistReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const offline_btlist_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class OfflineUserinfoReqClient : public HubClientOf<OfflineUserinfoReqResponseInfo, OfflineUserinfoRequest> {
 public:
  OfflineUserinfoReqClient(uint64_t hub_task_id, OfflineHubClientEvent* target,
                           const offline_userinfo_req_param* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};
