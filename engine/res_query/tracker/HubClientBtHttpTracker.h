// HubClientBtHttpTracker (HubType 6): carries a BitTorrent HTTP announce, the
// command's ready-made GET, to one tracker and hands back the reply body as it came
// (there is no hub header). Each send takes a new HubHttpConnection with HTTP-DNS off
// (the tracker's name goes through the engine resolver) and, for "https" trackers,
// TLS with the certificate and host name checked. Three sends at most, 15 s apart: a
// connection that fails waits for the timer, and after the third wait the command
// fails with 115009. Download thread; the timer is on its wheel.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubHttpClientBase.h"

class HubClientBtHttpTracker : public HubHttpClientBase {
 public:
  static constexpr uint32_t kStepMs = 15000;
  static constexpr uint32_t kResends = 2;

  HubClientBtHttpTracker(const std::string& host, uint16_t port, uint64_t owner_value);

  // Only key 9 (HTTPS when the value is 1); other keys 115012.
  int32_t SetParam(HubClientParamType key, uint64_t value) override;
  // 1 while a command is served (nothing is sent), else as the base.
  int32_t Start(IHubProtocol* command) override;
  // The time-out step: the next send, or the failure after the last.
  int32_t Retry(int32_t, int32_t) override;
  int32_t ParsePlainPackCommonField(const uint8_t**, uint64_t*, uint16_t, PlainPackCommonField*, uint32_t) override {
    return 0;
  }

  void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) override;
  // A failed connection waits for the timer's resend.
  void OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t error) override;

  bool UsesHttps() const { return m_https; }

 protected:
  int32_t BuildRequest(IHubProtocol* command) override;
  void PrepareConnection(HubHttpConnection* connection) override;

 private:
  bool m_https = false;
};
