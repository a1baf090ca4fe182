#include "engine/ptl/proto/VodNewP2pPipe.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/layer/PtlNewStaticInfo.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/types/wyr_util.h"
#include "stat/P2pStatInfo.h"

namespace ptl {

int64_t g_p2p_pipe_count_4_ml = 0;

namespace {

P2pPipeClock g_clock = nullptr;
uint64_t Now() { return g_clock != nullptr ? g_clock() : wyr_monotonic_ms(); }

void Count(const char* key) { P2pStat().AddP2pStatInfo(key, 1, 1); }
void CountForPipe(const VOD_P2P_DATA_PIPE* pipe, const char* key) {
  P2pStat().AddP2pStatInfo(pipe->pipe_id, key, 1, 1);
}

uint32_t ReadU32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// The code of a failed receive or send: the system's error number x 10000 + base.
int32_t ErrnoCode(int32_t base, int saved) { return saved * 10000 + base; }

bool Alive(const VOD_P2P_DATA_PIPE* pipe) {
  return pipe->state != kPipeStateFailed && pipe->state != kPipeStateClosed;
}

// Asks for the next bytes of a command into the command buffer after what it holds.
int32_t RecvCmd(VOD_P2P_DATA_PIPE* pipe, uint32_t n) {
  if (pipe->cmd_buffer == nullptr || pipe->cmd_filled + n > pipe->cmd_capacity)
    return -1;
  pipe->cmd_wanted = n;
  return P2pConnectionNew_recv(pipe->connection, pipe->cmd_buffer + pipe->cmd_filled, n);
}

int32_t RecvNextHeader(VOD_P2P_DATA_PIPE* pipe) {
  pipe->cmd_filled = 0;
  return RecvCmd(pipe, kP2pCmdHeaderSize);
}

int32_t RecvData(VOD_P2P_DATA_PIPE* pipe, uint32_t n) {
  if (pipe->data_buffer == nullptr || n == 0 || pipe->data_held + n > pipe->data_capacity)
    return -1;
  pipe->data_wanted = n;
  return P2pConnectionNew_recv(pipe->connection, pipe->data_buffer + pipe->data_held, n);
}

uint32_t QueueClass(uint8_t command) {
  switch (command) {
    case kCmdCancel:
      return 0;
    case kCmdHandshake:
    case kCmdRequest:
    case kCmdFinResp:
      return 1;
    case kCmdInterested:
    case 104:
      return 2;
    case kCmdCancelResp:
      return 3;
    case kCmdChoke:
    case kCmdUnchoke:
      return 4;
    case kCmdRequestResp:
      return 5;
    case kCmdInterestedResp:
      return 6;
    case kCmdKeepalive:
    case kCmdExtraData:
      return 7;
    default:
      return 8;
  }
}

void EmptyClass(VOD_P2P_SENDING_QUEUE* queue, uint32_t c) {
  for (VOD_P2P_SENDING_MSG* m : queue->classes[c])
    VodNewP2pSendingQueue_free_msg(m);
  queue->classes[c].clear();
}

// After the data of a response (and its trailer) was read.
void AfterData(VOD_P2P_DATA_PIPE* pipe);

}  // namespace

// ---- Sending queue ----

int32_t VodNewP2pSendingQueue_push(VOD_P2P_SENDING_QUEUE* queue, VOD_P2P_SENDING_MSG* msg) {
  if (queue == nullptr || msg == nullptr)
    return -1;
  const uint32_t c = QueueClass(msg->command);
  if (c > 7)
    return -1;
  EmptyClass(queue, 7);
  switch (msg->command) {
    case kCmdCancel:
      EmptyClass(queue, 1);
      break;
    case kCmdFinResp:
    case kCmdCancelResp:
      EmptyClass(queue, 5);
      break;
    case kCmdInterested:
    case 104:
      EmptyClass(queue, 2);
      break;
    case kCmdChoke:
      EmptyClass(queue, 5);
      EmptyClass(queue, 4);
      break;
    case kCmdUnchoke:
      EmptyClass(queue, 4);
      break;
    case kCmdInterestedResp:
      EmptyClass(queue, 6);
      break;
    default:
      break;
  }
  queue->classes[c].push_back(msg);
  return 0;
}

VOD_P2P_SENDING_MSG* VodNewP2pSendingQueue_pop(VOD_P2P_SENDING_QUEUE* queue) {
  static const uint32_t kOrder[] = {0, 1, 2, 3, 4, 6, 7, 5};
  if (queue == nullptr)
    return nullptr;
  for (uint32_t c : kOrder) {
    if (!queue->classes[c].empty()) {
      VOD_P2P_SENDING_MSG* m = queue->classes[c].front();
      queue->classes[c].pop_front();
      return m;
    }
  }
  return nullptr;
}

size_t VodNewP2pSendingQueue_size(const VOD_P2P_SENDING_QUEUE* queue) {
  size_t n = 0;
  for (const auto& c : queue->classes)
    n += c.size();
  return n;
}

void VodNewP2pSendingQueue_close(VOD_P2P_SENDING_QUEUE* queue) {
  if (queue == nullptr)
    return;
  for (uint32_t c = 0; c < 8; ++c)
    EmptyClass(queue, c);
}

// ---- Speed ----

void P2pPipeSpeedEstimater_reset(P2pPipeSpeedEstimater* e) { *e = P2pPipeSpeedEstimater{}; }

void P2pPipeSpeedEstimater_arm(P2pPipeSpeedEstimater* e, uint64_t now_ms) {
  e->last_ms = now_ms;
  e->mode = 1;
}

void P2pPipeSpeedEstimater_add(P2pPipeSpeedEstimater* e, uint64_t bytes, uint64_t now_ms) {
  if (e->mode == 0)
    return;
  const uint64_t elapsed = now_ms >= e->last_ms ? now_ms - e->last_ms : 0;
  if (e->mode == 1) {
    e->total_ms += elapsed / 2;
    e->mode = 2;
  } else {
    e->total_ms += elapsed;
  }
  e->total_bytes += bytes;
  e->last_ms = now_ms;
}

uint64_t P2pPipeSpeedEstimater_speed(const P2pPipeSpeedEstimater* e) {
  return e->total_ms == 0 ? 0 : e->total_bytes * 1000 / e->total_ms;
}

// ---- Life ----

void VodNewP2pPipe_set_clock(P2pPipeClock clock) { g_clock = clock; }

VOD_P2P_DATA_PIPE* VodNewP2pPipe_create(uint64_t pipe_id, struct ev_loop* loop, const P2P_RESOURCE* peer,
                                        P2pPipeStateCallback on_state, P2pPipeDataCallback on_data, void* owner,
                                        bool upload, uint32_t connect_type) {
  if (peer == nullptr)
    return nullptr;
  auto* pipe = new (std::nothrow) VOD_P2P_DATA_PIPE;
  if (pipe == nullptr)
    return nullptr;
  pipe->peer = peer;
  pipe->pipe_id = pipe_id;
  pipe->loop = loop;
  pipe->on_state = on_state;
  pipe->on_data = on_data;
  pipe->owner = owner;
  pipe->upload = upload;
  char peer_id[17] = {};
  std::memcpy(peer_id, peer->peerId, 16);
  if (upload) {
    pipe->connection = P2pTransferLayerNew_create_upload_p2p_connection(
        pipe_id, loop, peer_id, connect_type, pipe, &VodNewP2pPipe_connect_callback, &VodNewP2pPipe_send_callback,
        &VodNewP2pPipe_recv_callback);
  } else {
    pipe->connection = P2pTransferLayerNew_create_download_p2p_connection(
        pipe_id, peer->capability, loop, peer->gcid, peer->fileSize, peer_id, pipe, &VodNewP2pPipe_connect_callback,
        &VodNewP2pPipe_send_callback, &VodNewP2pPipe_recv_callback);
  }
  if (pipe->connection == nullptr) {
    delete pipe;
    return nullptr;
  }
  uint32_t limit = kPackageMaxSizeDefault;
  if (Setting* s = Setting::GetInstance())
    s->GetUInt32("P2P", "package_max_size", limit, kPackageMaxSizeDefault);
  // The command buffer must hold a request response's fixed head and the trailer.
  if (limit < kRequestRespHeadSize + kRequestRespTrailerSize || limit > (64u << 20))
    limit = kPackageMaxSizeDefault;
  pipe->package_max_size = limit;
  pipe->random_num = static_cast<uint32_t>(wyr_rand()) | 0x80000000u;
  vt_async_msg_new_queue_init(&pipe->async_queue);
  pipe->async_queue_open = true;
  ++g_p2p_pipe_count_4_ml;
  return pipe;
}

int32_t VodNewP2pPipe_open(VOD_P2P_DATA_PIPE* pipe, uint64_t value) {
  if (pipe == nullptr)
    return -1;
  pipe->open_value = value;
  const int32_t rc = P2pConnectionNew_connect(pipe);
  if (rc != 0) {
    VodNewP2pPipe_fail(pipe, rc);
    return rc;
  }
  VodNewP2pPipe_change_state(pipe, kPipeStateConnecting);
  pipe->stage = kStageConnecting;
  return 0;
}

void VodNewP2pPipe_change_state(VOD_P2P_DATA_PIPE* pipe, uint32_t state) {
  VodNewP2pPipe_change_state_with_code(pipe, state, 0);
}

void VodNewP2pPipe_change_state_with_code(VOD_P2P_DATA_PIPE* pipe, uint32_t state, int32_t code) {
  if (pipe->state == state || pipe->state == kPipeStateClosed)
    return;
  const uint32_t previous = pipe->state;
  pipe->state = state;
  if (pipe->on_state)
    pipe->on_state(pipe->owner, pipe, previous, state, state == kPipeStateFailed ? code : 0);
}

void VodNewP2pPipe_fail(VOD_P2P_DATA_PIPE* pipe, int32_t code) {
  if (!Alive(pipe))
    return;
  VodNewP2pPipe_change_state_with_code(pipe, kPipeStateFailed, code);
}

void VodNewP2pPipe_stat(VOD_P2P_DATA_PIPE* pipe) {
  const int32_t rest = pipe->close_code % 1000;
  if (rest == kPipeErrLocalClose) {
    switch (pipe->stage) {
      case kStageConnecting: {
        Count("P2pConnectLocalCloesNum");
        if (pipe->state != kPipeStateConnecting || pipe->connection == nullptr)
          break;
        const P2P_CONNECT_STATIC_INFO& info = pipe->connection->info;
        switch (info.strategy) {
          case kStrategyTcpDirectly:
            Count(info.previous_strategy == kStrategyUdpDirectly ? "RetryTcpDirectLocalCloesNum"
                                                                  : "TcpDirectLocalCloesNum");
            break;
          case kStrategyUdpDirectly:
            Count("UdtDirectLocalCloesNum");
            break;
          case kStrategyUdpBroker:
            Count("UdpBrokerLocalCloesNum");
            break;
          case kStrategyTcpBroker:
            Count(info.previous_strategy == kStrategyTcpDirectly || info.previous_strategy == kStrategyUdpBroker
                      ? "RetryTcpBrokerLocalCloesNum"
                      : "TcpBrokerLocalCloesNum");
            break;
          case kStrategyUdpPunchHole:
            Count("PunchHoleLocalCloesNum");
            P2pStat().AddP2pStatInfoForSnAllocStrategy(pipe->pipe_id, "PunchHoleUserClose", 1, 1);
            break;
          default:
            break;
        }
        break;
      }
      case kStageHandshakeSent:
        Count("P2pHandshakeLocalCloesNum");
        break;
      case kStageHandshakeAccepted:
        Count("P2pInterestLocalCloesNum");
        break;
      case kStageChoked:
        Count("P2pXchokeLocalCloesNum");
        break;
      case kStageUnchoked:
        Count("P2pRequestLocalCloesNum");
        break;
      default:
        break;
    }
  } else if (rest == kPipeErrRemoteClose) {
    switch (pipe->stage) {
      case kStageHandshakeSent:
        Count("P2pHandshakeRemoteCloesNum");
        break;
      case kStageHandshakeAccepted:
        Count("P2pInterestRemoteCloesNum");
        break;
      case kStageChoked:
        Count("P2pXchokeRemoteCloesNum");
        break;
      case kStageUnchoked:
        Count("P2pRequestRemoteCloesNum");
        break;
      default:
        break;
    }
  }
}

void VodNewP2pPipe_close(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe == nullptr || pipe->state == kPipeStateClosed)
    return;
  VodNewP2pPipe_stat(pipe);
  P2pTransferLayerNew_destory_p2p_connection(pipe->connection);
  pipe->connection = nullptr;
  VodNewP2pSendingQueue_free_msg(pipe->in_flight);
  pipe->in_flight = nullptr;
  VodNewP2pSendingQueue_close(&pipe->queue);
  VodNewP2pPipe_clear_can_download_ranges_list(pipe);
  if (pipe->async_queue_open)
    vt_async_msg_new_queue_uninit(&pipe->async_queue);
  pipe->async_queue_open = false;
  pipe->state = kPipeStateClosed;
}

