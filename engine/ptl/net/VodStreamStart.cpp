#include "engine/ptl/net/VodStreamStart.h"

#include <algorithm>
#include <cstring>

namespace ptl {

VodStreamStart::State VodStreamStart::examine(int32_t n, bool at_end) {
  if (m_state != kUndecided)
    return m_state;
  if (n > 0)
    m_have = std::min(m_have + n, kObscureHeaderMax);
  if (m_have >= 4) {
    const uint32_t variant = EncryptionAlgorithm::VariantOf(m_bytes);
    if (variant == 0) {
      m_state = kPlain;
      return m_state;
    }
    if (m_have >= kObscureHeaderProbe) {
      const int32_t len = EncryptionAlgorithm::HeaderLengthOf(static_cast<uint8_t>(m_bytes[4]));
      if (m_have >= len) {
        m_scrambler = EncryptionAlgorithm::Make(variant);
        m_headerLen = len;
        int32_t checked = 0;
        if (!m_scrambler->create_key(m_bytes, m_have, nullptr, &checked)) {
          m_scrambler.reset();
          m_state = kBadHeader;
          return m_state;
        }
        m_heldPos = len;
        m_scrambler->decrypt(m_bytes + len, m_have - len);
        m_state = kScrambled;
        return m_state;
      }
    }
  }
  if (at_end)
    m_state = kPlain;  // too few bytes to carry a header: what came is data
  return m_state;
}

int32_t VodStreamStart::take(char* out, int32_t room) {
  const int32_t n = std::min(held(), room);
  if (n <= 0)
    return 0;
  std::memcpy(out, m_bytes + m_heldPos, static_cast<size_t>(n));
  m_heldPos += n;
  return n;
}

}  // namespace ptl
