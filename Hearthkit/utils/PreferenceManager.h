// PreferenceManager: the user's defaults store, one JSON object kept in
// $XDG_CONFIG_HOME/<id>/defaults.json (<id>: the main bundle's identifier, else the
// program's name; folder 0700, file 0600), with typed reads that fall back to a default
// and writes that reach the disk at once.
//
// Each write reads the file again under an exclusive lock (so that two processes do not
// lose each other's keys), applies the change and replaces the file by a synced
// temporary file: a crash leaves either the old or the new store, never a cut one. A
// file that is not a JSON object is moved aside to defaults.json.bad and the store
// starts empty. Reads and writes are safe from any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"

class HK_EXPORT PreferenceManager {
 public:
  // The process's store, made once on first use (from any thread).
  static PreferenceManager& sharedInstance();

  // A store over the file at `path` (its folder is made when the first write comes).
  explicit PreferenceManager(std::string path);
  ~PreferenceManager();
  PreferenceManager(const PreferenceManager&) = delete;
  PreferenceManager& operator=(const PreferenceManager&) = delete;

  // The stored text; a stored number reads as its text, a boolean as "1" or "0".
  std::string getStringValue(const std::string& key, const std::string& defaultVal) const;
  Json::Value getArrayValue(const std::string& key, const Json::Value& defaultVal) const;
  Json::Value getDictionaryValue(const std::string& key, const Json::Value& defaultVal) const;
  // Whole 64-bit value of a stored number or boolean, the leading integer of a text;
  // the default for an absent key, an array, an object or a number outside the range.
  int64_t getIntegerValue(const std::string& key, int64_t defaultVal) const;
  // A stored boolean, a number other than 0, a text starting (after white space and a
  // sign) with Y, y, T, t or a digit 1-9; the default for an absent key, array, object.
  bool getBoolValue(const std::string& key, bool defaultVal) const;
  // The raw stored value (null when absent).
  Json::Value objectForKey(const std::string& key) const;

  void setValue(const Json::Value& value, const std::string& key);
  void setBoolValue(bool value, const std::string& key);
  void setIntegerValue(int64_t value, const std::string& key);
  void removeForKey(const std::string& key);
  // Writes the store out; a failure goes to the system log ("fail to synchronize").
  void synchronize();

  // The user's Downloads folder (XDG), nullopt when there is none.
  static std::optional<std::string> getDefaultSavePath();
  // The store file of this program: $XDG_CONFIG_HOME/<id>/defaults.json.
  static std::string defaultStorePath();
  const std::string& path() const { return path_; }

 private:
  // Changes the store under the file lock: reload, apply, write out.
  template <typename Change>
  void Update(Change change);
  bool WriteOut(const Json::Value& store) const;

  const std::string path_;
  mutable std::mutex mu_;
  Json::Value store_{Json::objectValue};
};

// The defaults file's reader: parses `bytes` and answers true with the object in `out`
// when they hold one JSON object (depth limited), false otherwise. Never throws.
HK_EXPORT bool HkParseDefaults(const std::string& bytes, Json::Value* out);
// Loads the store file at `path` into `out`: an absent file gives an empty object, a file
// that is not a JSON object is renamed to `path` + ".bad" (one log line) and gives an
// empty object as well.
HK_EXPORT void HkLoadDefaultsFile(const std::string& path, Json::Value* out);
