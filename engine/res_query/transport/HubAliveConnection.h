// HubAliveConnection: the hub HTTP connection as the network-alive ping's
// connection (IAliveHttpConnection), so the ping resolves, connects and frames its
// reply as the hubs do. The engine start-up registers MakeHubAliveConnection with
// PingAlive::SetConnectionFactory. Download thread.
#pragma once

#include "engine/res_query/transport/HubHttpConnection.h"
#include "runtime/identity/IAliveHttpConnection.h"

class HubAliveConnection : public IAliveHttpConnection, public HubHttpConnectionEvent {
 public:
  explicit HubAliveConnection(IAliveHttpConnectionEvent* owner);

  int32_t SetHost(const std::string& host, uint16_t port) override { return m_conn->SetHost(host, port); }
  void SetSubmitHeaderFlag() override { m_conn->SetSubmitHeaderFlag(); }
  int32_t RequestSend(const char* data, uint32_t length) override { return m_conn->RequestSend(data, length); }
  // Closes the connection and deletes this adapter (also from inside a callback).
  void Close(int32_t reason) override;

  void OnHubHttpConnectionErrorStoped(HubHttpConnection*, int32_t error) override {
    m_owner->OnHubHttpConnectionErrorStoped(this, error);
  }
  void OnHubHttpConnectionRecv(HubHttpConnection*, const char* data, uint32_t length) override {
    m_owner->OnHubHttpConnectionRecv(this, data, length);
  }
  bool OnHubHttpConnectionHeaderRecv(HubHttpConnection*, const char* data, uint32_t length) override {
    return m_owner->OnHubHttpConnectionHeaderRecv(this, data, length);
  }

 private:
  ~HubAliveConnection() override = default;

  IAliveHttpConnectionEvent* m_owner;
  HubHttpConnection* m_conn;  // closed, never deleted, by us
};

// The factory for PingAlive::SetConnectionFactory.
IAliveHttpConnection* MakeHubAliveConnection(IAliveHttpConnectionEvent* owner);
