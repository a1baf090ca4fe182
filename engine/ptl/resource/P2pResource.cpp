#include "engine/ptl/P2pResource.h"

#include <cstdio>

#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/ptl/resource/P2pDataPipe.h"
#include "engine/ptl/resource/P2pResourceEvents.h"
#include "engine/ptl/resource/P2pResourceFactory.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"

// ---- Events ----

P2PResourceOutputData::P2PResourceOutputData(IDataManagerWriteData* dataWrite, IDataMemoryFree* memoryFree,
                                             IResource* resource, char* buffer, uint64_t position, uint64_t length)
    : m_dataWrite(dataWrite),
      m_memoryFree(memoryFree),
      m_resource(resource),
      m_buffer(buffer),
      m_position(position),
      m_length(length) {}

P2PResourceOutputData::~P2PResourceOutputData() {
  if (m_buffer != nullptr && m_memoryFree != nullptr)
    m_memoryFree->FreeDataBuffer(m_buffer);
}

void P2PResourceOutputData::Run() {
  if (m_dataWrite == nullptr || m_buffer == nullptr)
    return;
  char* buffer = m_buffer;
  m_buffer = nullptr;  // the sink takes it whatever it does
  m_dataWrite->OutputDataAndReleaseBuffer(m_resource, &buffer, m_position, static_cast<uint32_t>(m_length));
}

void P2pNotifyDataPipeRecvData::Run() {
  if (m_events != nullptr)
    m_events->OnRecvData(m_pipe, m_block);
}
void P2pEventOnErrorEvent::Run() {
  if (m_events != nullptr)
    m_events->OnFailed(m_pipe, m_code);
}
void P2pDataPipeOnPipeOpen::Run() {
  if (m_events != nullptr)
    m_events->OnOpen(m_pipe);
}
void P2pPipeEventOnAllDataRecved::Run() {
  if (m_events != nullptr)
    m_events->OnAllDataRecved(m_pipe, m_range);
}
void P2pDataPipeOnDispatch::Run() {
  if (m_events != nullptr)
    m_events->OnDispatch(m_pipe);
}

// ---- Resource ----

P2pResource* NewP2pResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
                            IResourceEvents* events) {
  return new P2pResource(memory, dataWrite, record, events);
}

P2pResource::~P2pResource() {
  if (m_pipe != nullptr) {
    m_pipe->Close();
    delete m_pipe;
    m_pipe = nullptr;
    P2pStat().EraseResourceMap(m_pipeStatId);
  }
}

std::string P2pResource::GetResourceId() {
  char text[256];
  std::snprintf(text, sizeof(text), "peer:%s tcp:%u udp:%u ", m_peerIdText.substr(0, 16).c_str(), m_record.tcpPort,
                m_record.udpPort);
  return text;
}

int32_t P2pResource::GetResourceType() { return RESOURCE_TYPE_P2P; }

bool P2pResource::IsSupportRange() { return true; }

bool P2pResource::GetCanDownloadRanges(RangeQueue& out) {
  if (m_rangesKnown != 1)
    return false;
  out = m_canDownloadRanges;
  return true;
}

void P2pResource::GetTransferInfo(uint64_t* received, uint64_t* sent) {
  if (received != nullptr)
    *received = m_recvBytes;
  if (sent != nullptr)
    *sent = 0;
}

uint64_t P2pResource::GetSpeed() { return m_pipe != nullptr ? m_pipe->GetSpeed() : 0; }

int32_t P2pResource::SubCreateDataPipe(IDataPipe** out, DataPipeContext context) {
  // The dispatcher deletes a pipe before it makes the next; one made anyway replaces
  // the current one without closing it.
  auto* pipe = new P2pDataPipe(this, m_record, context.dataMemoryManager, context.dataMemoryFree, context.dataWrite);
  m_pipe = pipe;
  pipe->m_taskId = m_taskId;
  pipe->SetStatTaskId(m_taskId);
  pipe->m_socketValue = m_socketValue;
  pipe->SetComeFrom(static_cast<uint32_t>(m_comeFrom));
  const std::string id = GetResourceId();
  pipe->SetResourceId(id);
  m_pipeStatId = pipe->m_serial;
  P2pStat().InitP2pStatMap(m_taskId, m_pipeStatId, id);
  DnsStat().InitNatServerStatMap(m_taskId, m_peerIdText);
  if (out != nullptr)
    *out = pipe;
  return 0;
}

int32_t P2pResource::SubDeleteDataPipe(IDataPipe* pipe) {
  // The base hands in only pipes it lists as live here.
  if (pipe != nullptr) {
    pipe->Close();
    if (pipe == m_pipe)
      m_pipe = nullptr;
    delete static_cast<P2pDataPipe*>(pipe);
  }
  P2pStat().EraseResourceMap(m_pipeStatId);
  m_pipeStatId = 0;
  return 0;
}

// ---- Pipe reports ----

void P2pResource::OnRecvData(P2pDataPipe* pipe, char* buffer, const range& block) {
  const DataPipeContext* c = FindPipeContext(pipe);
  if (c == nullptr) {
    // Not a pipe of ours (any more): the block goes back, nothing is counted.
    if (buffer != nullptr && pipe != nullptr && pipe->m_dataMemoryFree != nullptr)
      pipe->m_dataMemoryFree->FreeDataBuffer(buffer);
    return;
  }
  pipe->PostWyrAsynEvent(
      new P2PResourceOutputData(c->dataWrite, c->dataMemoryFree, this, buffer, block.pos, block.length));
  pipe->PostWyrAsynEvent(new P2pNotifyDataPipeRecvData(c->pipeEvents, pipe, block));
  m_speed.add_bytes(static_cast<uint32_t>(block.length));
  m_recvBytes += block.length;
}

void P2pResource::OnResourceNotExist(P2pDataPipe*) {}

void P2pResource::OnError(P2pDataPipe* pipe, int32_t code) {
  const DataPipeContext* c = FindPipeContext(pipe);
  if (c == nullptr)
    return;
  if (pipe->GetPipeState() <= DPS_CONNECTING)
    m_errorCount += 1;  // an open failure
  pipe->PostWyrAsynEvent(new P2pEventOnErrorEvent(c->pipeEvents, pipe, code));
}

void P2pResource::OnOpen(P2pDataPipe* pipe) {
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new P2pDataPipeOnPipeOpen(c->pipeEvents, pipe));
}

void P2pResource::OnAllDataRecved(P2pDataPipe* pipe, const range& assigned) {
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new P2pPipeEventOnAllDataRecved(c->pipeEvents, pipe, assigned));
}

void P2pResource::OnDispatch(P2pDataPipe* pipe) {
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new P2pDataPipeOnDispatch(c->pipeEvents, pipe));
}

void P2pResource::OnGetCanDownloadRanges(P2pDataPipe* pipe, const RangeQueue& ranges) {
  if (FindPipeContext(pipe) == nullptr)
    return;
  m_rangesKnown = 1;
  m_canDownloadRanges = ranges;
}
