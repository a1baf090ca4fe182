// PipeRecvDataEvent: tells the pipe's owner that a block arrived (OnRecvData), on a
// later loop turn, after the block's hand-over event. Download thread.
#pragma once

#include "engine/http_sources/model/DataPipeContext.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/range.h"

class IDataPipe;

class PipeRecvDataEvent : public IAsynEvent {
 public:
  PipeRecvDataEvent(const DataPipeContext& context, IDataPipe* pipe, const range& block)
      : m_context(context), m_pipe(pipe), m_block(block) {}
  void Run() override;

 private:
  DataPipeContext m_context;
  IDataPipe* m_pipe;  // alive while the event is: the pipe's destruction destroys it first
  range m_block;
};
