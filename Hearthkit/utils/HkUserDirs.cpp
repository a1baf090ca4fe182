/*
 * Finds a program's folder name and the user's data folder, each by trying sources in order until
 * one is usable. Neither function keeps its result between calls.
 */
#include "Hearthkit/utils/HkUserDirs.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Hearthkit/contract/HkBundle.h"

std::string HkProgramId() {
  std::string id;
  if (auto bundle = HkBundle::mainBundle()) id = bundle->bundleIdentifier().value_or("");
  // As a folder name, any of these would point to some other level of the tree, so they count as
  // no identifier.
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
    const char* prg = g_get_prgname();
    id = prg != nullptr && prg[0] != '\0' ? prg : program_invocation_short_name;
  }
  return id;
}

std::optional<std::string> HkUserDataHome() {
  // Read afresh each time (GLib keeps the first answer for the process's life).
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives 0 with found left null, hence both tests. The strings in pw
  // point into buf, so the result is copied out.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
    return std::nullopt;
  return std::string(pw.pw_dir) + "/.local/share";
}
