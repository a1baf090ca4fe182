#include "engine/res_query/query_cmds/hub_aes_keys.h"

#include <cstring>
#include <string>

#include "runtime/identity/Setting.h"
#include "runtime/types/wyr_hex.h"

bool hub_cmd_parse_aes_key(const char* text, uint8_t key[16]) {
  if (text == nullptr || std::strlen(text) != 32)
    return false;
  uint8_t bytes[16];
  if (wyr_string_to_hex(text, bytes) < 0)
    return false;
  std::memcpy(key, bytes, sizeof bytes);
  return true;
}

bool hub_cmd_read_aes_key(const char* name, const char* default_hex, uint8_t key[16]) {
  std::string text = default_hex;
  if (Setting* setting = Setting::GetInstance())
    setting->GetString("server", name, text, default_hex);
  return hub_cmd_parse_aes_key(text.c_str(), key);
}