void VodNewP2pPipe_destory(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe == nullptr)
    return;
  --g_p2p_pipe_count_4_ml;
  VodNewP2pPipe_close(pipe);
  VodNewP2pSendingQueue_close(&pipe->queue);
  VodNewP2pPipe_free_cmd_buffer(pipe);
  VodNewP2pPipe_free_data_buffer(pipe);
  delete pipe;
}

namespace {
struct PipeHolder {
  VOD_P2P_DATA_PIPE* pipe;
};

int32_t Post(VOD_P2P_DATA_PIPE* pipe, vt_msg_function fn) {
  if (!pipe->async_queue_open) {
    vt_async_msg_new_queue_init(&pipe->async_queue);
    pipe->async_queue_open = true;
  }
  PipeHolder* holder = nullptr;
  if (wyr_malloc(sizeof(PipeHolder), &holder) != 0 || holder == nullptr)
    return 111026;
  holder->pipe = pipe;
  const int rc = vt_async_msg_new_post_function(&pipe->async_queue, fn, holder);
  if (rc != 0)
    wyr_free(holder);
  return rc;
}
}  // namespace

int32_t VodNewP2pPipe_post_close(VOD_P2P_DATA_PIPE* pipe) {
  return pipe == nullptr ? -1 : Post(pipe, &VodNewP2pPipe_handle_close);
}
int32_t VodNewP2pPipe_post_destory(VOD_P2P_DATA_PIPE* pipe) {
  return pipe == nullptr ? -1 : Post(pipe, &VodNewP2pPipe_handle_destory);
}

