// The query module's socket wrappers: plain descriptors, non-blocking, never raising
// SIGPIPE (every send passes MSG_NOSIGNAL). Codes are 0, a system error number, or
// the values given. Any thread; the query module calls them on its own thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>

// The "it would block" / "in progress" answer of connect, send and receive.
constexpr int32_t TAVM_SOCKET_AGAIN = -2;
// Written to the out descriptor when the socket could not be set up.
constexpr int32_t TAVM_SOCKET_SETUP_FAILED = 111042;

// Makes a non-blocking socket; descriptor 0 is never handed out (another socket is
// made and 0 closed). When the set-up fails the socket is closed, *out receives
// 111042 and the system error is returned.
int32_t tavm_create_socket(int32_t family, int32_t type, int32_t protocol, int32_t* out);
// Closes, repeating while interrupted.
int32_t tavm_close_socket(int32_t fd);
// Connects, repeating while interrupted; TAVM_SOCKET_AGAIN while in progress.
int32_t tavm_socket_connect(int32_t fd, const struct sockaddr* address, socklen_t length);
// One send; TAVM_SOCKET_AGAIN when it would block.
int32_t tavm_socket_send(int32_t fd, const void* data, uint32_t length, uint32_t* sent);
// One receive (0 received: the peer closed); TAVM_SOCKET_AGAIN when it would block.
int32_t tavm_socket_recv(int32_t fd, void* buffer, uint32_t size, uint32_t* received);
