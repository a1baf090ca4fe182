/*
 * Percent-encodes and decodes URL text and derives a file name from a URL. The encoders built on a
 * predicate share one escape loop, and both decoders share another. For a file name, a raw piece
 * of the URL is picked first, then decoded, converted to UTF-8, mapped to allowed characters and
 * cut to length; the order matters because decoding can produce separators and control bytes. The
 * offline prefix is process-wide and has no lock, so it must be set before other threads read it.
 */
#include "runtime/types/url.h"

#include <cstring>
#include <mutex>

#include "runtime/charset/wyr_iconv.h"
#include "runtime/crypto/StringCrypto.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// Result codes of the task API that the offline-link name parser answers with.
constexpr int kNameOk = 9000;
constexpr int kNameNotFound = 9112;

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must have checked c with is_hex; any other byte falls through to the upper-case
// branch and gives a meaningless value.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// text with every byte for which need_encode is true written as %XX.
template <typename NeedEncode>
std::string escape_where(const std::string& text, NeedEncode need_encode) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (need_encode(c))
      append_escape(out, c);
    else
      out.push_back(ch);
  }
  return out;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Entry 0 is always set and doubles as the mark that the table is built.
bool g_componentTable[256];
std::once_flag g_componentOnce;

void build_component_table() {
  for (int c = 0; c < 256; ++c) {
    unsigned char u = static_cast<unsigned char>(c);
    g_componentTable[c] = !(is_alnum(u) || u == '-' || u == '.' || u == '_');
  }
  g_componentTable[0] = true;
}

std::string decode(const std::string& text, bool keep_del) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) && is_hex(static_cast<unsigned char>(text[i + 2]))) {
      int v = hex_value(static_cast<unsigned char>(text[i + 1])) * 16 + hex_value(static_cast<unsigned char>(text[i + 2]));
      if (keep_del && v == 127)
        out.append(text, i, 3);
      else
        out.push_back(static_cast<char>(v));
      // Together with the loop's own step this passes both digits, so decoded output is never
      // decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Cuts text to at most n bytes without splitting a UTF-8 sequence.
std::string utf8_prefix(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  // text[cut] is the first byte dropped; while it is a continuation byte, the cut would split a
  // character. For bytes 61 C3 A9 and n = 2, the cut moves back from A9 to C3 and leaves "a".
  size_t cut = n;
  while (cut > 0 && is_utf8_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

std::string& offline_prefix() {
  // Built on first use, so it is ready even when called from another file's static initializer.
  static std::string prefix = "http://offline-dl.velmora.invalid/";
  return prefix;
}

}  // namespace

char ToLowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

namespace url {

bool IsCharNeedEncode(unsigned char c) {
  if (is_alnum(c)) return false;
  // strchr also matches the terminating NUL of the set, so without the test for 0 a NUL byte would
  // go out unescaped.
  return std::strchr("()*+,-./:;=?@_", c) == nullptr || c == 0;
}

std::string UrlEncode(const std::string& text) { return escape_where(text, IsCharNeedEncode); }

bool IsComponentCharNeedEncode(unsigned char c) {
  std::call_once(g_componentOnce, build_component_table);
  return g_componentTable[c];
}

std::string EncodeUrlComponent(const std::string& text) { return escape_where(text, IsComponentCharNeedEncode); }

std::string UrlEncodeArgs(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ')
      out.push_back('+');
    else if (is_alnum(c) || (c != 0 && std::strchr("!'()*-._~", c) != nullptr))
      out.push_back(ch);
    else
      append_escape(out, c);
  }
  return out;
}

bool CheckIsEncode(const std::string& text) {
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A "%" needs two more bytes: "abc%2" has its "%" at 3 and size 5, so it fails here.
    if (i + 2 >= text.size()) return false;
    if (!is_hex(static_cast<unsigned char>(text[i + 1])) || !is_hex(static_cast<unsigned char>(text[i + 2])))
      return false;
    any = true;
  }
  return any;
}

std::string UrlDecode(const std::string& text) { return decode(text, false); }
std::string UrlDecode2Ascii(const std::string& text) { return decode(text, true); }

int DefaultPortForScheme(const char* scheme, int length) {
  if (scheme == nullptr) return -1;
  // Compares exactly length bytes, so scheme needs no terminator; each case below may only name
  // words of its own length.
  auto is = [&](const char* word) { return std::memcmp(scheme, word, static_cast<size_t>(length)) == 0; };
  switch (length) {
    case 2:
      return is("ws") ? 80 : -1;
    case 3:
      if (is("ftp")) return 21;
      return is("wss") ? 443 : -1;
    case 4:
      return is("http") ? 80 : -1;
    case 5:
      return is("https") ? 443 : -1;
    case 6:
      return is("gopher") ? 70 : -1;
    default:
      return -1;
  }
}

bool LowerCaseEqualsASCII(const char* begin, const char* end, const char* lower) {
  for (; begin != end; ++begin, ++lower) {
    // Testing for the terminator first stops the loop from reading past a lower that is shorter
    // than the range.
    if (*lower == '\0' || ToLowerASCII(*begin) != *lower) return false;
  }
  // Rejects a mere prefix: "htt" against "http" leaves "p" unread.
  return *lower == '\0';
}

bool LowerCaseEqualsASCII(const char* begin, const char* end, const char* begin2, const char* end2) {
  if (end - begin != end2 - begin2) return false;
  for (; begin != end; ++begin, ++begin2)
    if (ToLowerASCII(*begin) != *begin2) return false;
  return true;
}

std::string GetPathParent(const std::string& text) {
  size_t p = text.find_last_of("/\\");
  return p == std::string::npos ? std::string() : text.substr(0, p);
}

std::string Utf8Prefix(const std::string& text, size_t n) { return utf8_prefix(text, n); }

std::string FinishSafeFileName(const std::string& name) {
  std::string s;
  s.reserve(name.size());
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    s.push_back(c < 0x20 || c == 0x7F ? '_' : ch);
  }
  size_t dots = 0;
  while (dots < s.size() && s[dots] == '.') ++dots;
  // Runs after the mapping above and may leave nothing: ".." becomes the empty name.
  s.erase(0, dots);
  if (s.size() <= kMaxFileNameBytes) return s;
  // Keep a short extension so that the cut name still opens with the right program.
  size_t dot = s.rfind('.');
  std::string ext;
  // The 16 bytes include the dot. A longer tail is not treated as an extension, and the name is
  // then simply cut at the limit.
  if (dot != std::string::npos && dot > 0 && s.size() - dot <= 16) ext = s.substr(dot);
  // The extension's bytes are reserved before the cut: 300 bytes ending in ".zip" keep at most 251
  // of the stem, 255 in all.
  std::string stem = utf8_prefix(s.substr(0, s.size() - ext.size()), kMaxFileNameBytes - ext.size());
  return stem + ext;
}

