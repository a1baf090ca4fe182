// Test helper: a small tmpfs mounted on a temporary folder, for tests of a full disk.
// Mounting needs the right to (root, or a user namespace that allows it); a test
// that cannot mount skips with the reason.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fsys_temp_dir.h"

class TmpfsMount {
 public:
  // Mounts a tmpfs of size (mount's "size=" text, "64k" say); false with why set when
  // it cannot be mounted here.
  bool Mount(const std::string& size, std::string* why) {
    std::string options = "size=" + size;
    if (dir_.path().empty() || mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      if (why != nullptr) *why = std::string("cannot mount a tmpfs here: ") + strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }
  ~TmpfsMount() {
    if (mounted_ && umount(dir_.path().c_str()) != 0) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  FsysTempDir dir_;  // removed after the unmount (members go in reverse order)
  bool mounted_ = false;
};

// Mounts m or skips the calling test.
#define TMPFS_MOUNT_OR_SKIP(m, size)                   \
  do {                                                 \
    std::string tmpfs_why_;                            \
    if (!(m).Mount((size), &tmpfs_why_)) GTEST_SKIP() << tmpfs_why_; \
  } while (0)
