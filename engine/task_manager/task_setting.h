// Reads of the engine settings for the task manager's classes: the value of section /
// key, or the default when the settings store has not been made (tests, early start).
// Any thread; the store locks itself.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/identity/Setting.h"

namespace task_setting {

inline int64_t Int64(const char* section, const char* key, int64_t def) {
  int64_t v = def;
  if (Setting* s = Setting::GetInstance())
    s->GetInt64(section, key, v, def);
  return v;
}

inline uint32_t UInt32(const char* section, const char* key, uint32_t def) {
  uint32_t v = def;
  if (Setting* s = Setting::GetInstance())
    s->GetUInt32(section, key, v, def);
  return v;
}

inline uint64_t UInt64(const char* section, const char* key, uint64_t def) {
  uint64_t v = def;
  if (Setting* s = Setting::GetInstance())
    s->GetUInt64(section, key, v, def);
  return v;
}

inline bool Bool(const char* section, const char* key, bool def) {
  bool v = def;
  if (Setting* s = Setting::GetInstance())
    s->GetBool(section, key, v, def);
  return v;
}

inline std::string String(const char* section, const char* key, const std::string& def) {
  std::string v = def;
  if (Setting* s = Setting::GetInstance())
    s->GetString(section, key, v, def);
  return v;
}

}  // namespace task_setting
