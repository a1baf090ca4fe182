// StringUtils: text tests, positions in UTF-16 units, versions, dates in a fixed zone,
// the product's folders and the web views' cookies, each as a table where it has rows.
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Hearthkit/utils/StringUtils.h"
#include "fakes/HkHomeFixture.h"
#include "fsys_temp_dir.h"

namespace {

using Text = std::optional<std::string>;

TEST(StringUtilsText, EmptyAndBlank) {
  struct Row {
    Text text;
    bool empty, blank;
  };
  const Row rows[] = {
      {std::nullopt, true, true},
      {"", true, true},
      {" ", false, true},
      {" \t\n\r\v\f", false, true},
      {"\xc2\x85", false, true},            // NEL
      {"\xc2\xa0\xe3\x80\x80", false, true},  // no-break and ideographic space
      {"\xe2\x80\xa8\xe2\x80\xa9", false, true},  // line and paragraph separators
      {" a ", false, false},
      {"\x80", false, false},  // not UTF-8: not blank
      {std::string("\0", 1), false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StringUtils::isEmpty(r.text), r.empty) << r.text.value_or("(nil)");
    EXPECT_EQ(StringUtils::isEmptyWithSpaceAndNewLine(r.text), r.blank) << r.text.value_or("(nil)");
  }
}

TEST(StringUtilsText, PositionsCountUtf16Units) {
  struct Row {
    Text text, sub;
    int32_t first, last;
  };
  const Row rows[] = {
      {"abcabc", "bc", 1, 4},
      {"h\xc3\xa9llo", "llo", 2, 2},               // é: two bytes, one unit
      {"\xf0\x9f\x98\x80x\xf0\x9f\x98\x80x", "x", 2, 5},  // 😀 above U+FFFF: two units
      {"\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad", "\xe4\xb8\xad", 0, 2},
      {"abc", "d", -1, -1},
      {"abc", "", -1, -1},
      {"", "a", -1, -1},
      {std::nullopt, "a", -1, -1},
      {"abc", std::nullopt, -1, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StringUtils::indexOfString(r.text, r.sub), r.first) << r.text.value_or("(nil)");
    EXPECT_EQ(StringUtils::lastIndexOfString(r.text, r.sub), r.last) << r.text.value_or("(nil)");
  }
  const std::pair<std::string, int64_t> ascii[] = {
      {"", 0}, {"abc", 3}, {"h\xc3\xa9llo", 6}, {"\xe4\xb8\xad\xe6\x96\x87", 4}, {"\xf0\x9f\x98\x80", 4}};
  for (const auto& [text, n] : ascii) EXPECT_EQ(StringUtils::ascciLengthOfString(text), n) << text;
}

TEST(StringUtilsText, HexVersionsAndDescriptions) {
  EXPECT_EQ(StringUtils::charArray2HexStr("A\n"), "41a");
  EXPECT_EQ(StringUtils::charArray2HexStr("\xe4"), "ffffffe4");  // a signed byte widened
  EXPECT_EQ(StringUtils::charArray2HexStr(""), "");
  EXPECT_EQ(StringUtils::charArray2HexStr(nullptr), std::nullopt);

  struct Version {
    const char* text;
    const char* shortVersion;
    int32_t build;
  };
  const Version versions[] = {
      {"5.2.1.3000", "5.2.1", 3000}, {"5.2.1", "5.2", -1},       {"5.2", "5.2", -1},
      {"5", "5", -1},                {"", "", -1},               {"1.2.3.4.5", "1.2.3.4", 5},
      {"1.2.3.x7", "1.2.3", 0},      {"1.2.3.", "1.2.3", 0},      {"1.2.3.-12abc", "1.2.3", -12},
      {"1.2.3.99999999999", "1.2.3", INT32_MAX},
  };
  for (const Version& v : versions) {
    EXPECT_EQ(StringUtils::getShortVersion(v.text), v.shortVersion) << v.text;
    EXPECT_EQ(StringUtils::getVersionBuildNo(v.text), v.build) << v.text;
  }

  Json::Value list(Json::arrayValue);
  list.append(1);
  list.append("a");
  const std::pair<Json::Value, const char*> described[] = {
      {Json::Value(42), "42"},       {Json::Value(Json::UInt64(1) << 40), "1099511627776"},
      {Json::Value(-7), "-7"},       {Json::Value("text"), "text"},
      {Json::Value(1.5), "1.5"},     {Json::Value(true), "1"},
      {Json::Value(), "(null)"},     {list, "[1,\"a\"]"},
  };
  for (const auto& [value, text] : described) EXPECT_EQ(StringUtils::int2NSString(value), text);
  EXPECT_EQ(StringUtils::float2NSString(1.5f), "1.500000");
  EXPECT_EQ(StringUtils::float2NSString(-0.25f), "-0.250000");
  StringUtils::removeSameString(Json::Value("x"), true);  // does nothing, and does not fail
}

TEST(StringUtilsText, SystemVersionIsMajorDotMinor) {
  struct Row {
    const char* osRelease;
    const char* kernel;
    const char* version;
  };
  const Row rows[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64", "12.0"},
      {"VERSION_ID=22.04\n", "6.5.0", "22.4"},  // "%ld.%ld" of the numbers
      {"VERSION_ID='3.19.1'\r\n", "6.5.0", "3.19"},
      {"NAME=Debian\nPRETTY_NAME=\"Debian trixie/sid\"\n", "6.1.0-18-amd64", "6.1"},  // no VERSION_ID
      {"VERSION_ID=rolling\n", "6.8.9-arch1-1", "6.8"},
      {"", "weird", "weird"},
  };
  for (const Row& r : rows) EXPECT_EQ(StringUtils::systemVersionFrom(r.osRelease, r.kernel), r.version) << r.osRelease;
  const std::string now = StringUtils::systemVersion();
  EXPECT_FALSE(now.empty());
  EXPECT_EQ(StringUtils::systemVersion(), now);
}

// Sets the time zone for the fixture's life.
void SetZone(HkHomeFixture& home, const char* tz) {
  home.Set("TZ", std::string(tz));
  tzset();
}

std::string Local(time_t t, const char* format) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, format, &tm));
}

