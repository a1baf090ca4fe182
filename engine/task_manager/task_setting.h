// Reads of the engine settings for the task manager's classes: the value of section /
// key, or the default when the settings store has not been made (tests, early start).
// Any thread; the store locks itself.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/identity/Setting.h"

namespace task_setting {

// The item through the store's getter of its type, the default without a store.
template <class T>
T Read(bool (Setting::*get)(const std::string&, const std::string&, T&, T) const, const char* section,
       const char* key, T def) {
  T v = def;
  if (Setting* s = Setting::GetInstance())
    (s->*get)(section, key, v, def);
  return v;
}

inline int64_t Int64(const char* section, const char* key, int64_t def) {
  return Read<int64_t>(&Setting::GetInt64, section, key, def);
}
inline uint32_t UInt32(const char* section, const char* key, uint32_t def) {
  return Read<uint32_t>(&Setting::GetUInt32, section, key, def);
}
inline uint64_t UInt64(const char* section, const char* key, uint64_t def) {
  return Read<uint64_t>(&Setting::GetUInt64, section, key, def);
}
inline bool Bool(const char* section, const char* key, bool def) {
  return Read<bool>(&Setting::GetBool, section, key, def);
}

inline std::string String(const char* section, const char* key, const std::string& def) {
  std::string v = def;
  if (Setting* s = Setting::GetInstance())
    s->GetString(section, key, v, def);
  return v;
}

}  // namespace task_setting
