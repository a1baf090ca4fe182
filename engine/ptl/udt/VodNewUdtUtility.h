// VodNewUdtUtility: the generators and constants of the reliable UDP transport: the
// connection-port counter, initial sequence numbers, the peer-id hash and the MTU.
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ptl {

// The largest datagram the transport builds.
constexpr uint32_t kUdtMtu = 1440;

// Seeds the port counter from a strong random source and forgets the cached own hash.
void VodNewUdtUtility_init();
// The counter's value, then adds one (wrapping at 16 bits). Port 0 is skipped: it
// means "draw one" to the connection operations.
uint16_t VodNewUdtUtility_generate_source_port();
// An initial sequence number. Each is drawn from a strong random source, so one
// connection's numbers tell nothing about another's.
uint32_t VodNewUdtUtility_get_seq_num();
// ELF (PJW) hash over at most the first 16 characters, taken as signed bytes; "" is 0.
uint32_t VodNewUdtUtility_hash_peerid(const std::string& peerid);
// The hash of this engine's peer id (GlobalInfo's, or the one given here, which wins),
// computed on first use once the id is known.
void VodNewUdtUtility_set_local_peerid(const std::string& peerid);
uint32_t VodNewUdtUtility_local_peerid_hashcode();
uint32_t VodNewUdtUtility_get_mtu_size();

}  // namespace ptl
