// ISessionListener: one play-server session as a task's play data calls it. Download
// thread; the session outlives its registration (it ends it with OnSessionUninit).
#pragma once

#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class ISessionListener {
 public:
  // A read, a failure or the end of the task. read: the ranges copied into the
  // session's buffer; written: the download file's written set; tailRanges and
  // tailPos: what the tail file holds and where it starts, so that the session can
  // read directly later.
  virtual void HandleDownload(int result, const range& r, const RangeQueue& read, const RangeQueue& written,
                              const RangeQueue& tailRanges, long long& tailPos) = 0;
  // The range the session wants next.
  virtual range GetRequestRange() = 0;
  virtual int GetSessionId() = 0;
  // The session's own statistics id.
  virtual int GetReportId() = 0;
  // The buffer requested bytes are read into (at least the requested length).
  virtual char* GetDataBuffer() = 0;

 protected:
  ~ISessionListener() = default;
};
