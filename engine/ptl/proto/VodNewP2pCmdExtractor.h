// Extractors of the peer protocol's commands. Each takes one whole command as it came
// off the connection (header included; data, length in bytes) and fills the command's
// record, reading the parts the sender's version carries (fields it does not carry
// stay 0). The frame is the length field + 8 bytes: a frame longer than the bytes
// given, a count that runs past the frame, or any read that does not fit gives 11273
// (kP2pErrMalformedCmd); nothing is ever read outside the frame. 0 on success.
// Any thread: they touch only their arguments.
#pragma once

#include <cstdint>

#include "engine/ptl/proto/VodNewP2pCmdDefine.h"

namespace ptl {

// Refuses a content id count other than 20, a peer id count other than 16 and an
// address text above 23 bytes before copying anything.
int32_t VodNewP2pCmdExtractor_extract_handshake_cmd(const char* data, uint32_t length, HANDSHAKE_CMD* cmd);
// Refuses a peer id count other than 16 before copying it.
int32_t VodNewP2pCmdExtractor_extract_handshake_resp_cmd(const char* data, uint32_t length, HANDSHAKE_RESP_CMD* cmd);
int32_t VodNewP2pCmdExtractor_extract_interested_cmd(const char* data, uint32_t length, INTERESTED_CMD* cmd);
// Refuses a range count above the bytes that follow and a block announcing more than
// 8 bytes for a number; never holds more ranges than the count announced.
int32_t VodNewP2pCmdExtractor_extract_interested_resp_cmd(const char* data, uint32_t length, INTERESTED_RESP_CMD* cmd);
int32_t VodNewP2pCmdExtractor_extract_request_cmd(const char* data, uint32_t length, REQUEST_CMD* cmd);
// Sets data_pos to where the data starts inside the command; the data lies within the
// frame.
int32_t VodNewP2pCmdExtractor_extract_request_resp_cmd(const char* data, uint32_t length, REQUEST_RESP_CMD* cmd);
int32_t VodNewP2pCmdExtractor_extract_cancel_resp_cmd(const char* data, uint32_t length, CANCEL_RESP_CMD* cmd);
int32_t VodNewP2pCmdExtractor_extract_extra_data_resp_cmd(const char* data, uint32_t length, EXTRA_DATA_RESP_CMD* cmd);

}  // namespace ptl
