// IFileEventListener: what a download file tells its owner (the task's data
// manager). Called on the download thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/wyr_file.h"

class IFileEventListener {
 public:
  virtual ~IFileEventListener() = default;
  // Declared for the owner; the download file does not call it.
  virtual void OnFileOpen(int32_t result) = 0;
  // A batch [position, position + length) reached the data file (and is counted as
  // written). entries are its pieces in file order; the listener may keep a piece's
  // buffer (to hash from it) by setting its data to null and releases it later with
  // data_memory_free_buffer. pending: blocks still waiting or in flight.
  virtual void OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t position, uint64_t length,
                           uint32_t pending) = 0;
  // Not called.
  virtual void OnFileReserved() {}
  // The file job ended: 0 when the file is complete under its final name, else a
  // failure code with the system's text.
  virtual void OnFileOpFinish(int32_t code, const std::string& errorText) = 0;
  // The config record was loaded: code 0, or why not; reset says that the state was
  // started afresh from an unusable record.
  virtual void OnLoadCfg(int32_t code, bool reset) = 0;
};
