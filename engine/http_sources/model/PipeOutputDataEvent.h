// PipeOutputDataEvent: hands one received block to the task's data sink on a later
// loop turn. It owns the buffer until it runs; destroyed unrun (its pipe went first),
// it gives the buffer back through the context's IDataMemoryFree, so no block is ever
// lost or leaked on the way. Download thread.
#pragma once

#include <cstdint>

#include "engine/http_sources/model/DataPipeContext.h"
#include "runtime/threads/WyrAsynEventManager.h"

class IResource;

class PipeOutputDataEvent : public IAsynEvent {
 public:
  PipeOutputDataEvent(const DataPipeContext& context, IResource* source, char* buffer, uint64_t position,
                      uint32_t length);
  ~PipeOutputDataEvent() override;
  // OutputDataAndReleaseBuffer(source, &buffer, position, length) of the context's sink.
  void Run() override;

 private:
  DataPipeContext m_context;
  IResource* m_source;
  char* m_buffer;  // null once handed over
  uint64_t m_position;
  uint32_t m_length;
};
