#include "engine/bt/utp/uTPAsynSuit.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/zvTimer.h"

namespace BT {

uTPAsynSuit::uTPAsynSuit(void* owner, uint32_t clockIntervalMs) : m_owner(owner), m_clockInterval(clockIntervalMs) {}

uTPAsynSuit::~uTPAsynSuit() {
  StopClock();
  if (m_sock >= 0)
    zv_close(m_sock);
  for (RecvItem* r : m_recvs)
    r->suit = nullptr;  // an answer still to come frees its record only
}

int uTPAsynSuit::Init(uint16_t firstPort, uint16_t lastPort, int32_t, uint32_t localIpNet) {
  if (m_sock >= 0)
    return WYR_ERR_ALREADY_EXISTS;
  int sock = -1;
  int rc = zv_socket(WYR_AF_INET, 2, 0, &sock, 0);
  if (rc != SUCCESS)
    return rc;
  m_sock = sock;
  m_localIp = localIpNet;
  // A peer's whole window may arrive in one burst before this thread reads: the
  // default kernel buffer (about 200 KiB) drops most of a 512 KiB window.
  const int room = kSocketBufferBytes;
  setsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
  setsockopt(m_sock, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  rc = Bind(firstPort, lastPort);
  if (rc != SUCCESS) {
    zv_close(m_sock);
    m_sock = -1;
  }
  return rc;
}

int uTPAsynSuit::Bind(uint16_t firstPort, uint16_t lastPort) {
  WYR_SOCKADDR local;
  std::memset(&local, 0, sizeof(local));
  local.family = WYR_AF_INET;
  local.addr.v4 = m_localIp;
  int rc = EADDRINUSE;
  for (uint32_t port = firstPort; port <= lastPort && port != 0; ++port) {
    local.port = htons(static_cast<uint16_t>(port));
    rc = zv_bind(m_sock, &local);
    if (rc != EADDRINUSE)
      break;
  }
  if (rc == EADDRINUSE) {
    local.port = 0;
    rc = zv_bind(m_sock, &local);
  }
  if (rc != SUCCESS)
    return rc;
  WYR_SOCKADDR bound;
  rc = zv_getsockname(m_sock, &bound);
  if (rc != SUCCESS)
    return rc;
  m_port = ntohs(bound.port);
  return SUCCESS;
}

int uTPAsynSuit::StartSend(SendItem& item) {
  return zv_asyn_send_to(m_sock, &item.to, item.data, item.length, &uTPAsynSuit::OnSent, this, &item.msgId);
}

int uTPAsynSuit::Send(const WYR_SOCKADDR& to, const uint8_t* data, uint32_t length, ReleaseCallback release,
                      void* value) {
  if (m_sock < 0 || m_closing)
    return WYR_ERR_INVALID_ARG;
  m_sends.push_back(SendItem{0, to, data, length, release, value});
  if (m_direct) {
    if (m_holds == 0 && !m_flushing)
      Flush();
    return SUCCESS;
  }
  if (m_sends.size() > 1)
    return SUCCESS;
  const int rc = StartSend(m_sends.front());
  if (rc != SUCCESS)
    m_sends.pop_front();
  return rc;
}

void uTPAsynSuit::OnSent(int32_t result, void* user, void*) {
  auto* self = static_cast<uTPAsynSuit*>(user);
  if (self->m_sends.empty())
    return;
  const SendItem item = self->m_sends.front();
  self->m_sends.pop_front();
  if (item.release != nullptr)
    item.release(item.value, result);
  if (self->m_closing)
    self->FinishCloseIfIdle();
  else if (self->m_direct)
    self->Flush();
  else
    self->StartQueued();
}

void uTPAsynSuit::ReleaseSends() {
  if (m_holds > 0 && --m_holds == 0 && !m_flushing)
    Flush();
}

void uTPAsynSuit::Flush() {
  if (m_sock < 0 || m_closing || m_holds > 0 || SendInFlight())
    return;
  m_flushing = true;
  while (!m_sends.empty() && m_holds == 0 && !SendInFlight()) {
    const size_t n = std::min<size_t>(kBatch * 2, m_sends.size());
    mmsghdr msgs[kBatch * 2];
    iovec iov[kBatch * 2];
    sockaddr_in6 to[kBatch * 2];
    size_t ready = 0;
    for (; ready < n; ++ready) {
      SendItem& item = m_sends[ready];
      uint32_t toLength = 0;
      if (WYR_SOCKADDRToSockAddr(item.to, reinterpret_cast<sockaddr*>(&to[ready]), &toLength) != SUCCESS)
        break;
      iov[ready] = iovec{const_cast<uint8_t*>(item.data), item.length};
      msgs[ready] = mmsghdr{};
      msgs[ready].msg_hdr.msg_name = &to[ready];
      msgs[ready].msg_hdr.msg_namelen = toLength;
      msgs[ready].msg_hdr.msg_iov = &iov[ready];
      msgs[ready].msg_hdr.msg_iovlen = 1;
    }
    int sent = 0;
    int err = 0;
    if (ready > 0 && m_refuseForTest > 0) {
      --m_refuseForTest;
      sent = -1;
      err = EAGAIN;
    } else if (ready > 0) {
      do {
        sent = ::sendmmsg(m_sock, msgs, static_cast<unsigned int>(ready), MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      err = sent < 0 ? errno : 0;
    } else {
      sent = -1;
      err = EAFNOSUPPORT;
    }
    if (sent > 0) {
      ++m_sendBatches;
      m_directSent += static_cast<uint64_t>(sent);
      for (int i = 0; i < sent; ++i) {
        const SendItem item = m_sends.front();
        m_sends.pop_front();
        if (item.release != nullptr)
          item.release(item.value, SUCCESS);
      }
      continue;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
      // No room now: the network thread sends the head once the socket is writable;
      // its answer sends the rest.
      const int rc = StartSend(m_sends.front());
      if (rc == SUCCESS)
        break;
      err = rc;
    }
    // This datagram cannot go (an address the kernel refuses, say): released with the
    // error, the rest go on.
    const SendItem item = m_sends.front();
    m_sends.pop_front();
    if (item.release != nullptr)
      item.release(item.value, err);
  }
  m_flushing = false;
}

uint32_t uTPAsynSuit::ReadWaiting(uint8_t* const* buffers, uint32_t size, uint32_t count, Waiting* out) {
  if (m_sock < 0 || m_closing || count == 0)
    return 0;
  if (count > kBatch)
    count = kBatch;
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  sockaddr_in6 from[kBatch];
  for (uint32_t i = 0; i < count; ++i) {
    iov[i] = iovec{buffers[i], size};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  int got = 0;
  do {
    // MSG_TRUNC: each length is the datagram's real one, so a cut one is seen.
    got = ::recvmmsg(m_sock, msgs, count, MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got <= 0)
    return 0;
  ++m_recvBatches;
  for (int i = 0; i < got; ++i) {
    out[i].from = SockAddrToWYR_SOCKADDR(reinterpret_cast<const sockaddr*>(&from[i]));
    out[i].length = msgs[i].msg_len;
    if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 && out[i].length <= size)
      out[i].length = size + 1;
  }
  return static_cast<uint32_t>(got);
}

void uTPAsynSuit::StartQueued() {
  while (!m_sends.empty() && m_sends.front().msgId == 0) {
    const int rc = StartSend(m_sends.front());
    if (rc == SUCCESS)
      return;
    const SendItem item = m_sends.front();
    m_sends.pop_front();
    if (item.release != nullptr)
      item.release(item.value, rc);
  }
}

int uTPAsynSuit::Recv(uint8_t* buffer, uint32_t size, void* user) {
  if (m_sock < 0 || m_closing)
    return WYR_ERR_INVALID_ARG;
  auto* r = new (std::nothrow) RecvItem{0, {}, buffer, size, user, this};
  if (r == nullptr)
    return WYR_ERR_NO_MEMORY;
  std::memset(&r->from, 0, sizeof(r->from));
  const int rc = zv_asyn_recv_from(m_sock, &r->from, buffer, size, &uTPAsynSuit::OnReceived, r, &r->msgId);
  if (rc != SUCCESS) {
    delete r;
    return rc;
  }
  m_recvs.push_back(r);
  return SUCCESS;
}

void uTPAsynSuit::OnReceived(int32_t result, void* user, void* resp) {
  auto* r = static_cast<RecvItem*>(user);
  uTPAsynSuit* self = r->suit;
  if (self == nullptr) {
    delete r;
    return;
  }
  self->m_recvs.erase(std::find(self->m_recvs.begin(), self->m_recvs.end(), r));
  const uint32_t done = result == SUCCESS ? static_cast<TAG_NET_RECV_RESP_DATA*>(resp)->_done : 0;
  const WYR_SOCKADDR from = r->from;
  uint8_t* buffer = r->buffer;
  void* bufferUser = r->user;
  delete r;
  if (self->m_onRecv != nullptr)
    self->m_onRecv(self->m_owner, from, result, buffer, done, bufferUser);
  if (self->m_closing)
    self->FinishCloseIfIdle();
}

void uTPAsynSuit::StartClock() {
  if (m_clockTimer != 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    m_clockTimer = wheel->StartTimer(m_clockInterval, 1, &uTPAsynSuit::OnClock, this, nullptr);
}

void uTPAsynSuit::StopClock() {
  if (m_clockTimer == 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    wheel->CancelTimer(m_clockTimer);
  m_clockTimer = 0;
}

void uTPAsynSuit::OnClock(uint64_t, void* user1, void*) {
  auto* self = static_cast<uTPAsynSuit*>(user1);
  if (self->m_onClock != nullptr)
    self->m_onClock(self->m_owner);
}

bool uTPAsynSuit::Close(CloseCallback close) {
  if (close != nullptr)
    m_onClose = close;
  StopClock();
  if (m_closing)
    return false;
  m_closing = true;
  bool inFlight = false;
  if (SendInFlight()) {
    zv_cancel_net_msg(m_sends.front().msgId);
    inFlight = true;
  }
  for (RecvItem* r : m_recvs) {
    zv_cancel_net_msg(r->msgId);
    inFlight = true;
  }
  if (inFlight)
    return false;
  Clear();
  return true;
}

void uTPAsynSuit::FinishCloseIfIdle() {
  if (!m_recvs.empty() || (!m_sends.empty() && m_sends.front().msgId != 0))
    return;
  Clear();
  if (m_onClose != nullptr)
    m_onClose(m_owner);
}

void uTPAsynSuit::Clear() {
  if (m_sock >= 0) {
    zv_close(m_sock);
    m_sock = -1;
  }
  while (!m_sends.empty()) {
    const SendItem item = m_sends.front();
    m_sends.pop_front();
    if (item.release != nullptr)
      item.release(item.value, WYR_ERR_MSG_CANCELLED);
  }
}

}  // namespace BT
