// TaskUrlQuickInfo: a task's answer to a quick question about its URL (file name,
// content type and size). Owned by the task; its data manager fills it from the URL
// and the response heads while the task downloads. Download thread only.
#pragma once

#include <cstdint>
#include <string>

struct TaskUrlQuickInfo {
  // m_state values.
  enum : int32_t {
    kNotCollecting = 0,  // no question asked
    kCollecting = 1,     // the answer is being collected
    kReady = 2,          // name, type and size are known well enough to answer
    kGivenUp = 3,        // no answer will come (a task's record starts so)
  };

  int32_t m_state = kNotCollecting;
  uint8_t m_sizeKnown = 0;  // 1 once the task's file size is known
  int32_t m_score = 0;      // how much the name held now is trusted; 0 at first
  std::string m_name;       // the proposed file name
  std::string m_contentType;  // the proposed content type
};
