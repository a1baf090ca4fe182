// BTConnection: the transport under one peer-wire session, over TCP (BTTCPConnection)
// or over uTP (BTuTPConnection). Made, driven and destroyed by its session on the
// download thread; reports to the session's BTConnectionEvent.
#pragma once

#include <cstdint>

#include "runtime/net/wyr_socket.h"

namespace BT {

// Which transport a session's connection runs over.
enum BTConectionSocketType : uint8_t {
  BT_SOCKET_TCP = 0,
  BT_SOCKET_UTP = 1,
};

// What a session's pipe tells the session about its peer.
struct ConnectionContext {
  WYR_IPADDR address;        // the peer's address (an IPv6 block is shared, not copied)
  int32_t owner = 0;         // handed to the socket layer unchanged
  uint16_t port = 0;         // the peer's port, network byte order
  BTConectionSocketType socketType = BT_SOCKET_TCP;
};

// The session's side: connect and receive results. A receive with a result other than
// 0 (and no bytes) means the connection is down.
class BTConnectionEvent {
 public:
  virtual void OnConnect(int32_t result) = 0;
  virtual void OnReceive(int32_t result, const uint8_t* data, uint32_t count) = 0;

 protected:
  ~BTConnectionEvent() = default;
};

class BTConnection {
 public:
  // Completion of one Send: every item completes exactly once, in the order sent, with
  // 0 or a code; until then the caller keeps the bytes alive.
  typedef void (*SendCallback)(BTConnection* connection, int32_t result, const uint8_t* data, void* user,
                               void* extra);

  virtual BTConnectionEvent* GetEvent() = 0;
  // Detaches the listener: nothing is reported afterwards.
  virtual void ResetEvent() = 0;
  virtual const WYR_IPADDR& GetRemoteAddr() = 0;
  // Network byte order.
  virtual uint16_t GetRemotePort() = 0;
  // Ends the object (at once, or once the last queued send has completed).
  virtual void Destroy() = 0;
  // Starts connecting; OnConnect follows, also for a start that failed.
  virtual int32_t Connect() = 0;
  virtual int32_t Send(const uint8_t* data, uint32_t length, SendCallback callback, void* user, void* extra) = 0;
  virtual void StartRecv() = 0;
  // A receive in progress still completes.
  virtual void StopRecv() = 0;
  virtual void Close() = 0;

 protected:
  virtual ~BTConnection() = default;
};

}  // namespace BT
