// VOD_P2P_DATA_PIPE: one peer protocol exchange over one connection of the transfer
// layer, for either direction. On the download side its owner (the peer data pipe)
// has it connect, shake hands, learn the peer's ranges, wait to be unchoked, request
// the range it assigns and hand the received bytes up in buffers; on the upload side
// its owner (the upload pipe) has it wait for the remote handshake, answer it,
// announce ranges and serve requests.
//
// Each side takes only its own commands: the upload side the handshake (once, first),
// interested and request; the download side the handshake response, interested
// response, request response, cancel response, choke, unchoke and extra data
// response. The other side's commands fail the pipe with 11273.
//
// Every failure is reported once through the state callback with state 7. A pipe is
// never closed or destroyed inside its own callbacks: owners post
// VodNewP2pPipe_handle_close / _handle_destory. Download thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/ptl/P2pResource.h"
#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/proto/VodNewP2pCmdDefine.h"
#include "engine/ptl/proto/VodNewP2pSendingQueue.h"
#include "runtime/threads/vt_async_msg.h"

namespace ptl {

// P2P_PIPE_STATE. 2 and 6 are notices passed to the state callback, never stored.
enum : uint32_t {
  kPipeStateNew = 0,
  kPipeStateConnecting = 1,
  kPipeNoticeConnected = 2,
  kPipeStateConnected = 3,
  kPipeStateReady = 4,
  kPipeStateRequesting = 5,
  kPipeNoticeRangesKnown = 6,
  kPipeStateFailed = 7,
  kPipeStateClosed = 8,
};

// Stages of the download side.
enum : uint32_t {
  kStageNew = 0,
  kStageConnecting = 1,
  kStageHandshakeSent = 2,
  kStageHandshakeAccepted = 3,
  kStageChoked = 4,
  kStageUnchoked = 5,
  kStageReceivingData = 6,
};

// Failure codes.
constexpr int32_t kPipeErrRecv = 305;        // a bad frame, a failed receive request (+ errno x 10000: an error)
constexpr int32_t kPipeErrSend = 306;        // a failed send (+ errno x 10000 from the connection)
constexpr int32_t kPipeErrNoCmdBuffer = 307;
constexpr int32_t kPipeErrRemoteClose = 308;  // + errno x 10000: the remote side closed
constexpr int32_t kPipeErrLocalClose = 301;   // a close code of the owner
constexpr int32_t kPipeErrHandshake = 11267;
constexpr int32_t kPipeErrRequest = 11268;
constexpr int32_t kPipeErrUploadFull = 11269;
constexpr int32_t kPipeErrRefused = 11270;
constexpr int32_t kPipeErrFin = 11278;

constexpr uint32_t kPackageMaxSizeDefault = 16384;
constexpr uint32_t kCmdBufferExtra = 100;
constexpr uint32_t kRequestRespHeadSize = 22;
constexpr uint32_t kRequestRespTrailerSize = 25;

// Prioritised sending queue: eight FIFO classes.
struct VOD_P2P_SENDING_QUEUE {
  std::deque<VOD_P2P_SENDING_MSG*> classes[8];
};

// Files the message by its command (taking it over): 0, or -1 for a command that is
// never queued (the message stays the caller's).
int32_t VodNewP2pSendingQueue_push(VOD_P2P_SENDING_QUEUE* queue, VOD_P2P_SENDING_MSG* msg);
// The oldest message of the first non-empty class in the order 0, 1, 2, 3, 4, 6, 7, 5;
// null when empty.
VOD_P2P_SENDING_MSG* VodNewP2pSendingQueue_pop(VOD_P2P_SENDING_QUEUE* queue);
size_t VodNewP2pSendingQueue_size(const VOD_P2P_SENDING_QUEUE* queue);
// Frees every message left.
void VodNewP2pSendingQueue_close(VOD_P2P_SENDING_QUEUE* queue);

// Receive-speed estimator.
struct P2pPipeSpeedEstimater {
  uint32_t mode = 0;  // 0 idle, 1 armed, 2 measuring
  uint64_t last_ms = 0;
  uint64_t total_ms = 0;
  uint64_t total_bytes = 0;
};
void P2pPipeSpeedEstimater_reset(P2pPipeSpeedEstimater* e);
void P2pPipeSpeedEstimater_arm(P2pPipeSpeedEstimater* e, uint64_t now_ms);
void P2pPipeSpeedEstimater_add(P2pPipeSpeedEstimater* e, uint64_t bytes, uint64_t now_ms);
// Bytes per second; 0 while no time has accumulated.
uint64_t P2pPipeSpeedEstimater_speed(const P2pPipeSpeedEstimater* e);

struct VOD_P2P_DATA_PIPE;
// (owner, pipe, previous state, new state, code).
using P2pPipeStateCallback = void (*)(void* owner, VOD_P2P_DATA_PIPE* pipe, uint32_t previous, uint32_t state,
                                      int32_t code);
// (owner, pipe, assigned range, 0, bytes held in the data buffer, user pointer of the range).
using P2pPipeDataCallback = void (*)(void* owner, VOD_P2P_DATA_PIPE* pipe, const range* assigned, uint32_t zero,
                                     uint32_t bytes, void* range_user);

struct VOD_P2P_DATA_PIPE {
  const P2P_RESOURCE* peer = nullptr;  // borrowed from the owner
  uint32_t state = kPipeStateNew;

