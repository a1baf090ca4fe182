// Socket layer: the engine's only way to the platform's sockets, and its address
// values.
//
// Every function is a thin wrapper that never blocks on a non-blocking socket; only
// the network thread waits for readiness. Results: 0 on success, WYR_WOULD_BLOCK (-2)
// when the operation would block (no data, buffer full, connection in progress),
// otherwise the platform error number. A call interrupted by a signal is repeated.
//
// The engine keeps its own address family values (WYR_AF_INET 2, WYR_AF_INET6 30)
// in every address value and record; they are translated to the platform's values
// only here, at the system call. The platform has no per-socket "no broken-pipe
// signal" option, so every send passes MSG_NOSIGNAL instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct sockaddr;
struct sockaddr_in;

// The engine's address families.
enum : uint16_t {
  WYR_AF_INET = 2,    // IPv4
  WYR_AF_INET6 = 30,  // IPv6
};

// The shared block of an IPv6 address value.
struct WYR_IPV6_BLOCK {
  uint8_t bytes[16];            // the address, network order
  std::atomic<int32_t> refs;    // values that share the block
};

// An address value (of a resolved host, a peer, a resource), copied freely. IPv4
// values carry the address word; IPv6 values share one reference-counted block of
// 16 bytes. A default value is IPv4 0.0.0.0.
//
// The block's count is atomic, so copies of one IPv6 value may be made and dropped on
// different threads (the DNS workers hand their answers to the download thread); a
// single value itself is not to be written by two threads at once.
struct WYR_IPADDR {
  uint16_t family = WYR_AF_INET;  // WYR_AF_INET or WYR_AF_INET6
  union {
    uint32_t v4;          // family 2: the address in network byte order
    WYR_IPV6_BLOCK* v6;   // family 30: the shared block (never null)
  } addr{};

  WYR_IPADDR() = default;
  WYR_IPADDR(const WYR_IPADDR& other);
  WYR_IPADDR& operator=(const WYR_IPADDR& other);
  // Releases an IPv6 block (freed with its last value); leaves family 2, address 0.
  ~WYR_IPADDR();

  // Equal families and, for 2, equal words, for 30, equal bytes; any other family is
  // never equal.
  bool operator==(const WYR_IPADDR& other) const;

  // Makes the value IPv4 (network order), releasing an earlier block.
  void SetIPv4(uint32_t net_order);
  // Makes the value IPv6 with a new block of these 16 bytes; 0, or 111026 without
  // memory (the value is then unchanged).
  int SetIPv6(const uint8_t bytes[16]);
  // The 16 bytes of an IPv6 value, null for any other family.
  const uint8_t* ipv6() const { return family == WYR_AF_INET6 ? addr.v6->bytes : nullptr; }
};

// target = source: releases target's block, copies the family and the word or shares
// the block. Assigning a value to itself changes nothing.
void wyr_ipaddr_assign(WYR_IPADDR& target, const WYR_IPADDR& source);

// Dotted IPv4 or IPv6 text; "<null>" for any other family.
std::string IpAddrToString(const WYR_IPADDR& value);

// A socket address record: 20 bytes, engine family values, port in network order.
typedef struct tagWYR_SOCKADDR {
  uint16_t family;  // WYR_AF_INET or WYR_AF_INET6
  uint16_t port;    // network byte order
  union {
    uint32_t v4;      // IPv4 address, network byte order
    uint8_t v6[16];   // IPv6 address bytes
  } addr;
} WYR_SOCKADDR;
static_assert(sizeof(WYR_SOCKADDR) == 20, "the record is 20 bytes");

// The record of a platform address: its family, port and address; for another
// family only the family is set (the rest zero).
WYR_SOCKADDR SockAddrToWYR_SOCKADDR(const struct sockaddr* platform);
// A platform IPv4 address from the record's port and IPv4 address.
struct sockaddr_in WYR_SOCKADDRToSockAddr4(const WYR_SOCKADDR& record);
// A platform address of the record's family in out (room for at least 28 bytes),
// its length in out_len (16 for IPv4, 28 for IPv6; flow label and scope 0). 0, or
// EAFNOSUPPORT for another family.
int WYR_SOCKADDRToSockAddr(const WYR_SOCKADDR& record, struct sockaddr* out, uint32_t* out_len);
// The record of an address value and a port (network order); 0, or EAFNOSUPPORT.
int WYR_IPADDRToWYR_SOCKADDR(const WYR_IPADDR& address, uint16_t port, WYR_SOCKADDR* out);
// The address value of a record; 0, EAFNOSUPPORT, or 111026 without memory.
int WYR_SOCKADDRToWYR_IPADDR(const WYR_SOCKADDR& record, WYR_IPADDR* out);

// The platform's family for an engine family; -1 for an unknown one.
int wyr_family_to_platform(uint16_t family);
// The engine's family for a platform family; the value itself for an unknown one.
uint16_t wyr_family_from_platform(int platform_family);

// Sockets. `sock` is the platform descriptor.

// Creates a non-blocking socket of an engine family (type and protocol as the
// platform's: 1 stream, 2 datagram). Descriptor 0 is never handed out (111048 when
// the platform insists). On failure *out_sock is -1 and the error number returned.
int wyr_create_socket(int family, int type, int protocol, int* out_sock);
// Closes once. The platform releases the descriptor even when the close is
// interrupted, so it is never repeated (that could close a descriptor just handed to
// another thread); an interruption counts as success.
int wyr_close_socket(int sock);
// Adds the non-blocking flag.
int wyr_setnonblock(int sock);
// Binds; a stream socket gets address reuse first.
int wyr_socket_bind(int sock, const WYR_SOCKADDR* record);
int wyr_socket_listen(int sock, int backlog);
// Accepts one connection: -2 when none is waiting; on success *out_sock is the new
// non-blocking socket and *record the peer's address (else *out_sock is -1).
int wyr_accept(int listen_sock, int* out_sock, WYR_SOCKADDR* record);
// -2 while the connection is in progress; once it is made (the socket became
// writable) a repeated call returns 0, a failed one its error number.
int wyr_connect(int sock, const WYR_SOCKADDR* record);
// One send or receive: 0 with the count (a received count of 0: the peer closed),
// -2, or the error number; the count is 0 unless the call succeeded.
int wyr_send(int sock, const void* data, uint32_t length, uint32_t* out_sent);
int wyr_recv(int sock, void* buffer, uint32_t size, uint32_t* out_received);
// The same for datagrams; wyr_recvfrom fills *record with the sender. Its count is
// the datagram's real length: more than size when the datagram was longer than the
// buffer, which then holds only its first size bytes (the rest is lost).
int wyr_sendto(int sock, const void* data, uint32_t length, const WYR_SOCKADDR* record, uint32_t* out_sent);
int wyr_recvfrom(int sock, void* buffer, uint32_t size, WYR_SOCKADDR* record, uint32_t* out_received);
int wyr_getpeername(int sock, WYR_SOCKADDR* record);
int wyr_getsockname(int sock, WYR_SOCKADDR* record);
// The socket's pending error (0 when none), or the error of reading it.
int get_socket_error(int sock);
int wyr_set_snd_timeout(int sock, uint32_t ms);
int wyr_set_rcv_timeout(int sock, uint32_t ms);
// The IPv4 time-to-live.
int wyr_set_socket_ttl(int sock, int hops);
// Reads and discards waiting data (at most 100 reads of 4096 bytes): true as soon as a
// read finds that the peer closed; false when no data is waiting, the descriptor is
// invalid, or after 100 reads. Never blocks.
bool wyr_IsPeerActiveDisconnect(int sock);
