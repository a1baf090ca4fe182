// The events a BitTorrent resource and its pipe post on the pipe, so that the
// dispatcher, the data sink and the BitTorrent task never run inside a session
// callback. Each runs on a later turn of the download thread, or is destroyed unrun
// with its pipe; the output event then gives its buffer back. Download thread.
#pragma once

#include <cstdint>
#include <list>

#include "engine/bt/resource/BtPexNode.h"
#include "engine/http_sources/model/DataPipeContext.h"
#include "engine/http_sources/model/PipeOutputDataEvent.h"
#include "engine/http_sources/model/PipeRecvDataEvent.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/range.h"

class IDataPipe;

// The buffer to the data sink's OutputDataAndReleaseBuffer (which takes it).
class BtResourceOutputData : public PipeOutputDataEvent {
 public:
  using PipeOutputDataEvent::PipeOutputDataEvent;
};

// The dispatcher's OnRecvData, after the block's hand-over.
class BtNotifyDataPipeRecvData : public PipeRecvDataEvent {
 public:
  using PipeRecvDataEvent::PipeRecvDataEvent;
};

// The dispatcher's OnFailed.
class BtResourceOnErrorEvent : public IAsynEvent {
 public:
  BtResourceOnErrorEvent(const DataPipeContext& context, IDataPipe* pipe, int32_t error)
      : m_context(context), m_pipe(pipe), m_error(error) {}
  void Run() override;

 private:
  DataPipeContext m_context;
  IDataPipe* m_pipe;
  int32_t m_error;
};

// The dispatcher's OnOpen.
class BtDataPipeOnPipeOpen : public IAsynEvent {
 public:
  BtDataPipeOnPipeOpen(const DataPipeContext& context, IDataPipe* pipe) : m_context(context), m_pipe(pipe) {}
  void Run() override;

 private:
  DataPipeContext m_context;
  IDataPipe* m_pipe;
};

// The dispatcher's OnAllDataRecved.
class BtPipeEventOnAllDataRecved : public IAsynEvent {
 public:
  BtPipeEventOnAllDataRecved(const DataPipeContext& context, IDataPipe* pipe, const range& block)
      : m_context(context), m_pipe(pipe), m_block(block) {}
  void Run() override;

 private:
  DataPipeContext m_context;
  IDataPipe* m_pipe;
  range m_block;
};

// The dispatcher's OnDispatch: assign this pipe ranges again.
class BtDataPipeOnDispatch : public IAsynEvent {
 public:
  BtDataPipeOnDispatch(const DataPipeContext& context, IDataPipe* pipe) : m_context(context), m_pipe(pipe) {}
  void Run() override;

 private:
  DataPipeContext m_context;
  IDataPipe* m_pipe;
};

// The peers of one peer-exchange message to the BitTorrent task.
class BtNotifyDataPipeRecvPex : public IAsynEvent {
 public:
  BtNotifyDataPipeRecvPex(IBtPexEvent* listener, IDataPipe* pipe, std::list<BtPexNode> nodes)
      : m_listener(listener), m_pipe(pipe), m_nodes(std::move(nodes)) {}
  void Run() override;

 private:
  IBtPexEvent* m_listener;
  IDataPipe* m_pipe;
  std::list<BtPexNode> m_nodes;
};
