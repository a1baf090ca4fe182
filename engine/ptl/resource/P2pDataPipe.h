// P2pDataPipe: the data pipe of one peer resource. The task's dispatcher opens it,
// gives it byte ranges and closes it as it does an HTTP pipe; underneath it drives
// one peer-protocol connection (VOD_P2P_DATA_PIPE), maps that connection's states to
// the common pipe states, keeps the open and receive time limits, copies the blocks
// into buffers of the task's data memory of up to kGatherBytes (retrying every 300 ms
// while none is granted, and at once when the thread's task memory took a buffer
// back) and hands each full one, the last of a range and what it holds when the peer
// chokes or fails to its listener, and connects again over TCP when a reliable-UDP or
// direct TCP connect fails.
//
// Pipe states: 1 created, 2 connecting, 3 connected (no range yet), 5 fetching, 6 the
// range is complete (or the peer unchoked again), 7 closed, 8 failed, 9 choked.
// Failure codes: 111026 (no peer-protocol connection at open), 301 (the peer was not
// ready within "P2P"/"p2p_open_pipe_timeout", default 40000 ms), 303 (no data for
// 30 s while fetching), else the code the connection reported.
//
// Timers run on the download thread's timing wheel (a test hands in its own).
// Download thread only.
#pragma once

#include <ev.h>

#include <cstdint>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/ptl/P2pResource.h"

class zvTimer;

namespace ptl {
struct VOD_P2P_DATA_PIPE;
}

class P2pDataPipe : public IDataPipe {
 public:
  static constexpr uint32_t kOpenTimeoutDefaultMs = 40000;
  static constexpr uint32_t kRecvTimeoutMs = 30000;
  static constexpr uint32_t kMemoryRetryMs = 300;
  // Blocks of one range are handed up in buffers of up to this many bytes.
  static constexpr uint32_t kGatherBytes = 256 * 1024;
  static constexpr int32_t kErrNoConnection = 111026;
  static constexpr int32_t kErrOpenTimeout = 301;
  static constexpr int32_t kErrRecvTimeout = 303;
  // Kinds of the open-or-receive timer.
  static constexpr uint32_t kTimerOpen = 1;
  static constexpr uint32_t kTimerRecv = 3;

  P2pDataPipe(IP2pDataPipeEventListener* listener, const P2P_RESOURCE& record, IDataMemoryManager* memory,
              IDataMemoryFree* memoryFree, IDataManagerWriteData* dataWrite);
  ~P2pDataPipe() override;

  // The first part of (assigned minus received), {0, 0} when nothing is left.
  int32_t UncompleteRanges(range* out) override;
  // Only in states 3 and 6 (else -1): stores the ranges and, when the peer is ready,
  // fetches the first of them.
  int32_t ChangeRanges(RangeQueue* ranges) override;
  int32_t RecvedRanges(RangeQueue* out) override;
  // The ranges the peer announced.
  RangeQueue GetCanDownloadRange() override;
  // 0 while connecting, 111026 without a peer-protocol connection, else the
  // connect's code (state 8).
  int32_t Open() override;
  // State 7 (final); destroys the peer-protocol connection. Always 0.
  int32_t Close() override;
  int32_t GetPipeState() override { return static_cast<int32_t>(m_state); }
  int32_t GetPipeType() override { return PIPE_TYPE_P2P; }
  void SetLowSpeed(bool low) override;
  uint64_t GetRecvBytes() override { return m_recvBytes; }
  virtual int32_t CanReconnect() { return 1; }
  // The speed meter's value while a peer-protocol connection exists, else 0.
  virtual uint64_t GetSpeed();

  // Given by the resource when it makes the pipe.
  void SetStatTaskId(uint32_t taskId) { m_statTaskId = taskId; }
  void SetComeFrom(uint32_t comeFrom) { m_comeFrom = comeFrom; }
  const P2P_RESOURCE& Record() const { return m_record; }
  // The peer-protocol connection (tests), null before Open and after Close.
  ptl::VOD_P2P_DATA_PIPE* PeerProtocolPipe() const { return m_peerPipe; }

  // The wheel the pipes' timers run on (null: the calling thread's).
  static void SetTimer(zvTimer* wheel);

 private:
  static void OnPeerState(void* owner, ptl::VOD_P2P_DATA_PIPE* pipe, uint32_t previous, uint32_t state,
                          int32_t code);
  static void OnPeerData(void* owner, ptl::VOD_P2P_DATA_PIPE* pipe, const range* assigned, uint32_t zero,
                         uint32_t bytes, void* user);
  static void OnTimer(uint64_t id, void* self, void* kind);
  static void OnMemoryFreed(void* self);
  void StopWaitingForMemory();

  void HandleStateChanged(uint32_t previous, uint32_t state, int32_t code);
  // 0 when the block was taken (or there was none), 1 when it waits for memory.
  int32_t HandleDownloadResult(uint32_t bytes);
  void HandleTimeout(uint64_t id, uint32_t kind);
  // Hands the gathered bytes up (they follow the bytes of the range handed up before).
  void HandGathered();
  // Frees the gathered bytes unhanded (the pipe closes).
  void DropGathered();
  void BecomeConnected();
  void Fail(int32_t code);
  // The connect failed while connecting: true when a TCP connect took its place.
  // false leaves *code as it was when nothing could be retried, or sets the new
  // connect's code.
  bool RetryOpen(int32_t* code);
  void CountOpenAttempt();
  void StartOpenTimer();
  void RestartRecvTimer();
  void CancelTimers();
  void CancelTimer(uint64_t* id);

  P2P_RESOURCE m_record;
  IP2pDataPipeEventListener* m_listener;
  ptl::VOD_P2P_DATA_PIPE* m_peerPipe = nullptr;
  struct ev_loop* m_loop = nullptr;
  uint32_t m_state = DPS_CREATED;
  RangeQueue m_assignedRanges;
  uint64_t m_rangePos = 0;  // the range being fetched: [m_rangePos, m_rangeEnd)
  uint64_t m_rangeEnd = 0;
  int32_t m_rangeValue = -1;
  uint64_t m_rangeBytes = 0;  // bytes of the current range handed up
  char* m_gather = nullptr;   // the task buffer the next blocks are copied into
  uint32_t m_gatherCapacity = 0;
  uint32_t m_gatherLength = 0;
  RangeQueue m_recvedRanges;
  uint64_t m_recvBytes = 0;
  uint8_t m_rangeAssigned = 0;
  uint32_t m_lastPeerState = 0;
  uint32_t m_statTaskId = 0;
  uint32_t m_comeFrom = 0;
  uint64_t m_timerId = 0;       // the open-or-receive timer
  uint64_t m_retryTimerId = 0;  // the memory retry
  bool m_waitingForMemory = false;  // a wake of the thread's task memory is due
  bool m_firstData = true;
};
