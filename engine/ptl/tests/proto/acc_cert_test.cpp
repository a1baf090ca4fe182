// The acceleration certificate: its bencoding, its signature checked by OpenSSL with a
// key OpenSSL made, and no certificate without a usable key.
#include "engine/ptl/proto/P2pAccCert.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "acc_cert_key.h"
#include "runtime/identity/Setting.h"

namespace {

using namespace ptl;

class AccCert : public ::testing::Test {
 protected:
  void SetUp() override {
    setting_ = Setting::CreateInstance();
    p2p_acc_cert_reset();
  }
  void TearDown() override {
    p2p_acc_cert_reset();
    Setting::ReleaseInstance();
  }
  void Use(const acc_cert_key::Key& key) {
    Json::Value content;
    key.Into(content);
    setting_->SetContent(content);
  }
  Setting* setting_ = nullptr;
};

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST_F(AccCert, A1024BitKeyGivesThe298ByteCertificateWhoseSignatureChecks) {
  acc_cert_key::Key key;
  ASSERT_TRUE(acc_cert_key::Make(1024, &key));
  Use(key);
  char out[kAccCertCapacity + 1];
  uint32_t length = sizeof(out);
  ASSERT_EQ(0, p2p_acc_make_cert(kAccCertExpiry, kAccCertPriority, out, &length));
  ASSERT_EQ(298u, length);
  EXPECT_EQ('\0', out[length]);
  const std::string cert(out, length);
  const std::string inner = "d3:expi20260401e3:prii70ee";
  ASSERT_EQ(26u, inner.size());
  const std::string head = "d3:dat" + inner + "3:sig256:";
  ASSERT_EQ(head, cert.substr(0, head.size()));
  EXPECT_EQ('e', cert.back());
  const std::string sig = cert.substr(head.size(), 256);
  for (char c : sig)
    ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << sig;
  EXPECT_TRUE(acc_cert_key::Verifies(key, inner, FromHex(sig)));
  // Over other bytes it does not check.
  EXPECT_FALSE(acc_cert_key::Verifies(key, "d3:expi20260402e3:prii70ee", FromHex(sig)));
}

TEST_F(AccCert, TheProcessCertificateTakesExpiryAndPriorityFromTheSettingsAndIsMadeOnce) {
  acc_cert_key::Key key;
  ASSERT_TRUE(acc_cert_key::Make(1024, &key));
  Json::Value content;
  key.Into(content);
  content["P2P"]["acc_cert_exp"] = 20271231;
  content["P2P"]["acc_cert_pri"] = 5;
  setting_->SetContent(content);
  uint32_t length = 0;
  const char* cert = p2p_acc_get_cert(&length);
  ASSERT_NE(nullptr, cert);
  const std::string text(cert, length);
  EXPECT_EQ(0u, text.find("d3:datd3:expi20271231e3:prii5ee3:sig256:"));
  // Later changes of the settings do not make another one.
  setting_->SetContent(Json::Value());
  uint32_t again = 0;
  EXPECT_EQ(cert, p2p_acc_get_cert(&again));
  EXPECT_EQ(length, again);
}

TEST_F(AccCert, WithoutAUsableKeyThereIsNoCertificate) {
  acc_cert_key::Key key;
  ASSERT_TRUE(acc_cert_key::Make(1024, &key));
  struct Row {
    const char* name;
    std::function<void(Json::Value&)> edit;
  };
  const Row rows[] = {
      {"no_key", [](Json::Value& c) { c = Json::Value(); }},
      {"a_component_missing", [](Json::Value& c) { c["P2P"].removeMember("acc_cert_dq"); }},
      {"a_component_not_hex", [](Json::Value& c) { c["P2P"]["acc_cert_p"] = "XYZ"; }},
      {"components_that_do_not_belong_together", [](Json::Value& c) { c["P2P"]["acc_cert_d"] = "0123456789"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json::Value content;
    key.Into(content);
    row.edit(content);
    setting_->SetContent(content);
    char out[kAccCertCapacity + 1];
    uint32_t length = sizeof(out);
    EXPECT_EQ(-1, p2p_acc_make_cert(kAccCertExpiry, kAccCertPriority, out, &length));
    p2p_acc_cert_reset();
    EXPECT_EQ(nullptr, p2p_acc_get_cert(&length));
    // A failed build is not tried again in this process.
    Use(key);
    EXPECT_EQ(nullptr, p2p_acc_get_cert(&length));
    p2p_acc_cert_reset();
  }
}

TEST_F(AccCert, A2048BitKeyDoesNotFitTheBufferAndGivesNone) {
  acc_cert_key::Key key;
  ASSERT_TRUE(acc_cert_key::Make(2048, &key));
  Use(key);
  char out[kAccCertCapacity + 1];
  uint32_t length = sizeof(out);
  EXPECT_NE(0, p2p_acc_make_cert(kAccCertExpiry, kAccCertPriority, out, &length));
  EXPECT_EQ(nullptr, p2p_acc_get_cert(&length));
  // With room enough the same key signs (the encoding is 554 bytes).
  std::vector<char> big(1024);
  uint32_t n = static_cast<uint32_t>(big.size());
  ASSERT_EQ(0, p2p_acc_make_cert(kAccCertExpiry, kAccCertPriority, big.data(), &n));
  EXPECT_EQ(554u, n);
}

}  // namespace
