// The AES keys of the hubs that take an AES-protected JSON body over HTTP: settings in
// section "server", 32 hexadecimal characters each. The defaults were drawn once for
// this product; a deployment sets its own. Download thread.
#pragma once

#include <cstdint>

// The flow-control (remote settings) server: "server" / "ctrl_aes_key".
inline constexpr const char kFlowCtrlAesKeyName[] = "ctrl_aes_key";
inline constexpr const char kFlowCtrlAesKeyHex[] = "e66080a0ee6f0e54c3dee0a8509b5d0d";
// The CDN manager: "server" / "query_cdn_aes_key".
inline constexpr const char kQueryCdnAesKeyName[] = "query_cdn_aes_key";
inline constexpr const char kQueryCdnAesKeyHex[] = "ce2b89efb833d16532666176517fc7b7";

// Reads the key setting name of section "server" (default_hex when unset) into key;
// false when its text is not exactly 32 hexadecimal characters.
bool hub_cmd_read_aes_key(const char* name, const char* default_hex, uint8_t key[16]);
// The same for a text: false unless exactly 32 hexadecimal characters.
bool hub_cmd_parse_aes_key(const char* text, uint8_t key[16]);
