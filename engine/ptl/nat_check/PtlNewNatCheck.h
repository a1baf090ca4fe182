// PtlNewNatCheck: the NAT type check. From the stack's one UDP socket it sends binding
// requests (id 19) to the NAT check server ("server" / "nat_check_host", port
// "nat_check_port", 0 drawing one of 8000, 4000, 3076, 4004, 5004) in steps 21 to 25
// and compares the answers (id 20): the mapped address against the local address the
// answer arrived at (no NAT), step 22's mapping against step 21's (same mapping), and
// which of steps 23, 24 and 25 is answered (the NAT's filtering). Each step sends up
// to 6 times, 5 s apart. Answers are matched by the random request id alone: by
// design they come from other addresses and ports than the request went to.
//
// The results feed the capability word, the control commands, the connect paths and
// the statistics (through the engine's door, engine/ptl/PtlNewNatCheck.h).
//
// Module state; download thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <string>

namespace ptl {

// Steps of the check.
enum : int32_t {
  kNatStepIdle = 0,
  kNatStepFailed = 1,
  kNatStepDone = 2,
  kNatStepResolving = 11,
  kNatStep21 = 21,
  kNatStep22 = 22,
  kNatStep23 = 23,
  kNatStep24 = 24,
  kNatStep25 = 25,
};

constexpr uint32_t kNatCheckStepMs = 5000;
constexpr uint32_t kNatCheckMaxResends = 5;
constexpr uint64_t kNatCheckRetryFailedMs = 10000;
constexpr uint64_t kNatCheckRetryDoneMs = 1800000;
constexpr uint32_t kNatBindingVersion = 52;
constexpr uint16_t kNatCheckPorts[5] = {8000, 4000, 3076, 4004, 5004};
// The start's codes.
constexpr int32_t kNatCheckLayerStopped = 3;
constexpr int32_t kNatCheckResolveFailed = 11;

int32_t PtlNewNatCheck_init(struct ev_loop* loop);
int32_t PtlNewNatCheck_start();
int32_t PtlNewNatCheck_try_start();
void PtlNewNatCheck_stop();
void PtlNewNatCheck_uninit();
// Handler of id 20 (datagram, length, source address, source port): 0, or -1 for a
// response that does not read.
int32_t PtlNewNatCheck_handle_binding_response(const char* data, uint32_t length, uint32_t ip, uint16_t port);

uint32_t PtlNewNatCheck_get_nat_type();
int32_t PtlNewNatCheck_get_nat_check_type();
uint32_t PtlNewNatCheck_get_external_ip();
uint16_t PtlNewNatCheck_get_external_port();
int32_t PtlNewNatCheck_get_multi_nat();
int32_t PtlNewNatCheck_get_is_private_ip();
uint32_t PtlNewNatCheck_get_local_ip();
uint32_t PtlNewNatCheck_get_report_value();
void PtlNewNatCheck_set_multi_nat(int32_t flag);
void PtlNewNatCheck_set_is_private_ip(int32_t flag);

// What the tests look at.
struct PtlNatCheckView {
  int32_t step = 0;
  uint32_t resends = 0;
  uint32_t primary_ip = 0;
  uint16_t primary_port = 0;
  uint32_t alternate_ip = 0;
  uint16_t alternate_port = 0;
  uint32_t request_id = 0;
  bool timer_running = false;
  int32_t same_mapping = 0;
  int32_t answering_step = 0;
  uint32_t local_ip = 0;
};
PtlNatCheckView PtlNewNatCheck_view();

}  // namespace ptl
