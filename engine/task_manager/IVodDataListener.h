// IVodDataListener: the play-while-downloading side of an engine task, as the play
// server reaches it. The server does not link the task manager: both operations are
// virtual. Download thread.
#pragma once

#include <cstdint>

class ISessionListener;

class IVodDataListener {
 public:
  // Serves the session from the data written so far and has the task fetch its range
  // first; the task's code (111057 when the kind does not play).
  virtual int32_t DoSessionDownload(ISessionListener* session) = 0;
  // The session ends; the task forgets it.
  virtual int32_t OnSessionUninit(ISessionListener* session) = 0;

 protected:
  ~IVodDataListener() = default;
};
