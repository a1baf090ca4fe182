/*
 * Tests cookies in two layers: HttpCookie turns one Set-Cookie value into fields and decides which
 * hosts it matches, and CookieJar stores such cookies and builds the Cookie header for a request.
 * The parser tests read the fields directly, while the jar tests see only SetCookie's result, the
 * header and the count. Time is passed into the jar calls that depend on it, so expiry is tested
 * by adding seconds to kNow instead of waiting. Dates and single-cookie jar exchanges are table
 * rows; replacement, deletion, expiry and limits need several calls on one jar and have their own
 * tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/http_sources/http/CookieJar.h"
#include "engine/http_sources/http/HttpCookie.h"

namespace {

// 2026-12-26 00:00:00 UTC, the "now" of every test.
constexpr int64_t kNow = 1798243200;

// A bad URL is reported with its text but does not stop the test, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Uri U(const char* text) {
  Uri u;
  EXPECT_TRUE(Uri::ParseUrl(text, u)) << text;
  return u;
}

// Blanks around name and value are trimmed, and only the first "=" splits: "a=b=c" gives name "a"
// and value "b=c". Text without "=" is a name with an empty value. Parsing leaves the preset
// domain "d" alone but makes the cookie host-only, as no Domain attribute was given.
TEST(HttpCookie, NameAndValue) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {{"sid=abc", "sid", "abc"}, {" sid = abc ", "sid", "abc"}, {"flag", "flag", ""},
               {"=abc", "", "abc"},       {"a=b=c", "a", "b=c"},        {"sid=abc;", "sid", "abc"}};
  for (const Case& c : cases) {
    HttpCookie k("d", "");
    ASSERT_TRUE(HttpCookie::ConvertStringToCookie(c.text, k)) << c.text;
    EXPECT_EQ(k.name, c.name);
    EXPECT_EQ(k.value, c.value);
    EXPECT_EQ(k.domain, "d");
    EXPECT_TRUE(k.host_only);
  }
  HttpCookie k("d", "old");
  // Empty text is refused, and the cookie passed in keeps its earlier name.
  EXPECT_FALSE(HttpCookie::ConvertStringToCookie("", k));
  EXPECT_EQ(k.name, "old");
}

TEST(HttpCookie, AttributesWithoutBlanks) {
  HttpCookie k("", "");
  ASSERT_TRUE(HttpCookie::ConvertStringToCookie("sid=abc;Path=/x;Domain=Example.COM;Secure;HttpOnly;Max-Age=60", k));
  EXPECT_EQ(k.path, "/x");
  EXPECT_EQ(k.domain, ".example.com");
  EXPECT_FALSE(k.host_only);
  EXPECT_TRUE(k.secure);
  EXPECT_TRUE(k.httponly);
  EXPECT_TRUE(k.has_max_age);
  EXPECT_EQ(k.max_age, 60);
  // Max-Age is kept twice, as a number and as a raw attribute; Path, Domain, Secure and HttpOnly
  // go only into their own fields.
  ASSERT_EQ(k.attributes.size(), 1u);
  EXPECT_EQ(k.attributes[0], KeyValue("Max-Age", "60"));
}

// The usual form, with a blank after every ";", means the same as the compact one.
TEST(HttpCookie, AttributesAfterTheUsualSeparator) {
  // The preset domain shows that a Domain attribute overrides it.
  HttpCookie k("reg.com", "");
  ASSERT_TRUE(HttpCookie::ConvertStringToCookie("sid=abc; Path=/x; domain=example.com; secure; HTTPONLY", k));
  EXPECT_EQ(k.path, "/x");
  EXPECT_EQ(k.domain, ".example.com");
  EXPECT_TRUE(k.secure);
  EXPECT_TRUE(k.httponly);
  EXPECT_TRUE(k.attributes.empty());
}

TEST(HttpCookie, ExpiresIsReadNotStoredAsAttribute) {
  HttpCookie k("", "");
  ASSERT_TRUE(HttpCookie::ConvertStringToCookie("sid=abc; expires=Thu, 01 Jan 2037 00:00:00 GMT; x = 1 ; x=2", k));
  EXPECT_TRUE(k.has_expires);
  EXPECT_EQ(k.expires, 2114380800);
  ASSERT_EQ(k.attributes.size(), 1u);  // a repeated attribute replaces the first
  EXPECT_EQ(k.attributes[0], KeyValue("x", "2"));
}

struct DateCase {
  const char* text;
  bool ok;
  // Compared only when ok is true; the 0 in rejected rows is a filler.
  int64_t seconds;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

// The first three forms differ in separators, year length and field order, and "94" must be read
// as 1994, so rows two and three give the same second. The leap day must be accepted, while day
// 32, an unknown month, hour 24 and a missing time must fail.
const DateCase kDates[] = {
    {"Thu, 01 Jan 2037 00:00:00 GMT", true, 2114380800},
    {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},  // RFC 850 form
    {"Sun Nov  6 08:49:37 1994", true, 784111777},        // asctime form
    {"Thu, 01-Jan-1970 00:00:01 GMT", true, 1},
    {"Wed, 29 Feb 2028 12:00:00 GMT", true, 1835438400},
    {"01 Jan 2037", false, 0},              // no time
    {"Thu, 32 Jan 2037 00:00:00", false, 0},
    {"Thu, 01 Foo 2037 00:00:00", false, 0},
    {"Thu, 01 Jan 2037 24:00:00", false, 0},
    {"", false, 0},
};

class CookieDate : public ::testing::TestWithParam<DateCase> {};
TEST_P(CookieDate, Parses) {
  // No row expects -5, so a parse that reports success without writing the result is caught.
  int64_t s = -5;
  EXPECT_EQ(HttpCookie::ParseCookieDate(GetParam().text, s), GetParam().ok) << GetParam().text;
  if (GetParam().ok) {
    EXPECT_EQ(s, GetParam().seconds);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, CookieDate, ::testing::ValuesIn(kDates));

TEST(HttpCookie, DomainMatch) {
  HttpCookie k("example.com", "n");
  k.host_only = false;
  EXPECT_TRUE(k.DomainMatch("EXAMPLE.com"));
  EXPECT_TRUE(k.DomainMatch("www.example.com"));
  EXPECT_FALSE(k.DomainMatch("badexample.com"));
  k.domain = ".example.com";
  EXPECT_TRUE(k.DomainMatch("www.example.com"));
  EXPECT_TRUE(k.DomainMatch("example.com"));  // Domain=example.com is meant for example.com too
  EXPECT_FALSE(k.DomainMatch("com"));
  k.host_only = true;
  k.domain = "example.com";
  EXPECT_TRUE(k.DomainMatch("Example.com"));
  EXPECT_FALSE(k.DomainMatch("www.example.com"));
  k.domain = "3.4";
  k.host_only = false;
  EXPECT_FALSE(k.DomainMatch("1.2.3.4"));  // an address has no parent domain
  // With no domain set and host_only false, the cookie matches every host.
  k.domain.clear();
  EXPECT_TRUE(k.DomainMatch("anything"));
}

// A cookie made with a domain is a domain cookie; only a parsed value without a
// Domain attribute makes it host-only.
TEST(HttpCookie, MadeWithADomainIsADomainCookie) {
  HttpCookie k("example.com", "n");
  EXPECT_FALSE(k.host_only);
  EXPECT_TRUE(k.DomainMatch("www.example.com"));
  EXPECT_TRUE(k.DomainMatch("example.com"));
  EXPECT_FALSE(k.DomainMatch("badexample.com"));
  EXPECT_TRUE(HttpCookie("example.com", "n", "v").DomainMatch("a.b.example.com"));
  // Parsing into an existing cookie resets host_only to true although the domain stays, so the
  // subdomain that matched above no longer does.
  ASSERT_TRUE(HttpCookie::ConvertStringToCookie("n=v; Path=/", k));
  EXPECT_TRUE(k.host_only);  // the server named no domain
  EXPECT_FALSE(k.DomainMatch("www.example.com"));
  ASSERT_TRUE(HttpCookie::ConvertStringToCookie("n=v", k));
  EXPECT_TRUE(k.host_only);
}

// One Set-Cookie received from `from`, then the Cookie header sent to `to`.
struct JarCase {
  const char* name;
  const char* from;
  const char* set_cookie;
  // The expected result of SetCookie. It means accepted rather than kept: a cookie that arrives
  // already expired gives true and still leaves nothing to send.
  bool stored;
  const char* to;
  const char* header;
};
void PrintTo(const JarCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// A Domain attribute may name the host itself or a parent, never a child or a stranger. A bare top
// label, a shared suffix such as co.uk or the tail of an address is refused, unless it is the host
// itself, which then gets a host-only cookie. Path=/dl covers /dl/a.zip but not /dlx. Without Path
// the directory of the request counts: /a/b/c.php gives /a/b, which covers /a/b/d but not /a/x.
const JarCase kJarCases[] = {
    {"HostOnlyToSameHost", "http://www.example.com/a", "s=1", true, "http://www.example.com/b", "s=1"},
    {"HostOnlyNotToSubdomain", "http://example.com/", "s=1", true, "http://www.example.com/", ""},
    {"HostOnlyNotToSibling", "http://a.example.com/", "s=1", true, "http://b.example.com/", ""},
    {"DomainToSubdomain", "http://a.example.com/", "s=1; Domain=example.com", true, "http://b.example.com/", "s=1"},
    {"DomainToItself", "http://a.example.com/", "s=1; Domain=.example.com", true, "http://example.com/", "s=1"},
    {"OwnDomainCoversSubdomains", "http://example.com/", "s=1; Domain=example.com", true, "http://www.example.com/",
     "s=1"},
    {"AddressNamingItselfStaysHostOnly", "http://10.0.0.1/", "s=1; Domain=10.0.0.1", true, "http://10.0.0.1/", "s=1"},
    {"SuffixNamingItselfStaysHostOnly", "http://co.uk/", "s=1; Domain=co.uk", true, "http://a.co.uk/", ""},
    {"ForeignDomainRefused", "http://a.example.com/", "s=1; Domain=evil.com", false, "http://evil.com/", ""},
    {"ChildDomainRefused", "http://example.com/", "s=1; Domain=a.example.com", false, "http://a.example.com/", ""},
    {"TopLabelRefused", "http://a.example.com/", "s=1; Domain=com", false, "http://b.com/", ""},
    {"SharedSuffixRefused", "http://a.b.co.uk/", "s=1; Domain=co.uk", false, "http://x.co.uk/", ""},
    {"CountryDomainAllowed", "http://www.example.de/", "s=1; Domain=example.de", true, "http://cdn.example.de/", "s=1"},
    {"AddressTailRefused", "http://1.2.3.4/", "s=1; Domain=3.4", false, "http://5.6.3.4/", ""},
    {"AddressHostOnly", "http://1.2.3.4/", "s=1", true, "http://1.2.3.4/x", "s=1"},
    {"AddressNotToOtherAddress", "http://1.2.3.4/", "s=1", true, "http://5.2.3.4/", ""},
    {"SecureNotOverHttp", "https://h/", "s=1; Secure", true, "http://h/", ""},
    {"SecureOverHttps", "https://h/", "s=1; Secure", true, "https://h/", "s=1"},
    {"SecureNotSetOverHttp", "http://h/", "s=1; Secure", false, "https://h/", ""},
    {"PathHonoured", "http://h/", "s=1; Path=/dl", true, "http://h/other", ""},
    {"PathPrefixNeedsSlash", "http://h/", "s=1; Path=/dl", true, "http://h/dlx", ""},
    {"PathSubdirectory", "http://h/", "s=1; Path=/dl", true, "http://h/dl/a.zip?x=1", "s=1"},
    {"DefaultPathIsDirectory", "http://h/a/b/c.php", "s=1", true, "http://h/a/b/d", "s=1"},
    {"DefaultPathNotAbove", "http://h/a/b/c.php", "s=1", true, "http://h/a/x", ""},
    {"MaxAgeZeroStoresNothing", "http://h/", "s=1; Max-Age=0", true, "http://h/", ""},
    {"PastExpiresStoresNothing", "http://h/", "s=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT", true, "http://h/", ""},
    {"MaxAgeBeatsExpires", "http://h/", "s=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=60", true, "http://h/",
     "s=1"},
    {"HeaderInjectionRefused", "http://h/", "s=1\r\nX: y", false, "http://h/", ""},
};

class Jar : public ::testing::TestWithParam<JarCase> {};

// Each row gets a fresh jar. Refused rows also ask for the header, so a cookie that was rejected
// but stored anyway would show.
TEST_P(Jar, StoresAndSends) {
  CookieJar jar;
  EXPECT_EQ(jar.SetCookie(U(GetParam().from), GetParam().set_cookie, kNow), GetParam().stored);
  EXPECT_EQ(jar.GetCookieHeader(U(GetParam().to), kNow), GetParam().header);
}

INSTANTIATE_TEST_SUITE_P(Table, Jar, ::testing::ValuesIn(kJarCases),
                         [](const ::testing::TestParamInfo<JarCase>& i) { return std::string(i.param.name); });

TEST(CookieJar, SameNameDomainPathReplaces) {
  CookieJar jar;
  Uri u = U("http://h/dl/");
  ASSERT_TRUE(jar.SetCookie(u, "s=1; Path=/", kNow));
  ASSERT_TRUE(jar.SetCookie(u, "t=2; Path=/dl", kNow));
  // Name, domain and path together identify a cookie, so this overwrites s=1 and the count stays
  // at two.
  ASSERT_TRUE(jar.SetCookie(u, "s=3; Path=/", kNow));
  EXPECT_EQ(jar.size(), 2u);
  // Longer paths first; the replaced cookie keeps its place among equals.
  EXPECT_EQ(jar.GetCookieHeader(U("http://h/dl/f"), kNow), "t=2; s=3");
}

TEST(CookieJar, ServerDeletesWithMaxAgeOrPastExpires) {
  CookieJar jar;
  Uri u = U("https://h/");
  ASSERT_TRUE(jar.SetCookie(u, "a=1", kNow));
  ASSERT_TRUE(jar.SetCookie(u, "b=2", kNow));
  // A deletion is an ordinary Set-Cookie that is already expired: it returns true and removes the
  // stored cookie of the same identity, whatever value it carries.
  ASSERT_TRUE(jar.SetCookie(u, "a=; Max-Age=0", kNow));
  ASSERT_TRUE(jar.SetCookie(u, "b=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT", kNow));
  EXPECT_EQ(jar.size(), 0u);
  EXPECT_EQ(jar.GetCookieHeader(u, kNow), "");
}

TEST(CookieJar, ExpiresLater) {
  CookieJar jar;
  Uri u = U("http://h/");
  ASSERT_TRUE(jar.SetCookie(u, "a=1; Max-Age=10", kNow));
  EXPECT_EQ(jar.GetCookieHeader(u, kNow + 9), "a=1");
  // Max-Age=10 set at kNow ends exactly at kNow + 10, and that second no longer counts as valid.
  // size() takes no time, so the 0 below shows that building the header also dropped the expired
  // cookie.
  EXPECT_EQ(jar.GetCookieHeader(u, kNow + 10), "");
  EXPECT_EQ(jar.size(), 0u);
}

TEST(CookieJar, TaskCookiesGoToTheOriginHostOnly) {
  CookieJar jar;
  // Takes a Cookie request header, not a Set-Cookie line, so ";" separates whole cookies. Empty
  // pieces are skipped and "token=x=y" keeps its second "=". The cookies are not tied to the
  // directory /f, as the request for /other/path shows.
  jar.AddRequestCookies(U("http://dl.example.com/f/a.zip"), "uid=7; token=x=y;;  ");
  EXPECT_EQ(jar.GetCookieHeader(U("http://dl.example.com/other/path"), kNow), "uid=7; token=x=y");
  EXPECT_EQ(jar.GetCookieHeader(U("http://mirror.example.net/f/a.zip"), kNow), "");
}

TEST(CookieJar, BoundedInCountAndSize) {
  CookieJar jar;
  Uri u = U("http://h/");
  // Five cookies more than the limit, each with its own name so that none replaces another. Every
  // call still succeeds, because a full jar evicts instead of refusing.
  for (size_t i = 0; i < CookieJar::kMaxCookies + 5; ++i) {
    std::string line(1, 'c');
    line.append(std::to_string(i)).append("=1");
    ASSERT_TRUE(jar.SetCookie(u, line, kNow));
  }
  EXPECT_EQ(jar.size(), CookieJar::kMaxCookies);
  EXPECT_EQ(jar.GetCookieHeader(u, kNow).find("c0=1"), std::string::npos);  // the oldest went
  // The name and "=" push this line four bytes past kMaxCookieBytes, and unlike a full jar an
  // oversized cookie is refused.
  EXPECT_FALSE(jar.SetCookie(u, "big=" + std::string(CookieJar::kMaxCookieBytes, 'x'), kNow));
}

}  // namespace
