// The registration through which the engine reaches the peer-to-peer transfer layer.
//
// The transfer layer builds on the task manager's services, so the folders below it
// cannot link it: every operation of this folder's headers forwards to the record
// registered here. With nothing registered a call is skipped, a getter answers 0 or
// false and a start answers the code a stopped layer gives (kPtlNotStarted). The
// engine start-up fills the members the layer provides (PtlRegisterHooks) before the
// engine threads start; tests register fakes. Download thread.
#pragma once

#include <cstdint>

struct ev_loop;
class P2pUploadPipe;

// What a start of the NAT check answers while the transfer layer is not started.
constexpr int32_t kPtlNotStarted = 3;

struct PtlHooks {
  // NAT type check.
  int32_t (*nat_check_init)(struct ev_loop* loop) = nullptr;
  int32_t (*nat_check_start)() = nullptr;
  void (*nat_check_uninit)() = nullptr;
  int32_t (*nat_check_try_start)() = nullptr;
  void (*nat_check_stop)() = nullptr;
  uint32_t (*nat_get_nat_type)() = nullptr;
  // The NAT type once the check is done, else its step + 100.
  uint32_t (*nat_get_report_value)() = nullptr;
  // External IPv4 address (network order) the check learned.
  uint32_t (*nat_get_external_ip)() = nullptr;
  // External UDP port the check learned.
  uint16_t (*nat_get_external_port)() = nullptr;
  void (*nat_set_multi_nat)(int32_t flag) = nullptr;
  // What the check found, for the statistics: the NAT type, the multiple-NAT and
  // private-address findings (0 until set) and the local IPv4 address (network order).
  int32_t (*nat_get_nat_check_type)() = nullptr;
  int32_t (*nat_get_multi_nat)() = nullptr;
  int32_t (*nat_get_is_private_ip)() = nullptr;
  uint32_t (*nat_get_local_ip)() = nullptr;

  // Capability words.
  uint32_t (*get_peer_capability)() = nullptr;
  uint32_t (*get_p2p_capability)() = nullptr;
  // 1 when another peer's capability word says it is behind a NAT, else 0.
  int32_t (*is_nated)(uint32_t capability) = nullptr;
  void (*set_self_is_in_nat)(int32_t flag) = nullptr;
  void (*set_upnp)(int32_t flag) = nullptr;

  // The transfer layer and its listeners.
  int32_t (*transfer_layer_init)(struct ev_loop* loop) = nullptr;
  void (*transfer_layer_uninit)() = nullptr;
  uint16_t (*get_local_tcp_port)() = nullptr;
  uint16_t (*get_local_udp_port)() = nullptr;
  int32_t (*send_ping_cmd)() = nullptr;
  int32_t (*ping_sn_after_upnp)() = nullptr;
  // Closes the pure-upload pipes serving a GCID (20 bytes) and file size.
  void (*delete_pure_upload_pipe)(const uint8_t* gcid, uint64_t fileSize) = nullptr;

  // Upload.
  void (*upload_init)() = nullptr;
  void (*upload_uninit)() = nullptr;
  void (*upload_start_speed_control)() = nullptr;
  void (*upload_stop_speed_control)() = nullptr;
  bool (*upload_get_pure_upload_switch)() = nullptr;
  bool (*upload_get_tracker_upload_switch)() = nullptr;
  void (*upload_pipe_close)(P2pUploadPipe* pipe) = nullptr;
};

namespace ptl_hooks_detail {
inline PtlHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void ptl_set_hooks(const PtlHooks* hooks) { ptl_hooks_detail::g_hooks = hooks ? *hooks : PtlHooks{}; }
inline const PtlHooks& ptl_hooks() { return ptl_hooks_detail::g_hooks; }
