// How each hub family reads a hub's code (offered to callers; the channel itself
// stores the codes as they come).
#include <gtest/gtest.h>

#include <memory>

#include "vipchannel/hub/highspeed/HighSpeedHubClients.h"
#include "vipchannel/hub/offline/OfflineHubClients.h"

namespace {

struct ServerCodeCase {
  const char* name;
  uint32_t code;
  uint32_t billing, high_speed, offline;
};

class HubServerErrorCode : public ::testing::TestWithParam<ServerCodeCase> {};

TEST_P(HubServerErrorCode, MapsPerFamily) {
  const ServerCodeCase& c = GetParam();
  HightSpeedBillingHubClient billing(1, nullptr, nullptr);
  HightSpeedHubClient high_speed(2, nullptr, nullptr);
  OfflineDeleteReqClient offline(3, nullptr, nullptr);
  EXPECT_EQ(billing.GetServerErrorCode(c.code), c.billing);
  EXPECT_EQ(high_speed.GetServerErrorCode(c.code), c.high_speed);
  EXPECT_EQ(offline.GetServerErrorCode(c.code), c.offline);
}

const ServerCodeCase kServerCodeCases[] = {
    {"zero", 0, 0, 0, 0},
    {"three", 3, 3, 3, 3},
    {"four", 4, 4, 4, 5},
    {"five_hundred", 500, 500, 1, 4},
    {"five_hundred_one", 501, 501, 106, 5},
    {"other", 11102, 11102, 11102, 5},
};

INSTANTIATE_TEST_SUITE_P(All, HubServerErrorCode, ::testing::ValuesIn(kServerCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
