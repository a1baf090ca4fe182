// IHubClient: a hub transport. Serves one command at a time: Start sends the
// command's plain packet and, after 0, exactly one of the command's OnPlainPackage
// or OnQueryFailed follows unless Stop came first. Made by HubClientsManager::get,
// owned by the command that asked for it and given back to HubClientsManager::back.
// Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/HubTypes.h"

class IHubProtocol;

class IHubClient {
 public:
  virtual ~IHubClient() = default;
  // 0, or 115012 for a key this transport does not take.
  virtual int32_t SetParam(HubClientParamType key, uint64_t value) = 0;
  // Sends the command's packet; 0 or a hub result code.
  virtual int32_t Start(IHubProtocol* command) = 0;
  // Resends the built packet with a new retry count and base time-out in ms (a
  // negative value keeps the current one); transports that cannot ignore it.
  virtual int32_t Retry(int32_t retry_count, int32_t timeout_ms) = 0;
  // Cancels timers and connections; nothing reaches the command afterwards.
  virtual void Stop() = 0;
  // Checks and strips the transport's reply header for the expected reply command;
  // on success *data and *length move past it. 0 or a hub result code.
  virtual int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                            PlainPackCommonField* field, uint32_t special) = 0;
  // Whether the same transport may serve the command's next query.
  virtual bool CanReuse() = 0;
  // A text naming the transport's state (empty for most transports).
  virtual std::string GetCurStateDescription() = 0;
  // The report id of the transport's connection statistics.
  virtual void SetReportId(uint32_t report_id) = 0;
  // True once an attempt of the exchange Start began failed (the hub refused, could
  // not be found, broke off or let its time-out pass) and no reply came since, while
  // the transport may still be retrying; false again at the next Start.
  virtual bool AttemptFailed() const { return false; }
};
