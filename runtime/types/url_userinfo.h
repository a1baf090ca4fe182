// url_userinfo: the userinfo cut out of a URL. Header-only, so the command line, which links only the
// service's IPC layer, shows addresses the way the engine stores them.
#pragma once

#include <string>

namespace url {

// The URL without its userinfo: the user name, password and their "@" go from the
// authority, every other byte stays as written (no reprinting, so a hub or a report
// sees the URL the task uses). The authority is found as Uri::ParseUrl finds it:
// after the first "://", up to the first "/", "?" or "#", the userinfo ending at its
// last "@". A text without "://" is returned unchanged.
inline std::string RemoveUserInfo(const std::string& text) {
  const size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0)
    return text;
  const size_t begin = sep + 3;
  size_t end = text.find_first_of("/?#", begin);
  if (end == std::string::npos)
    end = text.size();
  const size_t at = text.rfind('@', end == begin ? begin : end - 1);
  if (at == std::string::npos || at < begin || end == begin)
    return text;
  std::string out = text;
  out.erase(begin, at + 1 - begin);
  return out;
}

}  // namespace url