TEST(StringUtilsDates, NowInTheLocalZone) {
  HkHomeFixture home;
  SetZone(home, "CST-8");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t before = time(nullptr);
    const std::string dateTime = StringUtils::getCurrentDateTime();
    const std::string date = StringUtils::getCurrentDate();
    if (time(nullptr) / 60 != before / 60) continue;  // a minute turned meanwhile
    EXPECT_EQ(dateTime, Local(before, "%m月%d日  %H:%M"));
    EXPECT_EQ(date, Local(before, "%Y-%m-%d"));
    EXPECT_EQ(date.size(), 10u);
    return;
  }
  FAIL() << "the minute turned on every attempt";
}

class StringUtilsFolders : public ::testing::Test {
 protected:
  HkHomeFixture home_;
};

TEST_F(StringUtilsFolders, MadeWithTheirParentsUnderTheDataFolder) {
  // A data folder that is not there yet: made with its parents, 0700.
  const std::string data = home_.home() + "/deep/er/share";
  home_.Set("XDG_DATA_HOME", data);
  EXPECT_EQ(StringUtils::userApplicationSupportPath(), data);
  struct Row {
    std::optional<std::string> (*op)();
    std::string path;
  };
  const Row rows[] = {{StringUtils::torrentBackupDir, data + "/Velmora/BT"},
                      {StringUtils::imageBackupDir, data + "/Velmora/Image"},
                      {StringUtils::packageBackupDir, data + "/Velmora/Package"},
                      {StringUtils::velmoraApplicationSupportPath, data + "/Velmora"}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.op(), r.path);
    struct stat st {};
    ASSERT_EQ(stat(r.path.c_str(), &st), 0) << r.path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << r.path;
    EXPECT_EQ(r.op(), r.path) << "a second call finds it";
  }
  struct stat st {};
  ASSERT_EQ(stat((home_.home() + "/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StringUtilsFolders, WhereTheDataFolderComesFrom) {
  home_.Set("XDG_DATA_HOME", std::string("relative/share"));  // not absolute: ignored
  EXPECT_EQ(StringUtils::userApplicationSupportPath(), home_.home() + "/.local/share");
  home_.Set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(StringUtils::velmoraApplicationSupportPath(), home_.home() + "/.local/share/Velmora");
}

TEST_F(StringUtilsFolders, SomethingElseInTheWayGivesNone) {
  fsys_write_file(home_.data() + "/Velmora", "a file, not a folder");
  EXPECT_EQ(StringUtils::velmoraApplicationSupportPath(), std::nullopt);
  EXPECT_EQ(StringUtils::torrentBackupDir(), std::nullopt);
  EXPECT_EQ(StringUtils::imageBackupDir(), std::nullopt);
  EXPECT_EQ(StringUtils::packageBackupDir(), std::nullopt);
  // A file where a parent should be: nothing can be made.
  fsys_write_file(home_.home() + "/blocked", "x");
  home_.Set("XDG_DATA_HOME", home_.home() + "/blocked/share");
  EXPECT_EQ(StringUtils::velmoraApplicationSupportPath(), std::nullopt);
  // A folder already there is answered; a file in one of the subfolders' place is not.
  home_.Set("XDG_DATA_HOME", home_.home() + "/other");
  ASSERT_EQ(StringUtils::velmoraApplicationSupportPath(), home_.home() + "/other/Velmora");
  fsys_write_file(home_.home() + "/other/Velmora/BT", "x");
  EXPECT_EQ(StringUtils::torrentBackupDir(), std::nullopt);
  EXPECT_EQ(StringUtils::imageBackupDir(), home_.home() + "/other/Velmora/Image");
}

TEST_F(StringUtilsFolders, AppVersionFromTheMainBundle) {
  struct Row {
    const char* info;
    const char* version;
  };
  const Row rows[] = {{"ShortVersion = 5.2.1\nVersion = 3000\n", "5.2.1.3000"},
                      {"ShortVersion = 5.2.1\n", "5.2.1"},
                      {"", ""}};
  int n = 0;
  for (const Row& r : rows) {
    const std::string bundle = home_.scratch("bundle" + std::to_string(++n));
    mkdir(bundle.c_str(), 0700);
    fsys_write_file(bundle + "/Info.ini", r.info);
    home_.Set("HEARTHKIT_MAIN_BUNDLE", bundle);
    EXPECT_EQ(StringUtils::appVersion(), r.version) << r.info;
  }
}

// The web views' cookie store of a program whose bundle names it "org.example.viewer".
class StringUtilsCookies : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bundle = home_.scratch("bundle");
    mkdir(bundle.c_str(), 0700);
    fsys_write_file(bundle + "/Info.ini", "Identifier = org.example.viewer\n");
    home_.Set("HEARTHKIT_MAIN_BUNDLE", bundle);
    mkdir((home_.data() + "/org.example.viewer").c_str(), 0700);
  }
  std::string Store() const { return home_.data() + "/org.example.viewer/cookies.sqlite"; }
  // Writes the cookies as the web views do, through a writable store of the same kind.
  void Write(const std::function<void(SoupCookieJar*)>& fill) {
    SoupCookieJar* jar = soup_cookie_jar_db_new(Store().c_str(), FALSE);
    fill(jar);
    g_object_unref(jar);
  }
  static void Add(SoupCookieJar* jar, const char* name, const char* value, const char* domain, const char* path,
                  bool secure = false) {
    SoupCookie* c = soup_cookie_new(name, value, domain, path, 3600);
    soup_cookie_set_secure(c, secure);
    soup_cookie_jar_add_cookie(jar, c);  // takes the cookie
  }
  HkHomeFixture home_;
};

