#include "Hearthkit/utils/SystemUtil.h"

#include <sys/random.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Hearthkit/utils/PreferenceManager.h"

namespace {

struct Roots {
  std::string sys = "/sys", proc = "/proc", etc = "/etc";
};
std::mutex g_roots_mu;
Roots g_roots;

Roots CurrentRoots() {
  std::lock_guard<std::mutex> lock(g_roots_mu);
  return g_roots;
}

std::optional<std::string> ReadSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// An interface name as it may appear in a path: no '/', not "." or "..".
bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The interface's address as 12 upper-case hex digits when it is Ethernet-class with a
// non-zero address.
std::optional<std::string> EthernetAddress(const std::string& sys, const std::string& iface) {
  if (!SafeName(iface)) return std::nullopt;
  const std::string base = sys + "/class/net/" + iface;
  auto type = ReadSmall(base + "/type");
  if (!type || *type != "1") return std::nullopt;
  auto addr = ReadSmall(base + "/address");
  if (!addr || addr->size() != 17) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < addr->size(); ++i) {
    char c = (*addr)[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (hex == "000000000000") return std::nullopt;
  return hex;
}

std::string RandomHex12() {
  unsigned char bytes[6] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace

void SystemUtil::setRoots(const std::string& sys, const std::string& proc, const std::string& etc) {
  std::lock_guard<std::mutex> lock(g_roots_mu);
  g_roots = Roots{sys, proc, etc};
}

std::string SystemUtil::getDeviceModel() {
  auto model = ReadSmall(CurrentRoots().sys + "/class/dmi/id/product_name");
  return model && !model->empty() ? *model : "--";
}

std::string SystemUtil::getDeviceName() {
  struct utsname u {};
  if (uname(&u) != 0 || u.nodename[0] == '\0') return "--";
  return u.nodename;
}

std::optional<std::string> SystemUtil::getMachineUUID() {
  auto id = ReadSmall(CurrentRoots().etc + "/machine-id");
  if (!id || id->size() != 32) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < 32; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>((*id)[i]))) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>((*id)[i])));
  }
  return out;
}

std::optional<std::string> SystemUtil::primaryHardwareAddress() {
  const Roots roots = CurrentRoots();
  // /proc/net/route: a header line, then "Iface Destination Gateway ..." in hex.
  std::ifstream route(roots.proc + "/net/route");
  std::string line;
  std::getline(route, line);
  while (std::getline(route, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (!(fields >> iface >> destination)) continue;
    if (destination != "00000000") continue;
    if (auto addr = EthernetAddress(roots.sys, iface)) return addr;
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(roots.sys + "/class/net", ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::error_code linkEc;
    if (!std::filesystem::exists(roots.sys + "/class/net/" + name + "/device", linkEc)) continue;
    if (auto addr = EthernetAddress(roots.sys, name)) return addr;
  }
  return std::nullopt;
}

std::string SystemUtil::getPeerId() { return getPeerId(PreferenceManager::sharedInstance()); }

std::string SystemUtil::getPeerId(PreferenceManager& prefs) {
  Json::Value stored = prefs.objectForKey("PEERID");
  if (stored.isString() && stored.asString().size() == 16) return stored.asString();
  // Without a readable address every such machine would share one id: make a random
  // one instead, once, and keep it.
  std::string id = primaryHardwareAddress().value_or(RandomHex12()) + "005V";
  prefs.setValue(Json::Value(id), "PEERID");
  return id;
}
