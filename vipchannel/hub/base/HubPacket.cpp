#include "vipchannel/hub/base/HubPacket.h"

#include <cstring>

#include "engine/res_query/packet/ZvDatagramUtils.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

constexpr uint32_t kClearBytes = 12;

uint32_t product_flag() { return static_cast<uint32_t>(wyr_get_velmora_flag()); }

}  // namespace

HubPacketHead BillingPacketHead() {
  HubPacketHead h;
  h.protocol_version = wyr_billing_get_protocol_version_vip();
  h.sequence = wyr_billing_get_sequence();
  h.product_flag = product_flag();
  h.compress_flag = wyr_billing_get_compress_flag_vip();
  h.command_type = wyr_billing_get_command_type_vip();
  return h;
}

HubPacketHead FluxPacketHead() {
  HubPacketHead h;
  h.protocol_version = wyr_flux_get_protocol_version_vip();
  h.sequence = wyr_flux_get_sequence();
  h.product_flag = product_flag();
  h.compress_flag = wyr_flux_get_compress_flag_vip();
  h.command_type = wyr_flux_get_command_type_vip();
  return h;
}

HubPacketHead GeneralPacketHead() {
  HubPacketHead h;
  h.protocol_version = wyr_get_protocol_version_vip();
  h.sequence = wyr_get_sequence();
  h.product_flag = product_flag();
  h.compress_flag = wyr_get_compress_flag_vip();
  h.command_type = wyr_get_command_type_vip();
  return h;
}

HubPacketHead TrialPacketHead(uint16_t command_type) {
  HubPacketHead h;
  h.sequence = wyr_get_sequence();
  h.product_flag = product_flag();
  h.command_type = command_type;
  return h;
}

HubPacketHead OfflinePacketHead(uint16_t command_type) {
  HubPacketHead h;
  h.protocol_version = kOfflineProtocolVersion;
  h.product_flag = product_flag();
  h.command_type = command_type;
  return h;
}

void WriteHubPacketHead(HubPacketWriter& writer, const HubPacketHead& head) {
  writer.PutU32(head.protocol_version);
  writer.PutU32(head.sequence);
  writer.PutU32(0);
  writer.PutU32(head.product_flag);
  writer.PutU16(head.compress_flag);
  writer.PutU16(head.command_type);
}

uint32_t SealHubPacket(const HubPacketWriter& writer, char* buffer, uint32_t capacity) {
  if (!writer.ok() || writer.size() < kHubHeadLength || buffer == nullptr)
    return 0;
  const uint32_t total = static_cast<uint32_t>(writer.size());
  const uint32_t sealed = ZvDatagramUtils::encryptDatagramLength(total);
  if (sealed > capacity || sealed > kHubWorkAreaSize)
    return 0;
  std::string packet = writer.bytes();
  const uint32_t length = sealed - kClearBytes;
  for (int i = 0; i < 4; ++i)
    packet[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  int error = 0;
  ZvDatagramUtils::encryptDatagram(packet, &error);
  if (error != 0 || packet.size() != sealed)
    return 0;
  std::memcpy(buffer, packet.data(), sealed);
  return sealed;
}

uint32_t OpenHubReply(const std::string& received, std::string* plain) {
  int error = 0;
  *plain = ZvDatagramUtils::decryptDatagramCopy(received, &error);
  if (error != 0 || plain->size() > kHubMaxReplySize) {
    plain->clear();
    return kHubReplyMalformed;
  }
  return 0;
}
