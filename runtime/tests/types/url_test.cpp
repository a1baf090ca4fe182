/*
 * Checks the free functions that escape and unescape URL text, guess a file name from a URL with a
 * score for how good the guess is, make a name fit for a folder, and cut the userinfo out of a
 * URL. The guess tests cover a chain: the last path segment is decoded, cleaned by the same rules
 * as MakeSafeFileName, and scored. Offline links take their name from the query instead, and the
 * tests build such links with StringCrypto, so both directions have to match. The userinfo rows
 * are also parsed with Uri::ParseUrl, so the two readings of a URL must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/crypto/StringCrypto.h"
#include "runtime/types/Uri.h"
#include "runtime/types/url.h"

namespace {

// The fields are std::string and not const char* because some rows hold a NUL byte, which needs an
// explicit length. Five suites share this type.
struct Case {
  std::string in;
  std::string out;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.in); }

// Most separators pass through, but "&" becomes "%26". A "%" is escaped as well, so text that is
// already encoded would be encoded twice.
class UrlEncodeTable : public ::testing::TestWithParam<Case> {};
TEST_P(UrlEncodeTable, Encodes) { EXPECT_EQ(url::UrlEncode(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, UrlEncodeTable,
                         ::testing::Values(Case{"a b%c", "a%20b%25c"}, Case{"x?y=1&z", "x?y=1%26z"},
                                           Case{"\xE4", "%E4"}, Case{"http://h/a(1)*,+;@:", "http://h/a(1)*,+;@:"},
                                           Case{"!#$'<>[\\]^{|}~`\"", "%21%23%24%27%3C%3E%5B%5C%5D%5E%7B%7C%7D%7E%60%22"},
                                           Case{std::string("\0\x7F", 2), "%00%7F"}, Case{"", ""}));

// Stricter than UrlEncode: "/" and "+" are escaped too, and even "~" becomes "%7E", which
// UrlEncodeArgs leaves alone.
class EncodeComponentTable : public ::testing::TestWithParam<Case> {};
TEST_P(EncodeComponentTable, Encodes) { EXPECT_EQ(url::EncodeUrlComponent(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, EncodeComponentTable,
                         ::testing::Values(Case{"a b/c.d~", "a%20b%2Fc.d%7E"}, Case{"A-z_0.9", "A-z_0.9"},
                                           Case{"%+", "%25%2B"}, Case{"\xFF", "%FF"}));

// A space turns into "+", so a literal plus must become "%2B" or it would decode as a space.
class EncodeArgsTable : public ::testing::TestWithParam<Case> {};
TEST_P(EncodeArgsTable, Encodes) { EXPECT_EQ(url::UrlEncodeArgs(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, EncodeArgsTable,
                         ::testing::Values(Case{"a b&c~", "a+b%26c~"}, Case{"!'()*-._", "!'()*-._"},
                                           Case{"a+b=c/d", "a%2Bb%3Dc%2Fd"}));

// A malformed escape stays as written instead of failing. In "%%41" the first "%" is not followed
// by two hex digits and is kept, then "%41" becomes "A", giving "%A"; the result is not decoded
// again.
class DecodeTable : public ::testing::TestWithParam<Case> {};
TEST_P(DecodeTable, Decodes) { EXPECT_EQ(url::UrlDecode(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, DecodeTable,
                         ::testing::Values(Case{"a+b%41%4", "a bA%4"}, Case{"%zz", "%zz"}, Case{"%4a", "J"},
                                           Case{"%", "%"}, Case{"%E4%B8%AD", "\xE4\xB8\xAD"},
                                           Case{"a%00b", std::string("a\0b", 3)}, Case{"%7F", "\x7F"},
                                           Case{"%%41", "%A"}));

// The escape of byte 0x7F is kept exactly as written, including the case of its digits, while
// other escapes and "+" decode as usual.
TEST(Url, Decode2AsciiKeepsDelEscape) {
  EXPECT_EQ(url::UrlDecode2Ascii("%7F%41"), "%7FA");
  EXPECT_EQ(url::UrlDecode2Ascii("%7f+"), "%7f ");
}

// At least one escape is needed, and a single malformed one spoils the verdict: "a%20b%2" has a
// good escape but ends in a cut one.
TEST(Url, CheckIsEncode) {
  EXPECT_FALSE(url::CheckIsEncode("abc"));
  EXPECT_TRUE(url::CheckIsEncode("a%20b"));
  EXPECT_FALSE(url::CheckIsEncode("a%20b%2"));
  EXPECT_FALSE(url::CheckIsEncode("a%2G"));
  EXPECT_FALSE(url::CheckIsEncode("%"));
  EXPECT_TRUE(url::CheckIsEncode("%e4%B8"));
}

TEST(Url, CharClasses) {
  EXPECT_TRUE(url::IsCharNeedEncode(' '));
  EXPECT_TRUE(url::IsCharNeedEncode(0));
  EXPECT_TRUE(url::IsCharNeedEncode(0x80));
  EXPECT_FALSE(url::IsCharNeedEncode('/'));
  EXPECT_TRUE(url::IsComponentCharNeedEncode(0));
  EXPECT_TRUE(url::IsComponentCharNeedEncode('/'));
  // The two classes differ at "/", which separates in a whole URL but is data inside one
  // component.
  EXPECT_FALSE(url::IsComponentCharNeedEncode('.'));
}

TEST(Url, DefaultPortForScheme) {
  EXPECT_EQ(url::DefaultPortForScheme("http", 4), 80);
  EXPECT_EQ(url::DefaultPortForScheme("HTTP", 4), -1);
  // Only the first 5 bytes are read, so the scheme need not be terminated. The match respects
  // case, unlike Uri::schema_type_for, and an unknown scheme gives -1 instead of a fallback port.
  EXPECT_EQ(url::DefaultPortForScheme("https://x", 5), 443);
  EXPECT_EQ(url::DefaultPortForScheme("wss", 3), 443);
  EXPECT_EQ(url::DefaultPortForScheme("ws", 2), 80);
  EXPECT_EQ(url::DefaultPortForScheme("ftp", 3), 21);
  EXPECT_EQ(url::DefaultPortForScheme("gopher", 6), 70);
  EXPECT_EQ(url::DefaultPortForScheme("mms", 3), -1);
}

TEST(Url, CaseHelpersAndParent) {
  EXPECT_EQ(ToLowerASCII('Q'), 'q');
  // Bytes outside ASCII pass through unchanged, so UTF-8 text survives.
  EXPECT_EQ(ToLowerASCII('\xC4'), '\xC4');
  const char t[] = "HeLLo";
  EXPECT_TRUE(url::LowerCaseEqualsASCII(t, t + 5, "hello"));
  // The end pointer is exclusive: t + 4 covers only "HeLL", one letter short. The next check has
  // the range longer than the text, so a match on a prefix must fail both ways.
  EXPECT_FALSE(url::LowerCaseEqualsASCII(t, t + 4, "hello"));
  EXPECT_FALSE(url::LowerCaseEqualsASCII(t, t + 5, "hell"));
  const char l[] = "hello";
  EXPECT_TRUE(url::LowerCaseEqualsASCII(t, t + 5, l, l + 5));
  EXPECT_FALSE(url::LowerCaseEqualsASCII(t, t + 5, t, t + 5));  // the second range is not lower-cased
  EXPECT_EQ(url::GetPathParent("/a/b\\c"), "/a/b");
  // The parent comes without its separator, so a file directly under the root, like a name with no
  // separator, gives an empty string.
  EXPECT_EQ(url::GetPathParent("/a"), "");
  EXPECT_EQ(url::GetPathParent("abc"), "");
}

struct GuessCase {
  const char* url;
  const char* name;  // "" when no name results
  int score;         // checked only when a name results
};
void PrintTo(const GuessCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.url); }

// A name with an extension scores 50 and one without scores 10; a query mark takes off 20, so
// "file.zip?x=1" gets 30 and "readme?x" gets -10. Cleaning comes after decoding:
// "..%2F..%2Fetc%2Fpasswd" becomes "../../etc/passwd", the slashes turn into "_" and the leading
// dots go, leaving "_.._etc_passwd".
const GuessCase kGuessCases[] = {
    {"http://h/dir/file.zip", "file.zip", 50},
    {"http://h/dir/file.zip?x=1", "file.zip", 30},
    {"http://h/dl.php?u=a/b", "dl.php", 30},
    {"http://h/readme", "readme", 10},
    {"http://h/readme?x", "readme", -10},
    {"ftp://h/pub/a%20b.txt", "a b.txt", 50},
    {"HTTPS://h/a+b.iso", "a b.iso", 50},
    {"mms://h/a.wmv", "", 0},
    {"http://h", "", 0},
    {"http://h/", "", 0},
    // Whatever the escapes decode to, the name cannot climb out of the folder, hide
    // itself or carry control bytes.
    {"http://h/..%2F..%2Fetc%2Fpasswd", "_.._etc_passwd", 50},
    {"http://h/%2E%2E", "", 0},
    {"http://h/.", "", 0},
    {"http://h/.bashrc", "bashrc", 10},
    {"http://h/a%00b%0D%0A.txt", "a_b__.txt", 50},
    {"http://h/C%3A%5Cwin.ini", "C__win.ini", 50},
    {"http://h/%D6%D0", "\xE4\xB8\xAD", 10},  // a GBK name comes out as UTF-8
};

class UrlGuess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(UrlGuess, NameAndScore) {
  std::string name;
  int score = url::GetFileNameByUrl(GetParam().url, name);
  EXPECT_EQ(name, GetParam().name) << GetParam().url;
  if (!name.empty()) {
    EXPECT_EQ(score, GetParam().score);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UrlGuess, ::testing::ValuesIn(kGuessCases));

// Callers can preset a default name. It has to survive both an unsupported scheme and a segment
// that cleaning reduces to nothing.
TEST(Url, GuessLeavesNameAloneWhenNothingResults) {
  std::string name = "kept";
  url::GetFileNameByUrl("mms://h/a.wmv", name);
  EXPECT_EQ(name, "kept");
  url::GetFileNameByUrl("http://h/..", name);
  EXPECT_EQ(name, "kept");
}

struct SafeCase {
  std::string in;
  std::string out;
};
void PrintTo(const SafeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.in); }

class SafeName : public ::testing::TestWithParam<SafeCase> {};

// Besides the expected text, each row is held to the general rules, so a new row cannot quietly
// expect a name that is too long, starts with a dot or holds a separator.
TEST_P(SafeName, Rules) {
  std::string out = url::MakeSafeFileName(GetParam().in);
  EXPECT_EQ(out, GetParam().out);
  EXPECT_LE(out.size(), url::kMaxFileNameBytes);
  EXPECT_NE(out, ".");
  EXPECT_NE(out, "..");
  if (!out.empty()) {
    EXPECT_NE(out[0], '.');
  }
  for (char c : out) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and would count as
    // control bytes.
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\');
  }
}

const std::string k300(300, 'a');
const std::string kLongUtf8 = [] {
  std::string s;
  for (int i = 0; i < 90; ++i) s += "\xE4\xB8\xAD";  // 270 bytes of three-byte characters
  return s;
}();
// "x" + the long text (or its first 249 bytes) + ".txt", built by appending.
std::string Framed(size_t keep) {
  // With keep at 249 the result has 1 + 249 + 4 = 254 bytes; one more three-byte character would
  // make 257, over the limit of 255. The value 249 is a multiple of three, so no character is
  // split.
  std::string s(1, 'x');
  s.append(kLongUtf8, 0, keep);
  s.append(".txt");
  return s;
}

// Shortening takes from the stem and keeps the extension: 251 letters plus ".mkv" make exactly 255
// bytes. Only leading dots are dropped, so "a.b." stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeName,
    ::testing::Values(SafeCase{"a.zip", "a.zip"}, SafeCase{"dir/a b.zip", "dir_a b.zip"},
                      SafeCase{"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i"}, SafeCase{"", ""}, SafeCase{".", ""},
                      SafeCase{"..", ""}, SafeCase{"...", ""}, SafeCase{"../x.exe", "_x.exe"},
                      SafeCase{".hidden", "hidden"}, SafeCase{std::string("a\0b", 3), "a_b"},
                      SafeCase{"tab\there\x7F", "tab_here_"}, SafeCase{"a.b.", "a.b."},
                      SafeCase{k300 + ".mkv", std::string(251, 'a') + ".mkv"}, SafeCase{k300, std::string(255, 'a')},
                      // 85 whole characters fit in 255 bytes; the 86th is not split.
                      SafeCase{kLongUtf8, kLongUtf8.substr(0, 255)},
                      SafeCase{Framed(kLongUtf8.size()), Framed(249)}));

TEST(Url, OfflineLinkName) {
  const std::string prefix = url::OfflineDownloadPrefix();
  std::string name = "old";
  EXPECT_EQ(ParseFileNameFromTomraiUrl("http://other/x?a=1&n=abc&", name), 9112);
  EXPECT_EQ(ParseFileNameFromTomraiUrl(prefix + "f?a=1&n=abc", name), 9112);  // nothing closes the value
  EXPECT_EQ(ParseFileNameFromTomraiUrl(prefix + "f?a=1&x=abc&", name), 9112);
  // An input shorter than the prefix must be refused too, without reading past its end.
  EXPECT_EQ(ParseFileNameFromTomraiUrl(prefix.substr(0, 5), name), 9112);
  // All four refusals above have to leave the name untouched.
  EXPECT_EQ(name, "old");

  // The name travels scrambled; the padding of its last block is no part of it.
  std::string link = prefix + "get?fid=9&n=" + StringCrypto("movie 1.mkv") + "&s=1";
  // A name was taken, so the result is 9000 and not the 9112 of the refusals.
  EXPECT_EQ(ParseFileNameFromTomraiUrl(link, name), 9000);
  EXPECT_EQ(name, "movie 1.mkv");
  std::string guessed;
  EXPECT_EQ(url::GetFileNameByUrl(link, guessed), 50);  // a query, yet no query mark
  EXPECT_EQ(guessed, "movie 1.mkv");
  // Whatever the link carries is made safe like any other server-given name.
  guessed.clear();
  // The closing "&" is needed, as an unterminated value is refused. Clearing first makes sure the
  // name checked next comes from this call.
  url::GetFileNameByUrl(prefix + "get?a=1&n=" + StringCrypto("../../x.sh") + "&", guessed);
  EXPECT_EQ(guessed, "_.._x.sh");
}


class RemoveUserInfoTable : public ::testing::TestWithParam<Case> {};
TEST_P(RemoveUserInfoTable, CutsOnlyTheUserinfo) {
  const std::string out = url::RemoveUserInfo(GetParam().in);
  EXPECT_EQ(out, GetParam().out);
  // Whatever the engine's own parser reads as user and password is gone, and the
  // host and path it dials are the same.
  Uri before, after;
  // Rows the parser refuses, such as "no scheme u:p@h", are checked by their text alone.
  if (Uri::ParseUrl(GetParam().in, before)) {
    ASSERT_TRUE(Uri::ParseUrl(out, after));
    EXPECT_TRUE(after.user.empty());
    EXPECT_TRUE(after.password.empty());
    EXPECT_EQ(after.host, before.host);
    EXPECT_EQ(after.port, before.port);
    EXPECT_EQ(after.full_path, before.full_path);
  }
}
// The authority ends at the first "/", "?" or "#", and only an "@" before that point matters. Text
// without a scheme or with an empty authority comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveUserInfoTable,
    ::testing::Values(Case{"http://user:pw@host/a", "http://host/a"},
                      Case{"ftp://anon@ftp.example.com:21/pub/x.iso", "ftp://ftp.example.com:21/pub/x.iso"},
                      // An unescaped "@" in the password: the userinfo ends at the last one.
                      Case{"http://u:p@ss@h:8080/f", "http://h:8080/f"},
                      // "@" after the authority belongs to the path or query.
                      Case{"http://h/p@x?m=a@b#c@d", "http://h/p@x?m=a@b#c@d"},
                      Case{"http://u:p@h?q=1", "http://h?q=1"}, Case{"http://u@h#f", "http://h#f"},
                      Case{"http://u:p@h", "http://h"}, Case{"http://@h/x", "http://h/x"},
                      // Every other byte as written: case, escapes, odd spacing.
                      Case{"  HTTP://U:P@Host/A%20b//c", "  HTTP://Host/A%20b//c"},
                      Case{"http://u:p@[::1]:80/", "http://[::1]:80/"}, Case{"http://host/a", "http://host/a"},
                      Case{"no scheme u:p@h", "no scheme u:p@h"}, Case{"://u@h", "://u@h"},
                      Case{"http:///u@x", "http:///u@x"}, Case{"", ""}));

}  // namespace
