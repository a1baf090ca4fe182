// The file-system thread's settings come from the settings store.
#include "runtime/fs/zv_file_system_settings.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/Setting.h"

namespace {

struct PauseCase {
  const char* name;
  const char* json;  // the "file_system" section, or "" for no store at all
  uint32_t pause;
};

const PauseCase kPauses[] = {
    {"no_store", "", 3000},
    {"no_key", "{}", 3000},
    {"set", R"({"write_retry_pause_ms": 25})", 25},
    {"wrong_type", R"({"write_retry_pause_ms": "fast"})", 3000},
};

class FsSettings : public ::testing::TestWithParam<PauseCase> {
 protected:
  // The settings are process-wide, so the defaults go back in for whichever test runs next.
  void TearDown() override { zv_fs_set_settings(TAG_FS_SETTINGS()); }
};

TEST_P(FsSettings, WriteRetryPause) {
  const PauseCase& c = GetParam();
  // Starts from a value that no case expects. If the load left the old setting alone on a missing
  // or mistyped key, the check would see 1 instead of 3000.
  TAG_FS_SETTINGS other;
  other.write_retry_pause_ms = 1;
  zv_fs_set_settings(other);
  if (*c.json != '\0') {
    Setting* s = Setting::CreateInstance();
    Json::Value section;
    Json::Reader().parse(c.json, section);
    Json::Value content;
    content["file_system"] = section;
    s->SetContent(content);
    zv_fs_load_settings();
    // The store is released only after the load has read from it.
    Setting::ReleaseInstance();
  } else {
    // This case creates no Setting instance, so the load has to fall back to the default by
    // itself.
    zv_fs_load_settings();
  }
  EXPECT_EQ(zv_fs_get_settings().write_retry_pause_ms, c.pause);
}

INSTANTIATE_TEST_SUITE_P(All, FsSettings, ::testing::ValuesIn(kPauses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