void VodNewP2pPipe_handle_close(void* holder) {
  VOD_P2P_DATA_PIPE* pipe = static_cast<PipeHolder*>(holder)->pipe;
  wyr_free(holder);
  VodNewP2pPipe_close(pipe);
}

void VodNewP2pPipe_handle_destory(void* holder) {
  VOD_P2P_DATA_PIPE* pipe = static_cast<PipeHolder*>(holder)->pipe;
  wyr_free(holder);
  VodNewP2pPipe_destory(pipe);
}

// ---- Accessors ----

const range* VodNewP2pPipe_get_assign_range(const VOD_P2P_DATA_PIPE* pipe) {
  return pipe->has_assigned ? &pipe->assigned : nullptr;
}
const std::vector<range>& VodNewP2pPipe_get_ranges_list(const VOD_P2P_DATA_PIPE* pipe) { return pipe->can_download; }
char* VodNewP2pPipe_get_data_buffer(VOD_P2P_DATA_PIPE* pipe) { return pipe->data_buffer; }
uint32_t VodNewP2pPipe_get_data_len(const VOD_P2P_DATA_PIPE* pipe) { return pipe->data_held; }
uint64_t VodNewP2pPipe_get_speed(const VOD_P2P_DATA_PIPE* pipe) { return P2pPipeSpeedEstimater_speed(&pipe->speed); }
uint64_t VodNewP2pPipe_curren_recv_offset(const VOD_P2P_DATA_PIPE* pipe) {
  return pipe->assigned.pos + pipe->range_received;
}
bool VodNewP2pPipe_is_connected(const VOD_P2P_DATA_PIPE* pipe) {
  return pipe->state == kPipeStateReady || pipe->state == kPipeStateRequesting;
}
bool VodNewP2pPipe_is_in_can_assign_state(const VOD_P2P_DATA_PIPE* pipe) {
  return pipe->state == kPipeStateReady && !pipe->cancel_pending && !pipe->has_assigned;
}
bool VodNewP2pPipe_support_range_download(const VOD_P2P_DATA_PIPE* pipe, const range& wanted) {
  if (!VodNewP2pPipe_is_in_can_assign_state(pipe))
    return false;
  for (const range& r : pipe->can_download)
    if (r.pos <= wanted.pos && wanted.end() <= r.end())
      return true;
  return false;
}
bool VodNewP2pPipe_is_can_retry_connect(const VOD_P2P_DATA_PIPE*) { return false; }
void VodNewP2pPipe_add_can_download_range(VOD_P2P_DATA_PIPE* pipe, const range& r) { pipe->can_download.push_back(r); }
void VodNewP2pPipe_clear_can_download_ranges_list(VOD_P2P_DATA_PIPE* pipe) { pipe->can_download.clear(); }

