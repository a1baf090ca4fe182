// DataPipeContext: what binds a pipe to its task. A plain record passed by value.
#pragma once

class IDataPipeEvents;
class IDataMemoryManager;
class IDataMemoryFree;
class IDataManagerWriteData;

struct DataPipeContext {
  IDataPipeEvents* pipeEvents = nullptr;          // receives the pipe's events (the dispatcher)
  IDataMemoryManager* dataMemoryManager = nullptr;  // allocates receive buffers
  IDataMemoryFree* dataMemoryFree = nullptr;      // releases receive buffers not handed on
  IDataManagerWriteData* dataWrite = nullptr;     // takes received data
};
