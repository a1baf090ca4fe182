// A received uTP datagram and the FIFO of them. The endpoint takes each receive buffer
// from its pool: the packet record, then room for one datagram. The endpoint and
// every socket that keeps the packet hold a reference; the last release gives the
// block back through its release function. Download thread.
#pragma once

#include <cstdint>

namespace BT {

struct uTPIncomingPacket {
  typedef void (*ReleaseFunc)(uTPIncomingPacket* packet);

  uint32_t refs;
  uint16_t length;           // bytes of the datagram
  uint16_t payload;          // offset of the payload in it (set by the socket that keeps it)
  uTPIncomingPacket* next;   // in a uTPIncomingPacketList
  uint8_t* data;             // the datagram
  ReleaseFunc release;       // gives the block back once the last reference goes
  void* owner;               // the pool's owner, for release

  void AddRef() { ++refs; }
  void Release() {
    if (--refs == 0)
      release(this);
  }
};

class uTPIncomingPacketList {
 public:
  void PushData(uTPIncomingPacket* packet) {
    packet->next = nullptr;
    if (m_tail != nullptr)
      m_tail->next = packet;
    else
      m_head = packet;
    m_tail = packet;
  }
  // The head, removed; null when empty.
  uTPIncomingPacket* PopData() {
    uTPIncomingPacket* p = m_head;
    if (p == nullptr)
      return nullptr;
    m_head = p->next;
    if (m_head == nullptr)
      m_tail = nullptr;
    p->next = nullptr;
    return p;
  }
  bool Empty() const { return m_head == nullptr; }

 private:
  uTPIncomingPacket* m_head = nullptr;
  uTPIncomingPacket* m_tail = nullptr;
};

}  // namespace BT
