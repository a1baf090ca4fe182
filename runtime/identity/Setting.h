// Setting: the engine's tunable values (time-outs, switches, server addresses,
// limits), read by section, key and default from one settings object.
//
// The settings object holds "content" (an object per section, each mapping keys to
// values; replaced whole by every successful settings query), "control" (the query
// bookkeeping, "last_update_tick") and "local": the few keys of this machine's own
// (the extra CA file and other local set-up, IsLocalKey), by section like "content".
// A local key is read from "local" alone and a query answer never replaces it, so an
// answer can neither point the engine at another file nor wipe what was set here. A
// settings object without "local" (a file written before it existed) moves the local
// keys its "content" holds there when it is set. Every reader supplies its own
// default, so an empty store is a valid one. A reference-counted singleton made and released
// by the engine start-up and shutdown; SettingManager fills it.
//
// The object is locked: it is written on the download thread, and workers of other
// engine threads read their settings from it too. Getters copy what they hand out.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/platform/SingletonEx.h"

// A pair of strings {name, value}.
struct TWINS {
  std::string name;
  std::string value;
  bool operator==(const TWINS&) const = default;
};

class Setting : public SingletonEx<Setting> {
 public:
  Setting() = default;
  ~Setting() = default;

  // Each getter writes the item "content" / section / key ("local" / section / key
  // for a local key) to out when it has the
  // required type, else def, and returns true when the item was taken.
  // The item's text (a string, or the JSON text form of a number or boolean).
  bool GetString(const std::string& section, const std::string& key, std::string& out, const std::string& def) const;
  bool GetInt32(const std::string& section, const std::string& key, int32_t& out, int32_t def) const;
  bool GetUInt32(const std::string& section, const std::string& key, uint32_t& out, uint32_t def) const;
  bool GetInt64(const std::string& section, const std::string& key, int64_t& out, int64_t def) const;
  bool GetUInt64(const std::string& section, const std::string& key, uint64_t& out, uint64_t def) const;
  // The item's truth value (a number is true when not 0) when present and not null.
  bool GetBool(const std::string& section, const std::string& key, bool& out, bool def) const;
  // Clears list, then appends {key, text} for every key of the section in key order
  // whose text is not empty. True when the section had at least one key.
  bool GetArrey(const std::string& section, std::vector<TWINS>& list) const;

  // A copy of the item, null when the settings object, "content" or the section is
  // not an object or the key is missing.
  Json::Value FindItem(const std::string& section, const std::string& key) const;

  // The whole settings object (a copy) and its replacement.
  Json::Value GetSettings() const;
  void SetSettings(const Json::Value& settings);
  // Replaces "content" (the settings object becomes an object when it was not one);
  // "local" stays as it is.
  void SetContent(const Json::Value& content);
  // Sets a local key (null removes it); false, with nothing changed, for a key that
  // is not local.
  bool SetLocal(const std::string& section, const std::string& key, const Json::Value& value);
  // Whether section / key is one of the keys of this machine's own.
  static bool IsLocalKey(const std::string& section, const std::string& key);
  // Makes "control" an object holding only "last_update_tick" = tick.
  void SetLastUpdateTick(int64_t tick);

 private:
  // The item, or null; call with m_lock held.
  const Json::Value* FindItemLocked(const std::string& section, const std::string& key) const;

  mutable std::mutex m_lock;
  Json::Value m_settings;  // null until loaded
};
