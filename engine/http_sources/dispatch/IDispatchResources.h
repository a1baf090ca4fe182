// IDispatchResources: what the dispatch side reads and changes of a task's resource
// registry (the task's resource manager): the origin, the resources of a set of
// classes, abandoning, the origin's state and the transfer figures. The resource
// manager implements it; tests implement it with a fake registry. Download thread.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/types/ResComeFrom.h"

class IResource;

// The origin's progress as the task reports it: 0 none yet, 1 a pipe was created,
// 2 data arrived, 3 its first pipe failed.
enum _ORIGIN_RES_STATE : int32_t {
  ORIGIN_RES_STATE_NONE = 0,
  ORIGIN_RES_STATE_PIPE_CREATED = 1,
  ORIGIN_RES_STATE_DATA = 2,
  ORIGIN_RES_STATE_FAILED = 3,
};

class IDispatchResources {
 public:
  virtual ~IDispatchResources() = default;
  // Takes r into the registry; false when it is refused (the caller keeps it).
  virtual bool InsertResource(IResource* r) = 0;
  // Moves r to the abandoned resources; it gets no more pipes.
  virtual void AbandonResource(IResource* r) = 0;
  // Appends the active resources of every class bit set in classes, classes ascending
  // and insertion order within a class; withAbandoned adds the abandoned ones of those
  // classes last.
  virtual void getResource(uint32_t classes, std::vector<IResource*>* out, bool withAbandoned) = 0;
  // The origin, or null.
  virtual IResource* getOriginRes(bool withAbandoned) = 0;
  // Sums of speed and received bytes over the classes.
  virtual void getTransferInfo(uint32_t classes, uint64_t* speed, uint64_t* bytes) = 0;
  // Moves the origin's state forward; negative when r is no origin or the step is refused.
  virtual int32_t SetOriginResState(IResource* r, _ORIGIN_RES_STATE state) = 0;
};
