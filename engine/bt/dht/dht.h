// The process-wide DHT node (BEP 5, IPv4) behind flat dht_ calls, so its host (the
// DHT manager) sees a plain socket-and-callbacks interface. The host owns the socket:
// it hands every datagram it receives to dht_periodic, and supplies the four
// functions declared at the end (random bytes, blacklist, hash, send), which the node
// calls from inside these calls. One thread at a time.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace BT::dht {
class DhtNode;
}

// Events of a search callback: kEventValues (1) carries compact IPv4 peers, 6 bytes
// each (4 address bytes, 2 port bytes, network order); 3 tells the search ended.
enum : int { DHT_EVENT_NONE = 0, DHT_EVENT_VALUES = 1, DHT_EVENT_SEARCH_DONE = 3 };
typedef void dht_callback_t(void* closure, int event, const unsigned char* infoHash, const void* data,
                            size_t length);

// Starts the node on socket s (IPv4; s6 must be negative: no IPv6) with the 20-byte id
// and the 4-byte client version tag v (null: none). 1 started, -1 refused (already
// running, a bad argument, no random bytes).
int dht_init(int s, int s6, const unsigned char* id, const unsigned char* v);
// Stops the node and frees its tables; 1, or -1 when it did not run.
int dht_uninit();
// One received datagram (none when buf is null or length 0) and the timers. *sleepMs
// (when given) receives how long the host may wait before the next call. 0, or -1
// when the node does not run or its random source failed.
int dht_periodic(const void* buf, size_t length, const struct sockaddr* from, int fromlen, int64_t* sleepMs,
                 dht_callback_t* callback, void* closure);
// An iterative get_peers search for the 20-byte hash; port above 0 announces it at the
// end, 0 never announces. af must be AF_INET. 1 started, -1 refused.
int dht_search(const unsigned char* hash, int port, int af, dht_callback_t* callback, void* closure);
// Pings an IPv4 address; 1 sent, -1 not.
int dht_ping_node(const struct sockaddr* sa, int salen);
// Adds a node known by id and IPv4 address; 1 taken, -1 not.
int dht_insert_node(const unsigned char* id, const struct sockaddr* sa, int salen);
// Up to *num good IPv4 nodes into sin; *num receives the count. IPv6 is not kept: num6
// (when given) receives 0. The answer is the count.
int dht_get_nodes(struct sockaddr_in* sin, int* num, struct sockaddr_in6* sin6, int* num6);

// The clock the calls above read (monotonic milliseconds); null restores the default.
void dht_set_clock(int64_t (*nowMs)());
// The running node, or null (tests and the fuzz target read its table sizes).
const BT::dht::DhtNode* dht_node();

// Supplied by the host.
int dht_random_bytes(void* buf, size_t size);
int dht_blacklisted(const struct sockaddr* sa, int salen);
void dht_hash(void* hashReturn, int hashSize, const void* v1, int len1, const void* v2, int len2, const void* v3,
              int len3);
int dht_sendto(int sockfd, const void* buf, int len, int flags, const struct sockaddr* to, int tolen);
