// IDataManagerEvent: what the data manager of a task tells its task. Implemented by
// the task; called on the download thread, never from inside a file-system or
// checker callback of another thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class IResource;

class IDataManagerEvent {
 public:
  virtual ~IDataManagerEvent() = default;
  // The file job ended: 0 when the file is complete under its final name, else the
  // failure code and the system's text.
  virtual void NotifyTaskFinish(int code, std::string text) = 0;
  // The config record was read: code 0, or why it could not be used; reset true when
  // the state was rebuilt without it.
  virtual void NotifyLoadCfg(int code, bool reset) = 0;
  virtual void NotifyTaskInfoChanged(int what) = 0;
  // A block failed verification: culprit is the source blamed for it, or null.
  virtual void NotifyErrorBlock(IResource* culprit, const range& block) = 0;
  // A batch reached the data file: the written set after it, the batch's block
  // count, position and length, and the blocks still waiting to be written.
  virtual int NotifyDataWritten(const RangeQueue& /*written*/, uint32_t /*count*/, uint64_t /*position*/,
                                uint64_t /*length*/, uint32_t /*pending*/) {
    return 0;
  }
  // A block wholly from the origin failed: true when the task now downloads from its
  // origin only.
  virtual bool NotifyWholeOriginBlockError() = 0;
  virtual void NotifyHasErrorBlock() = 0;
  virtual void NotifyOriginErrorTooMuch() = 0;
  // Reserved; nothing calls it.
  virtual int Reserved() { return 0; }
};
