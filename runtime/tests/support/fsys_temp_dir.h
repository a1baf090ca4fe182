// Test helpers: a temporary folder removed with everything in it, small file
// helpers and a runner for the command-line tools used as references.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Where tests make their temporary folders: TMPDIR when set, else /tmp.
inline std::string fsys_temp_root() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && env[0] != '\0' ? env : "/tmp";
}

class FsysTempDir {
 public:
  FsysTempDir() {
    std::string tmpl = fsys_temp_root() + "/fsys_test_XXXXXX";
    const char* made = mkdtemp(tmpl.data());
    path_ = made != nullptr ? made : "";
  }
  ~FsysTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  FsysTempDir(const FsysTempDir&) = delete;
  FsysTempDir& operator=(const FsysTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void fsys_write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string fsys_read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool fsys_exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// Runs a shell command and returns its standard output; ok is false when it could
// not run or exited with a failure.
inline std::string fsys_run(const std::string& command, bool* ok) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *ok = pclose(p) == 0;
  return out;
}

inline bool fsys_have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
