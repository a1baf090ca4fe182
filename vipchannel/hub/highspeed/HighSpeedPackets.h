// Packets of the high-speed hub family: the request bodies of the billing, flux,
// high-speed resource and trial requests and the decoders of their replies, as plain
// functions over what a client copied from its request record. Any thread.
//
// Each builder writes the whole plain packet (header and body) into the writer; a
// request that does not fit leaves the writer failed. Each decoder reads the
// decrypted reply (header included, fields addressed from its start) through a
// bounded cursor into the reply record: a field past the end stores 11110.
#pragma once

#include <cstdint>
#include <string>

#include "vipchannel/hub/base/HubPacket.h"
#include "vipchannel/hub/base/ResponseInfo.h"
#include "vipchannel/hub/highspeed/HighSpeedRecords.h"

struct BillingRequest {
  uint64_t user_id = 0;
  std::string session;
  std::string peer_id;
  uint8_t res_type = 0;
  std::string billing_text1;
  std::string billing_text2;
  std::string gcid;
  std::string cid;
  uint64_t file_size = 0;
  uint32_t billing_number1 = 0;
  uint32_t billing_number2 = 0;

  static BillingRequest From(const TAGVipBillingTaskParam& param, const std::string& peer_id);
};

struct FluxQueryRequest {
  uint64_t user_id = 0;
  std::string session;
  std::string peer_id;
  uint32_t business_flag = 0;

  static FluxQueryRequest From(const TAGVipFluxQueryParam& param, const std::string& peer_id);
};

struct HighSpeedRequest {
  uint64_t user_id = 0;
  std::string peer_id;
  std::string gcid;  // 20 bytes when given as 40 hexadecimal characters
  std::string cid;
  uint64_t file_size = 0;

  static HighSpeedRequest From(const TAGSpurlaneParam& param, const std::string& peer_id);
};

struct HighSpeedTryRequest {
  uint64_t user_id = 0;
  std::string peer_id;
  uint64_t current_speed = 0;
  uint64_t bandwidth = 0;
  uint32_t res_type = 0;
  std::string url;
  std::string file_name;
  std::string gcid;  // hexadecimal text
  std::string cid;
  uint64_t file_size = 0;
  bool commit = false;
  std::string commit_text;

  static HighSpeedTryRequest From(const TAGVipTryTaskParam& param, const std::string& peer_id);
  static HighSpeedTryRequest From(const TAGVipTryCommitTaskParam& param, const std::string& peer_id);
};

// The client kind the trial hub is told.
inline constexpr char kTrialClientKind[] = "androidbrisvel";
// Peer lists longer than this are refused.
constexpr uint32_t kHighSpeedMaxPeers = 1000;
constexpr uint32_t kHighSpeedPeerIdLength = 16;

// The text of a content id as the high-speed request sends it: 40 hexadecimal
// characters become the 20 bytes they spell, anything else stays as it is.
std::string HighSpeedIdBytes(const char* text, uint32_t length);

bool BuildBillingPacket(const HubPacketHead& head, const BillingRequest& request, HubPacketWriter& out);
bool BuildFluxQueryPacket(const HubPacketHead& head, const FluxQueryRequest& request, HubPacketWriter& out);
bool BuildHighSpeedPacket(const HubPacketHead& head, const HighSpeedRequest& request, HubPacketWriter& out);
bool BuildHighSpeedTryPacket(const HubPacketHead& head, const HighSpeedTryRequest& request, HubPacketWriter& out);

// gcid: the client's gcid text, the first part of every access text.
HubDecodeOutcome DecodeBillingReply(const std::string& plain, const std::string& gcid,
                                    HighSpeedBillingResponseInfo& info, HubDecodeContext& context);
HubDecodeOutcome DecodeFluxQueryReply(const std::string& plain, FluxQueryResponseInfo& info,
                                      HubDecodeContext& context);
HubDecodeOutcome DecodeHighSpeedReply(const std::string& plain, HighSpeedResponseInfo& info,
                                      HubDecodeContext& context);
HubDecodeOutcome DecodeHighSpeedTryReply(const std::string& plain, HighSpeedTryResponseInfo& info,
                                         HubDecodeContext& context);
HubDecodeOutcome DecodeHighSpeedTryCommitReply(const std::string& plain, HighSpeedTryCommitResponseInfo& info,
                                               HubDecodeContext& context);
