// The peer protocol commands a pipe sends and the handling of each command it
// receives, by side.
#include <cstring>

#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/proto/VodNewP2pCmdBuilder.h"
#include "engine/ptl/proto/VodNewP2pCmdExtractor.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/types/wyr_util.h"
#include "stat/P2pStatInfo.h"

namespace ptl {

namespace {

void Count(const char* key) { P2pStat().AddP2pStatInfo(key, 1, 1); }
void CountForPipe(const VOD_P2P_DATA_PIPE* pipe, const char* key) {
  P2pStat().AddP2pStatInfo(pipe->pipe_id, key, 1, 1);
}

int32_t Send(VOD_P2P_DATA_PIPE* pipe, int32_t built, VOD_P2P_SENDING_MSG* msg) {
  if (built != 0) {
    VodNewP2pSendingQueue_free_msg(msg);
    return built;
  }
  return VodNewP2pPipe_send(pipe, msg);
}

bool UploadCommand(uint8_t c) { return c == kCmdHandshake || c == kCmdInterested || c == kCmdRequest; }
bool DownloadCommand(uint8_t c) {
  return c == kCmdHandshakeResp || c == kCmdInterestedResp || c == kCmdRequestResp || c == kCmdCancelResp ||
         c == kCmdChoke || c == kCmdUnchoke || c == kCmdExtraDataResp;
}

uint32_t ReadU32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
uint64_t ReadU64(const char* p) { return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

int32_t HandleHandshake(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe->owner == nullptr)
    return -1;
  HANDSHAKE_CMD hs;
  const int32_t rc = VodNewP2pCmdExtractor_extract_handshake_cmd(pipe->cmd_buffer, pipe->cmd_filled, &hs);
  if (rc != 0)
    return rc;
  pipe->handshake_seen = true;
  if (P2pCapability_is_support_choke_unchoke(hs.p2p_capability))
    Count("TotalSupportUnchokePeerNum");
  if (auto* f = P2pPassive_hooks().noitfy_connected) {
    f(pipe->owner, hs.cid, hs.peer_id, hs.file_size);
    return 0;
  }
  // No upload side takes the peer: it is told the file is not here.
  pipe->handshake_result = kHandshakeFileNotFound;
  VodNewP2pPipe_free_cmd_buffer(pipe);
  VodNewP2pPipe_handle_connected(pipe, 0);
  return 0;
}

int32_t HandleHandshakeResp(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe->stage != kStageHandshakeSent) {
    Count("P2pHandshakeUnexpectedStateNum");
    return kPipeErrHandshake;
  }
  HANDSHAKE_RESP_CMD resp;
  const int32_t rc = VodNewP2pCmdExtractor_extract_handshake_resp_cmd(pipe->cmd_buffer, pipe->cmd_filled, &resp);
  if (rc != 0) {
    Count("P2pHandshakeOtherErrNum");
    return rc;
  }
  if (resp.result != kHandshakeAccepted) {
    Count("TotalFailHandshakePeerNum");
    P2pStat().StatHandShakeErrCode(resp.result);
    return resp.result == kHandshakeUploadFull ? kPipeErrUploadFull : kPipeErrHandshake;
  }
  pipe->peer_not_nated = resp.not_nated;
  pipe->stage = kStageHandshakeAccepted;
  Count("P2pHandshakeSuccessNum");
  CountForPipe(pipe, "TotalSuccessHandshakePeerNum");
  Count("TotalSendInterestedNum");
  const int32_t sent = VodNewP2pCmdHandler_send_interested(pipe);
  if (sent != 0)
    return sent;
  if (pipe->peer != nullptr && (pipe->peer->origin == 2 || pipe->peer->origin == 6)) {
    pipe->unchoked = true;
    Count("P2pUnchokedSuccessNum");
    VodNewP2pPipe_change_state(pipe, kPipeStateReady);
  }
  return 0;
}

int32_t HandleInterestedResp(VOD_P2P_DATA_PIPE* pipe) {
  const bool expected = pipe->stage == kStageHandshakeAccepted || pipe->stage == kStageReceivingData;
  if (!expected)
    Count("P2pInterestUnexpectedStateNum");
  INTERESTED_RESP_CMD resp;
  const int32_t rc = VodNewP2pCmdExtractor_extract_interested_resp_cmd(pipe->cmd_buffer, pipe->cmd_filled, &resp);
  if (rc != 0) {
    if (pipe->stage == kStageHandshakeAccepted)
      Count("P2pInterestOtherErrNum");
    return rc;
  }
  VodNewP2pPipe_clear_can_download_ranges_list(pipe);
  for (const range& r : resp.ranges.Ranges())
    VodNewP2pPipe_add_can_download_range(pipe, r);
  if (pipe->on_state)
    pipe->on_state(pipe->owner, pipe, pipe->state, kPipeNoticeRangesKnown, 0);
  if (pipe->stage == kStageHandshakeAccepted) {
    pipe->stage = pipe->unchoked ? kStageUnchoked : kStageChoked;
    Count("P2pInterestSuccessNum");
  }
  CountForPipe(pipe, "TotalSuccessInterestedPeerNum");
  return 0;
}

int32_t HandleRequestResp(VOD_P2P_DATA_PIPE* pipe) {
  const bool inStage5 = pipe->stage == kStageUnchoked;
  if (!inStage5 && pipe->stage != kStageReceivingData) {
    Count("P2pRequestUnexpectedStateNum");
    return -1;
  }
  // The fixed head: header, result byte, offset, data length.
  const char* b = pipe->cmd_buffer;
  const uint32_t length = ReadU32(b + 4);
  const uint8_t result = static_cast<uint8_t>(b[9]);
  const uint64_t offset = ReadU64(b + 10);
  const uint32_t d = ReadU32(b + 18);
  if (result != kRequestRespData) {
    if (inStage5) {
      Count(result == kRequestRespInvalidParam ? "P2pRequestInvalidParamNum"
            : result == kRequestRespReadError  ? "P2pRequestReadErrNum"
                                               : "P2pRequestOtherErrNum");
    }
    return kPipeErrRequest;
  }
  // The frame must hold exactly the head, the data and the trailer of the sender's
  // version; anything else would read the next command as data.
  const uint64_t trailer = pipe->peer_version > 57 ? kRequestRespTrailerSize : 0;
  if (d < 1 || d > pipe->package_max_size ||
      static_cast<uint64_t>(length) + kP2pCmdLengthFieldEnd != kRequestRespHeadSize + d + trailer) {
    if (inStage5)
      Count("P2pRequestOtherErrNum");
    return -1;
  }
  if (inStage5)
    Count("P2pRequestSuccessNum");
  if (!pipe->cancel_pending) {
    // Blocks come in order: each one starts where the bytes received so far end.
    if (!pipe->has_assigned || offset != pipe->assigned.pos + pipe->range_received ||
        pipe->range_received + d > pipe->range_length)
      return -1;
  }
  if (pipe->data_buffer == nullptr && VodNewP2pPipe_alloc_data_buffer(pipe, pipe->package_max_size) != 1)
    return kPipeErrNoCmdBuffer;
  pipe->stage = kStageReceivingData;
  pipe->receiving_data = true;
  pipe->data_remaining = d;
  const uint32_t room = pipe->data_capacity - pipe->data_held;
  const uint32_t n = room < d ? room : d;
  pipe->data_wanted = n;
  if (n == 0 || P2pConnectionNew_recv(pipe->connection, pipe->data_buffer + pipe->data_held, n) != 0) {
    pipe->receiving_data = false;
    return kPipeErrRecv;
  }
  return 0;
}

int32_t HandleInterested(VOD_P2P_DATA_PIPE* pipe) {
  Count("RecvInterestedNum");
  const P2pPassiveHooks& up = P2pPassive_hooks();
  if (up.count_interested_recv)
    up.count_interested_recv(pipe->owner);
  INTERESTED_CMD cmd;
  const int32_t rc = VodNewP2pCmdExtractor_extract_interested_cmd(pipe->cmd_buffer, pipe->cmd_filled, &cmd);
  if (rc != 0)
    return rc;
  std::vector<range> ranges;
  if (PeerCapability_get_self_support_new_p2p() != 0 && pipe->peer_version > 57) {
    if (pipe->pure_upload) {
      uint64_t size = 0;
      if (up.get_upload_file_size && up.get_upload_file_size(pipe->owner, &size) && cmd.max_range_num != 0 &&
          size >= cmd.min_range_len)
        ranges.push_back(range(0, size));
    } else if (up.checked_ranges && pipe->peer != nullptr) {
      std::vector<range> checked;
      up.checked_ranges(pipe->peer->gcid, &checked);
      for (const range& r : checked) {
        if (ranges.size() >= cmd.max_range_num || r.length < cmd.min_range_len)
          break;
        ranges.push_back(r);
      }
    }
  }
  if (up.count_interested_resp_sent)
    up.count_interested_resp_sent(pipe->owner);
  if (pipe->pure_upload && up.notify_pure_upload_interested_resp)
    up.notify_pure_upload_interested_resp(pipe->owner);
  RangeQueue queue;
  queue.Ranges() = ranges;
  return VodNewP2pCmdHandler_send_interested_resp(pipe, queue);
}

int32_t HandleRequest(VOD_P2P_DATA_PIPE* pipe) {
  Count("RecvRequestNum");
  if (PeerCapability_get_self_support_new_p2p() == 0)
    return 0;
  REQUEST_CMD cmd;
  const int32_t rc = VodNewP2pCmdExtractor_extract_request_cmd(pipe->cmd_buffer, pipe->cmd_filled, &cmd);
  if (rc != 0)
    return rc;
  if (auto* f = P2pPassive_hooks().handle_upload_request)
    f(pipe->owner, cmd.start, cmd.length, cmd.max_block);
  return 0;
}

}  // namespace

