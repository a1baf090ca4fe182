// Builders of the peer protocol's commands. Each takes the command's record, fills in
// version 68, the length and the command byte itself, allocates a sending message of
// exactly the command's size tagged with the command byte, writes the command into it
// and hands it back. On any failure the message is freed, *out is null and the code
// is returned (111039 / 111041 of the cursor, 111026 without memory, 111041 for an
// address text above 23 bytes or a body too long for a frame); 0 means success.
// Download thread (any thread: they only touch their arguments).
#pragma once

#include <cstdint>

#include "engine/ptl/proto/VodNewP2pCmdDefine.h"
#include "engine/ptl/proto/VodNewP2pSendingQueue.h"

namespace ptl {

// 170 + n + the three strings, each string's count and bytes clipped (255, 512, 1024)
// so that the frame stays consistent whatever the record holds.
int32_t VodNewP2pCmdBuilder_build_handshake_cmd(HANDSHAKE_CMD* cmd, VOD_P2P_SENDING_MSG** out);
// 84 + the string (clipped to 255).
int32_t VodNewP2pCmdBuilder_build_handshake_resp_cmd(HANDSHAKE_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out);
int32_t VodNewP2pCmdBuilder_build_interested_cmd(INTERESTED_CMD* cmd, VOD_P2P_SENDING_MSG** out);
// One range block per range of ranges; the message and its length field are trimmed
// to the bytes written (room is made for 17 bytes a range).
int32_t VodNewP2pCmdBuilder_build_interested_resp_cmd(INTERESTED_RESP_CMD* cmd, const RangeQueue& ranges,
                                                      VOD_P2P_SENDING_MSG** out);
// One range block at the cursor: a sizes byte (low nibble: bytes of the start, high
// nibble: bytes of the length), then both numbers little-endian in the fewest bytes
// that hold them (at least one; 0 is one zero byte). 3 to 17 bytes; cursor codes.
int32_t VodNewP2pCmdBuilder_build_interested_resp_block(char** cursor, int32_t* remain, uint64_t start,
                                                        uint64_t length);
int32_t VodNewP2pCmdBuilder_build_request_cmd(REQUEST_CMD* cmd, VOD_P2P_SENDING_MSG** out);
// Reserves cmd->data_len bytes for the data and gives in *data_offset where they start
// (22); the caller copies the data there. The 25-byte trailer follows the data.
int32_t VodNewP2pCmdBuilder_build_request_resp_cmd(REQUEST_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out,
                                                   uint32_t* data_offset);
int32_t VodNewP2pCmdBuilder_build_cancel_cmd(CANCEL_CMD* cmd, VOD_P2P_SENDING_MSG** out);
int32_t VodNewP2pCmdBuilder_build_cancel_resp_cmd(CANCEL_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out);
// command 113 (choke) or 114 (unchoke); anything else: -1 and no message.
int32_t VodNewP2pCmdBuilder_build_choke_cmd(uint8_t command, VOD_P2P_SENDING_MSG** out);
int32_t VodNewP2pCmdBuilder_build_keepalive_cmd(KEEPALIVE_CMD* cmd, VOD_P2P_SENDING_MSG** out);
int32_t VodNewP2pCmdBuilder_build_fin_resp_cmd(FIN_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out);
// 13 + data length.
int32_t VodNewP2pCmdBuilder_build_extra_data_cmd(EXTRA_DATA_CMD* cmd, VOD_P2P_SENDING_MSG** out);

}  // namespace ptl
