#include <gtest/gtest.h>
#include <uv.h>

#include <set>
#include <string>

#include "unified_access_sdk/zvuagc.h"

namespace {

struct CodeCase {
  int code;
  const char* name;
  const char* text;
};

const CodeCase kCodeCases[] = {
    {0, "ZVUAGC_ERR_NO_ERRNO", "no errno"},
    {1000, "ZVUAGC_ERR_SDK_NOT_INIT", "sdk is not initial"},
    {2000, "ZVUAGC_ERR_PARAM_EMPTY", "parameter is empty"},
    {2012, "ZVUAGC_ERR_TASK_ID_INVALID", "task id is invalie"},
    {3207, "ZVUAGC_ERR_THREAD_NOT_SUPPORT_CROSS_THREAD", "don't support in cross threads"},
    {4104, "ZVUAGC_ERR_GSLB_SERVER_ERROR_OVERLOAD", "gslb server error is 'overload'"},
    {5307, "ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_CONTENT_LENGTH", "header response can not found 'Content-Length'"},
    {6001, "ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT", "communication can not retry again"},
    {7, "unknown system error code=error", "unknown system error code=error"},
    {1002, "unknown system error code=error", "unknown system error code=error"},
    {99999, "unknown system error code=error", "unknown system error code=error"},
};

class ErrorTexts : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ErrorTexts, NameAndText) {
  const CodeCase& c = GetParam();
  EXPECT_STREQ(zvuagc_error_name(c.code), c.name);
  EXPECT_STREQ(zvuagc_strerror(c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(All, ErrorTexts, ::testing::ValuesIn(kCodeCases));

TEST(ErrorTexts, NegativeCodesAreLibuvs) {
  EXPECT_STREQ(zvuagc_error_name(UV_EINVAL), "EINVAL");
  EXPECT_STREQ(zvuagc_strerror(UV_EINVAL), uv_strerror(UV_EINVAL));
  EXPECT_STREQ(zvuagc_error_name(UV_ECONNREFUSED), "ECONNREFUSED");
}

// Every code of the 97 rows has its own name; the old name stays an alias.
TEST(ErrorTexts, NinetySevenDistinctRows) {
  std::set<std::string> names;
  for (int code = 0; code < 7000; ++code) {
    std::string name = zvuagc_error_name(code);
    if (name != "unknown system error code=error") {
      EXPECT_EQ(name.rfind("ZVUAGC_ERR_", 0), 0u) << code;
      EXPECT_STRNE(zvuagc_strerror(code), "unknown system error code=error") << code;
      names.insert(name);
    }
  }
  EXPECT_EQ(names.size(), 97u);
  EXPECT_EQ(ZVUAGC_ERR_NOT_INIT, ZVUAGC_ERR_SDK_NOT_INIT);
}

}  // namespace
