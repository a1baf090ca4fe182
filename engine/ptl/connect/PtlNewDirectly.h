// The direct connect paths: two peers connect without a third party. Active TCP
// (strategy 1) and active reliable UDP (strategy 2) for the connection objects of the
// transfer layer; the passive direct TCP listener (from the setting
// "P2P"/"tcp_direct_port", default 10800, the first free of ten) and the passive
// reliable-UDP accept, which hand accepted connections to the upload side.
//
// An active connect starts the attempt and answers 0, or a code when it cannot start
// (then nothing is left behind). Later exactly one callback(result, socket or device,
// user) follows, unless cancel(user) came first. Each attempt takes three steps of 10 s
// on the timing wheel; without an answer it ends with 160 (TCP) or 120 (reliable UDP).
// A target that is no peer (runtime/net/wyr_peer_addr.h) does not start: 253 for
// TCP, -1 for reliable UDP.
//
// Module state, one ordered set of records per module; download thread only.
#pragma once

#include <ev.h>

#include <cstdint>

#include "engine/ptl/layer/PtlStackModules.h"
#include "runtime/threads/zvTimer.h"

namespace ptl {

struct VOD_SOCKET_PROXY;
struct tagVOD_UDT_DEVICE;
struct VOD_P2P_DATA_PIPE;

constexpr uint32_t kDirectStepMs = 10000;
constexpr uint32_t kDirectMaxAttempts = 3;
constexpr int32_t kTcpDirectTimeout = 160;
constexpr int32_t kUdtDirectTimeout = 120;
constexpr int32_t kTcpDirectNoSocket = 254;
constexpr int32_t kTcpDirectConnectFailed = 253;
constexpr int32_t kTcpDirectFileFailed = 252;
constexpr uint16_t kTcpDirectFirstPort = 10800;

// The wheel the steps run on (null: the calling thread's).
void PtlNewDirectly_set_timer(zvTimer* wheel);

int32_t PtlNewActiveTcpDirectly_init(struct ev_loop* loop);
void PtlNewActiveTcpDirectly_uninit();
int32_t PtlNewActiveTcpDirectly_connect(VOD_P2P_DATA_PIPE* pipe, PtlTcpConnectPathCallback callback, void* user);
void PtlNewActiveTcpDirectly_cancel(void* user);
// The socket's connect callback (record as context); a socket other than the
// record's, or a record no longer filed, is ignored.
void PtlNewActiveTcpDirectly_connect_callback(int32_t result, VOD_SOCKET_PROXY* socket, void* record);
size_t PtlNewActiveTcpDirectly_count();
// The record filed for user (null when none); for tests.
void* PtlNewActiveTcpDirectly_record_of(void* user);

int32_t PtlNewActiveUdtDirectly_init(struct ev_loop* loop);
void PtlNewActiveUdtDirectly_uninit();
// connection: the VOD_UDT_CONNECTION (peer address, port, id, obfuscation version).
int32_t PtlNewActiveUdtDirectly_connect(VOD_P2P_DATA_PIPE* pipe, PtlUdtConnectPathCallback callback,
                                        void* connection);
void PtlNewActiveUdtDirectly_cancel(void* connection);
size_t PtlNewActiveUdtDirectly_count();

int32_t PtlNewPassiveTcpDirectly_init(struct ev_loop* loop);
int32_t PtlNewPassiveTcpDirectly_start_accept_tcp_connect();
void PtlNewPassiveTcpDirectly_uninit();
uint16_t PtlNewPassiveTcpDirectly_get_local_port();
// The listener's accept callback.
void PtlNewPassiveTcpDirectly_accept_callback(int32_t result, VOD_SOCKET_PROXY* accepted, uint32_t ip,
                                              uint16_t port, void* context);

int32_t PtlNewPassiveUdtDirectly_init(struct ev_loop* loop);
void PtlNewPassiveUdtDirectly_uninit();
// Entry of each new incoming reliable-UDP device: the device's passive connect code,
// or 0 when it was refused (and closed).
int32_t PtlNewPassiveUdpDirectly_create(tagVOD_UDT_DEVICE* device);
size_t PtlNewPassiveUdtDirectly_count();

// The passive checks: an upload switch on, "PermissionCtrlUpload" granted, network
// type 9.
bool PtlNewPassiveDirectly_may_accept();

}  // namespace ptl
