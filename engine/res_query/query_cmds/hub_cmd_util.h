// Small pieces the hub commands share: renewing a reply record before a query, and
// building an exactly sized packet (extended or classic header). Download thread.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"

// The word that follows each URL in the hub packets.
constexpr uint32_t kHubUrlWord = 0xFFFFFFFFu;

// Drops the command's reference to a reply that was posted (the listener may still
// hold one) and makes a new zeroed record when there is none.
template <class Reply>
void hub_cmd_renew_reply(Reply*& reply, bool success_posted) {
  if (success_posted && reply != nullptr) {
    reply->Release();
    reply = nullptr;
  }
  if (reply == nullptr)
    reply = new (std::nothrow) Reply();
}

// Bytes a string field takes: its u32 length and its bytes.
inline uint32_t hub_cmd_text_size(const std::string& text) { return 4 + static_cast<uint32_t>(text.size()); }

// Sizes packet for an extended-header command with body_fields bytes after the
// header, writes the header and hands the writer to fill; 0, 115005, or 115016 when
// the writer ran past the packet or left part of it unwritten.
template <class Fill>
int32_t hub_cmd_build(IHubProtocol& command, std::vector<uint8_t>& packet, uint32_t version, uint16_t cmd,
                      uint64_t body_fields, Fill&& fill) {
  const uint64_t total = static_cast<uint64_t>(IHubProtocol::ExtendedHeaderLength()) + body_fields;
  if (total > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  try {
    packet.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    packet.clear();
    return HUB_ERR_NO_MEMORY;
  }
  PackageHelper writer(reinterpret_cast<char*>(packet.data()), static_cast<int32_t>(total));
  command.PushExtendedHeader(writer, version, static_cast<uint32_t>(total - 12), cmd);
  fill(writer);
  if (writer.IsFailed() || writer.Remaining() != 0)
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

// The bytes of the classic request header: version, sequence, body length, u8 command.
inline constexpr uint32_t kHubClassicHeaderLength = 13;
// What some classic commands add to their query sequence in the header's sequence
// field.
inline constexpr uint32_t kHubClassicSequenceOffset = 0xFFFFFFu;

// Sizes packet for a classic-header command with body_fields bytes after the u8
// command, writes the header (version, sequence as given, body length = the bytes
// after that field, command) and hands the writer to fill; 0, 115005, or 115016 when
// the writer ran past the packet or left part of it unwritten.
template <class Fill>
int32_t hub_cmd_build_classic(std::vector<uint8_t>& packet, uint32_t version, uint32_t sequence, uint8_t cmd,
                              uint64_t body_fields, Fill&& fill) {
  const uint64_t total = static_cast<uint64_t>(kHubClassicHeaderLength) + body_fields;
  if (total > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  try {
    packet.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    packet.clear();
    return HUB_ERR_NO_MEMORY;
  }
  PackageHelper writer(reinterpret_cast<char*>(packet.data()), static_cast<int32_t>(total));
  writer.PushValue(version);
  writer.PushValue(sequence);
  writer.PushValue(static_cast<uint32_t>(total - 12));
  writer.PushValue(cmd);
  fill(writer);
  if (writer.IsFailed() || writer.Remaining() != 0)
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

// The end of a reply once its header was checked (header_rc): that code when not 0;
// failure 0 for a header without a body; else the body parse's failure, or success
// with the reply record.
template <class Reply, class Parse>
void hub_cmd_finish_reply(IHubProtocol& command, int32_t header_rc, const uint8_t* data, uint64_t length,
                          Reply* reply, Parse&& parse) {
  if (header_rc != 0) {
    command.PostQueryFailed(header_rc);
    return;
  }
  if (length == 0 || reply == nullptr) {
    command.PostQueryFailed(0);
    return;
  }
  const int32_t rc = parse(data, length, *reply);
  if (rc != 0)
    command.PostQueryFailed(rc);
  else
    command.PostQuerySuccess(reply);
}

// A reply's list of count records, each a u32 length and its bytes: first a pass that
// every record fits (else 115004 and nothing is taken), then each read by read() (its
// fields in order, true when they were read); bytes of a record past its fields are
// skipped, and a record shorter than its fields ends the list after it. 0, or 115016
// when read() fails.
template <class Read>
int32_t hub_cmd_read_records(PackageHelper& r, uint32_t count, Read&& read) {
  const int32_t records_start = r.Remaining();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t record = 0;
    if (!r.PopValue(record) || record > static_cast<uint32_t>(r.Remaining()) ||
        !r.IgnoreByte(static_cast<int32_t>(record)))
      return HUB_ERR_NO_PACKET;
  }
  r.Retreat(records_start);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t record = 0;
    r.PopValue(record);
    const int32_t start = r.Remaining();
    if (!read())
      return HUB_ERR_PACKET_OVERFLOW;
    const int64_t used = static_cast<int64_t>(start) - r.Remaining();
    if (used < static_cast<int64_t>(record))
      r.IgnoreByte(static_cast<int32_t>(record - used));
    else if (used > static_cast<int64_t>(record))
      break;
  }
  return 0;
}

// The plain packet of a command, for GetPlainPack.
inline const uint8_t* hub_cmd_plain_pack(const std::vector<uint8_t>& packet, uint64_t* out_length) {
  if (out_length != nullptr)
    *out_length = packet.size();
  return packet.empty() ? nullptr : packet.data();
}
