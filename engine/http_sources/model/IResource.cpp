#include "engine/http_sources/model/IResource.h"

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/PipeOutputDataEvent.h"
#include "engine/http_sources/model/PipeRecvDataEvent.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "runtime/platform/wyr_errno.h"

uint64_t IResource::ms_lluResTotal = 0;

const char* const IResource::s_curStateToHttpLine[6] = {
    "HTTP/1.1 150 UNKNOW",
    "HTTP/1.1 151 RESOURCE DNS ERROR",
    "HTTP/1.1 152 RESOURCE CONNECT ERROR",
    "HTTP/1.1 153 RESOURCE CONNECT TIMEOUT",
    "HTTP/1.1 154 RESOURCE 4XX_5XX",
    "HTTP/1.1 155 RESOURCE OHTER ERROR",
};

IResource::IResource(IDataMemoryManager* dataMemoryManager, IDataManagerWriteData* dataWrite)
    : m_dataMemoryManager(dataMemoryManager),
      m_dataWrite(dataWrite),
      m_serial(ms_lluResTotal++),
      m_speed(100, 50, SourceNowMs),
      m_availableRange(0, 0) {}

IResource::~IResource() = default;

bool IResource::GetResTargetSize(uint64_t&) { return false; }
uint32_t IResource::GetAvgConnectTime() { return 0; }
void IResource::SetTaskId(int32_t taskId) { m_taskId = static_cast<uint32_t>(taskId); }
bool IResource::IsStatble() { return true; }

int32_t IResource::CreateDataPipe(IDataPipe** out, IDataPipeEvents* events) {
  DataPipeContext context;
  context.pipeEvents = events;
  context.dataMemoryManager = m_dataMemoryManager;
  context.dataMemoryFree = TaskMemoryFree::m_pInstance;
  context.dataWrite = m_dataWrite;
  return CreateDataPipe(out, context);
}

int32_t IResource::CreateDataPipe(IDataPipe** out, DataPipeContext context) {
  if (out == nullptr) return WYR_ERR_INVALID_ARG;
  IDataPipe* pipe = nullptr;
  int32_t rc = SubCreateDataPipe(&pipe, context);
  if (rc != SUCCESS) return rc;
  if (m_pipeCount == 0) m_pipeActiveSince = SourceNowMs();
  ++m_pipeCount;
  m_hasOpenedPipe = true;
  if (context.dataMemoryFree != nullptr) m_dataMemoryFree = context.dataMemoryFree;
  m_pipes[pipe] = context;
  *out = pipe;
  return SUCCESS;
}

int32_t IResource::DeleteDataPipe(IDataPipe* pipe) {
  auto it = m_pipes.find(pipe);
  if (it == m_pipes.end()) return WYR_ERR_NOT_FOUND;
  int32_t rc = SubDeleteDataPipe(pipe);
  if (rc == SUCCESS) {
    m_pipes.erase(it);
    --m_pipeCount;
    if (m_pipeCount == 0 && m_pipeActiveSince != 0) {
      m_pipeActiveTime += SourceNowMs() - m_pipeActiveSince;
      m_pipeActiveSince = 0;
    }
  }
  return rc;
}

const DataPipeContext* IResource::FindPipeContext(IDataPipe* pipe) const {
  auto it = m_pipes.find(pipe);
  return it == m_pipes.end() ? nullptr : &it->second;
}

int32_t IResource::PostRecvData(IDataPipe* pipe, char* buffer, uint64_t position, uint32_t length) {
  auto it = m_pipes.find(pipe);
  if (it == m_pipes.end()) {
    // The pipe may be gone already (deleted before its last block came back): never read
    // it; the block goes back through the releaser this resource's pipes were made with.
    IDataMemoryFree* release = m_dataMemoryFree != nullptr ? m_dataMemoryFree : TaskMemoryFree::m_pInstance;
    if (buffer != nullptr && release != nullptr) release->FreeDataBuffer(buffer);
    return WYR_ERR_NOT_FOUND;
  }
  const DataPipeContext& context = it->second;
  m_speed.add_bytes(length);
  int32_t rc = pipe->PostWyrAsynEvent(new PipeOutputDataEvent(context, this, buffer, position, length));
  if (rc != SUCCESS) return rc;
  return pipe->PostWyrAsynEvent(new PipeRecvDataEvent(context, pipe, range(position, length)));
}

uint64_t IResource::GetSpeed() {
  m_lastSpeed = m_speed.speed_value();
  return m_lastSpeed;
}

uint64_t IResource::UpdateSpeed() { return GetSpeed(); }

uint64_t IResource::GetPipeActiveTime() const {
  if (m_pipeCount == 0 || m_pipeActiveSince == 0) return m_pipeActiveTime;
  return m_pipeActiveTime + (SourceNowMs() - m_pipeActiveSince);
}

void IResource::OnConnectFailureDetails(int32_t code) {
  if (code == 119207)
    m_curState = RES_STATE_CONNECT_TIMEOUT;
  else if (code == 119206)
    m_curState = RES_STATE_CONNECT_ERROR;
}
