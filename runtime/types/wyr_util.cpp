#include "runtime/types/wyr_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "runtime/types/ResComeFrom.h"

int wyr_srand(uint32_t seed) {
  std::srand(seed);
  return 0;
}

int wyr_rand() { return std::rand(); }

int32_t wyr_abs(int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  return static_cast<int32_t>(value < 0 ? 0u - u : u);
}

uint32_t wyr_elf_hashvalue(const char* text, uint32_t initial) {
  if (text == nullptr) return 0;
  uint32_t h = initial;
  for (const char* p = text; *p != '\0'; ++p) {
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

int wyr_gm_time(uint32_t seconds, tagTIME_t* out) {
  if (out == nullptr) return 1;
  std::memset(out, 0, sizeof(*out));
  if (seconds == 0xFFFFFFFFu) return 1;
  const time_t t = static_cast<time_t>(seconds);
  tm parts;
  if (::gmtime_r(&t, &parts) == nullptr) return 1;  // gmtime_r: gmtime's buffer is shared
  out->sec = parts.tm_sec;
  out->min = parts.tm_min;
  out->hour = parts.tm_hour;
  out->mday = parts.tm_mday;
  out->mon = parts.tm_mon;
  out->year = parts.tm_year + 1900;
  out->wday = parts.tm_wday;
  out->yday = parts.tm_yday;
  return 0;
}

void wyr_exit(int status) { std::exit(status); }

void wyr_reset_bit(uint32_t* word, uint32_t n) {
  if (word != nullptr && n < 32) *word &= ~(1u << n);
}

int wyr_get_linux_peerid(char*, int) { return 0; }

std::string double_to_string(double value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

std::string wyr_get_suffix(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::string();
  std::string suffix = name.substr(dot + 1);
  for (char& c : suffix) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!digit && !lower && !upper) return std::string();
    if (upper) c = static_cast<char>(c - 'A' + 'a');
  }
  return suffix;
}

void make_http_respone(std::string& out, uint64_t content_length) {
  char length[24];
  std::snprintf(length, sizeof(length), "%llu", static_cast<unsigned long long>(content_length));
  out = "HTTP/1.1 200 OK\r\n"
        "Server: nginx\r\n"
        "Content-Length: ";
  out += length;
  out += "\r\n"
         "Connection: close\r\n"
         "\r\n";
}

void make_error_http_header(std::string& out, const std::string& status_line, const std::string& header_block) {
  out.clear();
  if (status_line.empty() || header_block.empty()) return;
  out = status_line + "\r\n" + header_block + "\r\n";
}

namespace {

// The first occurrence of needle in [from, end), or null. data need not be terminated.
const char* Find(const char* from, const char* end, const char* needle) {
  const size_t n = std::strlen(needle);
  if (from == nullptr || end < from || static_cast<size_t>(end - from) < n) return nullptr;
  for (const char* p = from; p + n <= end; ++p)
    if (std::memcmp(p, needle, n) == 0) return p;
  return nullptr;
}

}  // namespace

bool is_cmwap_prompt_page(const char* data, uint32_t length) {
  if (data == nullptr) return false;
  const char* end = data + length;
  const char* status = Find(data, end, "HTTP/1.1 200 ");
  if (status == nullptr) return false;
  const char* type = Find(status, end, "Content-Type:");
  if (type == nullptr) return false;
  const char* value = type + std::strlen("Content-Type:");
  const char* line_end = Find(value, end, "\r\n");
  if (line_end == nullptr) return false;
  const char* value_end = line_end - value > 63 ? value + 63 : line_end;
  return Find(value, value_end, "vnd.wap.") != nullptr;
}

std::string tav_errCodeString(int) { return std::string(); }
std::string tav_taskStatusString(int) { return std::string(); }
std::string tav_queryIndexStatusString(int) { return std::string(); }
std::string tav_httpStatusString(int) { return std::string(); }

const char* tav_rcfString(uint32_t value) {
  switch (value) {
    case RCF_UNKNOW: return "UNKNOW";
    case RCF_ORIGIN: return "ORIGIN";
    case RCF_MIRROR: return "MIRROR";
    case RCF_SIMILAR: return "SIMILAR";
    case RCF_FILE: return "FILE";
    case RCF_PHUB: return "PHUB";
    case RCF_DPHUB: return "DPHUB";
    case RCF_TRACKER: return "TRACKER";
    case RCF_DCDN: return "DCDN";
    case RCF_HIGH: return "HIGH";
    case RCF_OFFLINE: return "OFFLINE";
    case RCF_ANTIHACK: return "ANTIHACK";
    case RCF_ANTIHTTPS: return "ANTIHTTPS";
    case RCF_TORRENT: return "TORRENT";
    case RCF_BT_TRACKER: return "BT_TRACKER";
    case RCF_BT_PEX: return "BT_PEX";
    case RCF_BT_DHT: return "BT_DHT";
    case RCF_ABANDON: return "ABANDON";
    default: return "NONE";
  }
}

std::string tav_resComeFromString(uint32_t set) {
  if (set == 0) return " RCF_UNKNOW";
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%X", set);
  std::string out = hex;
  for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1) {
    if ((set & bit) == 0) continue;
    out += " RCF_";
    out += tav_rcfString(bit);
  }
  return out;
}
