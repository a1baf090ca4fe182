#include "engine/ptl/udt/VodNewUdtSlowStartCca.h"

#include <algorithm>

namespace ptl {

void VodNewUdtSlowStartCca_init(tagSLOW_START_CCA* cca, uint32_t segment) {
  cca->segment = segment;
  cca->window = segment;
  cca->threshold = 320 * segment;
  cca->loss_floor = 16 * segment;
  cca->minimum = segment;
  cca->maximum = 320 * segment;
}

void VodNewUdtSlowStartCca_on_ack(tagSLOW_START_CCA* cca) {
  const uint64_t m = cca->segment;
  const uint64_t increase = cca->window < cca->threshold ? m : (cca->window > 0 ? m * m / cca->window : m);
  cca->window = static_cast<uint32_t>(std::min<uint64_t>(cca->window + increase, cca->maximum));
}

void VodNewUdtSlowStartCca_on_loss(tagSLOW_START_CCA* cca, bool collapse) {
  cca->threshold = std::max(static_cast<uint32_t>(static_cast<uint64_t>(cca->window) * 7 / 8), cca->loss_floor);
  if (collapse)
    cca->window = std::max(static_cast<uint32_t>(static_cast<uint64_t>(cca->window) * 3 / 4), cca->minimum);
  else
    cca->window = cca->threshold;
}

uint32_t VodNewUdtSlowStartCca_usable(const tagSLOW_START_CCA& cca) {
  return cca.segment == 0 ? cca.window : cca.window / cca.segment * cca.segment;
}

}  // namespace ptl
