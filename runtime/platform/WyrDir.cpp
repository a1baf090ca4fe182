/*
 * Turns a path text into a normalised absolute directory held in a fixed buffer. FromPath() picks
 * the starting directory from the first characters and leaves the rest to cd(), which writes the
 * cleaned components behind what the object already holds. SetWith() loads a predefined start by
 * handing FromPath() an absolute text, so the calls between the two end there. A start at the
 * current directory uses sCurrDirSet, filled by sSetCurrDir(), before it asks the process.
 */
#include "runtime/platform/WyrDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

char WyrDir::sCurrDirSet[512] = {};

namespace {

inline bool is_sep(char c) { return c == '/' || c == '\\'; }
// Zero is left out, so the terminator still ends a walk; bytes from 0x80 up do not match, so UTF-8
// names pass.
inline bool is_ctrl(char c) { return (c >= 0x01 && c <= 0x1F) || c == 0x7F; }
inline bool ends_component(char c) { return c == '\0' || is_sep(c); }

// The home directory from the password database, for a process without $HOME.
bool home_from_passwd(std::vector<char>* out) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() answers -1 when the system names no limit; the fixed size then serves.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return false;
  // The strings of pw lie in buf, which dies on return, so the text is copied out with its
  // terminator.
  out->assign(found->pw_dir, found->pw_dir + std::strlen(found->pw_dir) + 1);
  return true;
}

}  // namespace

WyrDir::WyrDir() : m_path(), m_length(0) {}

WyrDir::WyrDir(const char* path) : m_path(), m_length(0) {
  if (FromPath(path) != 0) m_length = -1;
}

WyrDir::WyrDir(const char* path, const char** outName) : m_path(), m_length(0) {
  if (FromPath(path, outName) != 0) m_length = -1;
}

int WyrDir::FromPath(const char* path, const char** outName) {
  if (path == nullptr) return kErrInvalid;
  // cd() refuses a negative length, so this also lets an invalid object be loaded again.
  m_length = 0;
  char c0 = path[0];
  if (c0 == '\0') return cd(path, outName);
  if (is_ctrl(c0)) {
    if (outName != nullptr) *outName = "";
    return 0;
  }
  if (is_sep(c0)) return cd(path + 1, outName);
  int rc;
  // Only a whole "~" component means home: "~/x" does, while "~x" is an ordinary name below the
  // current directory.
  if (c0 == '~' && ends_component(path[1])) {
    rc = SetWith(WYR_DIR_HOME);
    return rc != 0 ? rc : cd(path + 1, outName);
  }
  if (c0 == '.' && ends_component(path[1])) {
    rc = SetWith(WYR_DIR_CURRENT);
    return rc != 0 ? rc : cd(path + 1, outName);
  }
  if (c0 == '.' && path[1] == '.' && ends_component(path[2])) {
    rc = SetWith(WYR_DIR_CURRENT);
    if (rc != 0) return rc;
    if (m_length > 0) cdUp();  // the root is its own parent
    return cd(path + 2, outName);
  }
  rc = SetWith(WYR_DIR_CURRENT);
  return rc != 0 ? rc : cd(path, outName);
}

