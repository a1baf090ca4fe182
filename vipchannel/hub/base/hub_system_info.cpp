#include "vipchannel/hub/base/hub_system_info.h"

#include <atomic>

namespace {

struct SystemInfo {
  std::atomic<uint32_t> protocol_version{0};
  std::atomic<uint32_t> product_version{0};
  std::atomic<uint16_t> compress_flag{0};
  std::atomic<uint16_t> command_type{0};
  std::atomic<uint32_t> sequence{0};

  void Set(uint32_t protocol, uint32_t product, uint32_t compress, uint32_t command, uint32_t seq) {
    protocol_version = protocol;
    product_version = product;
    compress_flag = static_cast<uint16_t>(compress);
    command_type = static_cast<uint16_t>(command);
    sequence = seq;
  }
  uint32_t NextSequence() { return sequence.fetch_add(1) + 1; }
};

SystemInfo g_billing;
SystemInfo g_flux;
SystemInfo g_general;

}  // namespace

void set_billing_system_info_vip(int protocol_version, int product_version, int compress_flag, int command_type,
                                 int sequence) {
  g_billing.Set(static_cast<uint32_t>(protocol_version), static_cast<uint32_t>(product_version),
                static_cast<uint32_t>(compress_flag), static_cast<uint32_t>(command_type),
                static_cast<uint32_t>(sequence));
}
uint32_t wyr_billing_get_head_length() { return kHubHeadLength; }
uint32_t wyr_billing_get_protocol_version_vip() { return g_billing.protocol_version; }
uint32_t wyr_billing_get_velmora_version_vip() { return g_billing.product_version; }
uint16_t wyr_billing_get_compress_flag_vip() { return g_billing.compress_flag; }
uint16_t wyr_billing_get_command_type_vip() { return g_billing.command_type; }
uint32_t wyr_billing_get_sequence() { return g_billing.NextSequence(); }

void set_flux_system_info_vip(int protocol_version, int product_version, int compress_flag, int command_type,
                              int sequence) {
  g_flux.Set(static_cast<uint32_t>(protocol_version), static_cast<uint32_t>(product_version),
             static_cast<uint32_t>(compress_flag), static_cast<uint32_t>(command_type),
             static_cast<uint32_t>(sequence));
}
uint32_t wyr_flux_get_head_length() { return kHubHeadLength; }
uint32_t wyr_flux_get_protocol_version_vip() { return g_flux.protocol_version; }
uint32_t wyr_flux_get_velmora_version_vip() { return g_flux.product_version; }
uint16_t wyr_flux_get_compress_flag_vip() { return g_flux.compress_flag; }
uint16_t wyr_flux_get_command_type_vip() { return g_flux.command_type; }
uint32_t wyr_flux_get_sequence() { return g_flux.NextSequence(); }

void set_system_info_vip(unsigned protocol_version, unsigned product_version, unsigned compress_flag,
                         unsigned command_type, unsigned sequence) {
  g_general.Set(protocol_version, product_version, compress_flag, command_type, sequence);
}
uint32_t wyr_get_head_length() { return kHubHeadLength; }
uint32_t wyr_get_protocol_version_vip() { return g_general.protocol_version; }
uint32_t wyr_get_velmora_version_vip() { return g_general.product_version; }
uint16_t wyr_get_compress_flag_vip() { return g_general.compress_flag; }
uint16_t wyr_get_command_type_vip() { return g_general.command_type; }
uint32_t wyr_get_sequence() { return g_general.NextSequence(); }

void reset_hub_system_info_vip() {
  g_billing.Set(0, 0, 0, 0, 0);
  g_flux.Set(0, 0, 0, 0, 0);
  g_general.Set(0, 0, 0, 0, 0);
}
