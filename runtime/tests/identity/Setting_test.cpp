#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "json_test_util.h"
#include "runtime/identity/Setting.h"

namespace {

using json_test::Parse;

const char kStore[] = R"({"content": {"s": {
    "int": 7, "neg": -3, "big": 4294967296, "u32max": 4294967295, "i64min": -9223372036854775808,
    "u64max": 18446744073709551615, "str": "text", "strnum": "12", "real": 5.0, "null": null,
    "zero": 0, "one": 1, "t": true, "f": false, "arr": [1], "obj": {"a": 1}}}})";

enum Kind { kString, kInt32, kUInt32, kInt64, kUInt64, kBool };

struct GetterCase {
  const char* name;
  Kind kind;
  const char* section;
  const char* key;
  bool taken;
  std::string text;  // expected value as text
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }


const GetterCase kGetterCases[] = {
    {"Int32", kInt32, "s", "int", true, "7"},
    {"Int32Negative", kInt32, "s", "neg", true, "-3"},
    {"Int32OfStringIsDefault", kInt32, "s", "str", false, "99"},
    {"Int32OfNumericStringIsDefault", kInt32, "s", "strnum", false, "99"},
    {"Int32OfRealIsDefault", kInt32, "s", "real", false, "99"},
    {"Int32TooBigIsDefault", kInt32, "s", "big", false, "99"},
    {"UInt32Max", kUInt32, "s", "u32max", true, "4294967295"},
    {"UInt32OfNegativeIsDefault", kUInt32, "s", "neg", false, "99"},
    {"UInt32TooBigIsDefault", kUInt32, "s", "big", false, "99"},
    {"Int64Big", kInt64, "s", "big", true, "4294967296"},
    {"Int64Min", kInt64, "s", "i64min", true, "-9223372036854775808"},
    {"Int64OfU64MaxIsDefault", kInt64, "s", "u64max", false, "99"},
    {"UInt64Max", kUInt64, "s", "u64max", true, "18446744073709551615"},
    {"UInt64OfNegativeIsDefault", kUInt64, "s", "neg", false, "99"},
    {"String", kString, "s", "str", true, "text"},
    {"StringOfNumber", kString, "s", "int", true, "7"},
    {"StringOfNullIsDefault", kString, "s", "null", false, "def"},
    {"StringOfArrayIsDefault", kString, "s", "arr", false, "def"},
    {"StringOfObjectIsDefault", kString, "s", "obj", false, "def"},
    {"StringMissingKey", kString, "s", "nothing", false, "def"},
    {"StringMissingSection", kString, "nosection", "str", false, "def"},
    {"BoolTrue", kBool, "s", "t", true, "1"},
    {"BoolFalse", kBool, "s", "f", true, "0"},
    {"BoolOfZero", kBool, "s", "zero", true, "0"},
    {"BoolOfOne", kBool, "s", "one", true, "1"},
    {"BoolOfNullIsDefault", kBool, "s", "null", false, "1"},
    {"BoolOfStringIsDefault", kBool, "s", "str", false, "1"},
    {"BoolMissingIsDefault", kBool, "s", "none", false, "1"},
};

class SettingGetters : public ::testing::TestWithParam<GetterCase> {};

