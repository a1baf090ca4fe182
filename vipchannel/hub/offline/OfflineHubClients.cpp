#include "vipchannel/hub/offline/OfflineHubClients.h"

#include <memory>

#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

template <class Request, class Build>
uint32_t seal(const Request& request, Build build, char* buffer, uint32_t capacity) {
  HubPacketWriter w;
  if (!build(request, w))
    return 0;
  return SealHubPacket(w, buffer, capacity);
}

// Runs decode on the record when there is one.
template <class Info, class Decode>
HubDecodeOutcome decode_into(Info* info, const std::string& plain, HubDecodeContext& context, Decode decode) {
  if (info == nullptr)
    return HubDecodeOutcome::kFinished;
  return decode(plain, *info, context);
}

}  // namespace

OfflineCommitReqClient::OfflineCommitReqClient(uint64_t id, OfflineHubClientEvent* target,
                                               const offline_commit_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param == nullptr)
    return;
  auto own = std::make_unique<offline_commit_req_param>(*param);
  PreHandlerParam(own.get());
  m_request = OfflineCommitRequest::From(*own);
}

uint32_t OfflineCommitReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(m_request, BuildOfflineCommitPacket, buffer, capacity);
}

HubDecodeOutcome OfflineCommitReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineCommitReply);
}

OfflineBtCommitReqClient::OfflineBtCommitReqClient(uint64_t id, OfflineHubClientEvent* target,
                                                   const offline_bt_commit_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param != nullptr)
    m_request = OfflineBtCommitRequest::From(*param);
}

uint32_t OfflineBtCommitReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  AddStat("BtTmReqFileNum", static_cast<uint64_t>(m_request.file_indexes.size()));
  return seal(m_request, BuildOfflineBtCommitPacket, buffer, capacity);
}

HubDecodeOutcome OfflineBtCommitReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineBtCommitReply);
}

OfflineDeleteReqClient::OfflineDeleteReqClient(uint64_t id, OfflineHubClientEvent* target,
                                               const offline_delete_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param != nullptr)
    m_request = OfflineDeleteRequest::From(*param);
}

uint32_t OfflineDeleteReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(m_request, BuildOfflineDeletePacket, buffer, capacity);
}

HubDecodeOutcome OfflineDeleteReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineDeleteReply);
}

OfflineTaskReqClient::OfflineTaskReqClient(uint64_t id, OfflineHubClientEvent* target,
                                           const offline_task_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param != nullptr)
    m_request = OfflineTaskRequest::From(*param, wyr_get_peerid_vip());
}

uint32_t OfflineTaskReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(m_request, BuildOfflineTaskPacket, buffer, capacity);
}

HubDecodeOutcome OfflineTaskReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineTaskReply);
}

OfflineTasklistReqClient::OfflineTasklistReqClient(uint64_t id, OfflineHubClientEvent* target,
                                                   const offline_tasklist_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param != nullptr)
    m_request = OfflineTasklistRequest::From(*param);
}

uint32_t OfflineTasklistReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(m_request, BuildOfflineTasklistPacket, buffer, capacity);
}

HubDecodeOutcome OfflineTasklistReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineTasklistReply);
}

OfflineBtlistReqClient::OfflineBtlistReqClient(uint64_t id, OfflineHubClientEvent* target,
                                               const offline_btlist_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param != nullptr)
    m_request = OfflineBtlistRequest::From(*param);
}

uint32_t OfflineBtlistReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(m_request, BuildOfflineBtlistPacket, buffer, capacity);
}

HubDecodeOutcome OfflineBtlistReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineBtlistReply);
}

OfflineUserinfoReqClient::OfflineUserinfoReqClient(uint64_t id, OfflineHubClientEvent* target,
                                                   const offline_userinfo_req_param* param)
    : HubClientOf(id, target, MemberHub::kOffline, HubFailureFamily::kOffline) {
  if (param != nullptr)
    m_request = OfflineUserinfoRequest::From(*param);
}

uint32_t OfflineUserinfoReqClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(m_request, BuildOfflineUserinfoPacket, buffer, capacity);
}

HubDecodeOutcome OfflineUserinfoReqClient::DecodeReply(const std::string& plain) {
  return decode_into(m_info, plain, *this, DecodeOfflineUserinfoReply);
}
