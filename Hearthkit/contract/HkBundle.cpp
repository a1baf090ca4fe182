#include "Hearthkit/contract/HkBundle.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::shared_ptr<HkBundle> HkBundle::bundleWithPath(const std::string& path) {
  auto bundle = std::make_shared<HkBundle>();
  bundle->path_ = path;
  std::ifstream in(path + "/Info.ini");
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    bundle->info_[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
  return bundle;
}

std::shared_ptr<HkBundle> HkBundle::mainBundle() {
  const char* env = std::getenv("HEARTHKIT_MAIN_BUNDLE");
  if (env != nullptr && env[0] != '\0') return bundleWithPath(env);
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = ".";
  if (n > 0) {
    std::string p(exe, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    folder = slash == 0 ? "/" : p.substr(0, slash);
  }
  return bundleWithPath(folder);
}

std::optional<std::string> HkBundle::Entry(const std::string& key) const {
  const Json::Value* v = info_.find(key.data(), key.data() + key.size());
  if (v == nullptr) return std::nullopt;
  return v->asString();
}
