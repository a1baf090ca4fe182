// url: the engine's stateless text functions for URLs.
//
// Three percent-encoders with different kept sets, a test for already-encoded text,
// two decoders, a default port by scheme word, ASCII case helpers, a parent path, the
// file-name guess from a URL and the one rule that turns any server-given name into a
// name that is safe to create on disk. URLs are byte strings; escapes are written with
// upper-case hexadecimal digits and read in either case. Every function is reentrant;
// the component table is built once under a one-time guard.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/types/url_userinfo.h"

// "A" to "Z" lower-cased; every other byte unchanged.
char ToLowerASCII(char c);

namespace url {

// Whole-URL encoding: escapes everything but ( ) * + , - . / 0-9 : ; = ? @ A-Z _ a-z,
// so the structure characters stay and "%" itself becomes "%25".
std::string UrlEncode(const std::string& text);
// True exactly for the bytes UrlEncode escapes.
bool IsCharNeedEncode(unsigned char c);
// Component encoding: keeps only A-Z a-z 0-9 "-" "." "_".
std::string EncodeUrlComponent(const std::string& text);
bool IsComponentCharNeedEncode(unsigned char c);
// Form-style encoding of query arguments: keeps A-Z a-z 0-9 ! ' ( ) * - . _ ~ and writes
// the blank as "+".
std::string UrlEncodeArgs(const std::string& text);
// True when the text holds at least one "%" and every "%" starts a complete escape.
bool CheckIsEncode(const std::string& text);
// "+" becomes a blank, "%HH" its byte; any other "%" is kept. Decoded bytes are not
// checked ("%00" gives a NUL): a decoded text that names a file goes through
// MakeSafeFileName.
std::string UrlDecode(const std::string& text);
// The same, except that an escape of byte 127 stays as written.
std::string UrlDecode2Ascii(const std::string& text);
// Default port of the first length bytes of a scheme word (case-sensitive): "ws" 80,
// "ftp" 21, "wss" 443, "http" 80, "https" 443, "gopher" 70; -1 for anything else.
int DefaultPortForScheme(const char* scheme, int length);
// True when [begin, end), lower-cased, equals the NUL-terminated lower.
bool LowerCaseEqualsASCII(const char* begin, const char* end, const char* lower);
// True when [begin, end), lower-cased, equals [begin2, end2) unchanged.
bool LowerCaseEqualsASCII(const char* begin, const char* end, const char* begin2, const char* end2);
// The text before its last "/" or "\"; empty without one.
std::string GetPathParent(const std::string& text);
// Guesses a file name from a URL into name (expected empty; left as it was when no rule
// gives a name) and returns its score: 50, minus 40 without "." in the name, minus 20
// when the URL has a query. The name is decoded, converted to UTF-8 and made safe.
int GetFileNameByUrl(const std::string& url, std::string& name);

// The longest file name the engine creates, in bytes.
constexpr size_t kMaxFileNameBytes = 255;
// The name a server or a URL proposes, made safe to create as one file in the task's
// folder: \ / : * ? " < > | and every control byte (NUL included) become "_"; leading
// dots go (no hidden files, no "." or ".."); a name over 255 bytes is cut on a UTF-8
// character boundary, keeping a short extension. The empty result means "no usable
// name" and the caller keeps whatever name it had.
std::string MakeSafeFileName(const std::string& name);
// The steps MakeSafeFileName shares with the task layer's own name rule, applied after
// each one's character mapping: control bytes (NUL included) become "_", leading dots
// go, and a name over 255 bytes is cut on a UTF-8 boundary keeping a short extension.
std::string FinishSafeFileName(const std::string& name);
// The text cut to at most n bytes without splitting a UTF-8 sequence.
std::string Utf8Prefix(const std::string& text, size_t n);

// The scheme and host part of the offline-download service's download links; a
// setting, so the default can be replaced at start-up (on the download thread, before
// any task runs).
const std::string& OfflineDownloadPrefix();
void SetOfflineDownloadPrefix(const std::string& prefix);

}  // namespace url

// The name carried by an offline-download link: the first "&n=" value up to the next
// "&", unscrambled. 9000 with the name set; 9112 with name unchanged when the URL is
// shorter than the prefix, lacks it, has no "&n=", or no "&" closes the value.
int ParseFileNameFromTomraiUrl(const std::string& url, std::string& name);
