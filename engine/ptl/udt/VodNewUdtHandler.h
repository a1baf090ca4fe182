// VodNewUdtHandler: the per-connection engine of the reliable UDP transport and the
// connection operations the stack calls (VodNewUdtInterface_device_*), with the
// registry (VodNewUdtDeviceManager_*). Handshakes, sending in segments under the
// window, the receive set and in-order delivery, acknowledgements with the selective
// bitmap, fast and timeout retransmission, keepalive and idle close.
//
// Timers run on a timing wheel and every "now" reads the wheel's clock: the download
// thread's wheel and the monotonic clock by default; tests give their own.
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ptl/udt/VodNewUdtDevice.h"
#include "runtime/threads/zvTimer.h"

namespace ptl {

// Caps of half-open (accepting) connections: settings "P2P"/"udt_max_half_open" and
// "P2P"/"udt_max_half_open_per_ip".
constexpr uint32_t kUdtMaxHalfOpen = 64;
constexpr uint32_t kUdtMaxHalfOpenPerIp = 8;

constexpr uint32_t kUdtConnectTimerMs = 4000;
constexpr uint32_t kUdtSynTries = 11;
constexpr uint32_t kUdtLoopTimerMs = 30;
constexpr uint64_t kUdtKeepaliveMs = 15000;
constexpr uint64_t kUdtIdleCloseMs = 180000;
// The most packets an ack's bitmap reports: what fits one datagram of the MTU.
constexpr uint32_t kUdtMaxAckBits = (1440 - 37) * 8;

struct VodUdtHandlerStats {
  uint64_t dropped_foreign = 0;    // right id, wrong source address or port
  uint64_t dropped_no_device = 0;  // names no connection
  uint64_t dropped_half_open = 0;  // syns over the half-open caps
  uint64_t dropped_bad = 0;        // refused by an extractor
  uint64_t timeout_resends = 0;    // data packets sent again by the timeout walk
  uint64_t fast_resends = 0;       // data packets sent again at the third duplicate ack
  uint64_t selective_acks = 0;     // sent packets released by a peer's bitmap
};

// The wheel and clock the transport uses (null: the thread's wheel, monotonic ms).
void VodNewUdtHandler_set_timer(zvTimer* wheel, zvTimer::ClockFn clock, void* clock_ctx);
uint64_t VodNewUdtHandler_now();
// Installs the receivers into the socket and reads the caps; uninit closes every
// connection (each sends its reset).
void VodNewUdtHandler_init();
void VodNewUdtHandler_uninit();
VodUdtHandlerStats VodNewUdtHandler_stats();
uint32_t VodNewUdtDeviceManager_count();
uint32_t VodNewUdtDeviceManager_max_count();

// Asked for each syn that opens a connection: true (and erases its record) when a
// passive punch-hole record matches the syn's connection id. Filled by the punch
// hole at its start; none set: no record matches.
using VodUdtPunchHoleMatch = bool (*)(const tagVOD_CONN_ID& id);
void VodNewUdtHandler_set_punch_hole_match(VodUdtPunchHoleMatch match);

// A test seam: the initial sequence number of the next connection created (once).
void VodNewUdtHandler_set_next_init_seq_for_test(uint32_t seq);

int32_t VodNewUdtInterface_device_create(tagVOD_UDT_DEVICE** out, uint16_t local_port, uint16_t remote_port,
                                         const std::string& remote_peerid, void* context, int32_t ob_version,
                                         VodUdtConnectCallback on_connect, VodUdtSendCallback on_send,
                                         VodUdtRecvCallback on_recv, bool do_register);
int32_t VodNewUdtDeviceManager_add(tagVOD_UDT_DEVICE* device);
tagVOD_UDT_DEVICE* VodNewUdtDeviceManager_find_device(const tagVOD_CONN_ID& id);
void VodNewUdtInterface_set_device_args(tagVOD_UDT_DEVICE* device, void* context, VodUdtConnectCallback on_connect,
                                        VodUdtSendCallback on_send, VodUdtRecvCallback on_recv);
int32_t VodNewUdtInterface_device_connect(tagVOD_UDT_DEVICE* device, uint32_t ip, uint16_t port);
int32_t VodNewUdtInterface_device_connect_no_retry(tagVOD_UDT_DEVICE* device, uint32_t ip, uint16_t port);
int32_t VodNewUdtInterface_device_passive_connect(tagVOD_UDT_DEVICE* device, VodUdtConnectCallback on_connect);
int32_t VodNewUdtInterface_device_send(tagVOD_UDT_DEVICE* device, const char* data, uint32_t length,
                                       VodUdtSendCallback on_send);
int32_t VodNewUdtInterface_device_recv(tagVOD_UDT_DEVICE* device, char* buffer, uint32_t length,
                                       VodUdtRecvCallback on_recv);
void VodNewUdtInterface_device_close(tagVOD_UDT_DEVICE* device);

// Receivers (installed into the socket layer by init).
int32_t VodNewUdtCmdReceiver_syn(const char* data, uint32_t length, uint32_t ip, uint16_t port);
int32_t VodNewUdtCmdReceiver_reset(const char* data, uint32_t length, uint32_t ip, uint16_t port);
int32_t VodNewUdtCmdReceiver_keepalive(const char* data, uint32_t length, uint32_t ip, uint16_t port);
int32_t VodNewUdtCmdReceiver_advance_ack(const char* data, uint32_t length, uint32_t ip, uint16_t port);
int32_t VodNewUdtCmdReceiver_advance_data(char** buffer, uint32_t length, uint32_t ip, uint16_t port);

}  // namespace ptl
