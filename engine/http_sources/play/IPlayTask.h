// IPlayTask: the task that writes a file, as the local play server sees it. The
// server does not link the task manager: the manager registers a finder at engine
// start-up (SetPlayTaskFinder) that answers the task whose target path is a file
// name. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/RangeQueue.h"

class IVodDataListener;

class IPlayTask {
 public:
  // The task's play data (serves sessions while it downloads).
  virtual IVodDataListener* VodListener() = 0;
  // Whether the task is downloading now (not paused, stopped or finished).
  virtual bool IsDownloading() = 0;
  // The file size; 0 or all bits set while it is not known.
  virtual uint64_t FileSize() = 0;
  // The data file's name while downloading: the target plus the task's suffix.
  virtual std::string DataFileName() = 0;
  // What the data file and the tail file hold, and where the tail file starts.
  virtual void GetInfoForVodTask(RangeQueue& written, RangeQueue& tailWritten, int64_t& tailPos) = 0;

 protected:
  ~IPlayTask() = default;
};

// The task writing fileName, or null.
using PlayTaskFinder = IPlayTask* (*)(const std::string& fileName);
// Sets the finder (null: no task is ever found, every file is served as finished).
void SetPlayTaskFinder(PlayTaskFinder finder);
IPlayTask* FindPlayTask(const std::string& fileName);
