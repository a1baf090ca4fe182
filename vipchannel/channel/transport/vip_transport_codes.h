// Failure codes of the channel's HTTP transport. The connection errors (11100, 11101,
// 11102, 11108) go through the retry rule and end a call with 7008; a TLS failure
// (11107) ends it with 7008 at once; the answer's faults end it with 7009.
#pragma once

#include <cstdint>

constexpr uint32_t kVipTransportBusyOrConnect = 11100;  // busy, no buffer, connect failed
constexpr uint32_t kVipTransportSendFailed = 11101;     // send failed or sent 0 bytes
constexpr uint32_t kVipTransportRecvFailed = 11102;     // receive failed, peer closed, I/O limit passed
constexpr uint32_t kVipTransportNotOk = 11103;          // status line not "HTTP/1.x 200"
constexpr uint32_t kVipTransportNoLength = 11104;       // Content-Length missing, bad, twice, or chunked
constexpr uint32_t kVipTransportBadLength = 11105;      // Content-Length too long or above 10 MiB
constexpr uint32_t kVipTransportHeadTooLong = 11106;    // head above 16 KiB
constexpr uint32_t kVipTransportTlsFailed = 11107;      // handshake, chain or name check; plain http off loopback
constexpr uint32_t kVipTransportLookupFailed = 11108;   // name lookup failed or gave no IPv4 address
constexpr uint32_t kVipTransportRetriesDone = 11109;    // TryToRequestAgain after the last retry
constexpr uint32_t kVipTransportNoMemory = 111026;