TEST_F(StringUtilsCookies, TheCookiesThatApplyToTheUrl) {
  Write([](SoupCookieJar* jar) {
    Add(jar, "top", "1", "example.com", "/");
    Add(jar, "deep", "2", "example.com", "/a/b");
    Add(jar, "s", "3", "example.com", "/x", true);
    Add(jar, "dom", "4", ".example.com", "/d");
    Add(jar, "c", "5", "example.com", "/c");
    Add(jar, "o", "6", "other.org", "/");
  });
  struct Row {
    Text url;
    Text cookies;
  };
  const Row rows[] = {
      {"http://example.com/a/b/c", "deep=2;top=1;"},  // longer paths first
      {"https://example.com/x", "s=3;top=1;"},
      {"http://example.com/x", "top=1;"},  // a secure cookie only over https
      {"http://sub.example.com/d", "dom=4;"},
      {"http://example.com/d/e", "dom=4;top=1;"},
      {"http://sub.example.com/", std::nullopt},
      {"http://other.org/", "o=6;"},
      {"http://nobody.example.net/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(StringUtils::getCookieForUrl(r.url), r.cookies) << r.url.value_or("(nil)");
}

TEST_F(StringUtilsCookies, AStoreThatIsNoDatabaseGivesNoneAndStaysAsItIs) {
  for (const std::string& bytes : {std::string(), std::string(4096, 'x')}) {
    fsys_write_file(Store(), bytes);
    EXPECT_EQ(StringUtils::getCookieForUrl(std::string("http://example.com/")), std::nullopt);
    EXPECT_EQ(fsys_read_file(Store()), bytes) << bytes.size();
  }
}

TEST_F(StringUtilsCookies, TheStoreIsOnlyRead) {
  // No store: none, and none is made.
  EXPECT_EQ(StringUtils::getCookieForUrl(std::string("http://example.com/")), std::nullopt);
  EXPECT_FALSE(fsys_exists(Store()));
  Write([](SoupCookieJar* jar) { Add(jar, "top", "1", "example.com", "/"); });
  if (!fsys_have_tool("sqlite3")) GTEST_SKIP() << "needs sqlite3";
  // An expired cookie beside a live one: left in the store, not answered.
  bool ok = false;
  fsys_run("sqlite3 " + Store() +
               " \"INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly, sameSite)"
               " VALUES ('old', '9', 'example.com', '/', 1000, 0, 0, 0)\"",
           &ok);
  ASSERT_TRUE(ok);
  const std::string before = fsys_read_file(Store());
  EXPECT_EQ(StringUtils::getCookieForUrl(std::string("http://example.com/")), "top=1;");
  EXPECT_EQ(fsys_read_file(Store()), before) << "reading the cookies changed the store";
}

}  // namespace
