// Records of the high-speed hub family: what a caller hands in (request records),
// what a client fills (reply records) and what the caller gets back (result records).
//
// Text references in the request records are a 32-bit length and a pointer to the
// bytes; a client copies what it needs, so the record may be freed once the request
// call returned. Result records are plain records whose texts and arrays the task
// manager allocates with new[] for the caller; the Release functions free them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vipchannel/hub/base/ResponseInfo.h"

// ---- Request records ------------------------------------------------------------

struct TAGVipBillingTaskParam {
  uint64_t user_id = 0;
  uint32_t session_len = 0;  // session text, taken only when the pointer is set
  const char* session = nullptr;
  uint8_t res_type = 0;
  uint32_t billing_text2_len = 0;
  const char* billing_text2 = nullptr;
  uint32_t gcid_len = 0;  // sent unchanged, also in the access text
  const char* gcid = nullptr;
  uint32_t cid_len = 0;
  const char* cid = nullptr;
  uint64_t file_size = 0;
  uint32_t billing_number1 = 0;
  uint32_t billing_text1_len = 0;  // sent twice
  const char* billing_text1 = nullptr;
  uint32_t billing_number2 = 0;
};

struct TAGVipFluxQueryParam {
  uint64_t user_id = 0;
  uint32_t session_len = 0;
  const char* session = nullptr;
  uint32_t business_flag = 0;
};

struct TAGSpurlaneParam {
  uint64_t user_id = 0;
  uint32_t session_len = 0;  // not sent
  const char* session = nullptr;
  uint32_t gcid_len = 0;  // 40 characters are taken as hexadecimal and sent as 20 bytes
  const char* gcid = nullptr;
  uint32_t cid_len = 0;  // the same rule
  const char* cid = nullptr;
  uint64_t file_size = 0;
  uint32_t trial_flag = 0;  // the task manager reports the request under the trial event
};

struct TAGVipTryTaskParam {
  uint64_t current_speed = 0;
  uint64_t bandwidth = 0;
  uint64_t user_id = 0;
  uint32_t res_type = 0;
  char url[2048] = {};
  char cid[41] = {};   // 40 hexadecimal digits
  char gcid[41] = {};  // 40 hexadecimal digits
  uint64_t file_size = 0;
  char file_name[1024] = {};
};

struct TAGVipTryCommitTaskParam : TAGVipTryTaskParam {
  char commit_text[1024] = {};
};

// ---- Reply records ----------------------------------------------------------------

class HighSpeedBillingResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return m_error; }
  void DestoryResponseInfo() override;

  uint32_t m_error = 5;
  uint32_t message_len = 0;
  std::string message;
  uint64_t value1 = 0;
  uint64_t value2 = 0;
  uint64_t billed_flux = 0;
  uint32_t access_len = 0;
  std::string access_text;  // no terminator of its own
};

class FluxQueryResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return m_error; }
  void DestoryResponseInfo() override;

  uint32_t m_error = 5;
  uint32_t message_len = 0;
  std::string message;
  uint64_t value1 = 0;
  uint64_t remain_flux = 0;
  uint64_t value3 = 0;
};

struct HighSpeedPeerInfo {
  uint32_t id_len = 0;  // always 16
  std::string id;
  uint64_t address = 0;
  uint16_t port1 = 0;
  uint16_t port2 = 0;
  uint32_t values[4] = {};  // in wire order
};

struct HighSpeedPairInfo {
  uint32_t first_len = 0;
  std::string first;
  uint32_t second_len = 0;
  std::string second;
};

class HighSpeedResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return static_cast<uint32_t>(m_error); }
  void DestoryResponseInfo() override;

  int32_t m_error = 5;
  uint32_t peer_count = 0;
  std::vector<HighSpeedPeerInfo> peers;
  uint32_t pair_count = 0;
  std::vector<HighSpeedPairInfo> pairs;
  uint32_t last_value = 0;
};

// The trial pair's error field is -2 until a reply is decoded or the request fails.
constexpr int32_t kTrialNotAnswered = -2;

class HighSpeedTryResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return static_cast<uint32_t>(m_error); }

  int32_t m_error = kTrialNotAnswered;
  int32_t has_trial = 0;
  int32_t trial_remain = 0;
  char trial_text[2048] = {};
};

class HighSpeedTryCommitResponseInfo : public ResponseInfo {
 public:
  uint32_t GetErrorCode() override { return static_cast<uint32_t>(m_error); }

  int32_t m_error = kTrialNotAnswered;
  int32_t trial_duration = 0;
  char commit_text[1024] = {};
};

// ---- Result records ----------------------------------------------------------------

struct _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT {
  int32_t error = 0;
  uint32_t message_len = 0;
  char* message = nullptr;  // new[], zero-terminated
  uint64_t value1 = 0;
  uint64_t value2 = 0;
  uint64_t billed_flux = 0;
  uint32_t access_len = 0;
  char* access_text = nullptr;  // new[], zero-terminated; only when access_len is not 0
};

struct _tag_ZVQVR_FLUX_QUERY_RESULT {
  int32_t error = 0;
  uint32_t message_len = 0;
  char* message = nullptr;  // new[], zero-terminated
  uint64_t value1 = 0;
  uint64_t remain_flux = 0;
  uint64_t value3 = 0;
};

struct ZVQVR_HIGH_SPEED_PEER {
  uint32_t id_len = 0;
  char* id = nullptr;  // new[], zero-terminated
  uint64_t address = 0;
  uint16_t port1 = 0;
  uint16_t port2 = 0;
  uint32_t values[4] = {};
};

struct ZVQVR_HIGH_SPEED_PAIR {
  uint32_t first_len = 0;
  char* first = nullptr;  // new[], zero-terminated
  uint32_t second_len = 0;
  char* second = nullptr;  // new[], zero-terminated
};

struct _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT {
  int32_t error = 0;
  uint32_t peer_count = 0;
  ZVQVR_HIGH_SPEED_PEER* peers = nullptr;  // new[]
  uint32_t pair_count = 0;
  ZVQVR_HIGH_SPEED_PAIR* pairs = nullptr;  // new[]
  uint32_t last_value = 0;
};

struct _tag_ZVQVR_HIGH_SPEED_TRY_RESULT {
  int32_t error = 0;
  int32_t has_trial = 0;
  int32_t trial_remain = 0;
  char trial_text[2048] = {};
};

struct _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT {
  int32_t error = 0;
  int32_t trial_duration = 0;
  char commit_text[1024] = {};
};

// Fill a result record from a reply record (the whole answer; the caller decides when
// only the error is copied) and free what a result record holds.
void CopyBillingResult(const HighSpeedBillingResponseInfo& reply, _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* out);
void CopyFluxQueryResult(const FluxQueryResponseInfo& reply, _tag_ZVQVR_FLUX_QUERY_RESULT* out);
void CopyQueryVipResourceResult(const HighSpeedResponseInfo& reply, _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* out);
void CopyHighSpeedTryResult(const HighSpeedTryResponseInfo& reply, _tag_ZVQVR_HIGH_SPEED_TRY_RESULT* out);
void CopyHighSpeedTryCommitResult(const HighSpeedTryCommitResponseInfo& reply,
                                  _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT* out);
void ReleaseBillingResult(_tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT* result);
void ReleaseFluxQueryResult(_tag_ZVQVR_FLUX_QUERY_RESULT* result);
void ReleaseQueryVipResourceResult(_tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT* result);
