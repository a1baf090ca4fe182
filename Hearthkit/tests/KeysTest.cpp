// The key catalogues: texts, counts, order, and agreement with the service's own key
// header, read here as text (Hearthkit does not include it).
#include <dlfcn.h>
#include <json/json.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Hearthkit/contract/Keys.h"
#include "ServiceKeyTexts.h"

namespace {

struct NamedKey {
  const char* name;
  const char* const* constant;
};

#define HK_TEST_KEY(name) {#name, &name},
const NamedKey kDSKeys[] = {HK_DSKEY_LIST(HK_TEST_KEY)};
const NamedKey kMSKeys[] = {HK_MSKEY_LIST(HK_TEST_KEY)};
#undef HK_TEST_KEY

// The X(...) entries of the service's key header, in the order they appear.
std::vector<std::string> ServiceKeyTexts() {
  std::ifstream in(std::string(HK_SOURCE_ROOT) + "/service/fetchwell/DSKey.h");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<std::string> out;
  for (size_t at = text.find("X("); at != std::string::npos; at = text.find("X(", at + 2)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    size_t end = text.find(')', at);
    std::string name = text.substr(at + 2, end - at - 2);
    // The macro's own parameter lines (X(name)) are not keys.
    if (name.rfind("DSKey", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(KeyCatalogues, EachConstantHoldsItsOwnNameAndTheArraysFollowDeclarationOrder) {
  ASSERT_EQ(std::size(kDSKeys), 58u);
  ASSERT_EQ(std::size(kMSKeys), 5u);
  for (size_t i = 0; i < std::size(kDSKeys); ++i) {
    EXPECT_STREQ(*kDSKeys[i].constant, kDSKeys[i].name);
    EXPECT_EQ(kHkDSKeyCatalogue[i], *kDSKeys[i].constant) << kDSKeys[i].name;
  }
  for (size_t i = 0; i < std::size(kMSKeys); ++i) {
    EXPECT_STREQ(*kMSKeys[i].constant, kMSKeys[i].name);
    EXPECT_EQ(kHkMSKeyCatalogue[i], *kMSKeys[i].constant) << kMSKeys[i].name;
  }
  std::set<std::string> distinct(std::begin(kHkDSKeyCatalogue), std::end(kHkDSKeyCatalogue));
  distinct.insert(std::begin(kHkMSKeyCatalogue), std::end(kHkMSKeyCatalogue));
  EXPECT_EQ(distinct.size(), 63u);
  // The misspellings are part of the contract.
  EXPECT_STREQ(DSKeyTaskInfoAllDonwloadSpeed, "DSKeyTaskInfoAllDonwloadSpeed");
  EXPECT_STREQ(DSKeySpurlaneInfoDonwloadSpeed, "DSKeySpurlaneInfoDonwloadSpeed");
  EXPECT_STREQ(kHkMSKeyCatalogue[3], "MSKeyServiceType");
  EXPECT_STREQ(kHkMSKeyCatalogue[4], "MSKeyEntityData");
}

// A host program links Hearthkit and the service's client side, which carries the same
// texts under the same names: each keeps its own, and they agree.
TEST(KeyCatalogues, AProgramThatAlsoHoldsTheServicesKeyTextsKeepsBoth) {
  const std::vector<std::string> service = ServiceKeyTexts();
  ASSERT_EQ(service.size(), kHkDSKeyCount);
  for (size_t i = 0; i < kHkDSKeyCount; ++i) {
    EXPECT_STREQ(*kDSKeys[i].constant, kDSKeys[i].name);
    EXPECT_EQ(service[i], kHkDSKeyCatalogue[i]);
  }
}

TEST(KeyCatalogues, EqualCharacterForCharacterToTheServiceKeys) {
  std::vector<std::string> service = ServiceKeyTexts();
  ASSERT_EQ(service.size(), kHkDSKeyCount) << "the service's key header was not read or changed size";
  for (size_t i = 0; i < kHkDSKeyCount; ++i) EXPECT_EQ(service[i], kHkDSKeyCatalogue[i]) << "at " << i;
}

TEST(KeyCatalogues, ADictionaryKeyedByTheConstantsIsFoundByTheLiteralTexts) {
  Json::Value dict(Json::objectValue);
  dict[DSKeyCreateTaskURL] = "http://127.0.0.1/a";
  dict[DSKeyTaskInfoTaskId] = Json::UInt64(7);
  dict[MSKeyEntityData] = "body";
  EXPECT_EQ(dict["DSKeyCreateTaskURL"].asString(), "http://127.0.0.1/a");
  EXPECT_EQ(dict["DSKeyTaskInfoTaskId"].asUInt64(), 7u);
  EXPECT_EQ(dict["MSKeyEntityData"].asString(), "body");
}

TEST(KeyCatalogues, ConstantsAndLoginSourceAreExportedByName) {
  static_assert(sizeof(LoginSource) == 8);
  EXPECT_EQ(LoginSource, 0);
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  for (const char* name : {"DSKeyContextAppVersion", "DSKeyTorrentSubFileIsSelect", "MSKeyDataType",
                           "MSKeyEntityData", "LoginSource", "kHkDSKeyCatalogue"}) {
    EXPECT_NE(dlsym(self, name), nullptr) << name;
  }
  auto* found = static_cast<const char* const*>(dlsym(self, "DSKeyCreateTaskUserData"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &DSKeyCreateTaskUserData);
  EXPECT_EQ(dlsym(self, "LoginSource"), static_cast<void*>(&LoginSource));
  dlclose(self);
}

}  // namespace
