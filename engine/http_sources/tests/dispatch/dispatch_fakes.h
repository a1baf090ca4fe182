// Fakes for the dispatch tests: a data manager with a settable size and received set,
// an index info with a settable size and BCID, resources
// and pipes whose state, speed and ranges the test sets, a resource registry, and one
// clock that drives the dispatch side and the sources' own times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/data_manager/manager/IDataManager.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/dispatch/DispatchClock.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/TaskIndexInfo.h"

namespace dispatch_test {

inline uint64_t g_ms = 1000000;
inline uint64_t SharedClock() { return g_ms; }

// The test clock: the dispatcher's and the sources' milliseconds are one number.
class TestClock : public DispatchClock {
 public:
  TestClock() { SetSourceClock(SharedClock); }
  ~TestClock() override { SetSourceClock(nullptr); }
  uint64_t NowMs() const override { return g_ms; }
  void Set(uint64_t ms) { g_ms = ms; }
  void Advance(uint64_t ms) { g_ms += ms; }
};

class FakeIndexInfo : public TaskIndexInfo {
 public:
  std::string CID() const override { return {}; }
  std::string GCID() const override { return {}; }
  std::string BCID() const override { return bcid; }
  uint32_t GCIDLevel() const override { return 0; }
  uint32_t ControlFlag() const override { return 0; }
  void setControlFlag(uint32_t) override {}
  bool IsOriginOnly() const override { return false; }
  void SetOriginOnly(bool) override {}
  bool FileSize(uint64_t& s) const override {
    if (hasSize)
      s = size;
    return hasSize;
  }
  bool HasFileSize() const override { return hasSize; }
  uint64_t GetFileSize() const override { return hasSize ? size : 0; }
  bool SetIndexInfo(int32_t, const std::string&, bool, uint64_t, const std::string&, uint32_t,
                    const std::string&) override {
    return true;
  }
  int32_t ReadySource() const override { return 0; }
  void SetSize(uint64_t s) {
    hasSize = true;
    size = s;
  }
  bool hasSize = false;
  uint64_t size = 0;
  std::string bcid;
};

class FakePipe : public IDataPipe {
 public:
  FakePipe() : IDataPipe(nullptr, nullptr, nullptr) {}
  int32_t UncompleteRanges(range* out) override {
    *out = m_uncompleteRange;
    return 0;
  }
  int32_t ChangeRanges(RangeQueue* ranges) override {
    changes++;
    handed = ranges->Ranges();
    m_uncompleteRange = ranges->RangeQueueSize() ? ranges->Ranges().front() : range();
    return 0;
  }
  int32_t RecvedRanges(RangeQueue*) override { return 0; }
  RangeQueue GetCanDownloadRange() override { return canDownload; }
  RangeQueue GetOriginalDownloadRange() override { return original; }
  int32_t Open() override {
    IDataPipe::Open();
    return openResult;
  }
  int32_t Close() override { return 0; }
  int32_t GetPipeState() override { return state; }
  int32_t GetPipeType() override { return type; }
  uint64_t GetRecvBytes() override { return recvBytes; }
  // Piece by piece while requestedEnd is not 0: its requests end there, and a cut at
  // or past it inside the rest of its range is taken.
  bool RequestedEnd(uint64_t* end) override {
    if (requestedEnd == 0) return false;
    *end = requestedEnd;
    return true;
  }
  bool TrimRangeEnd(uint64_t end) override {
    if (requestedEnd == 0 || end < requestedEnd || end <= m_uncompleteRange.pos || end >= m_uncompleteRange.end())
      return false;
    m_uncompleteRange = range::from_to(m_uncompleteRange.pos, end);
    return true;
  }
  // The speed the pipe's meter reads until the clock moves on (one 40-ms slot).
  void SetSpeed(uint64_t bytesPerSecond) {
    m_speed.clear();
    m_speed.add_bytes(static_cast<uint32_t>(bytesPerSecond * 40 / 1000));
    m_lastSpeed = bytesPerSecond;
  }
  // The meter alone reads bytesPerSecond from now on (one 40-ms slot); the last speed
  // the tick measured stays.
  void SetRecentSpeed(uint64_t bytesPerSecond) {
    m_speed.clear();
    m_speed.add_bytes(static_cast<uint32_t>(bytesPerSecond * 40 / 1000));
  }
  int32_t state = DPS_CONNECTED;
  int32_t type = PIPE_TYPE_HTTP;
  int32_t openResult = 0;
  uint64_t recvBytes = 0;
  uint64_t requestedEnd = 0;
  int changes = 0;
  std::vector<range> handed;  // the set of the last ChangeRanges
  RangeQueue canDownload{range(0, range::nlength)};
  RangeQueue original;  // the ranges as the peer announced them (BitTorrent: torrent positions)
};

class FakeResource : public IResource {
 public:
  explicit FakeResource(ResComeFrom c, int32_t type = RESOURCE_TYPE_HTTP) : IResource(nullptr, nullptr), type(type) {
    m_comeFrom = c;
  }
  ~FakeResource() override = default;
  std::string GetResourceId() override { return "fake" + std::to_string(m_serial); }
  int32_t GetResourceType() override { return type; }
  bool IsSupportRange() override { return supportRange; }
  bool GetCanDownloadRanges(RangeQueue& out) override {
    out += canDownload;
    return true;
  }
  void GetTransferInfo(uint64_t* r, uint64_t* o) override {
    *r = received;
    *o = 0;
  }
  bool IsStatble() override { return stable; }
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext) override {
    if (refuseCreate)
      return 1;
    auto* pipe = new FakePipe;
    pipe->type = pipeType;
    pipe->state = newPipeState;
    pipe->openResult = openResult;
    pipe->canDownload = canDownload;
    pipe->original = original;
    *out = pipe;
    live.push_back(pipe);
    created++;
    return 0;
  }
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override {
    live.erase(std::remove(live.begin(), live.end(), pipe), live.end());
    delete pipe;
    deleted++;
    return 0;
  }
  FakePipe* Pipe(size_t i) { return i < live.size() ? live[i] : nullptr; }

