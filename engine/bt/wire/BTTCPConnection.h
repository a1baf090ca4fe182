// BTTCPConnection: a peer-wire connection over the network thread's TcpConnection.
// Download thread. Made by its session for an outgoing connection, connected once,
// ended by Destroy.
//
// Connect gives the TcpConnection no time-out of its own (the session runs the
// connect timer). Once connected it receives into a 16,448-byte buffer while
// receiving is on (on from construction) and reports each block through OnReceive.
// Sends queue in order, one on the wire at a time, the caller's bytes sent in place;
// every item completes exactly once and in order: with 0 when sent, with the failure
// of the connection, or with BT_ERR_NOT_CONNECTED once the connection is down. A
// Destroy while sends are queued keeps the object until the last has completed.
//
// The session may Close or Destroy the connection from inside any of its callbacks.
#pragma once

#include <cstdint>
#include <deque>

#include "engine/bt/wire/BTConnection.h"
#include "runtime/net/TcpConnection.h"

namespace BT {

class BTTCPConnection : public BTConnection, public ConnectionListener {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 4294967295u;
  static constexpr uint32_t kRecvBufferSize = 16448;

  BTTCPConnection(const ConnectionContext& context, BTConnectionEvent* event);

  BTConnectionEvent* GetEvent() override { return m_event; }
  void ResetEvent() override { m_event = nullptr; }
  const WYR_IPADDR& GetRemoteAddr() override { return m_address; }
  uint16_t GetRemotePort() override { return m_port; }
  void Destroy() override;
  int32_t Connect() override;
  int32_t Send(const uint8_t* data, uint32_t length, SendCallback callback, void* user, void* extra) override;
  void StartRecv() override;
  void StopRecv() override { m_receiving = false; }
  void Close() override;

  bool IsConnected() const { return m_connected; }
  size_t QueuedSends() const { return m_queue.size(); }

  // ConnectionListener.
  void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) override;
  void HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA* data) override;
  void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) override;
  void HandleAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) override;
  void OnConnectTimeOut() override {}
  void OnSendTimeOut() override {}
  void OnRecvTimeOut() override {}
  void OnAcceptTimeOut() override {}

 protected:
  ~BTTCPConnection() override;

 private:
  struct SendItem {
    const uint8_t* data;
    uint32_t length;
    SendCallback callback;
    void* user;
    void* extra;
  };

  static void OnSent(int32_t result, const void* data, void* context);
  void PullData();
  // Hands the first queued item to the TcpConnection; on a refusal the connection is
  // down and every item completes with the code.
  void SendFirst();
  // Completes and removes every queued item with result, in order.
  void CompleteAll(int32_t result);
  void CompleteFirst(int32_t result);
  // After a callback: a pending destroy takes effect once nothing is queued and no
  // callback of this object is on the stack.
  void DestroyIfDone();

  TcpConnection* m_tcp = nullptr;
  BTConnectionEvent* m_event;
  WYR_IPADDR m_address;
  uint16_t m_port;     // network byte order
  int32_t m_owner;
  std::deque<SendItem> m_queue;
  bool m_connected = false;
  bool m_destroyPending = false;
  bool m_receiving = true;
  bool m_recvPosted = false;   // a receive is outstanding
  bool m_sendPosted = false;   // the first item is on the wire
  int m_inCallback = 0;
};

}  // namespace BT