int32_t VodNewP2pPipe_alloc_cmd_buffer(VOD_P2P_DATA_PIPE* pipe, uint32_t size) {
  VodNewP2pPipe_free_cmd_buffer(pipe);
  char* b = nullptr;
  if (size == 0 || wyr_malloc(size, &b) != 0 || b == nullptr)
    return 0;
  pipe->cmd_buffer = b;
  pipe->cmd_capacity = size;
  pipe->cmd_filled = 0;
  return 1;
}
void VodNewP2pPipe_free_cmd_buffer(VOD_P2P_DATA_PIPE* pipe) {
  wyr_free(pipe->cmd_buffer);
  pipe->cmd_buffer = nullptr;
  pipe->cmd_capacity = 0;
  pipe->cmd_filled = 0;
}
void VodNewP2pPipe_reset_cmd_buffer(VOD_P2P_DATA_PIPE* pipe) { pipe->cmd_filled = 0; }

int32_t VodNewP2pPipe_alloc_data_buffer(VOD_P2P_DATA_PIPE* pipe, uint32_t size) {
  pipe->data_held = 0;
  pipe->range_received = 0;
  pipe->data_remaining = 0;
  if (pipe->data_buffer != nullptr && pipe->data_capacity >= size)
    return 1;
  VodNewP2pPipe_free_data_buffer(pipe);
  char* b = nullptr;
  if (size == 0 || wyr_malloc(size, &b) != 0 || b == nullptr)
    return 0;
  pipe->data_buffer = b;
  pipe->data_capacity = size;
  return 1;
}
void VodNewP2pPipe_free_data_buffer(VOD_P2P_DATA_PIPE* pipe) {
  wyr_free(pipe->data_buffer);
  pipe->data_buffer = nullptr;
  pipe->data_capacity = 0;
  pipe->data_held = 0;
}
void VodNewP2pPipe_reset_data_buffer(VOD_P2P_DATA_PIPE* pipe) { pipe->data_held = 0; }

