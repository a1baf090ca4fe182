// The readers of the responses the super node, NAT server and ping server clients
// take: each zeroes its record and reads the fields in wire order from the first byte
// of the datagram, every read bounded by the bytes that remain. A count of entries is
// checked against the remaining bytes before anything is kept, so no count from the
// network makes a reader reserve or allocate more than the datagram holds.
//
// Any thread (pure functions).
#pragma once

#include <cstdint>

#include "engine/ptl/ptl_cmd/PtlNewCmdDefine.h"

namespace ptl {

// 0; -1 for a peer-id count other than 16 or fewer bytes than the entries announce.
// Entries whose address fails the peer-address check (wyr_peer_address_allowed) are
// left out of out->entries.
int32_t PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(const char* data, uint32_t length,
                                                               GET_MYSN_RESP_CMD* out);
// 0; -1 for a bad count or a datagram that ends before the trailing u32.
int32_t PtlNewSuperNodeCmdExtractor_extract_ping_sn_resp_cmd(const char* data, uint32_t length,
                                                              PING_SN_RESP_CMD* out);
// 0; -1 for a bad count or a short datagram.
int32_t PtlNewSuperNodeCmdExtractor_extract_sn2nn_logout_cmd(const char* data, uint32_t length,
                                                              SN2NN_LOGOUT_CMD* out);
// Reads what is there; always 0.
int32_t PtlNewPingServerCmdExtractor_extract_ping_resp_cmd(const char* data, uint32_t length, PING_RESP_CMD* out);
// 0; -1 for a bad peer-id count; 111039 when the head or the entries are short;
// 11309 when the u32 after the asked-for peer id, or a started strategy field, does
// not read.
int32_t PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(const char* data, uint32_t length,
                                                                 GET_PEERSN_RESP_CMD* out);

}  // namespace ptl
