// The 20-byte header of the member hubs' packets and the sealing and opening of a
// whole packet with the hub datagram cipher.
//
// Offsets: 0 u32 protocol version, 4 u32 sequence, 8 u32 length (the encrypted
// packet's size minus 12), 12 u32 product flag, 16 u16 compress flag, 18 u16 command
// type; all little-endian. The first 12 bytes travel in the clear, the rest (from the
// product flag on) padded and encrypted. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "vipchannel/hub/base/HubPacketCursor.h"
#include "vipchannel/hub/base/hub_system_info.h"

struct HubPacketHead {
  uint32_t protocol_version = 0;
  uint32_t sequence = 0;
  uint32_t product_flag = 0;
  uint16_t compress_flag = 0;
  uint16_t command_type = 0;
};

// The offline-task hub's fixed header values and command types.
constexpr uint32_t kOfflineProtocolVersion = 10;
enum OfflineHubCommand : uint16_t {
  kOfflineCmdTaskQuery = 3,
  kOfflineCmdDelete = 10,
  kOfflineCmdCommit = 12,
  kOfflineCmdBtCommit = 13,
  kOfflineCmdUserInfo = 16,
  kOfflineCmdBtList = 24,
  kOfflineCmdTaskList = 35,
};
constexpr uint16_t kTrialQueryCommand = 1;
constexpr uint16_t kTrialCommitCommand = 2;

// The head of each family, drawing the family's next sequence where it has one; the
// product flag is the channel's.
HubPacketHead BillingPacketHead();
HubPacketHead FluxPacketHead();
HubPacketHead GeneralPacketHead();
HubPacketHead TrialPacketHead(uint16_t command_type);
HubPacketHead OfflinePacketHead(uint16_t command_type);

// Starts a packet: the header with a length of 0, to be filled by SealHubPacket.
void WriteHubPacketHead(HubPacketWriter& writer, const HubPacketHead& head);

// Sets the length field to the encrypted size minus 12, encrypts the packet and
// copies it into buffer. The encrypted length; 0 when the writer overflowed or the
// encrypted packet does not fit capacity (or the work area).
uint32_t SealHubPacket(const HubPacketWriter& writer, char* buffer, uint32_t capacity);

// Decrypts a received reply into *plain: 0, or 11110 when it does not decrypt or the
// plain reply is longer than 10485760 bytes.
uint32_t OpenHubReply(const std::string& received, std::string* plain);
