// IBtInputDataPipeEventListener: what a BitTorrent input pipe tells its resource.
// Called inside the pipe's session callbacks; the resource defers every report to the
// dispatcher through events posted on the pipe. Download thread.
#pragma once

#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class BtInputDataPipe;

class IBtInputDataPipeEventListener {
 public:
  // A committed receive buffer holding the bytes of block (torrent positions); the
  // listener takes the buffer.
  virtual void OnRecvData(BtInputDataPipe* pipe, char* buffer, const range& block) = 0;
  virtual void OnResourceNotExist(BtInputDataPipe* pipe) = 0;
  virtual void OnError(BtInputDataPipe* pipe, int32_t error) = 0;
  virtual void OnOpen(BtInputDataPipe* pipe) = 0;
  virtual void OnAllDataRecved(BtInputDataPipe* pipe, const range& block) = 0;
  virtual void OnDispatch(BtInputDataPipe* pipe) = 0;
  // The peer's ranges (torrent positions), given once the pipe opened.
  virtual void OnGetRemoteRanges(BtInputDataPipe* pipe, const RangeQueue& ranges) = 0;

 protected:
  ~IBtInputDataPipeEventListener() = default;
};
