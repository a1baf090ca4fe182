#include "engine/bt/wire/Decoder.h"

namespace BT {

bool Decoder::Swallow(const uint8_t* data, uint32_t length) {
  while (length > 0 && !m_stopped) {
    uint32_t used = 0;
    switch (m_stage) {
      case kStageHandshake:
        used = m_pump.PushHandShake(data, length);
        if (used > 0 && !m_pump.HasStage())
          m_stage = kStageLength;
        break;
      case kStageLength:
        while (used < length && m_lengthHeld < 4)
          m_length[m_lengthHeld++] = data[used++];
        if (m_lengthHeld == 4) {
          m_lengthHeld = 0;
          const uint32_t message = (uint32_t{m_length[0]} << 24) | (uint32_t{m_length[1]} << 16) |
                                   (uint32_t{m_length[2]} << 8) | m_length[3];
          // A keep-alive is reported at once and the stage stays.
          m_pump.SetMsgLength(message);
          if (message != 0)
            m_stage = kStageMessage;
        }
        break;
      case kStageMessage:
        used = m_pump.PushData(data, length);
        if (used > 0 && !m_pump.HasStage())
          m_stage = kStageLength;
        break;
    }
    if (used == 0 || used > length) {
      if (m_stopped)
        return true;
      m_stopped = true;
      return false;
    }
    data += used;
    length -= used;
  }
  return true;
}

}  // namespace BT
