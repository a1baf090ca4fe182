#include "engine/http_sources/model/IDataPipe.h"

#include "runtime/platform/wyr_errno.h"

uint64_t IDataPipe::ms_ullPipeTotal = 0;

IDataPipe::IDataPipe(IDataMemoryManager* dataMemoryManager, IDataMemoryFree* dataMemoryFree,
                     IDataManagerWriteData* dataWrite)
    : m_dataMemoryManager(dataMemoryManager),
      m_dataMemoryFree(dataMemoryFree),
      m_dataWrite(dataWrite),
      m_speed(100, 40, SourceNowMs),
      m_uncompleteRange(0, 0),
      m_serial(ms_ullPipeTotal++),
      m_createdTime(SourceNowMs()) {}

IDataPipe::~IDataPipe() = default;

RangeQueue IDataPipe::GetCanDownloadRange() { return RangeQueue(range(0, range::nlength)); }
RangeQueue IDataPipe::GetOriginalDownloadRange() { return RangeQueue(); }

int32_t IDataPipe::Open() {
  m_openTime = SourceNowMs();
  return SUCCESS;
}

int32_t IDataPipe::PostWyrAsynEvent(IAsynEvent* event) {
  if (event == nullptr) return WYR_ERR_INVALID_ARG;
  int32_t rc = m_asynEvents.BindEvent(event);
  if (rc != SUCCESS) delete event;  // not queued: it releases what it carries now
  return rc;
}

uint64_t IDataPipe::GetSpeed() {
  m_lastSpeed = m_speed.speed_value();
  return m_lastSpeed;
}

uint64_t IDataPipe::UpdateSpeed() { return GetSpeed(); }

uint64_t IDataPipe::GetAvgSpeed() {
  uint64_t elapsed = SourceNowMs() - m_createdTime;
  if (elapsed == 0) return 0;
  return GetRecvBytes() * 1000 / elapsed;
}
