// What the socket wrappers' callbacks reported, recorded on the download thread and
// waited for from the test thread. Hand its address as the wrappers' owner context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/ptl/net/VodNewSocketProxy.h"

class SocketProxyEvents {
 public:
  struct Accepted {
    int32_t result;
    ptl::VOD_SOCKET_PROXY* proxy;
    uint32_t ip;
    uint16_t port;
  };
  struct Datagram {
    int32_t length;
    std::vector<uint8_t> bytes;
    uint32_t ip;
    uint16_t port;
    bool haveDestination;
    uint32_t destination;  // the local address it was sent to
    bool truncated;
  };

  // Callbacks for the wrappers (context = this).
  static void OnSend(int32_t result, ptl::VOD_SOCKET_PROXY*, void* ctx) { Self(ctx)->Add(Self(ctx)->m_sends, result); }
  static void OnRecv(int32_t result, ptl::VOD_SOCKET_PROXY*, void* ctx) { Self(ctx)->Add(Self(ctx)->m_recvs, result); }
  static void OnConnect(int32_t result, ptl::VOD_SOCKET_PROXY*, void* ctx) {
    Self(ctx)->Add(Self(ctx)->m_connects, result);
  }
  static void OnAccept(int32_t result, ptl::VOD_SOCKET_PROXY* p, uint32_t ip, uint16_t port, void* ctx) {
    Self(ctx)->Add(Self(ctx)->m_accepts, Accepted{result, p, ip, port});
  }
  static void OnUdpSend(int32_t result, ptl::VOD_SOCKET_UDP_PROXY*, void*, void* ctx) {
    Self(ctx)->Add(Self(ctx)->m_udpSends, result);
  }
  static void OnUdpRecv(int32_t length, char* buffer, ptl::VOD_SOCKET_UDP_PROXY* p, void* ctx, uint32_t ip,
                        uint16_t port) {
    Datagram d{length, {}, ip, port, false, 0, ptl::VodNewSocketProxy_udp_truncated(p)};
    if (length > 0)
      d.bytes.assign(buffer, buffer + length);
    d.haveDestination = ptl::VodNewSocketProxy_udp_local_destination(p, &d.destination);
    Self(ctx)->Add(Self(ctx)->m_datagrams, d);
  }

  // Waits (at most the test deadline) until the list has more than `seen` entries;
  // the entry, or a failing default.
  int32_t Send(size_t i) { return Wait(m_sends, i, INT32_MIN); }
  int32_t Recv(size_t i) { return Wait(m_recvs, i, INT32_MIN); }
  int32_t Connect(size_t i) { return Wait(m_connects, i, INT32_MIN); }
  Accepted Accept(size_t i) { return Wait(m_accepts, i, Accepted{INT32_MIN, nullptr, 0, 0}); }
  int32_t UdpSend(size_t i) { return Wait(m_udpSends, i, INT32_MIN); }
  Datagram UdpRecv(size_t i) { return Wait(m_datagrams, i, Datagram{INT32_MIN, {}, 0, 0, false, 0, false}); }

  size_t Sends() { return Count(m_sends); }
  size_t Recvs() { return Count(m_recvs); }
  size_t Accepts() { return Count(m_accepts); }

 private:
  static SocketProxyEvents* Self(void* ctx) { return static_cast<SocketProxyEvents*>(ctx); }
  template <class T>
  void Add(std::vector<T>& list, const T& v) {
    std::lock_guard<std::mutex> lk(m_lock);
    list.push_back(v);
    m_cv.notify_all();
  }
  template <class T>
  T Wait(std::vector<T>& list, size_t i, T fallback) {
    std::unique_lock<std::mutex> lk(m_lock);
    if (!m_cv.wait_for(lk, std::chrono::seconds(60), [&] { return list.size() > i; }))
      return fallback;
    return list[i];
  }
  template <class T>
  size_t Count(std::vector<T>& list) {
    std::lock_guard<std::mutex> lk(m_lock);
    return list.size();
  }

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<int32_t> m_sends, m_recvs, m_connects, m_udpSends;
  std::vector<Accepted> m_accepts;
  std::vector<Datagram> m_datagrams;
};
