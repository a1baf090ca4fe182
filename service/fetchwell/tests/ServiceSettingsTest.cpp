#include <gtest/gtest.h>
#include <sys/resource.h>

#include "fsys_temp_dir.h"
#include "service/fetchwell/ServiceDelegate.h"

using namespace fwservice;

namespace {

struct SettingsCase {
  const char* name;
  const char* json;  // nullptr: no file
  int64_t idle;
  uint32_t depth;
  size_t calls;
  const char* app_key;
  bool noted;  // a value was refused
  size_t decoded = 64u << 20;             // one frame's decoded budget
  size_t connection_decoded = 128u << 20;  // one connection's
};
// Nesting far beyond any settings file: refused like any unreadable file.
const std::string kDeep = std::string(4000, '[') + std::string(4000, ']');
const std::string kDeepMember = R"({"idle_exit_seconds": 5, "x": )" + kDeep + "}";
const SettingsCase kSettings[] = {
    {"no_file", nullptr, 120, 32, 1024, "Qm9vTGFrZVJpdmVyQQ01", false},
    {"values", R"({"idle_exit_seconds": 5, "max_depth": 8, "max_queued_calls": 16, "app_key": "abc"})", 5, 8, 16,
     "abc", false},
    {"not_json", "{idle", 120, 32, 1024, "Qm9vTGFrZVJpdmVyQQ01", true},
    {"nested_thousands_deep", kDeep.c_str(), 120, 32, 1024, "Qm9vTGFrZVJpdmVyQQ01", true},
    {"member_nested_thousands_deep", kDeepMember.c_str(), 120, 32, 1024, "Qm9vTGFrZVJpdmVyQQ01", true},
    {"wrong_kinds", R"({"idle_exit_seconds": "5", "app_key": 7})", 120, 32, 1024, "Qm9vTGFrZVJpdmVyQQ01", true},
    {"out_of_range", R"({"idle_exit_seconds": -1, "max_depth": 100000, "max_queued_calls": 0})", 120, 32, 1024,
     "Qm9vTGFrZVJpdmVyQQ01", true},
    {"decoded_budgets", R"({"max_decoded_bytes": 2097152, "max_connection_decoded_bytes": 8388608})", 120, 32, 1024,
     "Qm9vTGFrZVJpdmVyQQ01", false, 2u << 20, 8u << 20},
    {"decoded_budgets_out_of_range",
     R"({"max_decoded_bytes": 1024, "max_connection_decoded_bytes": 1180591620717411303424})", 120, 32, 1024,
     "Qm9vTGFrZVJpdmVyQQ01", true},
    {"decoded_budgets_wrong_kind", R"({"max_decoded_bytes": "64M", "max_connection_decoded_bytes": 2097152.5})", 120, 32,
     1024, "Qm9vTGFrZVJpdmVyQQ01", true},
    {"connection_budget_below_the_frames_is_raised", R"({"max_decoded_bytes": 268435456})", 120, 32, 1024,
     "Qm9vTGFrZVJpdmVyQQ01", true, 256u << 20, 256u << 20},
};
class Settings : public ::testing::TestWithParam<SettingsCase> {};
TEST_P(Settings, DefaultsStandForWhatIsMissingOrWrong) {
  const SettingsCase& c = GetParam();
  FsysTempDir tmp;
  std::string path = tmp.file("service.json");
  if (c.json != nullptr) fsys_write_file(path, c.json);
  std::string why;
  ServiceSettings s = LoadServiceSettings(path, &why);
  EXPECT_EQ(s.idle_exit_seconds, c.idle);
  EXPECT_EQ(s.limits.max_depth, c.depth);
  EXPECT_EQ(s.limits.max_queued_calls, c.calls);
  EXPECT_EQ(s.bridge.app_key, c.app_key);
  EXPECT_EQ(s.bridge.restart_running, 0);
  EXPECT_EQ(s.limits.max_decoded_bytes, c.decoded);
  EXPECT_EQ(s.limits.max_connection_decoded_bytes, c.connection_decoded);
  EXPECT_EQ(!why.empty(), c.noted) << why;
}
INSTANTIATE_TEST_SUITE_P(All, Settings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileLimit, ALowSoftLimitIsRaisedAndAHighOneKept) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 10240) GTEST_SKIP() << "hard limit too low";
  struct {
    rlim_t soft, want;
  } cases[] = {{256, 7168}, {10240, 10240}};
  for (const auto& c : cases) {
    rlimit rl = saved;
    rl.rlim_cur = c.soft;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    RaiseFileLimit();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, c.want);
    EXPECT_EQ(rl.rlim_max, saved.rlim_max);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
