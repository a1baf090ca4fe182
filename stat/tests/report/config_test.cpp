#include <gtest/gtest.h>

#include <string>

#include "fsys_temp_dir.h"
#include "stat/report/config/ConfigManager.h"

using zvstat::ConfigManager;

namespace {

std::string Doc(const std::string& port, const std::string& priority, const std::string& stat,
                const std::string& rest = "") {
  return "<config><server><tcp host=\"collector.test\" port=\"" + port + "\"/></server><priority>" + priority +
         "</priority><stat>" + stat + "</stat>" + rest + "</config>";
}

const char kLevels[] = "<level id=\"0\" report_time=\"0\"/><level id=\"2\" report_time=\"1\"/>";

}  // namespace

struct LoadCase {
  const char* name;
  std::string text;
  bool ok;
};

class ConfigLoad : public ::testing::TestWithParam<LoadCase> {};
TEST_P(ConfigLoad, LoadsOrRefuses) {
  ConfigManager c;
  EXPECT_EQ(GetParam().ok, c.load_config_from_buffer(GetParam().text.c_str()));
}
INSTANTIATE_TEST_SUITE_P(
    All, ConfigLoad,
    ::testing::Values(LoadCase{"whole", Doc("8080", kLevels, ""), true},
                      LoadCase{"port_1", Doc("1", kLevels, ""), true},
                      LoadCase{"port_65535", Doc("65535", kLevels, ""), true},
                      // A port outside 1-65535 or with trailing text fails: cut to 16
                      // bits, 99999 would dial 34463.
                      LoadCase{"port_0", Doc("0", kLevels, ""), false},
                      LoadCase{"port_65536", Doc("65536", kLevels, ""), false},
                      LoadCase{"port_99999", Doc("99999", kLevels, ""), false},
                      LoadCase{"port_80x", Doc("80x", kLevels, ""), false},
                      LoadCase{"port_empty", Doc("", kLevels, ""), false},
                      LoadCase{"no_server", "<config><priority/><stat/></config>", false},
                      LoadCase{"no_tcp", "<config><server/><priority/><stat/></config>", false},
                      LoadCase{"no_host", "<config><server><tcp port=\"1\"/></server><priority/><stat/></config>", false},
                      LoadCase{"no_priority", "<config><server><tcp host=\"h\" port=\"1\"/></server><stat/></config>", false},
                      LoadCase{"no_stat", "<config><server><tcp host=\"h\" port=\"1\"/></server><priority/></config>", false},
                      LoadCase{"trailing_text", Doc("1", kLevels, "") + "junk", false},
                      LoadCase{"not_xml", "hello", false},
                      LoadCase{"empty", "", false}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

TEST(ConfigManager, LevelsEventsAndMustHaves) {
  ConfigManager c;
  const std::string stat =
      "<event index=\"1\" key=\"a\" priority=\"2\" start_end_priority=\"0\"/>"
      "<event index=\"2\" key=\"b\" priority=\"2\" start_end_priority=\"4\"/>"
      "<event index=\"3\" key=\"c\" priority=\"9\" start_end_priority=\"0\"/>"  // unknown level: skipped
      "<event index=\"4\" key=\"a\" priority=\"0\"/>"                           // repeated key: the first wins
      "<event index=\"42\" key=\"ProductOnlineStat\" priority=\"2\"/>"
      "<event key=\"d\" priority=\"0\"/>";                                       // no index: skipped
  const std::string levels =
      "<level id=\"2\" report_time=\"1\"/><level id=\"5\"/><level id=\"2\" report_time=\"7\"/>"
      "<level id=\"6\" report_time=\"-2\"/>";  // no level 0: added with report time 0
  ASSERT_TRUE(c.load_config_from_buffer(Doc("443", levels, stat).c_str()));
  EXPECT_EQ("collector.test", c.get_tcp_host_address());
  EXPECT_EQ(443, c.get_tcp_port());
  int32_t index = -1, rt = -1;
  ASSERT_TRUE(c.get_config_stat("a", &index, &rt, false));
  EXPECT_EQ(1, index);
  EXPECT_EQ(1, rt);  // level 2, first element of the level wins
  ASSERT_TRUE(c.get_config_stat("a", &index, &rt, true));
  EXPECT_EQ(0, rt);  // start/end at level 0
  ASSERT_TRUE(c.get_config_stat("b", &index, &rt, true));
  EXPECT_EQ(1, rt);  // the smaller of 2 and 4
  EXPECT_FALSE(c.get_config_stat("c", &index, &rt, false));
  EXPECT_FALSE(c.get_config_stat("d", &index, &rt, false));
  ASSERT_TRUE(c.get_config_stat("ProductOnlineStat", &index, &rt, false));
  EXPECT_EQ(42, index);
  ASSERT_TRUE(c.get_config_stat("ProductDownloadStat", &index, &rt, false));
  EXPECT_EQ(10001, index);
  ASSERT_TRUE(c.get_config_stat("ProductPlayStat", &index, &rt, true));
  EXPECT_EQ(10002, index);
  EXPECT_EQ(0, rt);
  ASSERT_TRUE(c.get_config_stat(nullptr, &index, &rt, false));
  EXPECT_EQ(0, index);
  EXPECT_EQ(0, rt);
  // A level element without report_time was skipped and the next ones were read.
  EXPECT_EQ(2000, c.get_max_storage_record_num());
  EXPECT_EQ(200, c.get_max_send_record_num());
  EXPECT_EQ("", c.get_seq_id_file_name());
}

struct LimitCase {
  const char* rest;
  int32_t storage, send;
  const char* storage_name;
};
class ConfigLimits : public ::testing::TestWithParam<LimitCase> {};
TEST_P(ConfigLimits, ReadOrDefault) {
  ConfigManager c;
  ASSERT_TRUE(c.load_config_from_buffer(Doc("1", kLevels, "", GetParam().rest).c_str()));
  EXPECT_EQ(GetParam().storage, c.get_max_storage_record_num());
  EXPECT_EQ(GetParam().send, c.get_max_send_record_num());
  EXPECT_EQ(GetParam().storage_name, c.get_storage_name());
}
INSTANTIATE_TEST_SUITE_P(
    All, ConfigLimits,
    ::testing::Values(LimitCase{"", 2000, 200, ""},
                      LimitCase{"<max_storage_records>0</max_storage_records><max_send_records>-5</max_send_records>", 2000, 200, ""},
                      LimitCase{"<max_storage_records>abc</max_storage_records>", 2000, 200, ""},
                      LimitCase{"<max_storage_records>7x</max_storage_records><max_send_records>3</max_send_records>", 7, 3, ""},
                      LimitCase{"<storage_name>s.xml</storage_name>", 2000, 200, "s.xml"},
                      LimitCase{"<storage_name/>", 2000, 200, ""}));

TEST(ConfigManager, ContextsAndFiles) {
  ConfigManager c;
  const std::string rest = "<contexts priority=\"2\"><c index=\"7\" key=\"k\"/><c index=\"8\" key=\"k\"/><c key=\"z\"/></contexts>";
  const std::string doc = "<config><server><tcp host=\"h\" port=\"9\"/></server><priority>" + std::string(kLevels) +
                          "</priority>" + rest + "<stat/></config>";
  ASSERT_TRUE(c.load_config_from_buffer(doc.c_str()));
  EXPECT_EQ(7, c.get_config_context_id("k"));
  EXPECT_EQ(-1, c.get_config_context_id("z"));
  EXPECT_STREQ("k", c.get_config_key(7));
  EXPECT_EQ(nullptr, c.get_config_key(8));
  int32_t rt = -9;
  EXPECT_TRUE(c.get_context_stat(&rt));
  EXPECT_EQ(1, rt);

  FsysTempDir dir;
  fsys_write_file(dir.file("c.xml"), Doc("12", kLevels, "<event index=\"1\" key=\"x\" priority=\"0\"/>"));
  ConfigManager f;
  EXPECT_FALSE(f.load_config_from_file(nullptr));
  EXPECT_FALSE(f.load_config_from_file(dir.file("missing.xml").c_str()));
  ASSERT_TRUE(f.load_config_from_file(dir.file("c.xml").c_str()));
  EXPECT_EQ(12, f.get_tcp_port());
  EXPECT_TRUE(f.get_config_stat("x", nullptr, nullptr, false));
  f.clear_config();
  EXPECT_FALSE(f.get_config_stat("x", nullptr, nullptr, false));
}
