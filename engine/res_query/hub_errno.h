// Result codes of the hub commands, their transports and the hub HTTP connection.
//
// Returned by Query, Start and SetQueryParam and delivered through OnQueryFailed.
// A packet-form command may also fail with the hub's own non-zero result byte (1 to
// 255); errors of the network thread pass through unchanged.
#pragma once

#include <cstdint>

enum HubResult : int32_t {
  HUB_OK = 0,
  HUB_ERR_NO_COMMAND = 115001,          // Start without a command
  HUB_ERR_NO_CLIENT = 115002,           // no transport could be obtained
  HUB_ERR_NO_PARAM = 115003,            // Query without a request record
  HUB_ERR_NO_PACKET = 115004,           // no plain packet (or too short); a reply that does not parse
  HUB_ERR_NO_MEMORY = 115005,           // memory exhausted, or the command has no reply record
  HUB_ERR_AES_ENCRYPT = 115006,         // AES-mode encryption failed
  HUB_ERR_SESSION_KEY = 115007,         // the session key could not be drawn or used
  HUB_ERR_RSA_HEADER = 115008,          // the RSA header cannot be built
  HUB_ERR_TIMEOUT = 115009,             // no reply after the last retry
  HUB_ERR_REPLY_TOO_SHORT = 115010,     // reply shorter than its header
  HUB_ERR_BAD_PARAM_KEY = 115012,       // SetParam key not taken by this transport
  HUB_ERR_RETRY_REFUSED = 115013,       // Retry while a retry timer runs or before a packet was built
  HUB_ERR_COMMAND_MISMATCH = 115014,    // reply command differs from the expected one
  HUB_ERR_CONTROL_CODE = 115015,        // the server answered with a control code
  HUB_ERR_PACKET_OVERFLOW = 115016,     // the packet did not fit the buffer it was sized for
  HUB_ERR_SERVER_FAILED = 115017,       // the server reported failure, or an unaccepted HTTP status
  HUB_ERR_BAD_REPLY = 115018,           // impossible reply length, no decryption, unknown JSON error
  HUB_ERR_TOO_LONG = 115019,            // request too long, or too many records
  HUB_ERR_POOL_REFUSED = 115021,        // the torrent pool's reply body says it has no torrent
  HUB_ERR_JSON_1010001 = 115022,        // JSON error 1010001
  HUB_ERR_JSON_1010011 = 115023,        // JSON error 1010011
  HUB_ERR_JSON_2020001 = 115024,        // JSON error 2020001
  HUB_ERR_JSON_2030001 = 115025,        // JSON error 2030001
  HUB_ERR_JSON_2030002 = 115026,        // JSON error 2030002
  HUB_ERR_DNS_FAILED = 115031,          // the hub's name did not resolve
  HUB_ERR_CONNECT_FAILED = 115032,      // the connect to the hub failed
  HUB_HTTP_ERR_BUSY = 115101,           // RequestSend while an exchange runs
  HUB_HTTP_ERR_NO_HOST = 115102,        // no host, a host unfit for a request head, or port 0
  HUB_HTTP_ERR_BAD_STATUS = 115103,     // status not "200 OK", or a head over the cap
  HUB_HTTP_ERR_EMPTY_REQUEST = 115104,  // RequestSend with nothing to send
  HUB_HTTP_ERR_BAD_LENGTH = 115105,     // bad Content-Length, or a body over the cap
  HUB_HTTP_ERR_NOT_IPV4 = 6,            // the hub's name resolved to a non-IPv4 address
  HUB_ERR_QUEUED = -1,                  // Query while a result of the same command is still queued
};
