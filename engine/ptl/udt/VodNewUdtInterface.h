// VodNewUdtInterface: what the rest of the peer-to-peer stack calls of the reliable
// UDP layer: start and stop, the handlers of received datagrams and accepted
// connections, the one UDP socket's port and send, the peer-id hash.
//
// Module state; download thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <string>

#include "engine/ptl/udt/VodNewUdtSocket.h"

namespace ptl {

struct tagVOD_UDT_DEVICE;

// Datagrams at or below this length are scrambled when a version is given; longer
// ones would not fit a 1500-byte datagram with the key header and go out plain.
constexpr uint32_t kUdtScrambleMax = 1488;
// Room of the scrambled copy.
constexpr uint32_t kUdtScrambledRoom = 1500;

// A newly accepted connection and its local port (0 for a direct connect).
using VodUdtAcceptHandler = void (*)(tagVOD_UDT_DEVICE* device, uint16_t local_port);

// Starts the generators and the socket (Setting "P2P"/"udp_port" gives the first
// port). 0, or -1 when no port could be bound or the layer already runs.
int32_t VodNewUdtInterface_init_modular(struct ev_loop* loop);
// Stores the handlers (the reserved slot is kept empty).
void VodNewUdtInterface_set_udp_callback(void* reserved, VodUdtCommandHandler command_handler,
                                         VodUdtAcceptHandler accept_handler);
// Stops everything init started: the socket closes (queued datagrams complete with
// 0), the datagram buffers are freed, the handlers are forgotten.
void VodNewUdtInterface_uninit_modular();
uint16_t VodNewUdtInterface_get_local_udp_port();
uint32_t VodNewUdtInterface_get_local_ip_when_recv();
uint32_t VodNewUdtInterface_hash_peerid(const std::string& peerid);
// The loop init was given (null when stopped).
struct ev_loop* VodNewUdtInterface_loop();
VodUdtAcceptHandler VodNewUdtInterface_accept_handler();

// Sends one datagram to ip (network order):port. An empty datagram, a zero length,
// address or port: complete(0, -1, datagram) at once, -1. With obfuscation version
// 1 to 3 and at most 1488 bytes the datagram is scrambled into a copy of its own and
// complete(0, length, datagram) is called at once; otherwise it is queued as it is
// and complete follows the send. A queue that refuses: complete(0, -1) at once, -1.
int32_t VodNewUdtInterface_udp_sendto(char* datagram, uint32_t length, uint32_t ip, uint16_t port,
                                      VodUdtSendComplete complete, int32_t ob_version);

}  // namespace ptl