  int32_t type;
  bool supportRange = true;
  bool stable = false;
  bool refuseCreate = false;
  int32_t openResult = 0;
  int32_t pipeType = PIPE_TYPE_HTTP;
  int32_t newPipeState = DPS_CONNECTED;
  uint64_t received = 0;
  RangeQueue canDownload{range(0, range::nlength)};
  RangeQueue original;  // handed to its pipes
  std::vector<FakePipe*> live;
  int created = 0;
  int deleted = 0;
};

// The task's real registry, with a maker of fake resources; their pipes go before the
// registry destroys them.
class FakeResources : public ResourceManager {
 public:
  FakeResources() : ResourceManager(1) {}
  ~FakeResources() override {
    for (FakeResource* r : all)
      while (!r->live.empty()) r->DeleteDataPipe(r->live.front());
  }
  FakeResource* Add(ResComeFrom c, int32_t type = RESOURCE_TYPE_HTTP) {
    auto* r = new FakeResource(c, type);
    EXPECT_TRUE(InsertResource(r));
    all.push_back(r);
    return r;
  }
  int32_t originState() { return GetOriginResState(); }
  std::vector<FakeResource*> all;  // owned by the registry
};

// The data side as the dispatcher and the DCDN controler read it: the size, the
// received set, and a count of refreshes.
class FakeDataManager : public IDataManager {
 public:
  void GetUncompleteRangeQueue(RangeQueue& out) override {
    refreshes++;
    if (size == 0)
      return;
    out = RangeQueue(range(0, size));
    out -= received;
  }
  void GetRecvedRangeQueue(RangeQueue& out) const override { out = received; }
  int ComiteWriteOperator(IResource*, char**, uint64_t, uint64_t) override { return 0; }
  int ComiteVelmorazOperator(IResource*, char**, uint64_t, uint64_t) override { return 0; }
  void GetWritedRangeQueue(RangeQueue&) const override {}
  void GetCheckedRangeQueue(RangeQueue&) const override {}
  void GetInfoForVodTask(RangeQueue&, RangeQueue&, long long&) const override {}
  int GetCheckInfo(std::string&, std::string&, std::string&) const override { return -1; }
  int GetCheckInfo(std::string&, std::string&) const override { return -1; }
  int SetTaskSize(uint64_t) override { return 0; }
  void ResetTaskSize() override {}
  void InvalidOrigin() override {}
  void InvalidMultiSource() override {}
  int GetErrorCode() const override { return 0; }
  void SetFileName(const std::string&) override {}
  void SetOrginalUrl(const std::string&) override {}
  // size 0 stands for a size not known yet (reported as the data file does: all ones).
  void GetDownloadDataInfo(uint64_t& s, uint64_t& r, uint64_t& w, uint64_t& speed) override {
    s = size == 0 ? UINT64_MAX : size;
    r = received.AllRangeLength();
    w = r;
    speed = 0;
  }
  void Stop() override {}
  int LoadCfg(bool) override { return 0; }
  void SetCheck(int) override {}
  void TryCalculatorBcid() override {}
  void AbandonRecvedData(IResource* r) override { abandonedFrom.push_back(r); }
  void AbandonRecvedData(const std::vector<IResource*>&) override {}
  void GetErrorRangeMap(ErrorRangeMap** out) override { *out = &errors; }
  void NotifyLoadCfgSucc() override {}
  void ResetFileInfo() override {}
  int OpenFile() override { return 0; }
  void SetUrlQuickInfo(TaskUrlQuickInfo*) override {}
  void OnHttpGetHeader(HttpResource*, int, int, const RCPtr<HttpResponseHeader>&) override {}
  bool GetDataWithRange(GetDataListener*, const range&, char**) override { return false; }
  void CancelReadFileDataMsg(GetDataListener*) override {}
  int DoSessionDownload(ISessionListener*) override { return 0; }
  int OnSessionUninit(ISessionListener*) override { return 0; }
  int GetPriorRangeQueue(RangeQueue&, int&) const override { return 0; }
  void GetTaskLocalFileInfo(uint64_t&, std::string&, std::string&, std::string&) override {}
  int GetSpecialUncompleteRangeQueue(RangeQueue&) override { return 0; }
  int GetPriorityUncompleteRangeQueue(RangeQueue&) override { return 0; }
  std::string GetSuffixName() override { return {}; }

  uint64_t size = 0;
  RangeQueue received;
  ErrorRangeMap errors;
  std::vector<IResource*> abandonedFrom;
  int refreshes = 0;
};

}  // namespace dispatch_test
