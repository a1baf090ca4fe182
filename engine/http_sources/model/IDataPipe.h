// IDataPipe: the base of every data connection to a source.
//
// A pipe fetches the ranges the dispatcher assigns through ChangeRanges. Everything a
// pipe tells its owner or hands to the data sink goes through events posted on the
// pipe (PostWyrAsynEvent), which run on a later turn of the download thread's loop in
// posting order; destroying the pipe destroys its pending events unrun (a data event
// then releases its buffer). Created and destroyed only by its resource. Download
// thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/model/DataPipeTypes.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/speed_calculator.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"
#include "runtime/net/wyr_socket.h"

class IDataMemoryManager;
class IDataMemoryFree;
class IDataManagerWriteData;

class IDataPipe {
 public:
  IDataPipe(IDataMemoryManager* dataMemoryManager, IDataMemoryFree* dataMemoryFree, IDataManagerWriteData* dataWrite);
  virtual ~IDataPipe();
  IDataPipe(const IDataPipe&) = delete;
  IDataPipe& operator=(const IDataPipe&) = delete;

  // The part of the assigned range still to come.
  virtual int32_t UncompleteRanges(range* out) = 0;
  // Assigns new work; pipes take the first range of the set.
  virtual int32_t ChangeRanges(RangeQueue* ranges) = 0;
  // Everything the pipe has received.
  virtual int32_t RecvedRanges(RangeQueue* out) = 0;
  // The whole file: {0, range::nlength}.
  virtual RangeQueue GetCanDownloadRange();
  // An empty set.
  virtual RangeQueue GetOriginalDownloadRange();
  virtual bool IsCanAllocBuffer() const { return m_canAllocBuffer; }
  // Records the open time; subclasses call it first. Returns 0.
  virtual int32_t Open();
  virtual int32_t Close() = 0;
  // A DATA_PIPE_STATE.
  virtual int32_t GetPipeState() = 0;
  virtual int32_t GetPipeType() = 0;
  virtual void SetLowSpeed(bool low) { m_lowSpeed = low; }
  // Bytes received over the pipe's life.
  virtual uint64_t GetRecvBytes() = 0;
  // A pipe that asks for its range piece by piece: *end is where what its sent
  // requests ask for ends (no byte past it is on its way). false for a pipe that asks
  // for its whole range at once, or that asks for nothing now.
  virtual bool RequestedEnd(uint64_t* /*end*/) { return false; }
  // The pipe's range is cut to end at end (another pipe takes the rest): it asks for
  // nothing past it and reports its range complete there. false, and nothing changes,
  // when it cannot: it asks for its range at once, a sent request reaches past end, or
  // end is not inside what is left of its range.
  virtual bool TrimRangeEnd(uint64_t /*end*/) { return false; }

  // Binds event to the pipe: it runs on a later loop turn, or is destroyed unrun when
  // the pipe goes first. 0; when the event cannot be queued it is destroyed at once
  // (releasing what it carries) and the code returned.
  int32_t PostWyrAsynEvent(IAsynEvent* event);
  size_t PendingEventCount() const { return m_asynEvents.EventCount(); }

  uint64_t GetPipeOpenTime() const { return m_openTime; }
  uint64_t GetCreatedTime() const { return m_createdTime; }
  void SetResourceId(const std::string& id) { m_resourceId = id; }
  const std::string& GetResourceId() const { return m_resourceId; }
  uint64_t GetSpeed();
  uint64_t UpdateSpeed();
  uint64_t GetLastSpeed() const { return m_lastSpeed; }
  // Bytes per second over the last ms only (GetSpeed reads 4 s).
  uint64_t GetRecentSpeed(uint64_t ms) const { return m_speed.recent_value(ms); }
  // Bytes per second over the pipe's life; 0 while no millisecond has passed.
  uint64_t GetAvgSpeed();

  static uint64_t ms_ullPipeTotal;  // the next pipe serial number

  IDataMemoryManager* m_dataMemoryManager;
  IDataMemoryFree* m_dataMemoryFree;
  IDataManagerWriteData* m_dataWrite;
  bool m_canAllocBuffer = true;
  speed_calculator m_speed;     // bytes of this pipe, over 4 s
  uint64_t m_lastSpeed = 0;
  range m_uncompleteRange;      // the part of the assigned range not yet received
  uint32_t m_taskId = 0;
  uint64_t m_openTime = 0;      // ms of the last Open
  WYR_IPADDR m_peerAddress;     // the address the pipe connects to
  uint32_t m_socketValue = 0;
  uint64_t m_serial;            // pipe serial number, also passed with header events
  bool m_lowSpeed = false;
  std::string m_resourceId;
  uint64_t m_createdTime;       // ms of construction

 private:
  WyrAsynEventManager m_asynEvents;  // last member: its events go before anything they use
};