  char* cmd_buffer = nullptr;
  uint32_t cmd_capacity = 0;
  uint32_t cmd_filled = 0;
  uint32_t cmd_wanted = 0;  // bytes of the receive now asked for into the command buffer

  char* data_buffer = nullptr;
  uint32_t data_capacity = 0;
  uint32_t data_held = 0;

  uint64_t range_received = 0;  // of the assigned range
  uint64_t range_length = 0;    // 64-bit: a range of 4 GiB or more must not wrap
  uint32_t data_remaining = 0;  // of the current request response
  bool receiving_data = false;
  bool trailer_pending = false;
  bool cancel_pending = false;
  uint32_t data_wanted = 0;     // bytes of the receive now asked for into the data buffer

  P2P_CONNECTION* connection = nullptr;
  VOD_P2P_SENDING_MSG* in_flight = nullptr;
  VOD_P2P_SENDING_QUEUE queue;
  uint64_t assign_time_ms = 0;
  std::vector<range> can_download;
  uint32_t random_num = 0;
  uint32_t peer_version = 0;
  uint8_t peer_not_nated = 0;
  struct ev_loop* loop = nullptr;
  range assigned{};
  bool has_assigned = false;
  void* assigned_user = nullptr;
  P2pPipeStateCallback on_state = nullptr;
  P2pPipeDataCallback on_data = nullptr;
  void* owner = nullptr;
  VT_ASYNC_MSG_QUEUE async_queue{};
  bool async_queue_open = false;
  bool upload = false;
  bool pure_upload = false;
  bool handshake_seen = false;  // upload side: the remote handshake came
  uint8_t handshake_result = 0;
  // Upload side, set by the owner of a refused peer: after the handshake response no
  // command is read (the owner ends the pipe once its connection sent all).
  bool close_after_response = false;
  uint64_t pipe_id = 0;
  int32_t close_code = 0;
  uint32_t stage = kStageNew;
  bool unchoked = false;
  P2pPipeSpeedEstimater speed;
  uint64_t open_value = 0;
  uint32_t package_max_size = kPackageMaxSizeDefault;  // read at creation
  bool cert_sent = false;
};

// Live pipes.
extern int64_t g_p2p_pipe_count_4_ml;

// The pipe's clock (ms); the monotonic clock unless a test sets one.
using P2pPipeClock = uint64_t (*)();
void VodNewP2pPipe_set_clock(P2pPipeClock clock);

VOD_P2P_DATA_PIPE* VodNewP2pPipe_create(uint64_t pipe_id, struct ev_loop* loop, const P2P_RESOURCE* peer,
                                        P2pPipeStateCallback on_state, P2pPipeDataCallback on_data, void* owner,
                                        bool upload, uint32_t connect_type);
int32_t VodNewP2pPipe_open(VOD_P2P_DATA_PIPE* pipe, uint64_t value);
int32_t VodNewP2pPipe_assign_range(VOD_P2P_DATA_PIPE* pipe, const range& assigned, void* user);
int32_t VodNewP2pPipe_cancel_assigned_range(VOD_P2P_DATA_PIPE* pipe);
const range* VodNewP2pPipe_get_assign_range(const VOD_P2P_DATA_PIPE* pipe);
const std::vector<range>& VodNewP2pPipe_get_ranges_list(const VOD_P2P_DATA_PIPE* pipe);
char* VodNewP2pPipe_get_data_buffer(VOD_P2P_DATA_PIPE* pipe);
uint32_t VodNewP2pPipe_get_data_len(const VOD_P2P_DATA_PIPE* pipe);
uint64_t VodNewP2pPipe_get_speed(const VOD_P2P_DATA_PIPE* pipe);
uint64_t VodNewP2pPipe_curren_recv_offset(const VOD_P2P_DATA_PIPE* pipe);
bool VodNewP2pPipe_is_connected(const VOD_P2P_DATA_PIPE* pipe);
bool VodNewP2pPipe_is_in_can_assign_state(const VOD_P2P_DATA_PIPE* pipe);
bool VodNewP2pPipe_support_range_download(const VOD_P2P_DATA_PIPE* pipe, const range& wanted);
bool VodNewP2pPipe_is_can_retry_connect(const VOD_P2P_DATA_PIPE* pipe);
void VodNewP2pPipe_add_can_download_range(VOD_P2P_DATA_PIPE* pipe, const range& r);
void VodNewP2pPipe_clear_can_download_ranges_list(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pPipe_alloc_cmd_buffer(VOD_P2P_DATA_PIPE* pipe, uint32_t size);
void VodNewP2pPipe_free_cmd_buffer(VOD_P2P_DATA_PIPE* pipe);
void VodNewP2pPipe_reset_cmd_buffer(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pPipe_alloc_data_buffer(VOD_P2P_DATA_PIPE* pipe, uint32_t size);
void VodNewP2pPipe_free_data_buffer(VOD_P2P_DATA_PIPE* pipe);
void VodNewP2pPipe_reset_data_buffer(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pPipe_continue_recv_data(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pPipe_renotify_download_result(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pPipe_recv_discard_data(VOD_P2P_DATA_PIPE* pipe);
// 0, or 1 when an immediate send failed (the message is freed).
int32_t VodNewP2pPipe_send(VOD_P2P_DATA_PIPE* pipe, VOD_P2P_SENDING_MSG* msg);
void VodNewP2pPipe_change_state(VOD_P2P_DATA_PIPE* pipe, uint32_t state);
void VodNewP2pPipe_change_state_with_code(VOD_P2P_DATA_PIPE* pipe, uint32_t state, int32_t code);
// Fails the pipe once: state 7 and the code to the state callback (7 and 8 absorb).
void VodNewP2pPipe_fail(VOD_P2P_DATA_PIPE* pipe, int32_t code);
void VodNewP2pPipe_close(VOD_P2P_DATA_PIPE* pipe);
void VodNewP2pPipe_destory(VOD_P2P_DATA_PIPE* pipe);
// Post a close or destroy for a later turn of the loop: 0 or the looper's code.
int32_t VodNewP2pPipe_post_close(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pPipe_post_destory(VOD_P2P_DATA_PIPE* pipe);
void VodNewP2pPipe_handle_close(void* holder);
void VodNewP2pPipe_handle_destory(void* holder);
// Close statistics (run by close).
void VodNewP2pPipe_stat(VOD_P2P_DATA_PIPE* pipe);

// The connection callbacks of a pipe.
void VodNewP2pPipe_connect_callback(int32_t result, P2P_CONNECTION* connection, void* pipe);
void VodNewP2pPipe_send_callback(int32_t result, P2P_CONNECTION* connection, void* pipe);
void VodNewP2pPipe_recv_callback(int32_t result, P2P_CONNECTION* connection, void* pipe);
// The connect outcome (also run by the upload owner after it accepted the peer).
void VodNewP2pPipe_handle_connected(VOD_P2P_DATA_PIPE* pipe, int32_t result);
// The upload side's first read: allocates the command buffer when there is none and
// asks for a command header. 0, 307 or 305.
int32_t VodNewP2pPipe_start_recv_cmd(VOD_P2P_DATA_PIPE* pipe);

// Command senders: build the command and send it through VodNewP2pPipe_send.
int32_t VodNewP2pCmdHandler_send_hanshake(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_hanshake_resp(VOD_P2P_DATA_PIPE* pipe, uint8_t result);
int32_t VodNewP2pCmdHandler_send_interested(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_interested_resp(VOD_P2P_DATA_PIPE* pipe, const RangeQueue& ranges);
int32_t VodNewP2pCmdHandler_request_data(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_cancel(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_choke(VOD_P2P_DATA_PIPE* pipe, uint8_t command);
int32_t VodNewP2pCmdHandler_send_keepalive(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_fin_resp(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_extra_data(VOD_P2P_DATA_PIPE* pipe, uint32_t type, const char* data,
                                            uint32_t length);
int32_t VodNewP2pCmdHandler_send_p2p_acc_cert(VOD_P2P_DATA_PIPE* pipe);
int32_t VodNewP2pCmdHandler_send_request_resp(VOD_P2P_DATA_PIPE* pipe, uint64_t offset, uint32_t length,
                                              const char* data);
// A request response without data carrying a non-zero result (101 invalid parameter,
// 104 read error) for the request at offset.
int32_t VodNewP2pCmdHandler_send_request_result(VOD_P2P_DATA_PIPE* pipe, uint64_t offset, uint8_t result);
// Dispatches one whole command held in the command buffer: 0 or the failure code.
int32_t VodNewP2pCmdHandler_handle_cmd(VOD_P2P_DATA_PIPE* pipe, uint8_t command);

}  // namespace ptl
