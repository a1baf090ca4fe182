/*
 * Passes a received block and its pipe to the context's event sink, if there is one.
 */
#include "engine/http_sources/PipeRecvDataEvent.h"

#include "engine/http_sources/IDataPipeEvents.h"

void PipeRecvDataEvent::Run() {
  if (m_context.pipeEvents != nullptr) m_context.pipeEvents->OnRecvData(m_pipe, m_block);
}
