// CommonDispatchStrategy: the strategy of common mode. In this order of preference it
// gives a connected pipe a player's priority ranges, blocks that failed verification,
// an unassigned range sized to about two seconds of the pipe's speed, and, once
// nothing is unassigned, a share of a range another pipe is still fetching (so a slow
// pipe does not hold up the end of the download; no byte goes to more than two
// pipes). The first origin pipe of a new download fetches from byte 0 with no end.
// All byte arithmetic is 64-bit: a range length never wraps, and every assigned range
// lies inside the set it was taken from. Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/http_sources/dispatch/IDispatchStrategy.h"

class DcdnControler;
class IConnectDispatcher;

// Sort orders of the strategy's lists.
bool CompRangeByPos(const range& a, const range& b);
bool CompPipeBySpeed(IDataPipe* a, IDataPipe* b);

class CommonDispatchStrategy : public IDispatchStrategy {
 public:
  CommonDispatchStrategy(DispatchInfo& info, IConnectDispatcher& connectDispatcher, uint64_t taskId,
                         uint32_t reportId, DcdnControler* dcdnControler, bool externalStorage);

  std::string GetStrategyName() override { return "CommonDownloadStrategy"; }
  void UpdateDispatchInfo() override;
  void DispatchIdlePipe() override;
  bool DispatchOriginFirstPipe(IDataPipe* pipe) override;
  bool DispatchNormalPipe(IDataPipe* pipe) override;

  virtual bool DispatchErrorRange(IDataPipe* pipe);
  // 1 assigned, 0 go on normally, negative: nothing assigned and no normal dispatch.
  virtual int32_t DispatchPriorRange(IDataPipe* pipe);
  virtual bool DispatchNormalRange(IDataPipe* pipe);
  virtual bool DispatchOverlapAssignRange(IDataPipe* pipe);
  virtual bool DispatchUncompleteRange(IDataPipe* pipe);
  virtual bool AssignRangeToPipe(const range& r, IDataPipe* pipe);
  virtual void ChangePipeRange(RangeQueue& ranges, IDataPipe* pipe);
  virtual void AssignRangeStat(const range& r, IDataPipe* pipe);

  // About two seconds of the pipe's speed, at least 64 KiB.
  uint64_t CalcAssginRangeLength(IDataPipe* pipe);
  // The length of a normal range for the pipe; large is set for the classes that
  // take long ranges (origin, high-speed, offline).
  uint64_t CalcRangeLengthForAssign(IDataPipe* pipe, bool& large);
  void UpdateOverlapAssignRange();

  const RangeQueue& OverlapRanges() const { return m_overlapRanges; }

 protected:
  // For a pipe with no speed yet (never given a range): the back half of the longest
  // piece of missing that the slowest other pipe still has to fetch; empty when no
  // pipe holds a bounded range with bytes of missing.
  range FreshPipeShare(const RangeQueue& missing, IDataPipe* pipe);
  // How many times faster than another pipe a pipe must be to take what that one
  // has on its way beyond its recent half second: its rate over the last
  // kRecentRateMs, kRecentRateMs after it got its range (a server that holds a
  // connection back sends in bursts, nothing in between).
  static constexpr uint64_t kSlowerShare = 8;
  static constexpr uint64_t kRecentRateMs = 250;
  // The bytes just ahead of every other pipe fetching a range, half a second of its
  // speed from where it is (for a pipe asking piece by piece: up to where its sent
  // requests end): they are on their way to it already (in its socket, in the
  // server's), and a pipe given them would only make it close with them. Of a pipe
  // kSlowerShare times slower than this one only its recent half second.
  RangeQueue BytesOnTheirWay(IDataPipe* pipe) const;
  // A share given to pipe takes the tail of another pipe's range: that pipe's range is
  // cut where the share begins when it can stop there (see IDataPipe::TrimRangeEnd), so
  // the two never fetch the same bytes.
  void TrimPipesAt(const range& share, IDataPipe* pipe);

  IConnectDispatcher& m_connectDispatcher;
  uint64_t m_taskId;
  uint32_t m_reportId;
  bool m_highFirstAssignDone = false;
  bool m_cdnFirstAssignDone = false;
  RangeQueue m_candidateRanges;
  RangeQueue m_overlapRanges;
  RangeQueue m_errorRanges;
  DcdnControler* m_dcdnControler;
  bool m_externalStorage;
  int32_t m_sessionPerDownloadSize;
  int32_t m_priorDownloadCacheSize;
  // Assignments so far by resource serial and by pipe serial (serials are never reused).
  std::map<uint64_t, uint32_t> m_resAssignCount;
  std::map<uint64_t, uint32_t> m_pipeAssignCount;
};
