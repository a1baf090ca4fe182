// The five clients of the member's high-speed channel: billing and flux query on the
// billing hub, the high-speed resource query on the high-speed channel hub, trial
// query and trial commit on the trial hub. Each copies what its packet needs from the
// request record in its constructor (the record may be freed afterwards) and follows
// OfflineHubClient. Channel thread only.
#pragma once

#include <cstdint>

#include "vipchannel/hub/base/OfflineHubClient.h"
#include "vipchannel/hub/highspeed/HighSpeedPackets.h"

class HightSpeedBillingHubClient : public HubClientOf<HighSpeedBillingResponseInfo, BillingRequest> {
 public:
  HightSpeedBillingHubClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const TAGVipBillingTaskParam* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  const char* CostKey() const override { return "HightSpeedBillingCost"; }
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class FluxQueryClient : public HubClientOf<FluxQueryResponseInfo, FluxQueryRequest> {
 public:
  FluxQueryClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const TAGVipFluxQueryParam* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class HightSpeedHubClient : public HubClientOf<HighSpeedResponseInfo, HighSpeedRequest> {
 public:
  HightSpeedHubClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const TAGSpurlaneParam* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  const char* CostKey() const override { return "HightSpeedRequestCost"; }
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class HighSpeedTryHubClient : public HubClientOf<HighSpeedTryResponseInfo, HighSpeedTryRequest> {
 public:
  HighSpeedTryHubClient(uint64_t hub_task_id, OfflineHubClientEvent* target, const TAGVipTryTaskParam* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  const char* RequestLine() const override { return "POST /high_speed_channel/query_trial HTTP/1.1\r\n"; }
  bool GivesHttpTaskId() const override { return false; }
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};

class HighSpeedTryCommitHubClient : public HubClientOf<HighSpeedTryCommitResponseInfo, HighSpeedTryRequest> {
 public:
  HighSpeedTryCommitHubClient(uint64_t hub_task_id, OfflineHubClientEvent* target,
                              const TAGVipTryCommitTaskParam* param);
  uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) override;

 protected:
  const char* RequestLine() const override { return "POST /high_speed_channel/commit_trial HTTP/1.1\r\n"; }
  bool GivesHttpTaskId() const override { return false; }
  HubDecodeOutcome DecodeReply(const std::string& plain) override;
};
