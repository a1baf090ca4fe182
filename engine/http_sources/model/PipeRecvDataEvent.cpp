/*
 * Passes the stored pipe and block on, if the context names a receiver.
 */
#include "engine/http_sources/model/PipeRecvDataEvent.h"

#include "engine/http_sources/model/IDataPipeEvents.h"

void PipeRecvDataEvent::Run() {
  if (m_context.pipeEvents != nullptr) m_context.pipeEvents->OnRecvData(m_pipe, m_block);
}
