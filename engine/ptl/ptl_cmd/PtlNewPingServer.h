// PtlNewPingServer: the ping server client. While this engine may and is set up to
// upload it announces itself to the ping server with PING_CMD when the transfer layer
// starts and then every "ping_server_timeout" seconds (section "P2P", default 180),
// resolving the server's host ("server" / "ping_host", port "ping_port", default 8000)
// before every ping. A ping still unanswered when its age reaches the interval counts
// as failed. An answer (id 15) counts only from the ping server address the last
// ping went to; any other is dropped and counted. It never logs out at uninit.
//
// Sending conditions: network type 9, the permission "PermissionCtrlUpload", and
// with T = a task exists, U = "upload"/"tracker_upload_switch", P =
// "upload"/"pure_upload_switch": T and U in phone mode (PermissionCtrl::ActivePhoneZV),
// otherwise P, or T and U.
//
// Module state; download thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <map>
#include <string>

namespace ptl {

// 0 started; 1 already started or without the upload permission.
int32_t PtlNewPingServer_init(struct ev_loop* loop);
// 1 when not started; else stops the timer and cancels pending resolutions: 0.
int32_t PtlNewPingServer_uninit();
int32_t PtlNewPingServer_start_ping();
// One ping when the conditions hold: 0; else nothing: 1.
int32_t PtlNewPingServer_send_ping_cmd();
// 1 when not started; else resolves the host and sends LOGOUT_CMD there: 0.
int32_t PtlNewPingServer_send_logout_cmd();
void PtlNewPingServer_stop_ping();
void PtlNewPingServer_stop_ping_server_timer();
void PtlNewPingServer_start_ping_server_timer();
void PtlNewPingServer_cancel_zv_dns(uint64_t* resolution_id);
// Handler of id 15 with the datagram's source: 0.
int32_t PtlNewPingServer_handle_get_ping_server_resp(const char* data, uint32_t length, uint32_t ip,
                                                     uint16_t port);
int32_t PtlNewPingServer_recv_ping_server_resp_cmd();

// Whether the sending conditions hold now.
bool PtlNewPingServer_may_ping();

// What the tests look at.
struct PtlPingServerView {
  bool started = false;
  bool timer_running = false;
  size_t pending_pings = 0;
  std::string ping_address;
  std::string logout_address;
};
PtlPingServerView PtlNewPingServer_view();

}  // namespace ptl