// ---- Sending ----

int32_t VodNewP2pPipe_send(VOD_P2P_DATA_PIPE* pipe, VOD_P2P_SENDING_MSG* msg) {
  if (pipe == nullptr || msg == nullptr) {
    VodNewP2pSendingQueue_free_msg(msg);
    return 1;
  }
  P2pPipeSpeedEstimater_arm(&pipe->speed, Now());
  if (pipe->in_flight != nullptr) {
    if (VodNewP2pSendingQueue_push(&pipe->queue, msg) != 0) {
      VodNewP2pSendingQueue_free_msg(msg);
      return 1;
    }
    return 0;
  }
  if (P2pConnectionNew_send(pipe->connection, msg->buffer, msg->length) != 0) {
    VodNewP2pSendingQueue_free_msg(msg);
    return 1;
  }
  pipe->in_flight = msg;
  return 0;
}

void VodNewP2pPipe_send_callback(int32_t result, P2P_CONNECTION*, void* user) {
  auto* pipe = static_cast<VOD_P2P_DATA_PIPE*>(user);
  const int saved = errno;
  VodNewP2pSendingQueue_free_msg(pipe->in_flight);
  pipe->in_flight = nullptr;
  if (!Alive(pipe))
    return;
  if (result < 0) {
    VodNewP2pPipe_fail(pipe, ErrnoCode(kPipeErrSend, pipe->connection->type == kConnectTypeTcp ? saved : 0));
    return;
  }
  VOD_P2P_SENDING_MSG* next = VodNewP2pSendingQueue_pop(&pipe->queue);
  if (next == nullptr) {
    if (pipe->upload) {
      if (auto* f = P2pPassive_hooks().sent_all)
        f(pipe->owner);
    }
    return;
  }
  if (P2pConnectionNew_send(pipe->connection, next->buffer, next->length) != 0) {
    VodNewP2pSendingQueue_free_msg(next);
    VodNewP2pPipe_fail(pipe, kPipeErrSend);
    return;
  }
  pipe->in_flight = next;
}