TEST_P(SettingGetters, TypedWithDefault) {
  const GetterCase& c = GetParam();
  Setting s;
  s.SetSettings(Parse(kStore));
  bool taken = false;
  std::string got;
  switch (c.kind) {
    case kString: {
      std::string v;
      taken = s.GetString(c.section, c.key, v, "def");
      got = v;
      break;
    }
    case kInt32: {
      int32_t v = 0;
      taken = s.GetInt32(c.section, c.key, v, 99);
      got = std::to_string(v);
      break;
    }
    case kUInt32: {
      uint32_t v = 0;
      taken = s.GetUInt32(c.section, c.key, v, 99);
      got = std::to_string(v);
      break;
    }
    case kInt64: {
      int64_t v = 0;
      taken = s.GetInt64(c.section, c.key, v, 99);
      got = std::to_string(v);
      break;
    }
    case kUInt64: {
      uint64_t v = 0;
      taken = s.GetUInt64(c.section, c.key, v, 99);
      got = std::to_string(v);
      break;
    }
    case kBool: {
      bool v = false;
      taken = s.GetBool(c.section, c.key, v, true);
      got = v ? "1" : "0";
      break;
    }
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(got, c.text);
}

INSTANTIATE_TEST_SUITE_P(All, SettingGetters, ::testing::ValuesIn(kGetterCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShapeCase {
  const char* name;
  const char* json;  // null: the store stays empty
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }


// Stores of the wrong shape give every reader its default, and nothing throws.
const ShapeCase kShapeCases[] = {
    {"Empty", nullptr},
    {"Array", "[1, 2]"},
    {"ContentArray", R"({"content": [1]})"},
    {"ContentString", R"({"content": "x"})"},
    {"SectionNumber", R"({"content": {"s": 5}})"},
    {"SectionArray", R"({"content": {"s": ["int"]}})"},
};

class SettingShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SettingShapes, DefaultsEverywhere) {
  Setting s;
  if (GetParam().json)
    s.SetSettings(Parse(GetParam().json));
  int32_t i = 0;
  EXPECT_FALSE(s.GetInt32("s", "int", i, 4));
  EXPECT_EQ(i, 4);
  std::string t;
  EXPECT_FALSE(s.GetString("s", "int", t, "d"));
  EXPECT_EQ(t, "d");
  bool b = false;
  EXPECT_FALSE(s.GetBool("s", "int", b, true));
  EXPECT_TRUE(b);
  std::vector<TWINS> list{{"x", "y"}};
  EXPECT_FALSE(s.GetArrey("s", list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(s.FindItem("s", "int").isNull());
}

INSTANTIATE_TEST_SUITE_P(All, SettingShapes, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Setting, ArreyInKeyOrderWithoutEmptyTexts) {
  Setting s;
  s.SetSettings(Parse(R"({"content": {"sec": {"b": "2", "a": "1", "c": "", "d": 4, "e": [1]}, "empty": {}}})"));
  std::vector<TWINS> list;
  EXPECT_TRUE(s.GetArrey("sec", list));
  EXPECT_EQ(list, (std::vector<TWINS>{{"a", "1"}, {"b", "2"}, {"d", "4"}}));
  EXPECT_FALSE(s.GetArrey("empty", list));
  EXPECT_TRUE(list.empty());
}

TEST(Setting, ContentAndTickReplaceTheirMembers) {
  Setting s;
  s.SetContent(Parse(R"({"a": {"k": 1}})"));
  s.SetLastUpdateTick(100);
  s.SetContent(Parse(R"({"b": {"k": 2}})"));
  Json::Value all = s.GetSettings();
  EXPECT_FALSE(all["content"].isMember("a"));
  EXPECT_EQ(all["content"]["b"]["k"].asInt(), 2);
  EXPECT_EQ(all["control"]["last_update_tick"].asInt64(), 100);
  EXPECT_EQ(all["control"].size(), 1u);
}

// Local keys are set only through SetLocal and read from "local" alone; any other
// key is refused there and read from "content".
TEST(Setting, LocalKeysLiveApartFromTheContent) {
  Setting s;
  EXPECT_TRUE(s.SetLocal("network", "tls_extra_ca_file", "/etc/ca.pem"));
  EXPECT_FALSE(s.SetLocal("server", "ctrl_host", "elsewhere"));
  s.SetContent(Parse(R"({"network": {"tls_extra_ca_file": "/tmp/other.pem", "x": 1}, "server": {"ctrl_host": "h"}})"));
  std::string v;
  EXPECT_TRUE(s.GetString("network", "tls_extra_ca_file", v, ""));
  EXPECT_EQ(v, "/etc/ca.pem");
  EXPECT_TRUE(s.GetString("server", "ctrl_host", v, ""));
  EXPECT_EQ(v, "h");
  int32_t x = 0;
  EXPECT_TRUE(s.GetInt32("network", "x", x, 0));  // only the listed keys are local
  EXPECT_EQ(x, 1);
  EXPECT_EQ(s.FindItem("network", "tls_extra_ca_file").asString(), "/etc/ca.pem");
  EXPECT_TRUE(s.SetLocal("network", "tls_extra_ca_file", Json::Value()));
  EXPECT_FALSE(s.GetString("network", "tls_extra_ca_file", v, "none"));
  EXPECT_EQ(v, "none");
}

struct MigrateCase {
  const char* name;
  const char* settings;
  const char* ca;  // what the CA key reads afterwards ("" none)
};
const MigrateCase kMigrateCases[] = {
    {"old object moves its local keys", R"({"content": {"network": {"tls_extra_ca_file": "/a.pem"}}})", "/a.pem"},
    {"local section kept", R"({"local": {"network": {"tls_extra_ca_file": "/b.pem"}}, "content": {}})", "/b.pem"},
    // Once "local" exists, what "content" says of a local key is an answer's, not ours.
    {"content ignored beside local",
     R"({"local": {}, "content": {"network": {"tls_extra_ca_file": "/evil.pem"}}})", ""},
    {"local not an object", R"({"local": 5, "content": {"network": {"tls_extra_ca_file": "/evil.pem"}}})", ""},
};
void PrintTo(const MigrateCase& c, std::ostream* os) { *os << c.name; }
class SettingMigrate : public ::testing::TestWithParam<MigrateCase> {};
TEST_P(SettingMigrate, OldObjectsKeepTheirLocalKeys) {
  const MigrateCase& c = GetParam();
  Setting s;
  s.SetSettings(Parse(c.settings));
  std::string v;
  s.GetString("network", "tls_extra_ca_file", v, "");
  EXPECT_EQ(v, c.ca) << c.name;
  EXPECT_TRUE(s.GetSettings()["local"].isObject()) << c.name;
  // Set again as it was saved, the object reads the same.
  Json::Value saved = s.GetSettings();
  s.SetSettings(saved);
  s.GetString("network", "tls_extra_ca_file", v, "");
  EXPECT_EQ(v, c.ca) << c.name;
}
INSTANTIATE_TEST_SUITE_P(All, SettingMigrate, ::testing::ValuesIn(kMigrateCases));

}  // namespace