int32_t VodNewP2pCmdHandler_handle_cmd(VOD_P2P_DATA_PIPE* pipe, uint8_t command) {
  // Each side takes only its own commands; the upload side's first is the handshake.
  if (pipe->upload) {
    if (DownloadCommand(command))
      return kP2pErrMalformedCmd;
    if (command == kCmdHandshake && pipe->handshake_seen)
      return kP2pErrMalformedCmd;
    if ((command == kCmdInterested || command == kCmdRequest) && !pipe->handshake_seen)
      return kP2pErrMalformedCmd;
  } else if (UploadCommand(command)) {
    return kP2pErrMalformedCmd;
  }
  switch (command) {
    case kCmdHandshake:
      return HandleHandshake(pipe);
    case kCmdHandshakeResp:
      return HandleHandshakeResp(pipe);
    case kCmdInterested:
      return HandleInterested(pipe);
    case kCmdInterestedResp:
      return HandleInterestedResp(pipe);
    case kCmdRequest:
      return HandleRequest(pipe);
    case kCmdRequestResp:
      return HandleRequestResp(pipe);
    case kCmdCancelResp:
      pipe->cancel_pending = false;
      if (pipe->state == kPipeStateRequesting)
        VodNewP2pPipe_change_state(pipe, kPipeStateReady);
      return 0;
    case kCmdRefused:
      return kPipeErrRefused;
    case kCmdChoke:
      Count("TotalRecvChokedPeerNum");
      VodNewP2pPipe_change_state(pipe, kPipeStateConnected);
      return 0;
    case kCmdUnchoke:
      VodNewP2pPipe_change_state(pipe, kPipeStateReady);
      CountForPipe(pipe, "TotalSuccessUnchokedPeerNum");
      if (!pipe->unchoked)
        Count("P2pUnchokedSuccessNum");
      pipe->unchoked = true;
      if (pipe->stage == kStageChoked)
        pipe->stage = kStageUnchoked;
      return 0;
    case kCmdFin:
      VodNewP2pCmdHandler_send_fin_resp(pipe);
      return kPipeErrFin;
    case kCmdExtraDataResp: {
      pipe->cancel_pending = false;
      EXTRA_DATA_RESP_CMD resp;
      VodNewP2pCmdExtractor_extract_extra_data_resp_cmd(pipe->cmd_buffer, pipe->cmd_filled, &resp);
      return 0;
    }
    default:
      return 0;
  }
}

