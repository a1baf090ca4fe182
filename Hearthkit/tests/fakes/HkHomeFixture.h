// HkHomeFixture: a home of the tests' own. HOME and the XDG folders (config, data,
// state, cache, runtime) point into a temporary folder for the fixture's life; the
// earlier values come back and the folder goes when it ends. Reused by every
// Hearthkit test that reads or writes the user's files.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fsys_temp_dir.h"

class HkHomeFixture {
 public:
  HkHomeFixture() {
    home_ = tmp_.path() + "/home";
    Set("HOME", home_);
    Set("XDG_CONFIG_HOME", home_ + "/.config");
    Set("XDG_DATA_HOME", home_ + "/.local/share");
    Set("XDG_STATE_HOME", home_ + "/.local/state");
    Set("XDG_CACHE_HOME", home_ + "/.cache");
    Set("XDG_RUNTIME_DIR", tmp_.path() + "/run");
    // Without the file, lookups of the user's named folders (Downloads) fall back to HOME.
    Set("XDG_CONFIG_DIRS", tmp_.path() + "/etc-xdg");
    for (const char* d : {"", "/.config", "/.local/share", "/.local/state", "/.cache"}) {
      std::filesystem::create_directories(home_ + d);
      chmod((home_ + d).c_str(), 0700);
    }
    mkdir((tmp_.path() + "/run").c_str(), 0700);
  }
  ~HkHomeFixture() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  HkHomeFixture(const HkHomeFixture&) = delete;
  HkHomeFixture& operator=(const HkHomeFixture&) = delete;

  const std::string& home() const { return home_; }
  std::string config() const { return home_ + "/.config"; }
  std::string data() const { return home_ + "/.local/share"; }
  std::string state() const { return home_ + "/.local/state"; }
  // A scratch path beside the home, for files a test makes outside it.
  std::string scratch(const std::string& name) const { return tmp_.file(name); }

  // Sets (or, with nullopt, unsets) a variable for the fixture's life.
  void Set(const std::string& name, std::optional<std::string> value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }

 private:
  FsysTempDir tmp_;
  std::string home_;
  std::map<std::string, std::optional<std::string>> saved_;
};
