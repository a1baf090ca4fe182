// IDataManagerWriteData: the sink through which every source hands received data to
// its task. Implemented by the single-file task, which passes each block on to its
// data manager. Called on the download thread, never from inside a network callback.
#pragma once

#include <cstdint>

class IResource;

class IDataManagerWriteData {
 public:
  // Hands over one received block [position, position + length) of source. The sink
  // takes *buffer whatever it does with the data (accepted, duplicate or refused) and
  // clears the pointer; the caller must not touch or free it afterwards.
  virtual int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position,
                                             uint32_t length) = 0;
  virtual ~IDataManagerWriteData() = default;
  // Reserved; nothing calls it.
  virtual int32_t Reserved() { return 0; }
};
