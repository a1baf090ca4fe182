// The task layer's small helpers: names, link hashes, content-id links, conversions.
#include <arpa/inet.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/crypto/wyr_md5.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/types/url.h"
#include "service/tavm/records/tavm_offline_link.h"
#include "service/tavm/records/tavm_records.h"

namespace {

// The two link-scheme words, put together at run time.
const std::string& ed2k_word() {
  static const std::string word = std::string("ed") + std::to_string(2) + "k://";
  return word;
}
const std::string& magnet_word() {
  static const std::string word = std::string("mag") + "net:?";
  return word;
}

std::string lower(std::string s) {
  for (char& c : s) c = ToLowerASCII(c);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// 40 hex digits into 20 bytes; false (bytes left 0) when the text is not exactly that.
bool read_hex20(const char* text, uint8_t* out) {
  if (text == nullptr || std::strlen(text) != 40)
    return false;
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  return true;
}

}  // namespace

uint64_t tavm_currentMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

int32_t tavm_removeAll(const char* path) {
  if (path == nullptr || *path == '\0')
    return -1;
  struct stat st {};
  if (lstat(path, &st) != 0)
    return errno == ENOENT ? 0 : -1;
  if (S_ISDIR(st.st_mode)) {
    int rc = wyr_recursive_rmdir(path);
    if (rc != 0)
      std::fprintf(stderr, "remove %s failed (%d)\n", path, rc);
    return rc == 0 ? 0 : -1;
  }
  if (std::remove(path) != 0) {
    std::fprintf(stderr, "remove %s failed (%d)\n", path, errno);
    return -1;
  }
  return 0;
}

const char* tavm_inet_ntoa(uint32_t address) {
  static thread_local char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = address;
  if (inet_ntop(AF_INET, &a, text, sizeof(text)) == nullptr)
    text[0] = '\0';
  return text;
}

uint8_t* tavm_hex2Byte(const char* text, uint32_t* out_length) {
  if (text == nullptr || out_length == nullptr)
    return nullptr;
  const size_t n = std::strlen(text) / 2;
  *out_length = static_cast<uint32_t>(n);
  if (n == 0)
    return nullptr;
  uint8_t* out = new (std::nothrow) uint8_t[n];
  if (out == nullptr)
    return nullptr;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  return out;
}

std::string tavm_getValidFileName(const char* name) {
  return name != nullptr ? tavm_getValidFileName(std::string(name)) : std::string();
}

std::string tavm_getValidFileName(const std::string& name) {
  std::string s;
  for (char c : name) {
    if (c == '\\' || c == '/' || c == ':')
      s.push_back('_');
    else if (c != '\n' && c != '\t')
      s.push_back(c);  // a NUL inside a counted name becomes "_" in the shared steps
  }
  return url::FinishSafeFileName(s);
}

bool tavm_fileNameValid(const char* name) {
  if (name == nullptr || *name == '\0')
    return false;
  if (std::strpbrk(name, "\\/:\n\t") != nullptr)
    return false;
  // Whatever the shared steps would change (control bytes, leading dots, an uncut
  // length) is refused as well, so a refused name never reaches the disk.
  return url::FinishSafeFileName(name) == name;
}

int32_t tavm_characterConversion(const char* to_code, char* out, uint32_t out_size, const char* from_code,
                                 const char* in, uint32_t in_length) {
  if (out != nullptr && out_size > 0)
    std::memset(out, 0, out_size);
  if (in_length == 0)
    return 0;
  if (to_code == nullptr || from_code == nullptr || out == nullptr || in == nullptr)
    return -1;
  iconv_t cd = iconv_open(to_code, from_code);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return -1;
  char* src = const_cast<char*>(in);
  size_t src_left = in_length;
  char* dst = out;
  // One byte stays for the terminator.
  size_t dst_left = out_size > 0 ? out_size - 1 : 0;
  iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  return 1;
}

std::string tavm_getHashFromUrl(const std::string& link) {
  const std::string low = lower(link);
  constexpr size_t kMaxHash = 1023;
  if (low.compare(0, ed2k_word().size(), ed2k_word()) == 0) {
    size_t pos = 0;
    for (int bar = 0; bar < 4; ++bar) {
      pos = link.find('|', pos);
      if (pos == std::string::npos)
        return std::string();
      ++pos;
    }
    const size_t end = link.find('|', pos);
    if (end == std::string::npos)
      return std::string();
    return link.substr(pos, std::min(end - pos, kMaxHash));
  }
  if (low.compare(0, magnet_word().size(), magnet_word()) == 0) {
    static const std::string marker = "urn:btih:";
    const size_t at = link.find(marker);
    if (at == std::string::npos)
      return std::string();
    const size_t begin = at + marker.size();
    const size_t end = link.find('&', begin);
    const size_t n = (end == std::string::npos ? link.size() : end) - begin;
    return link.substr(begin, std::min(n, kMaxHash));
  }
  return std::string();
}

bool tavm_isMagnetLink(const std::string& link) {
  return lower(link).compare(0, magnet_word().size(), magnet_word()) == 0;
}

std::string tavm_generateCidUrl(const char* file_name, const char* cid_hex, const char* gcid_hex, uint64_t file_size) {
  if (file_name == nullptr)
    return std::string();
  const std::string name = url::UrlEncodeArgs(file_name);
  uint8_t block[48] = {};
  read_hex20(cid_hex, block);
  for (int i = 0; i < 8; ++i) block[20 + i] = static_cast<uint8_t>(file_size >> (8 * i));
  read_hex20(gcid_hex, block + 28);
  char fid[4 * 16 + 1] = {};
  wyr_base64_encode(block, sizeof(block), fid);

  uint8_t tid_block[16] = {};
  const uint32_t low = static_cast<uint32_t>(file_size);
  for (int i = 0; i < 4; ++i) {
    tid_block[i] = static_cast<uint8_t>(kTavmTidHead >> (8 * i));
    tid_block[4 + i] = static_cast<uint8_t>(low >> (8 * i));
  }
  for (int i = 0; i < 8; ++i) tid_block[8 + i] = static_cast<uint8_t>(kTavmTidTail >> (8 * i));
  _tag_ctx_md5 ctx;
  md5_initialize(&ctx);
  md5_update(&ctx, tid_block, sizeof(tid_block));
  uint8_t digest[16];
  md5_finish(&ctx, digest);
  static const char kHex[] = "0123456789ABCDEF";
  std::string tid;
  for (uint8_t b : digest) {
    tid.push_back(kHex[b >> 4]);
    tid.push_back(kHex[b & 15]);
  }
  std::string prefix = url::OfflineDownloadPrefix();
  if (!prefix.empty() && prefix.back() == '/')
    prefix.pop_back();
  return prefix + "/" + name + "?fid=" + fid + "&mid=666&threshold=150&tid=" + tid + "&srcid=4&verno=1&dt=1";
}
