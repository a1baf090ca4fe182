// Fuzz target of the settings readers: any JSON text (a settings file that decoded,
// or a server's answer stored as "content") must give every getter a value or its
// default, never an exception or a crash, and the query-due test must answer.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/codec/JsonHelper.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

constexpr char kContent[] = "content";

void ReadAll(const Setting& s, const std::string& section, const std::string& key) {
  std::string text;
  s.GetString(section, key, text, "d");
  int32_t i32 = 0;
  s.GetInt32(section, key, i32, 1);
  uint32_t u32 = 0;
  s.GetUInt32(section, key, u32, 1);
  int64_t i64 = 0;
  s.GetInt64(section, key, i64, 1);
  uint64_t u64 = 0;
  s.GetUInt64(section, key, u64, 1);
  bool b = false;
  s.GetBool(section, key, b, true);
  std::vector<TWINS> list;
  s.GetArrey(section, list);
  for (size_t n = 0; n < list.size(); ++n) {
    fuzz_check(!list[n].value.empty());
    fuzz_check(n == 0 || list[n - 1].name < list[n].name);
  }
  (void)s.FindItem(section, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Read as every settings text from outside is.
  Json::Value root;
  if (JsonHelper::Parse(reinterpret_cast<const char*>(data), size, root) != 0)
    return 0;
  Setting* s = Setting::CreateInstance();
  // The text as the whole settings object, and as the "content" of one.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0)
      s->SetSettings(root);
    else
      s->SetContent(root);
    const Json::Value all = s->GetSettings();
    const Json::Value* content = all.isObject() ? all.find(kContent, kContent + sizeof(kContent) - 1) : nullptr;
    if (content != nullptr && content->isObject()) {
      for (const std::string& section : content->getMemberNames()) {
        ReadAll(*s, section, "");
        const Json::Value& sec = (*content)[section];
        if (sec.isObject())
          for (const std::string& key : sec.getMemberNames())
            ReadAll(*s, section, key);
      }
    }
    ReadAll(*s, "server", "ctrl_host");
    SettingManager manager;
    (void)manager.IsNeedQueryNewSetting();
  }
  // The manager's destructor saved nothing: there is no statistics folder here.
  Setting::ReleaseInstance();
  return 0;
}
