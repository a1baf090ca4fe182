#include "vipchannel/hub/highspeed/HighSpeedHubClients.h"

#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

template <class Request, class Build>
uint32_t seal(const HubPacketHead& head, const Request& request, Build build, char* buffer, uint32_t capacity) {
  HubPacketWriter w;
  if (!build(head, request, w))
    return 0;
  return SealHubPacket(w, buffer, capacity);
}

}  // namespace

HightSpeedBillingHubClient::HightSpeedBillingHubClient(uint64_t id, OfflineHubClientEvent* target,
                                                       const TAGVipBillingTaskParam* param)
    : HubClientOf(id, target, MemberHub::kBilling, HubFailureFamily::kBilling) {
  if (param != nullptr)
    m_request = BillingRequest::From(*param, wyr_get_peerid_vip());
}

uint32_t HightSpeedBillingHubClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(BillingPacketHead(), m_request, BuildBillingPacket, buffer, capacity);
}

HubDecodeOutcome HightSpeedBillingHubClient::DecodeReply(const std::string& plain) {
  if (m_info == nullptr)
    return HubDecodeOutcome::kFinished;
  return DecodeBillingReply(plain, m_request.gcid, *m_info, *this);
}

FluxQueryClient::FluxQueryClient(uint64_t id, OfflineHubClientEvent* target, const TAGVipFluxQueryParam* param)
    : HubClientOf(id, target, MemberHub::kBilling, HubFailureFamily::kBilling) {
  if (param != nullptr)
    m_request = FluxQueryRequest::From(*param, wyr_get_peerid_vip());
}

uint32_t FluxQueryClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(FluxPacketHead(), m_request, BuildFluxQueryPacket, buffer, capacity);
}

HubDecodeOutcome FluxQueryClient::DecodeReply(const std::string& plain) {
  if (m_info == nullptr)
    return HubDecodeOutcome::kFinished;
  return DecodeFluxQueryReply(plain, *m_info, *this);
}

HightSpeedHubClient::HightSpeedHubClient(uint64_t id, OfflineHubClientEvent* target, const TAGSpurlaneParam* param)
    : HubClientOf(id, target, MemberHub::kHighSpeed, HubFailureFamily::kHighSpeed) {
  if (param != nullptr)
    m_request = HighSpeedRequest::From(*param, wyr_get_peerid_vip());
}

uint32_t HightSpeedHubClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  return seal(GeneralPacketHead(), m_request, BuildHighSpeedPacket, buffer, capacity);
}

HubDecodeOutcome HightSpeedHubClient::DecodeReply(const std::string& plain) {
  if (m_info == nullptr)
    return HubDecodeOutcome::kFinished;
  return DecodeHighSpeedReply(plain, *m_info, *this);
}

HighSpeedTryHubClient::HighSpeedTryHubClient(uint64_t id, OfflineHubClientEvent* target,
                                             const TAGVipTryTaskParam* param)
    : HubClientOf(id, target, MemberHub::kTrial, HubFailureFamily::kTrial) {
  if (param != nullptr)
    m_request = HighSpeedTryRequest::From(*param, std::string());
}

uint32_t HighSpeedTryHubClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  m_request.peer_id = wyr_get_peerid_vip();  // read when the packet is made
  return seal(TrialPacketHead(kTrialQueryCommand), m_request, BuildHighSpeedTryPacket, buffer, capacity);
}

HubDecodeOutcome HighSpeedTryHubClient::DecodeReply(const std::string& plain) {
  if (m_info == nullptr)
    return HubDecodeOutcome::kFinishedRelease;
  return DecodeHighSpeedTryReply(plain, *m_info, *this);
}

HighSpeedTryCommitHubClient::HighSpeedTryCommitHubClient(uint64_t id, OfflineHubClientEvent* target,
                                                         const TAGVipTryCommitTaskParam* param)
    : HubClientOf(id, target, MemberHub::kTrial, HubFailureFamily::kTrial) {
  if (param != nullptr)
    m_request = HighSpeedTryRequest::From(*param, std::string());
}

uint32_t HighSpeedTryCommitHubClient::ProtocolWrappPackage(char* buffer, uint32_t capacity) {
  m_request.peer_id = wyr_get_peerid_vip();
  return seal(TrialPacketHead(kTrialCommitCommand), m_request, BuildHighSpeedTryPacket, buffer, capacity);
}

HubDecodeOutcome HighSpeedTryCommitHubClient::DecodeReply(const std::string& plain) {
  if (m_info == nullptr)
    return HubDecodeOutcome::kFinishedRelease;
  return DecodeHighSpeedTryCommitReply(plain, *m_info, *this);
}
