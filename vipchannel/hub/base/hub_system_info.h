// The process-wide header values of the member hubs' packets, one set per family:
// billing (billing and flux query share the billing hub but keep separate sets),
// flux, and the general set of the high-speed channel and trial requests.
//
// Each set holds a protocol version, a product version, a compress flag, a command
// type and a sequence counter, all 0 until a setter runs (nothing in the running
// system calls the setters, so the values stay 0). Each sequence getter adds one to
// its family's counter and returns the new value: without a setter call the first
// packet of a family carries 1. Written and read on the channel thread; the values
// are atomics so that a test thread may read them between exchanges.
#pragma once

#include <cstdint>

// Every member hub packet starts with a header of this many bytes.
constexpr uint32_t kHubHeadLength = 20;

void set_billing_system_info_vip(int protocol_version, int product_version, int compress_flag, int command_type,
                                 int sequence);
uint32_t wyr_billing_get_head_length();
uint32_t wyr_billing_get_protocol_version_vip();
uint32_t wyr_billing_get_velmora_version_vip();
uint16_t wyr_billing_get_compress_flag_vip();
uint16_t wyr_billing_get_command_type_vip();
uint32_t wyr_billing_get_sequence();

void set_flux_system_info_vip(int protocol_version, int product_version, int compress_flag, int command_type,
                              int sequence);
uint32_t wyr_flux_get_head_length();
uint32_t wyr_flux_get_protocol_version_vip();
uint32_t wyr_flux_get_velmora_version_vip();
uint16_t wyr_flux_get_compress_flag_vip();
uint16_t wyr_flux_get_command_type_vip();
uint32_t wyr_flux_get_sequence();

void set_system_info_vip(unsigned protocol_version, unsigned product_version, unsigned compress_flag,
                         unsigned command_type, unsigned sequence);
uint32_t wyr_get_head_length();
uint32_t wyr_get_protocol_version_vip();
uint32_t wyr_get_velmora_version_vip();
uint16_t wyr_get_compress_flag_vip();
uint16_t wyr_get_command_type_vip();
uint32_t wyr_get_sequence();

// Puts all three sets back to 0 (tests, and a channel restart).
void reset_hub_system_info_vip();
