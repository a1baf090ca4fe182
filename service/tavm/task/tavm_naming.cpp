#include "service/tavm/task/tavm_naming.h"

#include <sys/stat.h>

#include "runtime/types/url.h"

namespace {

std::string cut(const std::string& s) { return s.size() > kTavmNameBuffer ? url::Utf8Prefix(s, kTavmNameBuffer) : s; }

// The path without trailing slashes ("/" stays).
std::string strip_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string tavm_getRelativeFileName(const std::string& folder_in, const std::string& name_in) {
  const std::string folder = cut(folder_in);
  const std::string name = cut(name_in);
  if (name.empty())
    return folder;
  if (folder.empty() || folder == "." || folder == "/." || folder == "./" || folder == "/./" || name[0] == '/')
    return name;
  if (folder.front() == '/' && folder.back() == '/')
    return cut(folder + name);
  return cut(folder + "/" + name);
}

std::string tavm_nameCandidate(const std::string& folder, const std::string& name_in, int i, bool split_extension) {
  const std::string name = cut(name_in);
  // Room for the component: 255 bytes, and what the folder leaves of 1023.
  if (folder.size() >= kTavmNameBuffer)
    return std::string();
  const size_t folder_used = tavm_getRelativeFileName(folder, "x").size() - 1;
  if (folder_used >= kTavmNameBuffer)
    return std::string();
  const size_t room = std::min(kTavmMaxComponent, kTavmNameBuffer - folder_used);
  if (i == 0)
    return name.size() <= room ? name : std::string();
  std::string base = name, ext;
  const size_t dot = split_extension ? name.rfind('.') : std::string::npos;
  if (dot != std::string::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot);  // with its '.'
  }
  const std::string mark = "(" + std::to_string(i) + ")";
  if (mark.size() + ext.size() >= room)
    return std::string();
  base = url::Utf8Prefix(base, room - mark.size() - ext.size());
  return base + mark + ext;
}

bool tavm_GetNoConflictFile(const std::string& folder, const std::string& name, bool split_extension,
                            std::string* out) {
  for (int i = 0; i < kTavmMaxDiskTries; ++i) {
    const std::string candidate = tavm_nameCandidate(folder, name, i, split_extension);
    if (candidate.empty())
      continue;
    struct stat st {};
    if (lstat(tavm_getRelativeFileName(folder, candidate).c_str(), &st) != 0) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

bool tavm_canClearPath(const std::string& path, const std::string& download_folder, bool folder) {
  if (path.empty() || path[0] != '/')
    return false;
  if (path.back() == '/')
    return false;  // the last component is empty
  const size_t slash = path.rfind('/');
  const std::string last = path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..")
    return false;
  if (strip_slashes(path) == strip_slashes(download_folder) || strip_slashes(path) == "/")
    return false;
  if (!folder) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return false;
  }
  return true;
}
