#include "engine/http_sources/model/PipeOutputDataEvent.h"

#include "engine/data_manager/IDataManagerWriteData.h"
#include "runtime/threads/IDataMemoryFree.h"

PipeOutputDataEvent::PipeOutputDataEvent(const DataPipeContext& context, IResource* source, char* buffer,
                                         uint64_t position, uint32_t length)
    : m_context(context), m_source(source), m_buffer(buffer), m_position(position), m_length(length) {}

PipeOutputDataEvent::~PipeOutputDataEvent() {
  if (m_buffer != nullptr && m_context.dataMemoryFree != nullptr) m_context.dataMemoryFree->FreeDataBuffer(m_buffer);
}

void PipeOutputDataEvent::Run() {
  if (m_context.dataWrite == nullptr) return;  // the destructor gives the buffer back
  char* buffer = m_buffer;
  m_buffer = nullptr;  // the sink owns it from here, whatever it does with it
  m_context.dataWrite->OutputDataAndReleaseBuffer(m_source, &buffer, m_position, m_length);
}