// ---- Connect outcome ----

void VodNewP2pPipe_connect_callback(int32_t result, P2P_CONNECTION*, void* user) {
  VodNewP2pPipe_handle_connected(static_cast<VOD_P2P_DATA_PIPE*>(user), result);
}

void VodNewP2pPipe_handle_connected(VOD_P2P_DATA_PIPE* pipe, int32_t result) {
  if (result != 0) {
    VodNewP2pPipe_fail(pipe, result);
    return;
  }
  if (!Alive(pipe))
    return;
  if (pipe->on_state)
    pipe->on_state(pipe->owner, pipe, pipe->state, kPipeNoticeConnected, 0);
  if (!Alive(pipe))
    return;
  pipe->stage = kStageHandshakeSent;
  VodNewP2pPipe_change_state(pipe, kPipeStateConnected);
  if (!Alive(pipe))
    return;
  if (VodNewP2pPipe_alloc_cmd_buffer(pipe, pipe->package_max_size + kCmdBufferExtra) != 1) {
    VodNewP2pPipe_fail(pipe, kPipeErrNoCmdBuffer);
    return;
  }
  // A refused peer is answered and read no further.
  const bool reads = !(pipe->upload && pipe->close_after_response);
  if (reads && RecvNextHeader(pipe) != 0) {
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
    return;
  }
  bool cert = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool("P2P", "send_p2p_acc_cert", cert, false);
  if (cert && pipe->peer != nullptr && P2pCapability_is_support_extdata(pipe->peer->capability)) {
    Count("TotalSendP2pAccCertNum");
    VodNewP2pCmdHandler_send_p2p_acc_cert(pipe);
  }
  if (pipe->upload) {
    if (VodNewP2pCmdHandler_send_hanshake_resp(pipe, pipe->handshake_result) == 0) {
      const P2pPassiveHooks& up = P2pPassive_hooks();
      if (up.count_handshake_resp_sent)
        up.count_handshake_resp_sent(pipe->owner);
      if (pipe->pure_upload && up.notify_pure_upload_handshake_resp)
        up.notify_pure_upload_handshake_resp(pipe->owner);
    } else {
      Count(pipe->connection->type == kConnectTypeTcp ? "TcpHandshakeRespFailNum" : "UdpHandshakeRespFailNum");
      VodNewP2pPipe_fail(pipe, kPipeErrSend);
    }
    return;
  }
  Count("TotalSendHandShakeNum");
  if (VodNewP2pCmdHandler_send_hanshake(pipe) != 0)
    VodNewP2pPipe_fail(pipe, kPipeErrSend);
}

int32_t VodNewP2pPipe_start_recv_cmd(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe->cmd_buffer == nullptr && VodNewP2pPipe_alloc_cmd_buffer(pipe, pipe->package_max_size + kCmdBufferExtra) != 1)
    return kPipeErrNoCmdBuffer;
  return RecvNextHeader(pipe) == 0 ? 0 : kPipeErrRecv;
}

