// VodNewUdtSlowStartCca: the congestion window of one reliable-UDP connection: slow
// start to a threshold, then growth by a segment per window, and two loss rules (a
// timeout collapses the window to three quarters, a fast retransmission sets it to
// the new threshold). Bytes. Pure; any thread.
#pragma once

#include <cstdint>

namespace ptl {

struct tagSLOW_START_CCA {
  uint32_t segment = 0;    // m
  uint32_t window = 0;     // congestion window
  uint32_t threshold = 0;  // slow-start threshold
  uint32_t loss_floor = 0; // the threshold never falls below this
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};

void VodNewUdtSlowStartCca_init(tagSLOW_START_CCA* cca, uint32_t segment);
// One buffer was acknowledged.
void VodNewUdtSlowStartCca_on_ack(tagSLOW_START_CCA* cca);
// A loss: collapse for a timeout, not for a fast retransmission.
void VodNewUdtSlowStartCca_on_loss(tagSLOW_START_CCA* cca, bool collapse);
// The window rounded down to whole segments.
uint32_t VodNewUdtSlowStartCca_usable(const tagSLOW_START_CCA& cca);

}  // namespace ptl
