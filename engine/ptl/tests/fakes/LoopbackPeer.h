// Plain sockets of a test, as the other end of the peer-to-peer wrappers: blocking
// loopback TCP and UDP with bounded waits (a lost answer fails the row instead of
// hanging it). Test thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loopback_peer {

// How long a wait of the test's own sockets lasts before the row fails.
constexpr int kWaitMs = 60000;

// 127.0.0.1 in network order.
uint32_t LoopbackIp();

// A listener on 127.0.0.1, port 0: the socket (its port in *port), or -1.
int Listen(uint16_t* port);
// A listener on 127.0.0.1 that never accepts, its queue filled by connections of its
// own, so that the SYN of a further connect is dropped (the connect neither succeeds
// nor fails). Its port, 0 on failure; every descriptor made goes to *fds.
uint16_t ListenNeverAccepting(std::vector<int>* fds);
// The next connection of a listener within kWaitMs, or -1.
int Accept(int listener);
// A blocking connection to 127.0.0.1:port, or -1.
int Connect(uint16_t port);
// Reads exactly n bytes; false when the stream ended or kWaitMs passed.
bool ReadExact(int fd, void* out, size_t n);
// Reads until the peer closes (or max bytes, or kWaitMs passed).
std::vector<uint8_t> ReadUntilClosed(int fd, size_t max);
// True when the peer closed its side within kWaitMs (a read gives 0).
bool SeesEnd(int fd);
bool WriteAll(int fd, const void* data, size_t n);
// Sets SO_SNDBUF / SO_RCVBUF.
void SetBuffers(int fd, int send, int recv);

// A UDP socket bound to ip (network order) at port 0: the socket (port in *port), or -1.
int UdpBind(uint32_t ip, uint16_t* port);
bool UdpSend(int fd, uint32_t ip, uint16_t port, const void* data, size_t n);
// One datagram within kWaitMs: its bytes; empty when none came.
std::vector<uint8_t> UdpRecv(int fd, size_t max);

}  // namespace loopback_peer
