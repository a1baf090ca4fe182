// IResourceEvents: what a resource tells the task's dispatcher. OnHttpGetHeader and
// OnFirstPipeGetResInfo arrive through events posted on a pipe (a later loop turn);
// the other three are called directly. Download thread.
#pragma once

#include <cstdint>

#include "engine/http_sources/http/HttpResponseHeader.h"
#include "runtime/platform/RefBase.h"

class HttpResource;
class IResource;

class IResourceEvents {
 public:
  virtual ~IResourceEvents() = default;
  // Every response head an HTTP resource receives; error 0 when the pipe accepted it.
  virtual void OnHttpGetHeader(HttpResource* resource, int32_t status, int32_t error,
                               RCPtr<HttpResponseHeader> head, uint64_t pipeSerial) = 0;
  // An origin resource after each connect success (true), connect failure or pipe error.
  virtual void OnOriginPipeConnState(bool connected) = 0;
  // The first time a pipe of a server resource learns the file size, or that the
  // server gives none. sizeFromEnd: known only at the end of a transfer without length.
  virtual void OnFirstPipeGetResInfo(IResource* resource, bool sizeKnown, uint64_t size, bool sizeFromEnd) = 0;
  // The origin's body must be taken whole (it is compressed): drop every other source.
  virtual void AbandonResourceExpectOrigin() = 0;
  // A compressed body was decoded; size is the decoded size.
  virtual void ResetFilesizeByCompress(uint64_t size) = 0;
  // The origin's file was replaced on the server (other validators, and another size
  // or the same): what was fetched belongs to the old one. Posted on a pipe.
  virtual void OnOriginFileChanged(IResource* resource) { (void)resource; }
};