int WyrDir::cd(const char* path, const char** outName) {
  if (path == nullptr || m_length < 0) return kErrInvalid;
  int64_t pos = m_length;
  // Keeps pos at 510 or less, which leaves room in the 512 bytes for a closing '/' and a
  // terminator.
  if (pos + 1 > kMaxLength) return kErrTooLong;
  m_path[pos++] = '/';
  for (const char* s = path; *s != '\0';) {
    char c = *s;
    if (is_ctrl(c)) {
      ++s;
      continue;
    }
    bool at_start = m_path[pos - 1] == '/';
    if (is_sep(c)) {
      if (!at_start) {
        if (pos + 1 > kMaxLength) return kErrTooLong;
        m_path[pos++] = '/';
      }
      ++s;
      continue;
    }
    if (c == '.' && at_start) {
      if (ends_component(s[1])) {  // "." : stays here
        s += s[1] == '\0' ? 1 : 2;
        continue;
      }
      if (s[1] == '.' && ends_component(s[2])) {  // "..": back over the previous component
        int64_t p = pos - 1;                     // the '/' just written
        // With "/a/b/" written, pos is 5 and p starts at 4; it steps back to the '/' at 2, so pos
        // becomes 3 and "/a/" remains. At the root p is 0 and pos stays 1.
        if (p > 0) {
          --p;
          while (p > 0 && m_path[p] != '/') --p;
        }
        pos = p + 1;
        s += s[2] == '\0' ? 2 : 3;
        continue;
      }
    }
    if (pos + 1 > kMaxLength) return kErrTooLong;
    m_path[pos++] = c;
    ++s;
  }
  // The stored length excludes the closing separator, so "/a/" ends with length 2 and "/" with 0.
  if (pos > 0 && m_path[pos - 1] == '/') --pos;
  if (outName != nullptr) {
    m_path[pos] = '\0';
    // For "/a/b.txt" pos is 8 and slash stops at 3: the name is "b.txt" and the directory keeps
    // length 2, "/a".
    int64_t slash = pos;
    while (slash > 0 && m_path[slash - 1] != '/') --slash;
    // slash is just after the last separator (0 for the root).
    *outName = m_path + slash;
    pos = slash > 0 ? slash - 1 : 0;
  }
  m_length = pos;
  return 0;
}

int WyrDir::cdUp() {
  if (m_length < 0) return kErrInvalid;
  int64_t p = m_length;
  while (p > 0 && !is_sep(m_path[p - 1])) --p;
  if (p == 0) return kErrNoParent;
  m_length = p - 1;
  return 0;
}

const char* WyrDir::fullPath(const char* name) {
  if (m_length < 0) return nullptr;
  int64_t pos = m_length;
  m_path[pos++] = '/';
  if (name != nullptr) {
    // At the full length of 510 room is 0, so the '/' lands at index 510 and the terminator at
    // 511, the last byte.
    size_t room = static_cast<size_t>(kMaxLength - m_length);
    size_t n = strnlen(name, room);
    std::memcpy(m_path + pos, name, n);
    pos += static_cast<int64_t>(n);
  }
  m_path[pos] = '\0';
  return m_path;
}

int WyrDir::SetWith(WyrDirPredefine which) {
  switch (which) {
    case WYR_DIR_CURRENT: {
      // sCurrDirSet is always absolute (sSetCurrDir makes it so), so this never
      // comes back here.
      if (sCurrDirSet[0] == '/') return FromPath(sCurrDirSet);
      char* real = realpath(".", nullptr);
      if (real == nullptr) return kErrInvalid;
      int rc = real[0] == '/' ? FromPath(real) : kErrInvalid;
      // realpath() allocated the text; FromPath() has copied what it needs into m_path by now.
      std::free(real);
      return rc;
    }
    case WYR_DIR_HOME: {
      // Only an absolute $HOME is taken: "~" or a relative text would start over here.
      const char* home = std::getenv("HOME");
      if (home != nullptr && home[0] == '/') return FromPath(home);
      std::vector<char> pw_home;
      if (!home_from_passwd(&pw_home)) return kErrInvalid;
      return FromPath(pw_home.data());
    }
    case WYR_DIR_TEMP:
      return FromPath("/tmp");
    case WYR_DIR_EXE: {
      char link[512];
      ssize_t n = readlink("/proc/self/exe", link, sizeof(link));
      // readlink() adds no terminator and cuts silently, so a result that fills the buffer may be
      // incomplete and is refused.
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof(link)) || link[0] != '/') return kErrInvalid;
      link[n] = '\0';
      const char* name = nullptr;
      // Asking for the name makes cd() cut the executable's own name off, leaving its folder.
      return FromPath(link, &name);
    }
  }
  return kErrInvalid;
}

int WyrDir::sSetCurrDir(const char* path) {
  WyrDir dir;
  if (path == nullptr || dir.FromPath(path) != 0) return 0;
  // A relative path was resolved against the old sCurrDirSet; the result sits in dir, so
  // overwriting the setting now cannot disturb it.
  const char* text = dir.fullPath("");  // at most 511 characters and terminated
  std::memcpy(sCurrDirSet, text, std::strlen(text) + 1);
  return 0;
}