// ---- Range ----

int32_t VodNewP2pPipe_assign_range(VOD_P2P_DATA_PIPE* pipe, const range& assigned, void* user) {
  pipe->assign_time_ms = Now();
  if (VodNewP2pPipe_alloc_data_buffer(pipe, pipe->package_max_size) != 1)
    return 111026;
  pipe->assigned = assigned;
  pipe->has_assigned = true;
  pipe->assigned_user = user;
  pipe->range_length = assigned.length;
  pipe->receiving_data = false;
  P2pPipeSpeedEstimater_reset(&pipe->speed);
  CountForPipe(pipe, "TotalSendRequestPeerNum");
  if (pipe->stage == kStageUnchoked)
    Count("P2pSendRequestNum");
  VodNewP2pPipe_change_state(pipe, kPipeStateRequesting);
  return VodNewP2pCmdHandler_request_data(pipe);
}

int32_t VodNewP2pPipe_cancel_assigned_range(VOD_P2P_DATA_PIPE* pipe) {
  pipe->assign_time_ms = 0;
  int32_t rc = 0;
  if (pipe->has_assigned && pipe->state == kPipeStateRequesting) {
    rc = VodNewP2pCmdHandler_send_cancel(pipe);
    if (rc == 0)
      pipe->cancel_pending = true;
  }
  pipe->has_assigned = false;
  pipe->assigned = range{};
  pipe->assigned_user = nullptr;
  return rc;
}

int32_t VodNewP2pPipe_continue_recv_data(VOD_P2P_DATA_PIPE* pipe) {
  pipe->data_held = 0;
  if (pipe->state == kPipeStateFailed)
    return -1;
  int32_t rc = 0;
  if (pipe->state == kPipeStateRequesting && pipe->receiving_data) {
    const uint32_t n = pipe->data_remaining < pipe->data_capacity ? pipe->data_remaining : pipe->data_capacity;
    rc = RecvData(pipe, n);
  } else {
    rc = RecvNextHeader(pipe);
  }
  if (rc != 0)
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
  return rc;
}

int32_t VodNewP2pPipe_renotify_download_result(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe->cancel_pending || pipe->trailer_pending)
    return -1;
  const bool complete = pipe->has_assigned && pipe->range_received == pipe->range_length;
  const bool full = pipe->data_buffer != nullptr && pipe->data_held == pipe->data_capacity;
  if (!complete && !full)
    return -1;
  if (pipe->on_data)
    pipe->on_data(pipe->owner, pipe, &pipe->assigned, 0, pipe->data_held, pipe->assigned_user);
  return 0;
}

namespace {

void AfterData(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe->range_received == pipe->range_length) {
    if (pipe->cancel_pending) {
      VodNewP2pPipe_continue_recv_data(pipe);
      return;
    }
    VodNewP2pPipe_change_state(pipe, kPipeStateReady);
    if (pipe->on_data)
      pipe->on_data(pipe->owner, pipe, &pipe->assigned, 0, pipe->data_held, pipe->assigned_user);
    return;
  }
  if (pipe->data_held == pipe->data_capacity) {
    if (pipe->cancel_pending) {
      VodNewP2pPipe_continue_recv_data(pipe);
      return;
    }
    if (pipe->on_data)
      pipe->on_data(pipe->owner, pipe, &pipe->assigned, 0, pipe->data_held, pipe->assigned_user);
    return;
  }
  if (RecvNextHeader(pipe) != 0)
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
}

void HandleData(VOD_P2P_DATA_PIPE* pipe, uint32_t n) {
  pipe->data_held += n;
  pipe->range_received += n;
  pipe->data_remaining -= n;
  if (pipe->connection != nullptr && !pipe->connection->info.has_recv) {
    pipe->connection->info.has_recv = 1;
    PtlNewStaticInfo_set_has_recv_num(pipe->connection->info);
  }
  if (pipe->data_remaining == 0) {
    pipe->receiving_data = false;
    if (pipe->peer_version > 57) {
      pipe->trailer_pending = true;
      pipe->cmd_filled = 0;
      if (RecvCmd(pipe, kRequestRespTrailerSize) != 0)
        VodNewP2pPipe_fail(pipe, kPipeErrRecv);
      return;
    }
  }
  AfterData(pipe);
}