int32_t VodNewP2pCmdHandler_send_hanshake(VOD_P2P_DATA_PIPE* pipe) {
  HANDSHAKE_CMD hs;
  const P2P_RESOURCE* peer = pipe->peer;
  hs.random_num = pipe->random_num;
  std::memcpy(hs.cid, peer->gcid, kP2pCidLength);
  hs.file_size = peer->fileSize;
  const char* self = get_global_info().GetPeeridPtr();
  if (self != nullptr)
    std::strncpy(hs.peer_id, self, kP2pPeerIdLength);
  char ip[32] = {};
  wyr_inet_ntoa(wyr_get_local_ip(), ip, sizeof(ip));
  hs.ip_len = static_cast<uint32_t>(std::strlen(ip));
  if (hs.ip_len > kHandshakeIpTextMax)
    hs.ip_len = 0;
  std::memcpy(hs.ip, ip, hs.ip_len);
  hs.tcp_port = PtlNewPassiveTcpDirectly_get_local_port();
  hs.product_flag = GlobalInfo::GetProductFlag();
  hs.not_nated = PeerCapability_get_self_is_in_nat() == 0 ? 1 : 0;
  hs.p2p_capability = P2pCapability_get_p2p_capability();
  hs.member_value = peer->memberValue;
  hs.jmp_key = peer->jmpKey;
  hs.jmp_key_len = static_cast<uint32_t>(peer->jmpKey != nullptr ? peer->jmpKeyLength : 0);
  hs.vip_cdn_auth = peer->vipCdnAuth;
  hs.vip_cdn_auth_len = static_cast<uint32_t>(peer->vipCdnAuth != nullptr ? peer->vipCdnAuthLength : 0);
  hs.p2p_id = peer->p2pId;
  hs.peer_capability = peer->capability;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_handshake_cmd(&hs, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_hanshake_resp(VOD_P2P_DATA_PIPE* pipe, uint8_t result) {
  HANDSHAKE_RESP_CMD resp;
  resp.result = result;
  const char* self = get_global_info().GetPeeridPtr();
  if (self != nullptr)
    std::strncpy(resp.peer_id, self, kP2pPeerIdLength);
  resp.product_flag = GlobalInfo::GetProductFlag();
  resp.not_nated = PeerCapability_get_self_is_in_nat() == 0 ? 1 : 0;
  resp.p2p_capability = P2pCapability_get_p2p_capability();
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_handshake_resp_cmd(&resp, &msg);
  if (built != 0)
    return built;
  // Never queued: it goes out at once or not at all.
  if (pipe->in_flight != nullptr) {
    VodNewP2pSendingQueue_free_msg(msg);
    return 1;
  }
  return VodNewP2pPipe_send(pipe, msg);
}

int32_t VodNewP2pCmdHandler_send_interested(VOD_P2P_DATA_PIPE* pipe) {
  INTERESTED_CMD cmd;
  cmd.min_range_len = 0;
  cmd.max_range_num = 0xFFFFFFFFu;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_interested_cmd(&cmd, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_interested_resp(VOD_P2P_DATA_PIPE* pipe, const RangeQueue& ranges) {
  INTERESTED_RESP_CMD cmd;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_interested_resp_cmd(&cmd, ranges, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_request_data(VOD_P2P_DATA_PIPE* pipe) {
  REQUEST_CMD cmd;
  cmd.start = pipe->assigned.pos;
  cmd.length = pipe->range_length;
  cmd.max_block = pipe->package_max_size;
  cmd.flag2 = 5;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_request_cmd(&cmd, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_cancel(VOD_P2P_DATA_PIPE* pipe) {
  CANCEL_CMD cmd;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_cancel_cmd(&cmd, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_choke(VOD_P2P_DATA_PIPE* pipe, uint8_t command) {
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_choke_cmd(command, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_keepalive(VOD_P2P_DATA_PIPE* pipe) {
  KEEPALIVE_CMD cmd;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_keepalive_cmd(&cmd, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_fin_resp(VOD_P2P_DATA_PIPE* pipe) {
  FIN_RESP_CMD cmd;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_fin_resp_cmd(&cmd, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_extra_data(VOD_P2P_DATA_PIPE* pipe, uint32_t type, const char* data,
                                            uint32_t length) {
  EXTRA_DATA_CMD cmd;
  cmd.type = type;
  cmd.random_num = static_cast<uint32_t>(wyr_rand());
  cmd.data = data;
  cmd.data_len = length;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  const int32_t built = VodNewP2pCmdBuilder_build_extra_data_cmd(&cmd, &msg);
  return Send(pipe, built, msg);
}

int32_t VodNewP2pCmdHandler_send_request_resp(VOD_P2P_DATA_PIPE* pipe, uint64_t offset, uint32_t length,
                                              const char* data) {
  Count("SendRequestRespNum");
  REQUEST_RESP_CMD cmd;
  cmd.result = kRequestRespData;
  cmd.offset = offset;
  cmd.data_len = length;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  uint32_t at = 0;
  const int32_t built = VodNewP2pCmdBuilder_build_request_resp_cmd(&cmd, &msg, &at);
  if (built != 0) {
    VodNewP2pSendingQueue_free_msg(msg);
    return built;
  }
  if (length != 0 && data != nullptr)
    std::memcpy(msg->buffer + at, data, length);
  return VodNewP2pPipe_send(pipe, msg);
}

int32_t VodNewP2pCmdHandler_send_request_result(VOD_P2P_DATA_PIPE* pipe, uint64_t offset, uint8_t result) {
  Count("SendRequestRespNum");
  REQUEST_RESP_CMD cmd;
  cmd.result = result;
  cmd.offset = offset;
  cmd.data_len = 0;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  uint32_t at = 0;
  const int32_t built = VodNewP2pCmdBuilder_build_request_resp_cmd(&cmd, &msg, &at);
  if (built != 0) {
    VodNewP2pSendingQueue_free_msg(msg);
    return built;
  }
  return VodNewP2pPipe_send(pipe, msg);
}

}  // namespace ptl
