#include "Hearthkit/utils/PreferenceManager.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "Hearthkit/utils/HkUserDirs.h"

namespace {

constexpr int kMaxDepth = 64;

bool ReadWhole(const std::string& path, std::string* out, bool* exists) {
  *exists = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  *exists = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

void MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string level = path.substr(0, pos);
      if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The leading integer of a text, as strtoll reads it (saturating); 0 without digits.
int64_t LeadingInteger(const std::string& text) {
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int64_t>(v);
}

bool TextIsTrue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

bool HkParseDefaults(const std::string& bytes, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  builder["stackLimit"] = kMaxDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  bool ok = false;
  try {
    ok = reader->parse(bytes.data(), bytes.data() + bytes.size(), &value, &errors);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !value.isObject()) return false;
  *out = std::move(value);
  return true;
}

void HkLoadDefaultsFile(const std::string& path, Json::Value* out) {
  *out = Json::Value(Json::objectValue);
  std::string bytes;
  bool exists = false;
  if (!ReadWhole(path, &bytes, &exists) || !exists) return;
  if (HkParseDefaults(bytes, out)) return;
  *out = Json::Value(Json::objectValue);
  const std::string bad = path + ".bad";
  if (rename(path.c_str(), bad.c_str()) == 0)
    g_warning("defaults file %s is not a JSON object; moved to %s", path.c_str(), bad.c_str());
  else
    g_warning("defaults file %s is not a JSON object and cannot be moved aside", path.c_str());
}

PreferenceManager& PreferenceManager::sharedInstance() {
  static PreferenceManager* shared = new PreferenceManager(defaultStorePath());
  return *shared;
}

std::string PreferenceManager::defaultStorePath() {
  const std::string id = HkProgramId();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/" + id + "/defaults.json";
}

PreferenceManager::PreferenceManager(std::string path) : path_(std::move(path)) {
  HkLoadDefaultsFile(path_, &store_);
}

// Every change is on disk when its call returns: nothing is left to flush here.
PreferenceManager::~PreferenceManager() = default;

Json::Value PreferenceManager::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Json::Value* v = store_.find(key.data(), key.data() + key.size());
  return v != nullptr ? *v : Json::Value();
}

std::string PreferenceManager::getStringValue(const std::string& key,
                                              const std::string& defaultVal) const {
  Json::Value v = objectForKey(key);
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "1" : "0";
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble()) {
    std::ostringstream os;
    os.precision(17);
    os << v.asDouble();
    return os.str();
  }
  return defaultVal;
}

Json::Value PreferenceManager::getArrayValue(const std::string& key,
                                             const Json::Value& defaultVal) const {
  Json::Value v = objectForKey(key);
  return v.isArray() ? v : defaultVal;
}

Json::Value PreferenceManager::getDictionaryValue(const std::string& key,
                                                  const Json::Value& defaultVal) const {
  Json::Value v = objectForKey(key);
  return v.isObject() ? v : defaultVal;
}

int64_t PreferenceManager::getIntegerValue(const std::string& key, int64_t defaultVal) const {
  Json::Value v = objectForKey(key);
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isInt64()) return v.asInt64();
  if (v.isUInt64()) return defaultVal;  // above the signed range
  if (v.isDouble()) {
    double d = v.asDouble();
    // -2^63 <= d < 2^63 holds exactly for doubles; NaN fails both tests.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
    return defaultVal;
  }
  if (v.isString()) return LeadingInteger(v.asString());
  return defaultVal;
}

bool PreferenceManager::getBoolValue(const std::string& key, bool defaultVal) const {
  Json::Value v = objectForKey(key);
  if (v.isBool()) return v.asBool();
  if (v.isInt64()) return v.asInt64() != 0;
  if (v.isUInt64()) return true;
  if (v.isDouble()) return v.asDouble() != 0.0;
  if (v.isString()) return TextIsTrue(v.asString());
  return defaultVal;
}

template <typename Change>
void PreferenceManager::Update(Change change) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string folder = Folder(path_);
  MakeFolders(folder);
  // The lock file orders writers of all processes; the store itself is replaced by rename.
  int lockfd = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockfd >= 0) {
    while (flock(lockfd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  HkLoadDefaultsFile(path_, &store_);
  change(store_);
  if (!WriteOut(store_)) g_warning("fail to synchronize");
  if (lockfd >= 0) close(lockfd);
}

bool PreferenceManager::WriteOut(const Json::Value& store) const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  const std::string text = Json::writeString(builder, store) + "\n";
  const std::string folder = Folder(path_);
  std::string tmpl = path_ + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmpl.c_str(), path_.c_str()) == 0;
  if (!ok) {
    unlink(tmpl.c_str());
    return false;
  }
  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    fsync(dirfd);
    close(dirfd);
  }
  return true;
}

void PreferenceManager::setValue(const Json::Value& value, const std::string& key) {
  Update([&](Json::Value& store) { store[key] = value; });
}
void PreferenceManager::setBoolValue(bool value, const std::string& key) {
  setValue(Json::Value(value), key);
}
void PreferenceManager::setIntegerValue(int64_t value, const std::string& key) {
  setValue(Json::Value(static_cast<Json::Int64>(value)), key);
}
void PreferenceManager::removeForKey(const std::string& key) {
  Update([&](Json::Value& store) { store.removeMember(key); });
}
void PreferenceManager::synchronize() {
  Update([](Json::Value&) {});
}

std::optional<std::string> PreferenceManager::getDefaultSavePath() {
  g_reload_user_special_dirs_cache();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr) return std::nullopt;
  return std::string(dir);
}