std::string MakeSafeFileName(const std::string& name) {
  std::string s;
  s.reserve(name.size());
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // strchr would match NUL as well; it is passed on here and becomes "_" in FinishSafeFileName.
    s.push_back(std::strchr("\\/:*?\"<>|", c) != nullptr && c != 0 ? '_' : ch);
  }
  return FinishSafeFileName(s);
}

const std::string& OfflineDownloadPrefix() { return offline_prefix(); }
void SetOfflineDownloadPrefix(const std::string& prefix) { offline_prefix() = prefix; }

int GetFileNameByUrl(const std::string& u, std::string& name) {
  std::string guess;
  bool query = false;
  const std::string& prefix = OfflineDownloadPrefix();
  if (!prefix.empty() && u.compare(0, prefix.size(), prefix) == 0) {
    // The result code is not needed: on failure guess stays empty, and the score drops for the
    // missing dot.
    ParseFileNameFromTomraiUrl(u, guess);
  } else {
    std::string head = u.substr(0, 3);
    for (char& c : head) c = ToLowerASCII(c);
    if (head == "ftp") {
      size_t s = u.rfind('/');
      if (s != std::string::npos) guess = u.substr(s + 1);
    } else if (head == "htt") {
      size_t skip = 0;
      if (u.find("http://") != std::string::npos)
        skip = 7;
      else if (u.find("https://") != std::string::npos)
        skip = 8;
      std::string rest = u.substr(skip);
      size_t last = rest.rfind('/');
      if (last != std::string::npos) {
        guess = rest.substr(last + 1);
        size_t q = rest.find('?');
        if (q != std::string::npos) {
          query = true;
          if (last < q) {
            guess = rest.substr(last + 1, q - last - 1);
          } else {
            // The last slash lies inside the query, so the name is sought before the "?":
            // "h/b.zip?p=/x" gives "b.zip". With no slash there, the text after the last slash
            // stays as the guess.
            size_t before = rest.rfind('/', q);
            if (before != std::string::npos) guess = rest.substr(before + 1, q - before - 1);
          }
        }
      }
    }
  }
  if (!guess.empty()) {
    // Decoding must precede the cleaning, or an escaped slash would survive it: "a%2Fb.zip"
    // becomes "a_b.zip".
    std::string safe = MakeSafeFileName(wyr_iconv::to_utf8(UrlDecode(guess)));
    if (!safe.empty()) name = safe;
    guess = safe;
  }
  // Possible results are 50, 30 with a query, 10 without a dot and -10 with both. The dot is
  // looked for in the cleaned name, and only the http branch sets query.
  int score = 50;
  if (guess.find('.') == std::string::npos) score -= 40;
  if (query) score -= 20;
  return score;
}

}  // namespace url

int ParseFileNameFromTomraiUrl(const std::string& u, std::string& name) {
  const std::string& prefix = url::OfflineDownloadPrefix();
  if (prefix.empty() || u.size() < prefix.size() || u.find(prefix) == std::string::npos) return kNameNotFound;
  size_t n = u.find("&n=");
  if (n == std::string::npos) return kNameNotFound;
  size_t end = u.find('&', n + 3);
  // The value must be closed: "&n=AB&" is accepted, while "&n=AB" at the end of the URL is not.
  if (end == std::string::npos) return kNameNotFound;
  std::string plain = StringDecrypto(u.substr(n + 3, end - n - 3));
  // The scrambler fills its last block with zero bytes; they are no part of the name.
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  // Stored as unscrambled, possibly empty; GetFileNameByUrl decodes and cleans it afterwards, and
  // any other caller that creates a file must do its own cleaning.
  name = plain;
  return kNameOk;
}
