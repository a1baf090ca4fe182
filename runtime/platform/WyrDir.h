// WyrDir: a normalised absolute directory path built from a relative, home, temporary
// or current-directory starting point.
//
// The path lives in the object (512 bytes, at most 510 characters); it is not kept
// zero-terminated and its length counts the characters in use without the closing
// separator, so the root directory has length 0. A failed construction leaves the
// object invalid (length -1). A value class with no locks: use one object on one
// thread. The class-wide current directory is set once at start-up, before other
// threads make WyrDir objects.
#pragma once

#include <cstdint>

enum WyrDirPredefine {
  WYR_DIR_CURRENT = 0,  // the current directory (sSetCurrDir's, else the process's)
  WYR_DIR_HOME = 1,     // $HOME, else the user's home from the password database
  WYR_DIR_TEMP = 2,     // "/tmp"
  WYR_DIR_EXE = 3,      // the folder of the running executable
};

class WyrDir {
 public:
  // Result codes of the path walk.
  static constexpr int kErrInvalid = -1;   // null argument, invalid object or no such directory
  static constexpr int kErrTooLong = -3;   // the path would pass 510 characters
  static constexpr int kErrNoParent = -4;  // cdUp without a separator

  // The longest path held, in characters.
  static constexpr int64_t kMaxLength = 510;

  WyrDir();
  // FromPath of the path; invalid on failure.
  explicit WyrDir(const char* path);
  // FromPath with the out pointer; invalid on failure.
  WyrDir(const char* path, const char** outName);

  // The path's directory, normalised and absolute: "/", "\", "~", "./", "../" and
  // other texts start from the root, home, current directory or its parent. With an
  // out pointer the last component is cut off and handed out (pointing into this
  // object, valid until it changes). 0 or a code above.
  int FromPath(const char* path, const char** outName = nullptr);
  // Appends a relative path: separators collapse, "." is dropped, ".." removes the
  // previous component (never above the root), control characters are dropped. On
  // failure the object is as it was.
  int cd(const char* path, const char** outName = nullptr);
  // Goes to the parent directory.
  int cdUp();
  // The path, '/', and the name (cut to what fits), zero-terminated inside the object;
  // null for an invalid object.
  const char* fullPath(const char* name);
  // Loads a predefined directory.
  int SetWith(WyrDirPredefine which);
  // The length plus one: the characters of the path with its closing '/'.
  int64_t Length() const { return m_length + 1; }
  bool IsValid() const { return m_length >= 0; }

  // Sets the class-wide current directory to the path made absolute and normalised,
  // with a closing '/'; nothing when it cannot be. Returns 0.
  static int sSetCurrDir(const char* path);
  // The class-wide current directory; empty until set.
  static char sCurrDirSet[512];

 private:
  char m_path[512];
  int64_t m_length;
};
