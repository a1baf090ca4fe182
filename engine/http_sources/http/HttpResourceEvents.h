// The notifications an HttpResource posts on its pipes: each runs on a later turn of
// the download thread's loop, in posting order, and is destroyed unrun when its pipe
// goes first (the data itself travels in PipeOutputDataEvent/PipeRecvDataEvent).
#pragma once

#include <cstdint>

#include "engine/http_sources/http/HttpResponseHeader.h"
#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/http_sources/model/IResourceEvents.h"
#include "runtime/platform/RefBase.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/range.h"

class HttpResource;
class IDataPipe;
class IResource;

// OnCreatePipe(pipe).
class HttpResourceOnCreatePipe : public IAsynEvent {
 public:
  HttpResourceOnCreatePipe(IDataPipeEvents* events, IDataPipe* pipe) : m_events(events), m_pipe(pipe) {}
  void Run() override { if (m_events) m_events->OnCreatePipe(m_pipe); }
 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
};

// OnOpen(pipe).
class HttpResourceOnPipeOpen : public IAsynEvent {
 public:
  HttpResourceOnPipeOpen(IDataPipeEvents* events, IDataPipe* pipe) : m_events(events), m_pipe(pipe) {}
  void Run() override { if (m_events) m_events->OnOpen(m_pipe); }
 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
};

// OnAllDataRecved(pipe, block).
class HttpResourceOnAllDataRecved : public IAsynEvent {
 public:
  HttpResourceOnAllDataRecved(IDataPipeEvents* events, IDataPipe* pipe, const range& block)
      : m_events(events), m_pipe(pipe), m_block(block) {}
  void Run() override { if (m_events) m_events->OnAllDataRecved(m_pipe, m_block); }
 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
  range m_block;
};

// OnFailed(pipe, code).
class HttpResourceOnErrorEvent : public IAsynEvent {
 public:
  HttpResourceOnErrorEvent(IDataPipeEvents* events, IDataPipe* pipe, int32_t code)
      : m_events(events), m_pipe(pipe), m_code(code) {}
  void Run() override { if (m_events) m_events->OnFailed(m_pipe, m_code); }
 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
  int32_t m_code;
};

// OnFileNotExist(pipe).
class HttpResourceFileNotExist : public IAsynEvent {
 public:
  HttpResourceFileNotExist(IDataPipeEvents* events, IDataPipe* pipe) : m_events(events), m_pipe(pipe) {}
  void Run() override { if (m_events) m_events->OnFileNotExist(m_pipe); }
 private:
  IDataPipeEvents* m_events;
  IDataPipe* m_pipe;
};

// OnFirstPipeGetResInfo(resource, sizeKnown, size, sizeFromEnd) to the dispatcher.
class HttpResourceOnFirstPipeResponse : public IAsynEvent {
 public:
  HttpResourceOnFirstPipeResponse(IResourceEvents* events, IResource* resource, bool sizeKnown, bool sizeFromEnd,
                                  uint64_t size)
      : m_events(events), m_resource(resource), m_sizeKnown(sizeKnown), m_sizeFromEnd(sizeFromEnd), m_size(size) {}
  void Run() override { if (m_events) m_events->OnFirstPipeGetResInfo(m_resource, m_sizeKnown, m_size, m_sizeFromEnd); }
 private:
  IResourceEvents* m_events;
  IResource* m_resource;
  bool m_sizeKnown;
  bool m_sizeFromEnd;
  uint64_t m_size;
};

// OnOriginFileChanged(resource) to the dispatcher.
class HttpResourceOnOriginFileChanged : public IAsynEvent {
 public:
  HttpResourceOnOriginFileChanged(IResourceEvents* events, IResource* resource) : m_events(events), m_resource(resource) {}
  void Run() override { if (m_events) m_events->OnOriginFileChanged(m_resource); }
 private:
  IResourceEvents* m_events;
  IResource* m_resource;
};

// OnHttpGetHeader(resource, status, error, head, pipe serial) to the dispatcher; holds
// a reference to the head while posted.
class HttpResourceOnHeaderGot : public IAsynEvent {
 public:
  HttpResourceOnHeaderGot(IResourceEvents* events, HttpResource* resource, int32_t status, int32_t error,
                          RCPtr<HttpResponseHeader> head, uint64_t pipeSerial)
      : m_events(events), m_resource(resource), m_status(status), m_error(error), m_head(head), m_serial(pipeSerial) {}
  void Run() override { if (m_events) m_events->OnHttpGetHeader(m_resource, m_status, m_error, m_head, m_serial); }
 private:
  IResourceEvents* m_events;
  HttpResource* m_resource;
  int32_t m_status;
  int32_t m_error;
  RCPtr<HttpResponseHeader> m_head;
  uint64_t m_serial;
};
