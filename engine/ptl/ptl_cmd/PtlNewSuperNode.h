// PtlNewSuperNode: the super node client. It asks the NAT server host for a list of
// super nodes (GET_MYSN_CMD every 30 s until one comes), logs in at the first by
// pinging it every "ping_sn_timeout" seconds (section "P2P", default 45), gives a
// super node up after 5 unanswered pings (remembering it in the invalid list, at most
// "max_disable_sn_num" entries, named in the next list request), moves to the next
// entry, asks for a new list when the list is used up, and logs out at exit and when
// the super node logs it out. The connect paths and the ping server client read the
// current super node.
//
// Answers count only from where their request went: a list (254) from the NAT server
// address last sent to, ping answers (253) and logouts (11) from the current super
// node; others are dropped and counted.
//
// Module state (g_mysn_info); download thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <map>
#include <string>

namespace ptl {

int32_t PtlNewSuperNode_init(struct ev_loop* loop);
int32_t PtlNewSuperNode_uninit();
// Stops the list timer; logged in: sends the logout and drops the super node.
int32_t PtlNewSuperNode_exit();
// Starts getting a list unless one is in use.
int32_t PtlNewSuperNode_work();
// Back to state 0: the list emptied, a pending resolution cancelled, the ping timer stopped.
void PtlNewSuperNode_set_mysn_invalid();
// One ping to the current super node with the last-answered flag: 0; -1 without one.
int32_t PtlNewSuperNode_pingSn_after_upnp();
uint32_t PtlNewSuperNode_get_mysn_ip();
uint16_t PtlNewSuperNode_get_mysn_port();
// False when length < 16 or no super node is in use; else zeroes length bytes of
// buffer, copies the 16-byte peer id and answers true.
bool PtlNewSuperNode_get_mysn_peerid(char* buffer, uint32_t length);
bool PtlNewSuperNode_get_pingSn_is_success();
// The invalid list: time given up (ms) -> super node peer id (16 bytes).
std::map<uint64_t, std::string> PtlNewSuperNode_get_invalid_sn();
int32_t PtlNewSuperNode_logout_mysn();
void PtlNewSuperNode_start_get_mysn_timer();
void PtlNewSuperNode_stop_get_mysn_timer();
void PtlNewSuperNode_start_ping_sn_timer();
void PtlNewSuperNode_stop_ping_sn_timer();

// Handlers of ids 254, 253 and 11 with the datagram's source: 0, or -1 for a
// response the reader dropped.
int32_t PtlNewSuperNode_handle_get_mysn_resp_cmd(const char* data, uint32_t length, uint32_t ip, uint16_t port);
int32_t PtlNewSuperNode_handle_ping_sn_resp_cmd(const char* data, uint32_t length, uint32_t ip, uint16_t port);
int32_t PtlNewSuperNode_handle_sn2nn_logout_cmd(const char* data, uint32_t length, uint32_t ip, uint16_t port);

// What the tests look at.
struct PtlSuperNodeView {
  int32_t state = 0;
  uint32_t list_count = 0;
  uint32_t current_index = 0;
  uint32_t unanswered = 0;
  uint32_t exhausted_rounds = 0;
  uint32_t server_index = 0;
  uint32_t server_count = 0;
  bool list_timer_running = false;
  bool ping_timer_running = false;
};
PtlSuperNodeView PtlNewSuperNode_view();

}  // namespace ptl
