#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "service/fetchwell/DSKey.h"

TEST(DSKey, FiftyEightKeysEachSpellingItsOwnName) {
  EXPECT_EQ(kDSKeyCount, 58u);
  std::set<std::string> seen(std::begin(kDSKeyAll), std::end(kDSKeyAll));
  EXPECT_EQ(seen.size(), 58u);
#define FW_DSKEY_CHECK(name) EXPECT_STREQ(name, #name);
  FW_DSKEY_LIST(FW_DSKEY_CHECK)
#undef FW_DSKEY_CHECK
  // The texts other programs hold, misspellings included.
  EXPECT_STREQ(DSKeyTaskInfoAllDonwloadSpeed, "DSKeyTaskInfoAllDonwloadSpeed");
  EXPECT_STREQ(DSKeySpurlaneInfoDonwloadSpeed, "DSKeySpurlaneInfoDonwloadSpeed");
  EXPECT_STREQ(kDSKeyAll[0], "DSKeyContextAppVersion");
  EXPECT_STREQ(kDSKeyAll[57], "DSKeyTorrentSubFileIsSelect");
}
