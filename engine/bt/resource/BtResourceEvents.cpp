/*
 * Each Run passes the stored arguments to one callback of the dispatcher or, for peer exchange, of
 * the BitTorrent task, and does nothing if that receiver is null; the pipe pointer is only handed
 * on.
 */
#include "engine/bt/resource/BtResourceEvents.h"

#include "engine/http_sources/model/IDataPipeEvents.h"

void BtResourceOnErrorEvent::Run() {
  if (m_context.pipeEvents != nullptr)
    m_context.pipeEvents->OnFailed(m_pipe, m_error);
}

void BtDataPipeOnPipeOpen::Run() {
  if (m_context.pipeEvents != nullptr)
    m_context.pipeEvents->OnOpen(m_pipe);
}

void BtPipeEventOnAllDataRecved::Run() {
  if (m_context.pipeEvents != nullptr)
    m_context.pipeEvents->OnAllDataRecved(m_pipe, m_block);
}

void BtDataPipeOnDispatch::Run() {
  if (m_context.pipeEvents != nullptr)
    m_context.pipeEvents->OnDispatch(m_pipe);
}

void BtNotifyDataPipeRecvPex::Run() {
  if (m_listener != nullptr)
    m_listener->OnBtPexNotify(m_pipe, m_nodes);
}
