#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/platform/WyrDir.h"

// Everything here is local to this file, so that case types of other test files
// with the same names never meet at link time.
namespace {

namespace {

std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof(buf)) != nullptr ? std::string(buf) : std::string();
}

std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

// The object's directory with its closing '/'.
std::string Text(WyrDir& d) {
  const char* p = d.fullPath("");
  return p != nullptr ? std::string(p) : std::string("<invalid>");
}

std::string WithSlash(const std::string& dir) { return dir == "/" ? dir : dir + "/"; }

}  // namespace

struct DirFormCase {
  const char* name;
  const char* path;
  std::string (*expected)();  // the directory with its closing '/'
};

const DirFormCase kForms[] = {
    {"AbsoluteWithDotAndDotDot", "/a/./b/../c/", [] { return std::string("/a/c/"); }},
    {"Backslashes", "\\a\\\\b\\", [] { return std::string("/a/b/"); }},
    {"DotDotStopsAtRoot", "/../../x", [] { return std::string("/x/"); }},
    {"Root", "/", [] { return std::string("/"); }},
    {"ControlCharactersDropped", "/a\x01\x7F" "b", [] { return std::string("/ab/"); }},
    {"DotsInNamesKept", "/a/.hidden/b..c/...", [] { return std::string("/a/.hidden/b..c/.../"); }},
    {"LeadingBlankIsRelative", " x", [] { return WithSlash(Cwd()) + " x/"; }},
    {"Relative", "x/y", [] { return WithSlash(Cwd()) + "x/y/"; }},
    {"DotAlone", ".", [] { return WithSlash(Cwd()); }},
    {"DotSlash", "./x", [] { return WithSlash(Cwd()) + "x/"; }},
    {"DotDot", "..", [] { return WithSlash(Parent(Cwd())); }},
    {"DotDotSlash", "../z", [] { return WithSlash(Parent(Cwd())) + "z/"; }},
    {"TildeIsHome", "~/d", [] { return WithSlash(std::getenv("HOME")) + "d/"; }},
    {"TildeInsideANameIsRelative", "~x", [] { return WithSlash(Cwd()) + "~x/"; }},
    {"TooLong", "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                 "aaaaaaaaaaaaaaaaaaaa",
     [] { return std::string("<invalid>"); }},
};

class WyrDirForms : public ::testing::TestWithParam<DirFormCase> {};

TEST_P(WyrDirForms, Normalise) {
  WyrDir d(GetParam().path);
  EXPECT_EQ(Text(d), GetParam().expected()) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(All, WyrDirForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WyrDir, OutPointerTakesTheFileName) {
  const char* name = nullptr;
  WyrDir d("/dir1/dir2/file.txt", &name);
  ASSERT_TRUE(d.IsValid());
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(d.Length(), 11);  // "/dir1/dir2" and the closing '/'
  EXPECT_EQ(Text(d), "/dir1/dir2/");
  EXPECT_STREQ(d.fullPath("other"), "/dir1/dir2/other");
}

TEST(WyrDir, FailureMakesTheObjectInvalid) {
  WyrDir d(nullptr);
  EXPECT_FALSE(d.IsValid());
  EXPECT_EQ(d.fullPath("x"), nullptr);
  EXPECT_EQ(d.cdUp(), WyrDir::kErrInvalid);
  EXPECT_EQ(d.cd("x"), WyrDir::kErrInvalid);
  EXPECT_EQ(d.Length(), 0);
  const char* name = nullptr;
  WyrDir e(nullptr, &name);
  EXPECT_FALSE(e.IsValid());
}

TEST(WyrDir, CdAndCdUp) {
  WyrDir d("/a");
  EXPECT_EQ(d.cd("b//c/./"), 0);
  EXPECT_EQ(Text(d), "/a/b/c/");
  EXPECT_EQ(d.cd("../../d"), 0);
  EXPECT_EQ(Text(d), "/a/d/");
  EXPECT_EQ(d.cdUp(), 0);
  EXPECT_EQ(Text(d), "/a/");
  EXPECT_EQ(d.cdUp(), 0);
  EXPECT_EQ(Text(d), "/");
  EXPECT_EQ(d.cdUp(), WyrDir::kErrNoParent);
}

TEST(WyrDir, TooLongCdLeavesThePathAsItWas) {
  WyrDir d("/base");
  std::string long_name(600, 'n');
  EXPECT_EQ(d.cd(long_name.c_str()), WyrDir::kErrTooLong);
  EXPECT_EQ(Text(d), "/base/");
  std::string fits(504, 'f');  // "/base/" and 504 characters: 510
  EXPECT_EQ(d.cd(fits.c_str()), 0);
  EXPECT_EQ(d.Length(), 511);
  EXPECT_EQ(d.cd("g"), WyrDir::kErrTooLong);
}

TEST(WyrDir, FullPathCutsTheNameToTheBuffer) {
  WyrDir d("/abc");
  std::string name(600, 'x');
  std::string full = d.fullPath(name.c_str());
  EXPECT_EQ(full.size(), 511u);
  EXPECT_EQ(full.substr(0, 5), "/abc/");
}

TEST(WyrDir, PredefinedDirectories) {
  WyrDir d;
  EXPECT_EQ(d.SetWith(WYR_DIR_TEMP), 0);
  EXPECT_EQ(Text(d), "/tmp/");
  ASSERT_EQ(d.SetWith(WYR_DIR_EXE), 0);
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  EXPECT_EQ(Text(d), WithSlash(Parent(exe)));
  EXPECT_EQ(d.SetWith(WYR_DIR_CURRENT), 0);
  EXPECT_EQ(Text(d), WithSlash(Cwd()));
}

TEST(WyrDir, HomeWithoutEnvironmentComesFromThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  std::string home = saved != nullptr ? saved : "";
  unsetenv("HOME");
  WyrDir d;
  int rc = d.SetWith(WYR_DIR_HOME);
  setenv("HOME", "relative/or/~", 1);  // taken only when absolute: no loop back to "~"
  WyrDir e("~");
  if (saved != nullptr) setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Text(d).front(), '/');
  EXPECT_EQ(Text(e), Text(d));
}

TEST(WyrDir, SetCurrentDirectoryIsUsedForRelativePaths) {
  WyrDir::sSetCurrDir("/srv//data\\");
  EXPECT_STREQ(WyrDir::sCurrDirSet, "/srv/data/");
  WyrDir d("x");
  EXPECT_EQ(Text(d), "/srv/data/x/");
  WyrDir::sSetCurrDir("sub");  // relative to the one set before
  EXPECT_STREQ(WyrDir::sCurrDirSet, "/srv/data/sub/");
  EXPECT_EQ(WyrDir::sSetCurrDir(nullptr), 0);
  EXPECT_STREQ(WyrDir::sCurrDirSet, "/srv/data/sub/") << "a path that cannot be used changes nothing";
  WyrDir::sCurrDirSet[0] = '\0';
  WyrDir e(".");
  EXPECT_EQ(Text(e), WithSlash(Cwd()));
}

}  // namespace
