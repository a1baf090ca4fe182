// Device facts on a fake sysfs/proc/etc tree, and the peer id kept in the store.
#include "Hearthkit/utils/SystemUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Hearthkit/utils/PreferenceManager.h"
#include "fakes/HkHomeFixture.h"

namespace {

class SystemUtilTest : public ::testing::Test {
 protected:
  SystemUtilTest() {
    root_ = home_.scratch("tree");
    for (const char* d : {"/sys/class/net", "/sys/class/dmi/id", "/proc/net", "/etc"})
      std::filesystem::create_directories(root_ + d);
    SystemUtil::setRoots(root_ + "/sys", root_ + "/proc", root_ + "/etc");
    Put("/proc/net/route", "Iface\tDestination\tGateway\tFlags\n");
  }
  ~SystemUtilTest() override { SystemUtil::setRoots("/sys", "/proc", "/etc"); }

  void Put(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + rel).parent_path());
    std::ofstream(root_ + rel) << text;
  }
  // An interface with its sysfs type, address and (optionally) a device link.
  void Iface(const std::string& name, const std::string& type, const std::string& addr, bool device) {
    Put("/sys/class/net/" + name + "/type", type + "\n");
    Put("/sys/class/net/" + name + "/address", addr + "\n");
    if (device) std::filesystem::create_directories(root_ + "/sys/class/net/" + name + "/device");
  }
  std::string store() const { return home_.config() + "/app/defaults.json"; }

  HkHomeFixture home_;
  std::string root_;
};

TEST_F(SystemUtilTest, ModelAndMachineIdComeFromTheTree) {
  EXPECT_EQ(SystemUtil::getDeviceModel(), "--");
  EXPECT_EQ(SystemUtil::getMachineUUID(), std::nullopt);
  Put("/sys/class/dmi/id/product_name", "ThinkBox 9\n");
  Put("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(SystemUtil::getDeviceModel(), "ThinkBox 9");
  EXPECT_EQ(SystemUtil::getMachineUUID(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  Put("/etc/machine-id", "0123456789abcdef0123456789abcdeg\n");
  EXPECT_EQ(SystemUtil::getMachineUUID(), std::nullopt);
  EXPECT_NE(SystemUtil::getDeviceName(), "");
}

TEST_F(SystemUtilTest, DefaultRouteBeatsNameOrderAndOnlyEthernetWithAnAddressCounts) {
  Iface("eth0", "1", "02:00:00:00:00:01", true);
  Iface("wlp2", "1", "02:00:00:00:00:02", true);
  Iface("lo", "772", "00:00:00:00:00:00", false);
  EXPECT_EQ(SystemUtil::primaryHardwareAddress(), "020000000001");
  Put("/proc/net/route", "Iface\tDestination\tGateway\nlo\t00000000\t0\nwlp2\t00000000\t0102A8C0\n");
  EXPECT_EQ(SystemUtil::primaryHardwareAddress(), "020000000002");
  // A default route over a non-Ethernet or zero-address interface falls back to names.
  Iface("wlp2", "1", "00:00:00:00:00:00", true);
  EXPECT_EQ(SystemUtil::primaryHardwareAddress(), "020000000001");
  // Without a device link an interface (a bridge, a tunnel) is not taken by name.
  std::filesystem::remove_all(root_ + "/sys/class/net/eth0/device");
  EXPECT_EQ(SystemUtil::primaryHardwareAddress(), std::nullopt);
}

TEST_F(SystemUtilTest, PeerIdFromTheAddressIsStoredAndAStoredOneIsAnsweredAsItIs) {
  Iface("eth0", "1", "0a:1b:2c:3d:4e:5f", true);
  PreferenceManager prefs(store());
  EXPECT_EQ(SystemUtil::getPeerId(prefs), "0A1B2C3D4E5F005V");
  EXPECT_EQ(prefs.getStringValue("PEERID", ""), "0A1B2C3D4E5F005V");
  // Stored: answered without reading the tree.
  std::filesystem::remove_all(root_ + "/sys/class/net/eth0");
  EXPECT_EQ(SystemUtil::getPeerId(prefs), "0A1B2C3D4E5F005V");
  // A stored value of another length or kind is rebuilt.
  for (Json::Value bad : {Json::Value("SHORT005V"), Json::Value(12345)}) {
    prefs.setValue(bad, "PEERID");
    std::string id = SystemUtil::getPeerId(prefs);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(prefs.getStringValue("PEERID", ""), id);
  }
}

TEST_F(SystemUtilTest, WithoutAnAddressThePeerIdIsRandomAndKeptAcrossRestarts) {
  std::string first;
  {
    PreferenceManager prefs(store());
    first = SystemUtil::getPeerId(prefs);
  }
  ASSERT_EQ(first.size(), 16u);
  EXPECT_NE(first, "XXXXXXXXXXXX005V");
  EXPECT_EQ(first.substr(12), "005V");
  EXPECT_EQ(first.substr(0, 12).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  PreferenceManager again(store());
  EXPECT_EQ(SystemUtil::getPeerId(again), first);
  // Another machine (another store) gets another id.
  PreferenceManager other(home_.config() + "/other/defaults.json");
  EXPECT_NE(SystemUtil::getPeerId(other), first);
}

}  // namespace
