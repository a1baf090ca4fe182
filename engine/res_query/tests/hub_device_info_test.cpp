#include "engine/res_query/hub_device_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/identity/GlobalInfo.h"

namespace {

std::string WriteTemp(const std::string& text) {
  char path[] = "/tmp/fw_dmi_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

struct ModelCase {
  const char* name;
  std::string file;
  std::string model;
};
const ModelCase kCases[] = {
    {"plain", "ThinkPad X1 Carbon\n", "ThinkPad X1 Carbon"},
    {"blanks around", "  Model 7 \t\n", "Model 7"},
    {"first line only", "A\nB\n", "A"},
    {"control byte ends it", std::string("Box\x01X", 5), "Box"},
    {"empty", "", ""},
};

TEST(PhoneModel, ReadsTheDmiProductName) {
  for (const ModelCase& c : kCases) {
    std::string path = WriteTemp(c.file);
    EXPECT_EQ(hub_read_phone_model(path.c_str()), c.model) << c.name;
    unlink(path.c_str());
  }
  EXPECT_EQ(hub_read_phone_model("/nonexistent/product_name"), "");
  EXPECT_EQ(hub_read_phone_model(std::string(200, 'x').c_str()), "");
}

TEST(PhoneModel, FillsTheLocalPropertyEmptyWhenUnreadable) {
  std::string path = WriteTemp("Desk 9000\n");
  hub_fill_phone_model(path.c_str());
  EXPECT_EQ(get_global_info().GetLocalProperty("PhoneModel"), "Desk 9000");
  unlink(path.c_str());
  hub_fill_phone_model("/nonexistent/product_name");
  EXPECT_EQ(get_global_info().GetLocalProperty("PhoneModel"), "");
}

}  // namespace
