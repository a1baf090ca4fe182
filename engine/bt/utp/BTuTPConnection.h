// BTuTPConnection: a peer-wire connection over one uTP socket. Download thread. Made
// by its session, connected by Connect, closed by the session's close, ended by
// Destroy.
//
// Sends queue in order and are packed into full 1,452-byte packets across item
// borders; a shorter packet goes out only when nothing is in flight. An item
// completes with 0 once all its bytes were handed to the transport (not once the peer
// acknowledged them), with the break code when the socket breaks, and with
// BT_ERR_SESSION_CLOSED on Close. Received payloads reach the session while receiving
// is on (on from construction).
//
// All outgoing connections make their links through one creator, installed by the
// BitTorrent module (SetLinkCreator) with the endpoint it started. Without one (no
// endpoint could be started) Connect reports BT_ERR_UTP_TIMEOUT at once, so that the
// session breaks and the peer is tried over TCP.
#pragma once

#include <cstdint>
#include <deque>

#include "engine/bt/utp/uTPSocket.h"
#include "engine/bt/wire/BTConnection.h"

namespace BT {

class BTuTPConnection : public BTConnection, public uTPSocket::Event {
 public:
  static void SetLinkCreator(uTPLinkCreator creator, void* context);

  BTuTPConnection(const ConnectionContext& context, BTConnectionEvent* event);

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

  // The socket (null before Connect and after Close), for tests and benchmarks.
  uTPSocket* Socket() const { return m_socket; }
  size_t QueuedSends() const { return m_queue.size(); }

  // uTPSocket::Event.
  void OnConnected(uTPSocket* socket) override;
  void OnIOTiming(uTPSocket* socket) override;
  void OnShutdownSend(uTPSocket* socket) override;
  void OnRemoteShutdown(uTPSocket* socket) override;
  void OnBreak(uTPSocket* socket, int32_t code) override;

 protected:
  ~BTuTPConnection() override;

 private:
  struct SendItem {
    const uint8_t* data;
    uint32_t length;
    uint32_t position;  // bytes already packed
    SendCallback callback;
    void* user;
    void* extra;
  };

  void CommitSend();
  // One pass: packs what fits, then completes the items packed whole.
  void PackQueued();
  void CompletePacked();
  void ClearSendQueue(int32_t error);
  void OnRead();
  void Report(int32_t result, const uint8_t* data, uint32_t count);
  void DestroyIfDone();

  std::deque<SendItem> m_queue;
  BTConnectionEvent* m_event;
  WYR_IPADDR m_address;
  int32_t m_owner;
  uint16_t m_port;  // network byte order
  BTConectionSocketType m_socketType;
  uTPSocket* m_socket = nullptr;
  bool m_receiving = true;
  bool m_clearing = false;
  bool m_committing = false;
  bool m_commitAgain = false;
  bool m_destroyPending = false;
  int m_inCallback = 0;
};

}  // namespace BT
