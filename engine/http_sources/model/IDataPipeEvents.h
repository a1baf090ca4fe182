// IDataPipeEvents: what a pipe tells its owner (the dispatcher, or another owner such
// as the content-id handler). Every call arrives through an event posted on the
// pipe, on a later turn of the download thread's loop, never inside a network
// callback.
#pragma once

#include <cstdint>

#include "runtime/types/range.h"

class IDataPipe;

class IDataPipeEvents {
 public:
  virtual ~IDataPipeEvents() = default;
  // Once, after the pipe object exists.
  virtual void OnCreatePipe(IDataPipe* pipe) = 0;
  virtual void OnUnusedNotice1(IDataPipe*) {}  // raised by no sender
  // The pipe's connection is established.
  virtual void OnOpen(IDataPipe* pipe) = 0;
  virtual void OnUnusedNotice2(IDataPipe*) {}  // raised by no sender
  // Not raised by the HTTP and FTP sources.
  virtual void OnReconnect(IDataPipe*) {}
  // The pipe failed with code.
  virtual void OnFailed(IDataPipe* pipe, int32_t code) = 0;
  // The source answered that the file does not exist.
  virtual void OnFileNotExist(IDataPipe* pipe) = 0;
  // A block arrived; it has already been handed to the data sink.
  virtual void OnRecvData(IDataPipe* pipe, const range& block) = 0;
  virtual void OnUnusedNotice3(IDataPipe*) {}  // raised by no sender
  // The assigned range is complete; block is what the response covered.
  virtual void OnAllDataRecved(IDataPipe* pipe, const range& block) = 0;
  // The pipe asks for new work (peer pipes).
  virtual void OnDispatch(IDataPipe*) {}
};
