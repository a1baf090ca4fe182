// What an FTP resource hands its pipes: the forms of the path to try, the login, and
// the shared index of the form in use; and which URLs build no resource at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/http_sources/ftp/FtpResource.h"

namespace {

std::unique_ptr<FtpResource> Make(const std::string& url) {
  Uri uri;
  if (!Uri::ParseUrl(url, uri))
    return nullptr;
  return std::unique_ptr<FtpResource>(static_cast<FtpResource*>(FtpResource::Create(nullptr, nullptr, uri, nullptr)));
}

struct FormCase {
  const char* name;
  std::string url;
  std::vector<std::string> forms;  // empty: no resource is built
};

const FormCase kForms[] = {
    {"plain_name", "ftp://h/f.bin", {"f.bin"}},
    {"escaped_blank_decoded_first", "ftp://h/a%20b.bin", {"a b.bin", "a%20b.bin"}},
    {"absolute_path_through_an_escaped_slash", "ftp://h/%2Fpub/f.bin", {"/pub/f.bin", "%2Fpub/f.bin"}},
    {"folder_below_the_login", "ftps://h/dir/f.bin", {"dir/f.bin"}},
    // A decoded line break would end the command and start another: that form goes.
    {"line_break_only_as_written", "ftp://h/a%0D%0ADELE%20x", {"a%0D%0ADELE%20x"}},
    {"nul_only_as_written", "ftp://h/a%00b", {"a%00b"}},
    {"no_path", "ftp://h/", {}},
};

class Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Forms, DecodedFirstWithoutLineBreaks) {
  const FormCase& c = GetParam();
  auto r = Make(c.url);
  if (c.forms.empty()) {
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_encodePaths, c.forms);
}

INSTANTIATE_TEST_SUITE_P(All, Forms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

struct LoginCase {
  const char* name;
  std::string url;
  bool built;
  std::string user, password;
};

const LoginCase kLogins[] = {
    {"anonymous", "ftp://h/f", true, "anonymous", FtpResource::kDefaultAnonymousPassword},
    {"user_without_password", "ftp://u@h/f", true, "u", ""},
    {"escaped_user_and_password_sent_decoded", "ftp://u%40x:p%3A%20w@h/f", true, "u@x", "p: w"},
    {"line_break_in_the_user", "ftp://u%0D%0AQUIT@h/f", false, "", ""},
    {"line_break_in_the_password", "ftp://u:p%0A@h/f", false, "", ""},
};

class Logins : public ::testing::TestWithParam<LoginCase> {};

TEST_P(Logins, DecodedAndSafe) {
  const LoginCase& c = GetParam();
  auto r = Make(c.url);
  ASSERT_EQ(r != nullptr, c.built);
  if (!r)
    return;
  std::string user, password;
  r->OnGetUserName(user);
  r->OnGetPassWord(password);
  EXPECT_EQ(user, c.user);
  EXPECT_EQ(password, c.password);
  // The id reaches statistics and reports: never the credentials.
  EXPECT_EQ(r->GetResourceId().find('@'), std::string::npos) << r->GetResourceId();
}

INSTANTIATE_TEST_SUITE_P(All, Logins, ::testing::ValuesIn(kLogins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtpPathIndex, ALateRefusalOfAnOlderFormSkipsNothing) {
  auto r = Make("ftp://h/a%20b");
  ASSERT_NE(r, nullptr);
  std::string path;
  int16_t index = -1;
  r->NotifyEncodeFail(0, 550);
  r->GetCurrentEncodePath(path, index);
  EXPECT_EQ(path, "a%20b");
  EXPECT_EQ(index, 1);
  r->NotifyEncodeFail(0, 550);  // another pipe's late report about the first form
  EXPECT_TRUE(r->HasEncodePathToTry());
  r->NotifyEncodeFail(1, 550);
  EXPECT_FALSE(r->HasEncodePathToTry());
  r->GetCurrentEncodePath(path, index);  // past the end: the last form
  EXPECT_EQ(path, "a%20b");
  EXPECT_EQ(index, 1);
}

}  // namespace
