// P2pUploadPipe: one peer served by this engine's upload. The transfer layer makes
// them for accepted connections and hands a task the ones that serve its file; the
// task closes them when it stops and sums their counters into its statistics.
// Download thread. Close forwards to the transfer layer's registration (PtlHooks.h):
// absent, no pipe ever exists and Close does nothing.
#pragma once

#include <cstdint>

#include "engine/data_manager/read/GetDataListener.h"
#include "engine/ptl/PtlHooks.h"

class P2pUploadPipe : public GetDataListener {
 public:
  // The counters the task sums when it stops.
  struct Counters {
    uint32_t handshakeRespSent = 0;    // handshake responses sent
    uint32_t interestedRecv = 0;       // interested commands received
    uint32_t interestedRespSent = 0;   // interested responses sent
    uint32_t requestRecv = 0;          // requests received
    uint32_t requestBlockQueued = 0;   // requested pieces queued
    uint32_t readErr = 0;              // failed reads
    uint32_t requestRespSent = 0;      // request responses sent
  };

  ~P2pUploadPipe() override = default;

  void OnGetData(int, const range&, const char*) override {}
  // Ends the pipe (once): its reads are cancelled and its queue freed.
  void Close() {
    if (auto* f = ptl_hooks().upload_pipe_close)
      f(this);
  }
  const Counters& GetCounters() const { return m_counters; }

 protected:
  Counters m_counters;
};
