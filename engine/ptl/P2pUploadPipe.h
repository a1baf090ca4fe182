// P2pUploadPipe: one peer served by this engine's upload. The upload registry
// (engine/ptl/upload/P2pPassive.h) makes one for every accepted connection, runs the
// peer protocol's serving role over it and hands a task the ones that serve its file;
// the task closes them when it stops and sums their counters into its statistics.
// Download thread only.
//
// The folders below the transfer layer (the task) use only the inline parts: Close
// forwards to the transfer layer's registration (PtlHooks.h), absent it does nothing;
// the counters and the state are read directly. Everything else is the upload
// module's (engine/ptl/upload/P2pUploadPipe.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "engine/data_manager/read/GetDataListener.h"
#include "engine/ptl/P2pResource.h"
#include "engine/ptl/PtlHooks.h"
#include "runtime/threads/vt_async_msg.h"

class ReadDataFile;
class Task;
namespace ptl {
struct VOD_P2P_DATA_PIPE;
}

// Upload pipe states.
enum P2pUploadPipeState : uint32_t {
  kUploadPipeCreated = 1,
  kUploadPipeWaitHandshake = 2,  // waiting for the peer's handshake
  kUploadPipeServing = 3,        // handshake answered
  kUploadPipeReading = 5,        // waiting for an asynchronous read
  kUploadPipeReadDone = 6,
  kUploadPipeReadFailed = 7,     // the last read failed
  kUploadPipeRespSent = 8,       // a response was sent
  kUploadPipeQueueEmpty = 9,
  kUploadPipeClosed = 10,        // final
};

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
  // One queued request: the rest of its range and the largest piece the peer takes.
  // A piece is cut from its head when it is served.
  struct Request {
    uint64_t pos = 0;
    uint64_t length = 0;
    uint32_t maxPiece = 0;
  };

  P2pUploadPipe();
  ~P2pUploadPipe() override;
  P2pUploadPipe(const P2pUploadPipe&) = delete;
  P2pUploadPipe& operator=(const P2pUploadPipe&) = delete;

  // A read of the task or the local-file reader completed (result 0 with data).
  void OnGetData(int result, const range& r, const char* data) override;
  // Ends the pipe (once, state 10 afterwards): timers cancelled, reads withdrawn,
  // queue freed; the registry destroys it on a later loop turn.
  void Close() {
    if (auto* f = ptl_hooks().upload_pipe_close)
      f(this);
  }
  const Counters& GetCounters() const { return m_counters; }
  uint32_t GetState() const { return m_state; }

  // ---- The upload module's operations ----

  // One request command (start, length, the peer's largest piece).
  void HandleUploadRequest(uint64_t pos, uint64_t length, uint32_t maxPiece);
  // Pure upload only: the local file's size and true; otherwise false.
  bool GetUpLoadFileSize(uint64_t* size) const;
  // Bytes sent x 1000 / (now - start time), 0 when no time has passed.
  uint64_t GetUploadAvgSpeed() const;
  // Algorithm of the close (Close forwards here).
  void DoClose();
  // Serves the head of the queue (also run by the retry timer and the posted event).
  void ProcessUploadQueue();
  // The connection sent everything it held.
  void OnSent();
  // The idle wait: closes the pipe after "upload"/"idle_timeout" with nothing asked.
  void ArmIdle();
  void CancelIdle();

  // ---- Fields ----
  P2P_RESOURCE m_resource;                   // kind 2, GCID, file size, peer id from the handshake
  ptl::VOD_P2P_DATA_PIPE* m_pipe = nullptr;  // the peer-protocol connection (owned)
  std::deque<Request> m_queue;               // requests, served from the front
  uint32_t m_taskStatId = 0;                 // the serving task's statistics id
  uint64_t m_taskId = 0;                     // the serving task (its upload sets hold this pipe), 0 none
  uint64_t m_startTime = 0;                  // ms
  uint64_t m_bytesSent = 0;
  uint64_t m_pipeId = 0;
  uint32_t m_transportKind = 1;              // 1 TCP, 2 reliable UDP
  uint32_t m_state = kUploadPipeCreated;
  ReadDataFile* m_reader = nullptr;          // pure upload: the registry's reader (referenced)
  VT_ASYNC_MSG_QUEUE m_events{};             // the posted TryUploadEvent
  bool m_eventsOpen = false;
  bool m_tryPosted = false;
  Counters m_counters;
  uint64_t m_retryTimerId = 0;
  uint8_t m_pureUpload = 0;

  // Registry bookkeeping.
  uint8_t m_handshakeCode = 0;     // 0 accepted, 102 or 106
  bool m_refused = false;          // in the refused list
  bool m_handshaken = false;       // the peer's handshake came
  uint64_t m_handshakeTimerId = 0; // the handshake wait
  uint64_t m_idleTimerId = 0;      // nothing asked or queued
  uint64_t m_readPos = 0;          // the bytes being read (state 5): the piece, or a span from it
  uint64_t m_readLength = 0;
  uint64_t m_pieceLength = 0;      // the piece sent from them
  range m_readSpan;                // the span read last (the reader caches it); empty: none
  std::string m_gcid;              // the handshake's GCID (20 bytes)
  std::string m_peerId;
  bool m_waitSent = false;         // a piece waits for the connection to send what it holds

 private:
  Task* ServingTask() const;
  bool SendPiece(uint64_t pos, uint32_t length, const char* data);
  // The most bytes one read may ask for: the read-ahead span within the reader's limit.
  uint64_t ReadAheadLength() const;
  void DropHeadPiece(uint64_t length);
  void PostTry();
  void ArmRetry();
  static void OnTry(void* data);
  static void OnRetry(uint64_t id, void* self, void*);
  static void OnIdle(uint64_t id, void* self, void*);
};
