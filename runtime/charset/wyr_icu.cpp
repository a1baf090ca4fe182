// ICU binding of the character-set layer: loaded at run time with dlopen, never linked.
#include "runtime/charset/wyr_icu.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/charset/wyr_charset.h"
#include "runtime/platform/wyr_string.h"

namespace {

// Where the distribution keeps its shared libraries for this architecture.
#if defined(__x86_64__)
constexpr const char* kSystemLibFolder = "/usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kSystemLibFolder = "/usr/lib/aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kSystemLibFolder = "/usr/lib/i386-linux-gnu";
#else
constexpr const char* kSystemLibFolder = "/usr/lib";
#endif

// This switch is separate from the binding, so turning it off takes effect at the next check even
// after the libraries have been loaded.
std::atomic<bool> g_icu_enabled{false};

// The process-wide binding: entry points, whether they were all found, and the lock
// around detector open and close. Filled once under g_load_once.
struct IcuBinding {
  // Filled only after a complete lookup; until then the six pointers are null, so callers check
  // loaded first.
  WYR_ICU_FUNCTIONS functions;
  bool loaded = false;
  std::mutex detector_lock;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
IcuBinding& binding() {
  static IcuBinding b;
  return b;
}

// A load that finds nothing also uses up this flag, because the callback returns normally; loaded
// then stays false until the process ends.
std::once_flag g_load_once;

// ICU appends its version to every exported C symbol. These are the suffixes of the
// releases from 1.1 to 6.0 and from 11 on, tried in order when the library's file name
// does not tell the version.
// "_MAJOR" or, with a minor of 0 or more, "_MAJOR_MINOR".
std::string version_suffix(int major, int minor) {
  // Sixteen bytes are ample for the one- to two-digit numbers suffix_list passes; the longest
  // results look like "_5_9" or "_99".
  char buf[16];
  if (minor < 0)
    std::snprintf(buf, sizeof(buf), "_%d", major);
  else
    std::snprintf(buf, sizeof(buf), "_%d_%d", major, minor);
  return buf;
}

// Yields "_1_1" to "_1_9", then "_2_0" to "_5_9", then "_6_0" alone, and finally "_11" to "_99":
// 139 suffixes in all.
std::vector<std::string> suffix_list() {
  std::vector<std::string> list;
  for (int minor = 1; minor <= 9; ++minor)
    list.push_back(version_suffix(1, minor));
  for (int major = 2; major <= 6; ++major) {
    for (int minor = 0; minor <= 9; ++minor) {
      if (major == 6 && minor > 0)
        break;
      list.push_back(version_suffix(major, minor));
    }
  }
  for (int major = 11; major <= 99; ++major)
    list.push_back(version_suffix(major, -1));
  return list;
}

// Joins name and suffix, so "ucnv_convert" with "_72" looks up "ucnv_convert_72". Null means the
// library has no such symbol.
void* find_symbol(void* lib, const char* name, const std::string& suffix) {
  std::string full = std::string(name) + suffix;
  return dlsym(lib, full.c_str());
}

// Opens one pair of libraries and looks the six entry points up; the preferred suffix
// (from the file's version number) is tried before the list. Closes both on failure.
bool open_pair(const std::string& folder, const std::string& uc_name, const std::string& i18n_name,
               const std::string& preferred_suffix, WYR_ICU_FUNCTIONS* out) {
  // RTLD_NOW makes an unresolved dependency fail here, where another version can still be tried,
  // and not later in the middle of a call. RTLD_LOCAL keeps ICU's symbols out of the lookups of
  // libraries loaded afterwards.
  void* uc = dlopen((folder + "/" + uc_name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (uc == nullptr)
    return false;
  void* i18n = dlopen((folder + "/" + i18n_name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (i18n == nullptr) {
    dlclose(uc);
    return false;
  }
  std::vector<std::string> suffixes;
  if (!preferred_suffix.empty())
    suffixes.push_back(preferred_suffix);
  for (auto& s : suffix_list())
    suffixes.push_back(std::move(s));

  void* convert = nullptr;
  std::string suffix;
  // ucnv_convert serves as the probe: the first suffix that finds it in the common library is then
  // used for the five detector functions, so all six entry points carry the same version.
  for (const auto& s : suffixes) {
    convert = find_symbol(uc, "ucnv_convert", s);
    if (convert != nullptr) {
      suffix = s;
      break;
    }
  }
  void* open = convert ? find_symbol(i18n, "ucsdet_open", suffix) : nullptr;
  void* close = convert ? find_symbol(i18n, "ucsdet_close", suffix) : nullptr;
  void* set_text = convert ? find_symbol(i18n, "ucsdet_setText", suffix) : nullptr;
  void* get_name = convert ? find_symbol(i18n, "ucsdet_getName", suffix) : nullptr;
  void* detect_all = convert ? find_symbol(i18n, "ucsdet_detectAll", suffix) : nullptr;
  // One missing symbol rejects the whole pair. Since out is written only below this check, a
  // failed attempt leaves it untouched for the next candidate.
  if (!convert || !open || !close || !set_text || !get_name || !detect_all) {
    dlclose(i18n);
    dlclose(uc);
    return false;
  }
  out->ucnv_convert = reinterpret_cast<decltype(out->ucnv_convert)>(convert);
  out->ucsdet_open = reinterpret_cast<decltype(out->ucsdet_open)>(open);
  out->ucsdet_close = reinterpret_cast<decltype(out->ucsdet_close)>(close);
  out->ucsdet_setText = reinterpret_cast<decltype(out->ucsdet_setText)>(set_text);
  out->ucsdet_getName = reinterpret_cast<decltype(out->ucsdet_getName)>(get_name);
  out->ucsdet_detectAll = reinterpret_cast<decltype(out->ucsdet_detectAll)>(detect_all);
  // The two handles are deliberately not closed on this path, because the pointers just stored in
  // out point into the libraries.
  return true;
}

// Major versions N of the files libicuuc.so.N in folder, newest first.
std::vector<int> versioned_libraries(const char* folder) {
  std::vector<int> versions;
  DIR* dir = opendir(folder);
  if (dir == nullptr)
    return versions;
  static const char kPrefix[] = "libicuuc.so.";
  while (const dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, kPrefix, sizeof(kPrefix) - 1) != 0)
      continue;
    const char* digits = e->d_name + sizeof(kPrefix) - 1;
    size_t n = strlen(digits);
    // Only one to four digits pass, so atoi cannot overflow. For "72.1" strspn stops at the dot
    // and gives 2, not 4, and the entry is skipped.
    if (n == 0 || n > 4 || strspn(digits, "0123456789") != n)
      continue;  // libicuuc.so.72.1 and the like: the plain .so.72 names the same library
    versions.push_back(atoi(digits));
  }
  closedir(dir);
  // Sorting through reverse iterators gives descending order, by number and not by text: 100 comes
  // before 72, and 72 before 9.
  std::sort(versions.rbegin(), versions.rend());
  return versions;
}

bool starts_with_nocase(const char* s, const char* prefix) {
  return wyr_strnicmp(s, prefix, static_cast<int32_t>(strlen(prefix))) == 0;
}

}  // namespace

void wyr_set_icu_enabled(bool enabled) {
  g_icu_enabled.store(enabled, std::memory_order_release);
}

bool wyr_is_icu_enabled() {
  return g_icu_enabled.load(std::memory_order_acquire);
}

const char* wyr_icu_system_folder() {
  return kSystemLibFolder;
}

bool wyr_icu_open_binding(const char* folder, WYR_ICU_FUNCTIONS* out) {
  if (folder == nullptr || out == nullptr)
    return false;
  // Version 72 stands for libicuuc.so.72, libicui18n.so.72 and suffix "_72". When the i18n partner
  // is missing or a symbol is not found, the loop goes on to the next older version.
  for (int version : versioned_libraries(folder)) {
    std::string v = std::to_string(version);
    if (open_pair(folder, "libicuuc.so." + v, "libicui18n.so." + v, "_" + v, out))
      return true;
  }
  return open_pair(folder, "libicuuc.so", "libicui18n.so", "", out);
}

bool wyr_load_icu_function() {
  // Checked before call_once, so a call made while the switch is off neither opens a library nor
  // uses up the single load attempt.
  if (!wyr_is_icu_enabled())
    return false;
  std::call_once(g_load_once, [] {
    IcuBinding& b = binding();
    b.loaded = wyr_icu_open_binding(kSystemLibFolder, &b.functions);
  });
  // Readable without a lock: call_once returns only after the load has finished, and nothing
  // writes the field afterwards.
  return binding().loaded;
}

bool wyr_is_support_charset(const char* name) {
  if (name == nullptr)
    return false;
  return starts_with_nocase(name, "UTF-8") || starts_with_nocase(name, "GB") || starts_with_nocase(name, "Big5");
}

bool wyr_detect_page_code_name(const char* text, uint32_t len, char* output, uint32_t capacity) {
  // The load comes last in this condition, so a call with unusable arguments never triggers it.
  // The length limit is there because ICU takes signed 32-bit lengths.
  if (text == nullptr || output == nullptr || capacity == 0 || len > INT32_MAX || !wyr_load_icu_function())
    return false;
  IcuBinding& b = binding();
  const WYR_ICU_FUNCTIONS& f = b.functions;
  UErrorCode status = 0;
  UCharsetDetector* detector = nullptr;
  {
    // The lock covers just the opening. Detection below runs unlocked, since no other call can
    // reach this detector.
    std::lock_guard<std::mutex> guard(b.detector_lock);
    detector = f.ucsdet_open(&status);
  }
  if (detector == nullptr)
    return false;
  bool ok = false;
  if (status <= 0) {
    f.ucsdet_setText(detector, text, static_cast<int32_t>(len), &status);
    int32_t found = 0;
    const UCharsetMatch** matches = status <= 0 ? f.ucsdet_detectAll(detector, &found, &status) : nullptr;
    if (status <= 0 && matches != nullptr && found > 0) {
      const char* name = f.ucsdet_getName(matches[0], &status);
      // With matches "ISO-8859-1" and "GB18030" the second name is chosen. When no match is
      // supported, the first name stays, and the caller sees an unsupported charset.
      if (name != nullptr && !wyr_is_support_charset(name)) {
        for (int32_t k = 1; k < found; ++k) {
          // Each candidate gets a fresh status, because ICU functions do nothing when handed one
          // that already holds an error.
          UErrorCode s = 0;
          const char* other = f.ucsdet_getName(matches[k], &s);
          if (s <= 0 && wyr_is_support_charset(other)) {
            name = other;
            break;
          }
        }
      }
      if (name != nullptr) {
        // Terminated even when the name fills the output: callers compare it as a text.
        wyr_strncpy(output, name, static_cast<int32_t>(std::min<uint32_t>(capacity - 1, INT32_MAX)));
        // The matches belong to the detector, so the name has to be copied out before the close
        // below. With a capacity of 64, at most 63 bytes of name are kept.
        output[capacity - 1] = 0;
        ok = true;
      }
    }
  }
  // Every path that obtained a detector comes through here, including those where ICU reported an
  // error, so it is closed exactly once.
  std::lock_guard<std::mutex> guard(b.detector_lock);
  f.ucsdet_close(detector);
  return ok;
}

int wyr_icu_code_page_detect(const char* text, uint32_t len) {
  if (text == nullptr || wyr_is_acp_page_code(text, len))
    return CODE_PAGE_PLAIN;
  char name[64];
  // A failed detection gives the same answer as plain text; callers cannot tell the two apart.
  if (!wyr_detect_page_code_name(text, len, name, sizeof(name)))
    return CODE_PAGE_PLAIN;
  if (starts_with_nocase(name, "UTF-8"))
    return CODE_PAGE_UTF8;
  if (starts_with_nocase(name, "GB"))
    return CODE_PAGE_GBK;
  if (starts_with_nocase(name, "Big5"))
    return CODE_PAGE_BIG5;
  return CODE_PAGE_PLAIN;
}

bool wyr_icu_ucnv_convert_ex(const char* from, const char* to, const char* in, uint32_t len, char* out,
                             uint32_t* out_len) {
  if (from == nullptr || to == nullptr || in == nullptr || out == nullptr || out_len == nullptr ||
      len > INT32_MAX || !wyr_load_icu_function())
    return false;
  // ICU's capacity is signed, so a larger value is cut to INT32_MAX: 3000000000 becomes
  // 2147483647.
  int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(*out_len, INT32_MAX));
  UErrorCode status = 0;
  // ICU takes the target charset first, while this function takes the source first. Both are plain
  // strings, so the compiler would not notice a swap.
  int32_t written = binding().functions.ucnv_convert(to, from, out, capacity, in, static_cast<int32_t>(len), &status);
  // Unlike detection, which accepts warnings, this needs a status of exactly 0. A 10-byte result
  // therefore needs a capacity of at least 11. On failure out_len keeps the caller's value.
  if (status != 0 || written < 0)
    return false;  // also the warning that no room was left for the terminator
  *out_len = static_cast<uint32_t>(written);
  return true;
}

bool wyr_icu_ucnv_convert(const char* to, const char* in, uint32_t len, char* out, uint32_t* out_len) {
  char from[64];
  // Null or oversized input is already refused by the detection; the remaining pointers are
  // checked by the conversion that follows.
  if (!wyr_detect_page_code_name(in, len, from, sizeof(from)))
    return false;
  return wyr_icu_ucnv_convert_ex(from, to, in, len, out, out_len);
}
