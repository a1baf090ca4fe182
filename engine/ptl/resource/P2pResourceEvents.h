// The six events through which a peer resource hands its pipe's reports to the task
// side. Each is posted on the pipe (IDataPipe::PostWyrAsynEvent), so it runs on a
// later loop turn in posting order, or is destroyed unrun when the pipe goes first.
// Download thread.
#pragma once

#include <cstdint>

#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/range.h"

class IDataManagerWriteData;
class IDataMemoryFree;
class IDataPipe;
class IDataPipeEvents;
class IResource;

// Hands one block to the task's data sink, which takes the buffer. Destroyed still
// holding it (never run), it gives the buffer back through the memory-free sink.
class P2PResourceOutputData : public IAsynEvent {
 public:
  P2PResourceOutputData(IDataManagerWriteData* dataWrite, IDataMemoryFree* memoryFree, IResource* resource,
                        char* buffer, uint64_t position, uint64_t length);
  ~P2PResourceOutputData() override;
  void Run() override;

 private:
  IDataManagerWriteData* m_dataWrite;
  IDataMemoryFree* m_memoryFree;
  IResource* m_resource;
  char* m_buffer;  // null once handed over
  uint64_t m_position;
  uint64_t m_length;
};

class P2pNotifyDataPipeRecvData : public IAsynEvent {
 public:
  P2pNotifyDataPipeRecvData(IDataPipeEvents* events, IDataPipe* pipe, const range& block)
      : m_events(events), m_pipe(pipe), m_block(block) {}
  void Run() override;

 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
  range m_block;
};

class P2pEventOnErrorEvent : public IAsynEvent {
 public:
  P2pEventOnErrorEvent(IDataPipeEvents* events, IDataPipe* pipe, int32_t code)
      : m_events(events), m_pipe(pipe), m_code(code) {}
  void Run() override;

 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
  int32_t m_code;
};

class P2pDataPipeOnPipeOpen : public IAsynEvent {
 public:
  P2pDataPipeOnPipeOpen(IDataPipeEvents* events, IDataPipe* pipe) : m_events(events), m_pipe(pipe) {}
  void Run() override;

 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
};

class P2pPipeEventOnAllDataRecved : public IAsynEvent {
 public:
  P2pPipeEventOnAllDataRecved(IDataPipeEvents* events, IDataPipe* pipe, const range& assigned)
      : m_events(events), m_pipe(pipe), m_range(assigned) {}
  void Run() override;

 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
  range m_range;
};

class P2pDataPipeOnDispatch : public IAsynEvent {
 public:
  P2pDataPipeOnDispatch(IDataPipeEvents* events, IDataPipe* pipe) : m_events(events), m_pipe(pipe) {}
  void Run() override;

 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
};
