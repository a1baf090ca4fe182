// Socket helpers of the channel's TCP connection: thin wrappers of the platform calls
// that retry on EINTR and say "would block" as -2.
#pragma once

#include <cstddef>
#include <cstdint>

// A non-blocking socket; never descriptor 0. 0, or the platform's error number (-1
// when the platform handed out 0 twice).
int create_socket(int family, int type, int protocol, int* out_fd);
// Closes, repeating while interrupted. 0 or the error number.
int close_socket(int fd);
// Connects to the IPv4 address (network byte order) and port (host order): 0, -2 while
// in progress, else the error number.
int socket_connect(int fd, uint32_t address, uint16_t port);
// 0 with *out_count set (0 on receive: the peer closed), -2 when it would block, else
// the error number (*out_count 0).
int socket_send(int fd, const char* data, size_t length, size_t* out_count);
int socket_recv(int fd, char* buffer, size_t size, size_t* out_count);
// The platform's blocking lookup: the first IPv4 address as dotted text in a buffer of
// the calling thread, or null. The channel's transport never calls it (its lookups go
// to the access client).
const char* utility_get_host_byname(const char* name);
