// The peer source the transfer layer would make: it has an id and takes any range,
// but opens no pipe, so a test sees it counted and chosen without any peer traffic.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/ptl/P2pResource.h"

namespace http_fakes {

class StubPeer : public P2pResource {
 public:
  using P2pResource::P2pResource;
  std::string GetResourceId() override { return PeerIdText(); }
  int32_t GetResourceType() override { return RESOURCE_TYPE_P2P; }
  bool IsSupportRange() override { return true; }
  bool GetCanDownloadRanges(RangeQueue&) override { return true; }
  void GetTransferInfo(uint64_t* r, uint64_t* o) override { *r = *o = 0; }
  int32_t SubCreateDataPipe(IDataPipe**, DataPipeContext) override { return -1; }
  int32_t SubDeleteDataPipe(IDataPipe*) override { return -1; }
};

// The peer maker the resource builder calls.
inline P2pResource* MakeStubPeer(IDataMemoryManager* m, IDataManagerWriteData* w, const P2P_RESOURCE& rec,
                                 IResourceEvents* e) {
  return new StubPeer(m, w, rec, e);
}

}  // namespace http_fakes
