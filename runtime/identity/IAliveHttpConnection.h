// The HTTP connection the network-alive ping goes out on, as the runtime sees it.
//
// The connection itself (the hub HTTP connection) lives above the runtime; the
// engine start-up registers a factory that wraps it in this interface
// (PingAlive::SetConnectionFactory), and tests register fakes. Everything runs on
// the download thread; callbacks come later, never inside RequestSend.
#pragma once

#include <cstdint>
#include <string>

class IAliveHttpConnection;

// The owner's interface, in the hub HTTP connection's slot order.
class IAliveHttpConnectionEvent {
 public:
  virtual ~IAliveHttpConnectionEvent() = default;
  // The exchange ended with an error.
  virtual void OnHubHttpConnectionErrorStoped(IAliveHttpConnection* connection, int32_t error) = 0;
  // A complete body arrived.
  virtual void OnHubHttpConnectionRecv(IAliveHttpConnection* connection, const char* data, uint32_t length) = 0;
  // A response head arrived; false: nothing more is wanted of this response.
  virtual bool OnHubHttpConnectionHeaderRecv(IAliveHttpConnection* connection, const char* data, uint32_t length) = 0;
};

class IAliveHttpConnection {
 public:
  // The host and port to dial; 0 or a code.
  virtual int32_t SetHost(const std::string& host, uint16_t port) = 0;
  // Response heads are handed to the owner.
  virtual void SetSubmitHeaderFlag() = 0;
  // Sends a ready-made request; 0 when under way, else a code.
  virtual int32_t RequestSend(const char* data, uint32_t length) = 0;
  // Ends the connection; no callback follows and the caller drops its pointer.
  virtual void Close(int32_t reason) = 0;

 protected:
  virtual ~IAliveHttpConnection() = default;
};

// Makes a connection reporting to owner; null when none can be made.
using AliveHttpConnectionFactory = IAliveHttpConnection* (*)(IAliveHttpConnectionEvent* owner);
