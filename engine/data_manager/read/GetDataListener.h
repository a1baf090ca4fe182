// The callbacks of the upload readers. Download thread.
#pragma once

#include "runtime/types/range.h"

// A requester of bytes (an upload pipe).
class GetDataListener {
 public:
  virtual ~GetDataListener() = default;
  // result 0: r was read and data points at its bytes in the reader's cache (valid
  // until the entry is evicted or the reader is uninitialised). Otherwise -1 or a
  // file-system code, an empty range and null.
  virtual void OnGetData(int result, const range& r, const char* data) = 0;
};

// The owner of a ReadDataFile (the data manager), which passes results on.
class ReadDataFileEvent {
 public:
  virtual ~ReadDataFileEvent() = default;
  // As GetDataListener::OnGetData, with the listener the result is for.
  virtual void OnReadData(int result, GetDataListener* listener, const range& r, const char* data) = 0;
};
