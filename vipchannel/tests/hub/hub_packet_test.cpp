// The 20-byte packet header, its process-wide settings and sequences, and sealing and
// opening packets, checked with the fakes' own cipher.
#include <gtest/gtest.h>

#include <string>

#include "fake_hub_cipher.h"
#include "vipchannel/tests/fakes/fake_member_hub.h"
#include "vipchannel/hub/base/HubPacket.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

class HubHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_hub_system_info_vip();
    wyr_reset_process_values_vip();
  }
  void TearDown() override {
    reset_hub_system_info_vip();
    wyr_reset_process_values_vip();
  }
  // Seals a head with a body and reads it back through the fake's parser.
  static fake_member_hub::HubRequest RoundTrip(const HubPacketHead& head, const std::string& body) {
    HubPacketWriter w;
    WriteHubPacketHead(w, head);
    w.PutBytes(body.data(), body.size());
    std::string out(kHubWorkAreaSize, '\0');
    const uint32_t n = SealHubPacket(w, out.data(), kHubWorkAreaSize);
    out.resize(n);
    fake_member_hub::HubRequest r;
    EXPECT_TRUE(fake_member_hub::ParseRequest(out, &r));
    EXPECT_EQ(r.length, n - 12);
    return r;
  }
};

TEST_F(HubHeader, EachFamilyStartsItsSequenceAtOneAndTheGeneralOneIsShared) {
  EXPECT_EQ(BillingPacketHead().sequence, 1u);
  EXPECT_EQ(FluxPacketHead().sequence, 1u);
  EXPECT_EQ(GeneralPacketHead().sequence, 1u);  // a high-speed query
  EXPECT_EQ(TrialPacketHead(kTrialQueryCommand).sequence, 2u);
  EXPECT_EQ(TrialPacketHead(kTrialCommitCommand).sequence, 3u);
  EXPECT_EQ(BillingPacketHead().sequence, 2u);
  EXPECT_EQ(OfflinePacketHead(kOfflineCmdCommit).sequence, 0u);
  EXPECT_EQ(wyr_billing_get_head_length(), 20u);
  EXPECT_EQ(wyr_flux_get_head_length(), 20u);
  EXPECT_EQ(wyr_get_head_length(), 20u);
}

TEST_F(HubHeader, SettersGiveEachFamilyItsValuesAndItsNextSequence) {
  set_billing_system_info_vip(3, 4, 1, 9, 100);
  set_flux_system_info_vip(5, 6, 0, 8, 200);
  set_system_info_vip(7, 8, 1, 77, 300);
  wyr_set_velmora_flag(0x55);
  const HubPacketHead b = BillingPacketHead(), f = FluxPacketHead(), g = GeneralPacketHead();
  EXPECT_EQ(b.protocol_version, 3u);
  EXPECT_EQ(b.sequence, 101u);
  EXPECT_EQ(b.compress_flag, 1);
  EXPECT_EQ(b.command_type, 9);
  EXPECT_EQ(wyr_billing_get_velmora_version_vip(), 4u);
  EXPECT_EQ(f.protocol_version, 5u);
  EXPECT_EQ(f.sequence, 201u);
  EXPECT_EQ(f.command_type, 8);
  EXPECT_EQ(wyr_flux_get_velmora_version_vip(), 6u);
  EXPECT_EQ(g.protocol_version, 7u);
  EXPECT_EQ(g.sequence, 301u);
  EXPECT_EQ(g.command_type, 77);
  EXPECT_EQ(wyr_get_velmora_version_vip(), 8u);
  EXPECT_EQ(b.product_flag, 0x55u);
  // The trial pair keeps its own version, compress flag and command types.
  const HubPacketHead t = TrialPacketHead(kTrialCommitCommand);
  EXPECT_EQ(t.protocol_version, 0u);
  EXPECT_EQ(t.compress_flag, 0);
  EXPECT_EQ(t.command_type, 2);
  EXPECT_EQ(t.sequence, 302u);
}

TEST_F(HubHeader, ASealedPacketCarriesItsFieldsAndTheEncryptedLengthMinusTwelve) {
  HubPacketHead h;
  h.protocol_version = 10;
  h.sequence = 0x01020304;
  h.product_flag = 0xA0B0C0D0;
  h.compress_flag = 1;
  h.command_type = 35;
  // Bodies whose encrypted part ends on a block edge gain a whole block of pad.
  for (size_t n : {0, 4, 7, 8, 100}) {
    const std::string body(n, 'q');
    const fake_member_hub::HubRequest r = RoundTrip(h, body);
    EXPECT_EQ(r.version, 10u);
    EXPECT_EQ(r.sequence, 0x01020304u);
    EXPECT_EQ(r.product_flag, 0xA0B0C0D0u);
    EXPECT_EQ(r.compress, 1);
    EXPECT_EQ(r.command, 35);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.length, 16 * ((20 + n - 12) / 16 + 1)) << n;
  }
}

TEST_F(HubHeader, APacketThatDoesNotFitTheWorkAreaOrTheBufferIsNotSealed) {
  HubPacketWriter w;
  WriteHubPacketHead(w, HubPacketHead{});
  // Plain packets up to 102395 bytes seal within 102400 bytes; one more does not.
  w.PutZeros(102395 - 20);
  std::string out(kHubWorkAreaSize, '\0');
  EXPECT_EQ(SealHubPacket(w, out.data(), kHubWorkAreaSize), 102396u);
  EXPECT_EQ(SealHubPacket(w, out.data(), 102395), 0u);
  w.PutZeros(1);
  EXPECT_EQ(SealHubPacket(w, out.data(), kHubWorkAreaSize), 0u);
  // A writer that overflowed never seals.
  HubPacketWriter small(24);
  WriteHubPacketHead(small, HubPacketHead{});
  small.PutU64(1);
  EXPECT_FALSE(small.ok());
  EXPECT_EQ(SealHubPacket(small, out.data(), kHubWorkAreaSize), 0u);
}

TEST(HubReplyOpen, DecryptsUpToTenMebibytesAndRefusesOneByteMoreAndGarbage) {
  std::string plain;
  const std::string largest = fake_member_hub::Seal(std::string(kHubMaxReplySize, 'r'));
  EXPECT_EQ(OpenHubReply(largest, &plain), 0u);
  EXPECT_EQ(plain.size(), kHubMaxReplySize);
  const std::string over = fake_member_hub::Seal(std::string(kHubMaxReplySize + 1, 'r'));
  EXPECT_EQ(OpenHubReply(over, &plain), kHubReplyMalformed);
  EXPECT_TRUE(plain.empty());
  for (const std::string& bad : {std::string(), std::string(11, 'x'), std::string(28, 'x'),
                                 largest.substr(0, largest.size() - 1)})
    EXPECT_EQ(OpenHubReply(bad, &plain), kHubReplyMalformed) << bad.size();
}

}  // namespace
