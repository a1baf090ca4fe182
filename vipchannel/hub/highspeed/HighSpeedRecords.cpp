#include "vipchannel/hub/highspeed/HighSpeedRecords.h"

#include <cstring>

namespace {

// A new zero-terminated copy of n bytes.
char* new_text(const std::string& bytes) {
  char* p = new char[bytes.size() + 1];
  std::memcpy(p, bytes.data(), bytes.size());
  p[bytes.size()] = '\0';
  return p;
}

}  // namespace

void HighSpeedBillingResponseInfo::DestoryResponseInfo() {
  message.clear();
  access_text.clear();
}

void FluxQueryResponseInfo::DestoryResponseInfo() { message.clear(); }

void HighSpeedResponseInfo::DestoryResponseInfo() {
  peers.clear();
  pairs.clear();
}

void CopyBillingResult(const HighSpeedBillingResponseInfo& reply, _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* out) {
  out->error = static_cast<int32_t>(reply.m_error);
  out->message_len = reply.message_len;
  out->message = new_text(reply.message);
  out->value1 = reply.value1;
  out->value2 = reply.value2;
  out->billed_flux = reply.billed_flux;
  out->access_len = reply.access_len;
  out->access_text = reply.access_len != 0 ? new_text(reply.access_text) : nullptr;
}

void CopyFluxQueryResult(const FluxQueryResponseInfo& reply, _tag_ZVQVR_FLUX_QUERY_RESULT* out) {
  out->error = static_cast<int32_t>(reply.m_error);
  out->message_len = reply.message_len;
  out->message = new_text(reply.message);
  out->value1 = reply.value1;
  out->remain_flux = reply.remain_flux;
  out->value3 = reply.value3;
}

void CopyQueryVipResourceResult(const HighSpeedResponseInfo& reply, _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* out) {
  out->error = reply.m_error;
  // The counts follow what was read: a reply refused midway holds fewer entries.
  out->peer_count = static_cast<uint32_t>(reply.peers.size());
  out->peers = reply.peers.empty() ? nullptr : new ZVQVR_HIGH_SPEED_PEER[reply.peers.size()];
  for (size_t i = 0; i < reply.peers.size(); ++i) {
    const HighSpeedPeerInfo& p = reply.peers[i];
    ZVQVR_HIGH_SPEED_PEER& q = out->peers[i];
    q.id_len = p.id_len;
    q.id = new_text(p.id);
    q.address = p.address;
    q.port1 = p.port1;
    q.port2 = p.port2;
    std::memcpy(q.values, p.values, sizeof(q.values));
  }
  out->pair_count = static_cast<uint32_t>(reply.pairs.size());
  out->pairs = reply.pairs.empty() ? nullptr : new ZVQVR_HIGH_SPEED_PAIR[reply.pairs.size()];
  for (size_t i = 0; i < reply.pairs.size(); ++i) {
    out->pairs[i].first_len = reply.pairs[i].first_len;
    out->pairs[i].first = new_text(reply.pairs[i].first);
    out->pairs[i].second_len = reply.pairs[i].second_len;
    out->pairs[i].second = new_text(reply.pairs[i].second);
  }
  out->last_value = reply.last_value;
}

void CopyHighSpeedTryResult(const HighSpeedTryResponseInfo& reply, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* out) {
  out->error = reply.m_error;
  out->has_trial = reply.has_trial;
  out->trial_remain = reply.trial_remain;
  std::memcpy(out->trial_text, reply.trial_text, sizeof(out->trial_text));
}

void CopyHighSpeedTryCommitResult(const HighSpeedTryCommitResponseInfo& reply,
                                  _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* out) {
  out->error = reply.m_error;
  out->trial_duration = reply.trial_duration;
  std::memcpy(out->commit_text, reply.commit_text, sizeof(out->commit_text));
}

void ReleaseBillingResult(_tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result) {
  delete[] result->message;
  delete[] result->access_text;
  result->message = nullptr;
  result->access_text = nullptr;
}

void ReleaseFluxQueryResult(_tag_ZVQVR_FLUX_QUERY_RESULT* result) {
  delete[] result->message;
  result->message = nullptr;
}

void ReleaseQueryVipResourceResult(_tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result) {
  for (uint32_t i = 0; result->peers != nullptr && i < result->peer_count; ++i)
    delete[] result->peers[i].id;
  for (uint32_t i = 0; result->pairs != nullptr && i < result->pair_count; ++i) {
    delete[] result->pairs[i].first;
    delete[] result->pairs[i].second;
  }
  delete[] result->peers;
  delete[] result->pairs;
  result->peers = nullptr;
  result->pairs = nullptr;
  result->peer_count = 0;
  result->pair_count = 0;
}
