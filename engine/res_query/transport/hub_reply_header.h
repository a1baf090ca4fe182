// The reply header of the binary hub commands, checked and stripped for a command
// (HubClientSHUB::ParsePlainPackCommonField). Pure, so that it can be fuzzed; any
// thread.
#pragma once

#include <cstdint>

#include "engine/res_query/HubTypes.h"

// The version from which an extended header carries a reserve and a failing reply a
// control code.
constexpr uint32_t kHubReplyExtendedVersion = 60;
// The control code that is followed by an argument.
constexpr uint32_t kHubControlCodeWithArg = 1;
// The client state the transport takes when the hub sent a control code.
constexpr int32_t kHubReplyStateParseError = 5;

// Reads version, sequence and body length; with EXTRA_SPECIAL_EXTENDED_HEADER six
// bytes, from version 60 a u32-counted reserve, and a u16 command, else a u8 command;
// then the result (u32 with EXTRA_SPECIAL_U32_RESULT, else u8; its low byte counts).
// 0 on success with *data and *length past the result and field = {version, 0, 0}.
// Otherwise: 115010 for any header read that runs past the reply, 115004 for a
// reserve longer than the reply or a null field, 115014 for another command, and for
// a failing result 115015 (field holds version, control code and argument; *state
// gets 5 when given), the result's low byte (EXTRA_SPECIAL_ZERO_IS_SUCCESS) or 115017.
int32_t hub_parse_reply_header(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                               PlainPackCommonField* field, uint32_t special, int32_t* state);