void CommandReader(VOD_P2P_DATA_PIPE* pipe, uint32_t n) {
  if (pipe->state == kPipeStateFailed)
    return;
  pipe->cmd_filled += n;
  if (pipe->cmd_filled < kP2pCmdHeaderSize) {
    if (RecvCmd(pipe, kP2pCmdHeaderSize - pipe->cmd_filled) != 0)
      VodNewP2pPipe_fail(pipe, kPipeErrRecv);
    return;
  }
  const char* b = pipe->cmd_buffer;
  pipe->peer_version = ReadU32(b);
  const uint32_t length = ReadU32(b + 4);
  const uint8_t command = static_cast<uint8_t>(b[8]);
  const uint64_t whole = static_cast<uint64_t>(length) + kP2pCmdLengthFieldEnd;
  if (length == 0 || whole > static_cast<uint64_t>(pipe->package_max_size) + kCmdBufferExtra ||
      whole > pipe->cmd_capacity) {
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
    return;
  }
  uint32_t size = static_cast<uint32_t>(whole);
  if (command == kCmdRequestResp) {
    // Only the fixed head comes into the command buffer; the data goes to the data
    // buffer. A frame shorter than that head cannot be one.
    if (whole < kRequestRespHeadSize) {
      VodNewP2pPipe_fail(pipe, kPipeErrRecv);
      return;
    }
    size = kRequestRespHeadSize;
  }
  if (pipe->cmd_filled < size) {
    if (RecvCmd(pipe, size - pipe->cmd_filled) != 0)
      VodNewP2pPipe_fail(pipe, kPipeErrRecv);
    return;
  }
  if (pipe->cmd_filled > size) {
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
    return;
  }
  const int32_t rc = VodNewP2pCmdHandler_handle_cmd(pipe, command);
  if (rc != 0) {
    VodNewP2pPipe_fail(pipe, rc);
    return;
  }
  if (!Alive(pipe) || pipe->receiving_data || pipe->trailer_pending || command == kCmdHandshake)
    return;
  if (RecvNextHeader(pipe) != 0)
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
}

}  // namespace

int32_t VodNewP2pPipe_recv_discard_data(VOD_P2P_DATA_PIPE* pipe) {
  pipe->trailer_pending = false;
  AfterData(pipe);
  return 0;
}

void VodNewP2pPipe_recv_callback(int32_t result, P2P_CONNECTION* connection, void* user) {
  auto* pipe = static_cast<VOD_P2P_DATA_PIPE*>(user);
  const int saved = errno;
  if (!Alive(pipe))
    return;
  if (result == 0) {
    // The remote side closed: a clean end carries no error number.
    VodNewP2pPipe_fail(pipe, ErrnoCode(kPipeErrRemoteClose, 0));
    return;
  }
  if (result < 0) {
    VodNewP2pPipe_fail(pipe, ErrnoCode(kPipeErrRecv, connection != nullptr && connection->type == kConnectTypeTcp
                                                         ? saved
                                                         : 0));
    return;
  }
  P2pPipeSpeedEstimater_add(&pipe->speed, static_cast<uint64_t>(result), Now());
  const uint32_t n = static_cast<uint32_t>(result);
  if (pipe->receiving_data) {
    if (n != pipe->data_wanted) {
      VodNewP2pPipe_fail(pipe, kPipeErrRecv);
      return;
    }
    HandleData(pipe, n);
    return;
  }
  if (n != pipe->cmd_wanted) {
    VodNewP2pPipe_fail(pipe, kPipeErrRecv);
    return;
  }
  if (pipe->trailer_pending) {
    VodNewP2pPipe_recv_discard_data(pipe);
    return;
  }
  CommandReader(pipe, n);
}

}  // namespace ptl
