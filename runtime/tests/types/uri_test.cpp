/*
 * Checks how Uri splits a URL into parts, prints it back, derives path, file, query and domain
 * from those parts, builds the request target and resolves redirects. Tables of literal rows feed
 * parameterised tests, and a PrintTo overload next to each case struct labels a row by its input.
 * The path and domain tests write full_path or host straight into a Uri, so their rows do not
 * depend on what ParseUrl makes of them. Redirect rows compare to_string output, where an unusable
 * result prints as an empty string, so a change in printing can fail them too.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/types/Uri.h"

namespace {

// The fields after ok are compared only when ok is true. Refused rows still fill them with empty
// strings and 0 to complete the aggregate.
struct ParseCase {
  const char* text;
  bool ok;
  const char* schema;
  const char* user;
  const char* password;
  const char* host;
  int32_t port;
  const char* full_path;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. Without it a failing row would be shown as raw struct bytes, here mainly pointer
// values.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

const ParseCase kParseCases[] = {
    {"", true, "", "", "", "", 0, ""},  // the null URL
    {"  HTTP://Example.COM:8080/A/b?X=1#frag", true, "http://", "", "", "Example.COM", 8080, "/A/b?X=1"},
    {"http://host", true, "http://", "", "", "host", 80, "/"},
    {"http://", true, "http://", "", "", "", 80, "/"},
    {"https://h/p", true, "https://", "", "", "h", 443, "/p"},
    {"ftp://u:p:q@host/f", true, "ftp://", "u", "p:q", "host", 21, "/f"},
    {"ftp://a@b@host/f", true, "ftp://", "a@b", "", "host", 21, "/f"},
    {"ftp://anonymous:@host/pub/", true, "ftp://", "anonymous", "", "host", 21, "/pub/"},
    {"http://[::1]:8080/x", true, "http://", "", "", "[::1]", 8080, "/x"},
    {"http://[::1]/x", true, "http://", "", "", "[::1]", 80, "/x"},
    {"http://[2001:db8::7]:65535", true, "http://", "", "", "[2001:db8::7]", 65535, "/"},
    {"http://u:p@[fe80::1]:81/a", true, "http://", "u", "p", "[fe80::1]", 81, "/a"},
    {"peer://n/x", true, "peer://", "", "", "n", 3077, "/x"},
    {"xyz://h/", true, "xyz://", "", "", "h", 80, "/"},
    {"http://h/a%20b/%E4%B8%AD?q=%2F&s=a+b", true, "http://", "", "", "h", 80, "/a%20b/%E4%B8%AD?q=%2F&s=a+b"},
    {"http://h:1/", true, "http://", "", "", "h", 1, "/"},
    // The authority ends at '?' and '#' as well as at '/'.
    {"http://host?x=1", true, "http://", "", "", "host", 80, "/?x=1"},
    {"http://host:8080?x=1#f", true, "http://", "", "", "host", 8080, "/?x=1"},
    {"http://host#top", true, "http://", "", "", "host", 80, "/"},
    {"http://host:80?x", true, "http://", "", "", "host", 80, "/?x"},
    // Refused.
    {"   ", false, "", "", "", "", 0, ""},
    {"http:///path", false, "", "", "", "", 0, ""},
    {"http://?x=1", false, "", "", "", "", 0, ""},
    {"://host/", false, "", "", "", "", 0, ""},
    {"host/path", false, "", "", "", "", 0, ""},
    {"http://host:/x", false, "", "", "", "", 0, ""},
    {"http://host:8a/x", false, "", "", "", "", 0, ""},
    {"http://[::1/x", false, "", "", "", "", 0, ""},
    {"http://h:0/", false, "", "", "", "", 0, ""},          // port 0 is no port
    {"http://h:65536/", false, "", "", "", "", 0, ""},      // above 65535
    {"http://h:65616/", false, "", "", "", "", 0, ""},      // would wrap to 80 in 16 bits
    {"http://h:99999/x", false, "", "", "", "", 0, ""},
    {"http://h:4294967376/", false, "", "", "", "", 0, ""}, // wraps 32 bits to 80
    {"http://h:-1/", false, "", "", "", "", 0, ""},
};

class UriParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UriParse, SplitsIntoParts) {
  const ParseCase& c = GetParam();
  Uri u;
  // ASSERT stops the row here, because comparing parts after a wrong verdict would only add noise.
  ASSERT_EQ(Uri::ParseUrl(c.text, u), c.ok) << c.text;
  // After a refusal nothing is expected of the contents of u.
  if (!c.ok) return;
  EXPECT_EQ(u.schema, c.schema);
  EXPECT_EQ(u.user, c.user);
  EXPECT_EQ(u.password, c.password);
  EXPECT_EQ(u.host, c.host);
  EXPECT_EQ(u.port, c.port);
  EXPECT_EQ(u.full_path, c.full_path);
}

// Each row becomes a test of its own, numbered by its position in the array, so a row inserted in
// the middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Table, UriParse, ::testing::ValuesIn(kParseCases));

TEST(Uri, SchemeClassesAndDefaultPorts) {
  // The lookup ignores case but wants the whole "://": "http:" with no slashes is unknown.
  EXPECT_EQ(Uri::schema_type_for("HTTPS://"), SCHEMA_HTTPS);
  EXPECT_EQ(Uri::schema_type_for("ftps://"), SCHEMA_FTPS);
  EXPECT_EQ(Uri::schema_type_for("http:"), SCHEMA_UNKNOWN);
  EXPECT_EQ(Uri::default_port_for(SCHEMA_MMST), 1755);
  // A plain number is accepted as scheme type, even a negative one; 9 and -3 both give 80.
  EXPECT_EQ(Uri::default_port_for(9), 80);
  EXPECT_EQ(Uri::default_port_for(-3), 80);
  EXPECT_TRUE(Uri::IsPortDefault(80, SCHEMA_PEER));
  // For the peer scheme 80 counts as the default and 3077 does not, although ParseUrl fills in
  // 3077 when a peer URL names no port.
  EXPECT_FALSE(Uri::IsPortDefault(3077, SCHEMA_PEER));
  EXPECT_TRUE(Uri::IsPortDefault(554, SCHEMA_RTSPT));
  EXPECT_TRUE(Uri::IsPortDefault(80, 42));
}

TEST(Uri, PrintsBackWithoutDefaultPort) {
  Uri u;
  ASSERT_TRUE(Uri::ParseUrl("peer://n/x", u));
  // The 3077 filled in by parsing must stay out of the text, even though IsPortDefault does not
  // count it as the default for this scheme.
  EXPECT_EQ(u.to_string(), "peer://n/x");
  ASSERT_TRUE(Uri::ParseUrl("HTTP://u:@Host:8080/a?b#c", u));
  // An empty password still prints its colon, and only the scheme is lower-cased. The port 8080
  // stays because it differs from the default 80, and "#c" is gone since parsing.
  EXPECT_EQ(u.to_string(), "http://u:@Host:8080/a?b");
  EXPECT_EQ(u.to_noauth_string(), "http://Host:8080/a?b");
  ASSERT_TRUE(Uri::ParseUrl("http://[::1]:80/", u));
  // An explicit ":80" is stored like a filled-in one, so it is not printed back.
  EXPECT_EQ(u.to_string(), "http://[::1]/");
  EXPECT_EQ(Uri::null_url().to_string(), "");
  // The copy differs from a printable Uri only in its port, which shows that port 0 alone is
  // enough to make the text empty.
  Uri zero = u;
  zero.port = 0;
  EXPECT_EQ(zero.to_string(), "");
}

// A Uri reused for the next URL keeps nothing of the last one's credentials.
TEST(Uri, ReparsingLeavesNoPasswordOfTheUrlBefore) {
  // One object serves all four parses on purpose; a fresh Uri for each would hide a field that
  // ParseUrl forgot to reset.
  Uri u;
  ASSERT_TRUE(Uri::ParseUrl("ftp://a:secret@h/f", u));
  EXPECT_EQ(u.password, "secret");
  ASSERT_TRUE(Uri::ParseUrl("ftp://b@h/f", u));
  EXPECT_EQ(u.user, "b");
  EXPECT_EQ(u.password, "");
  // A user without a password prints as "b:@", so the text is not always the one that was parsed.
  EXPECT_EQ(u.to_string(), "ftp://b:@h/f");
  // The second round sets the password again and then parses a URL with no userinfo at all, where
  // both fields must be emptied, not just the password.
  ASSERT_TRUE(Uri::ParseUrl("ftp://a:secret@h/f", u));
  ASSERT_TRUE(Uri::ParseUrl("ftp://h/f", u));
  EXPECT_EQ(u.user, "");
  EXPECT_EQ(u.password, "");
}

TEST(Uri, EqualityComparesAllParts) {
  Uri a, b;
  ASSERT_TRUE(Uri::ParseUrl("http://h/x", a));
  ASSERT_TRUE(Uri::ParseUrl("http://h:80/x", b));
  EXPECT_TRUE(a == b);
  b.password = "p";
  EXPECT_FALSE(a == b);
}

// The file field includes the query, as in "c.zip?x=1", while query holds the text after "?"
// alone.
struct PathCase {
  const char* full_path;
  const char* path;
  const char* file;
  const char* query;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.full_path); }

// The directory comes without its trailing slash, so "/c.zip" gives an empty one, and a backslash
// separates like a slash. A slash in the query does not normally count: "/dl/get.php?x=a/b" splits
// before "get.php". A query carrying a whole URL after "url=" is the exception and splits at the
// last slash of that URL, leaving "c.zip" as the file.
const PathCase kPathCases[] = {
    {"/a/b/c.zip?x=1", "/a/b", "c.zip?x=1", "x=1"},
    {"/c.zip", "", "c.zip", ""},
    {"/p?a=1", "", "p?a=1", "a=1"},
    {"/dl/get.php?url=http://a/b/c.zip", "/dl/get.php?url=http://a/b", "c.zip", "url=http://a/b/c.zip"},
    {"/dl/get.php?x=a/b", "/dl", "get.php?x=a/b", "x=a/b"},
    {"noslash", "", "noslash", ""},
    {"/a\\b.txt", "/a", "b.txt", ""},
};

class UriPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UriPath, SplitsDirectoryFileAndQuery) {
  Uri u;
  ASSERT_TRUE(Uri::ParseUrl("http://h/", u));
  // Overwriting the parsed path lets rows such as "noslash", which has no leading slash, reach the
  // splitting code as written.
  u.full_path = GetParam().full_path;
  EXPECT_EQ(u.path(), GetParam().path);
  EXPECT_EQ(u.file_name_part(), GetParam().file);
  EXPECT_EQ(u.query(), GetParam().query);
  // get_parent must agree with path(), so its full_path also lacks the trailing slash.
  EXPECT_EQ(u.get_parent().full_path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Table, UriPath, ::testing::ValuesIn(kPathCases));

struct DomainCase {
  const char* host;
  const char* domain;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const DomainCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.host); }

const DomainCase kDomainCases[] = {
    {"www.example.com", "example.com"}, {"example.com", "example.com"},
    {"www.example.de", "example.de"},   {"a.b.co.uk", "co.uk"},
    {"1.2.3.4", "3.4"},                 {"www.example.com.cn", "example.com.cn"},
    {"WWW.Example.COM", "Example.COM"}, {"localhost", "localhost"},
    {"example.", "example."},           {".com", ".com"},
    {"[::1]", "[::1]"},                 {"com.cn", "com.cn"},
};

class UriDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(UriDomain, TakesTheRegistrablePart) {
  Uri u;
  // Only the host is set, because domain() is expected to work without a scheme or port.
  u.host = GetParam().host;
  EXPECT_EQ(u.domain(), GetParam().domain);
}

INSTANTIATE_TEST_SUITE_P(Table, UriDomain, ::testing::ValuesIn(kDomainCases));

TEST(Uri, HostRelevance) {
  Uri u;
  // The largest size_t is longer than any domain here, so it means the whole string.
  const size_t all = static_cast<size_t>(-1);
  u.host = "a.example.com";
  EXPECT_TRUE(u.IsHostRelevantTo("example.com", all));
  u.host = "example.com";
  EXPECT_TRUE(u.IsHostRelevantTo("example.com", all));
  // The second argument limits how much of the domain is read: the first 11 bytes of
  // "example.comXYZ" are "example.com".
  EXPECT_TRUE(u.IsHostRelevantTo("example.comXYZ", 11));
  EXPECT_FALSE(u.IsHostRelevantTo("", all));
  u.host = "badexample.com";
  // A matching suffix is not enough; it has to start at a dot, or the host has to be the domain
  // itself.
  EXPECT_FALSE(u.IsHostRelevantTo("example.com", all));
  u.host = "EXAMPLE.com";
  // The comparison respects case, unlike the scheme lookup, so callers have to bring both names to
  // the same case.
  EXPECT_FALSE(u.IsHostRelevantTo("example.com", all));
  // This host is shorter than the domain, and 3 - 11 would wrap in unsigned arithmetic, so the
  // lengths matter before any suffix is compared.
  u.host = "com";
  EXPECT_FALSE(u.IsHostRelevantTo("example.com", all));
}

TEST(Uri, SmallHelpers) {
  EXPECT_TRUE(is_class_top_domain("MUSEUM"));
  EXPECT_FALSE(is_class_top_domain("co"));
  EXPECT_FALSE(is_class_top_domain("cn"));
  EXPECT_TRUE(Uri::HostIsDomain("a.b"));
  // A bracketed IPv6 address counts as a domain here, while a dotted IPv4 address and a non-ASCII
  // name do not.
  EXPECT_TRUE(Uri::HostIsDomain("[::1]"));
  EXPECT_FALSE(Uri::HostIsDomain("10.0.0.1"));
  EXPECT_FALSE(Uri::HostIsDomain("\xE4\xB8\xAD"));
  std::string t = " \t x ";
  Uri::trim_pre_space(t);
  // Only leading blanks and tabs go; the trailing space stays. A string of nothing but blanks must
  // end up empty without running past its end.
  EXPECT_EQ(t, "x ");
  t = " \t";
  Uri::trim_pre_space(t);
  EXPECT_EQ(t, "");
  Uri u;
  // A name is required, but the password may be empty.
  EXPECT_FALSE(Uri::SetNamePass("", "p", u));
  EXPECT_TRUE(Uri::SetNamePass("n", "", u));
  EXPECT_EQ(u.user, "n");
  // The loop variable is unsigned so that a byte above 0x7F could not turn negative on its way
  // into the call.
  for (unsigned char c : std::string(" `\"#%<>[\\]^{|}~\x01\x7F")) EXPECT_TRUE(Uri::need_escape(c)) << int(c);
  EXPECT_FALSE(Uri::need_escape('a'));
  // Bytes above 0x7F are not flagged here, yet BuildRequestTarget does write 0xE4 as "%E4", so
  // this check alone does not decide what gets escaped.
  EXPECT_FALSE(Uri::need_escape(0xE4));
  for (unsigned char c : std::string("$&+,/:;=?@")) EXPECT_TRUE(Uri::is_reserved(c));
  EXPECT_FALSE(Uri::is_reserved('%'));
}

struct TargetCase {
  const char* path;
  bool ok;
  const char* target;
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

// A space becomes "%20" and each byte of a UTF-8 character gets its own escape. A "%" is left
// alone even in "/%zz%", since escaping it would turn a ready "%2B" into "%252B". A target without
// a leading slash gets one, so "?x=1" goes out as "/?x=1". Other control bytes are escaped, but CR
// and LF refuse the whole path.
const TargetCase kTargetCases[] = {
    {"/a/b.zip", true, "/a/b.zip"},
    // A signed URL goes out byte for byte: escapes and reserved characters kept.
    {"/f?sig=ab%2Bc%3D&e=1&p=/x:y@z;w,$", true, "/f?sig=ab%2Bc%3D&e=1&p=/x:y@z;w,$"},
    {"/a b/\xE4\xB8\xAD.txt", true, "/a%20b/%E4%B8%AD.txt"},
    {"/x\x01y\x7F", true, "/x%01y%7F"},
    {"/p?q#frag", true, "/p?q"},  // never sends a fragment
    {"", true, "/"},
    {"?x=1", true, "/?x=1"},
    {"/%zz%", true, "/%zz%"},
    {"/a\r\nHost: evil", false, ""},  // header injection refused
    {"/a\nb", false, ""},
};

class UriTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(UriTarget, EscapesOnlyWhatCannotGoOnTheWire) {
  // The marker text shows that a refused path leaves the output string as it was.
  std::string out = "untouched";
  EXPECT_EQ(Uri::BuildRequestTarget(GetParam().path, out), GetParam().ok);
  EXPECT_EQ(out, GetParam().ok ? GetParam().target : "untouched");
}

INSTANTIATE_TEST_SUITE_P(Table, UriTarget, ::testing::ValuesIn(kTargetCases));

TEST(Uri, RequestTargetRefusesAnEmbeddedNul) {
  std::string out;
  // The length is given because construction from the literal alone would stop at the NUL: "/a",
  // the NUL and "b" make 4 bytes.
  EXPECT_FALSE(Uri::BuildRequestTarget(std::string("/a\0b", 4), out));
  Uri u;
  // ParseUrl accepts the 12 bytes with the NUL inside, so the refusal has to come when the target
  // is built.
  ASSERT_TRUE(Uri::ParseUrl(std::string("http://h/a\0b", 12), u));
  EXPECT_FALSE(u.request_target(out));
}

// An empty result stands for a redirect that cannot be followed.
struct RedirectCase {
  const char* base;
  const char* location;
  const char* result;  // to_string of the outcome
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.base) << " + " << ::testing::PrintToString(c.location); }

// A relative path replaces what follows the last slash of the base path: "../d.html" against
// "/a/b/c.html" starts from "/a/b/", drops "b/" and gives "/a/d.html". Surplus ".." steps stop at
// the root. A reference without an authority keeps the user, password, host and port of the base,
// while an absolute one brings its own.
const RedirectCase kRedirectCases[] = {
    {"http://h/a/b/c.html", "d.html", "http://h/a/b/d.html"},
    {"http://h/a/b/c.html", "../d.html", "http://h/a/d.html"},
    {"http://h/a/b/c.html", "./d.html", "http://h/a/b/d.html"},
    {"http://h/a/b/c.html", "../../../d.html", "http://h/d.html"},
    {"http://h/a/b/c.html", "?x=1", "http://h/a/b/c.html?x=1"},
    {"http://h/a/b/c.html?old=1", "?x=1", "http://h/a/b/c.html?x=1"},
    {"http://u:p@h:81/a/b", "/x/y?z=1", "http://u:p@h:81/x/y?z=1"},
    {"http://h/a/b", "/x#frag", "http://h/x"},
    {"http://h/a/b", "https://other:8443/z", "https://other:8443/z"},
    {"https://h/a", "HTTP://Mirror/f.zip", "http://Mirror/f.zip"},
    // A network-path reference names another host with the base's scheme.
    {"https://h/a/b", "//cdn.example.net/f.zip?s=1", "https://cdn.example.net/f.zip?s=1"},
    {"http://h/a/b", "//[::1]:8080/x", "http://[::1]:8080/x"},
    {"http://h/a/b", "//", ""},          // no host: nothing to follow
    {"http://h/a/b", "//h:0/x", ""},     // bad port
    // "://" inside a relative reference does not make it absolute.
    {"http://h/dl/a.php", "go.php?u=http://x/y", "http://h/dl/go.php?u=http://x/y"},
    {"http://h/a/b?q", "", "http://h/a/b?q"},
    {"http://h/a/b", "#only", "http://h/a/b"},
    // Dot segments of an absolute or network-path reference go too; the query stays.
    {"http://h/a", "http://o/x/../y/./z?p=../q", "http://o/y/z?p=../q"},
    {"http://h/a", "//o/x/../../y", "http://o/y"},
    {"http://h/a", "/x/../../y?a/../b", "http://h/y?a/../b"},
    // A base carrying a URL after "url=": relative references follow the embedded URL.
    {"http://h/dl/get.php?url=http://a/b/c.zip", "d.zip", "http://h/dl/get.php?url=http://a/b/d.zip"},
    {"http://h/dl/get.php?url=http://a/b/c.zip", "../d.zip", "http://h/dl/get.php?url=http://a/d.zip"},
    {"http://h/dl/get.php?x=a/b", "d.zip", "http://h/dl/d.zip"},
    // An absolute Location that cannot be parsed is no path on the base host.
    {"http://h/a/b", "http://other:99999/f.zip", ""},
    {"http://h/a/b", "https://[::1/f.zip", ""},
    {"http://h/a/b", "ftp:///f.zip", ""},
};

class UriRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(UriRedirect, ResolvesAgainstTheBase) {
  Uri base, out;
  ASSERT_TRUE(Uri::ParseUrl(GetParam().base, base));
  Uri::RedirectTo(base, GetParam().location, out);
  EXPECT_EQ(out.to_string(), GetParam().result) << GetParam().location;
}

INSTANTIATE_TEST_SUITE_P(Table, UriRedirect, ::testing::ValuesIn(kRedirectCases));

// The reference resolution examples of RFC 3986 section 5.4 against its base
// "http://a/b/c/d;p?q". A Uri keeps no fragment, so results are given without one;
// "g:h" and "http:g" have a scheme of their own and name no host: nothing to follow.
const RedirectCase kRfc3986Cases[] = {
    // Normal examples (5.4.1).
    {"http://a/b/c/d;p?q", "g:h", ""},
    {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "/g", "http://a/g"},
    {"http://a/b/c/d;p?q", "//g", "http://g/"},
    {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
    {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
    {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y"},
    {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "..", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "../..", "http://a/"},
    {"http://a/b/c/d;p?q", "../../", "http://a/"},
    {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
    // Abnormal examples (5.4.2).
    {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
    {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
    {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
    {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
    {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
    {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
    {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
    {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "http:g", ""},
};

// A second prefix runs these rows through the same UriRedirect test; prefixes within one suite
// have to differ.
INSTANTIATE_TEST_SUITE_P(Rfc3986, UriRedirect, ::testing::ValuesIn(kRfc3986Cases));

}  // namespace
