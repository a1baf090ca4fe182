// HubHttpConnection: one HTTP/1.1 exchange at a time over TCP or TLS for the hub
// transports and the network-alive ping: name resolution, connect, send of a
// ready-made request, the head and a body delimited by Content-Length, and reuse of
// the open connection. Download thread; never deleted directly: Close ends its
// life and it deletes itself when nothing is in flight.
#pragma once

#include <cstdint>
#include <string>

class HubHttpConnection;

// The owner's interface.
class HubHttpConnectionEvent {
 public:
  virtual ~HubHttpConnectionEvent() = default;
  // The exchange ended with an error.
  virtual void OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t error) = 0;
  // A complete body arrived.
  virtual void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) = 0;
  // A response head (only after SetSubmitHeaderFlag); false: nothing more for it.
  virtual bool OnHubHttpConnectionHeaderRecv(HubHttpConnection*, const char*, uint32_t) { return true; }
};

// Close reasons.
enum HubHttpCloseReason : int32_t { HUB_HTTP_CLOSE_NORMAL = 0, HUB_HTTP_CLOSE_TIMEOUT = 1 };

class HubHttpConnection {
 public:
  HubHttpConnection(HubHttpConnectionEvent* owner, uint64_t owner_value);

  int32_t SetHost(const std::string& host, uint16_t port);
  void UseHttps(bool verify);
  void SetSubmitHeaderFlag();
  int32_t SetParam(int32_t key, bool value);
  // Starts an exchange; 0 or an error code.
  int32_t RequestSend(const char* data, uint32_t length);
  // Ends the connection's life; the caller drops its pointer.
  void Close(HubHttpCloseReason reason);
  bool ShouldDeleteSelf() const;

 private:
  ~HubHttpConnection();
};
