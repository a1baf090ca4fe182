// HkCommaLocale: a locale whose decimal mark is ',' (de_DE.UTF-8), built with localedef
// into a temporary folder (LOCPATH) and set with setlocale for the object's life, as a
// GTK program runs in its user's locale. available() is false when it cannot be built.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include "fsys_temp_dir.h"

class HkCommaLocale {
 public:
  HkCommaLocale() {
    if (!fsys_have_tool("localedef")) return;
    bool ok = false;
    // localedef answers 1 for warnings about the source while still writing the locale.
    fsys_run("localedef -i de_DE -f UTF-8 " + dir_.file("de_DE.UTF-8") + " 2>/dev/null; true", &ok);
    const char* old = std::getenv("LOCPATH");
    if (old != nullptr) oldLocPath_ = old, hadLocPath_ = true;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    available_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~HkCommaLocale() {
    std::setlocale(LC_ALL, "C");
    if (hadLocPath_) setenv("LOCPATH", oldLocPath_.c_str(), 1);
    else unsetenv("LOCPATH");
  }
  HkCommaLocale(const HkCommaLocale&) = delete;
  HkCommaLocale& operator=(const HkCommaLocale&) = delete;

  bool available() const { return available_; }

 private:
  FsysTempDir dir_;
  std::string oldLocPath_;
  bool hadLocPath_ = false;
  bool available_ = false;
};
