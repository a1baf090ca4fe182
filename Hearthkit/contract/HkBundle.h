// HkBundle: a folder holding Info.ini (keys Identifier, ShortVersion, Version, one
// "key = value" a line; "[section]" lines and lines starting with '#' or ';' are
// skipped) and a Resources/ folder. The main bundle is the folder named by
// HEARTHKIT_MAIN_BUNDLE, else the running program's folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Hearthkit/contract/HkObject.h"

class HK_EXPORT HkBundle : public virtual HkObject {
 public:
  // Reads path/Info.ini; a bundle without one has no identifier or versions.
  static std::shared_ptr<HkBundle> bundleWithPath(const std::string& path);
  // Made afresh on each call from the environment (cheap; tests change it).
  static std::shared_ptr<HkBundle> mainBundle();

  const std::string& bundlePath() const { return path_; }
  std::string resourcePath() const { return path_ + "/Resources"; }
  // nullopt when Info.ini lacks the key.
  std::optional<std::string> bundleIdentifier() const { return Entry("Identifier"); }
  std::optional<std::string> shortVersion() const { return Entry("ShortVersion"); }
  std::optional<std::string> version() const { return Entry("Version"); }
  std::optional<std::string> Entry(const std::string& key) const;

 private:
  std::string path_;
  Json::Value info_{Json::objectValue};
};
using HkBundlePtr = std::shared_ptr<HkBundle>;
