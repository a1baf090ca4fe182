// BtSubTaskDispatchStrategy: the strategy of a BitTorrent sub-task (one file of a
// torrent). It is the common strategy with three changes:
//  - before ordinary ranges a pipe gets, in this order, the bytes of neighbouring files
//    that the file's boundary pieces still need (special ranges, torrent positions;
//    only BitTorrent pipes, which can fetch them) and the file's own parts of those
//    boundary pieces (priority ranges; any pipe);
//  - every range given to a BitTorrent pipe is moved from file to torrent positions
//    (DispatchInfo::fileOffset), since those pipes speak in positions of the whole
//    torrent;
//  - it counts, per BitTorrent peer class, the first range given to a resource and to
//    a pipe.
// Special and priority ranges are about one second of the pipe's speed, in steps of
// 32 KiB. Runs on the download thread inside the task dispatcher's calls.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/dispatch/CommonDispatchStrategy.h"

class BtSubTaskDispatchStrategy : public CommonDispatchStrategy {
 public:
  BtSubTaskDispatchStrategy(DispatchInfo& info, IConnectDispatcher& connectDispatcher, uint64_t taskId,
                            uint32_t reportId, DcdnControler* dcdnControler);
  ~BtSubTaskDispatchStrategy() override = default;

  std::string GetStrategyName() override { return "BtSubTaskDispatchStrategy"; }
  // Only pipes that are connected or idle take part; a player's priority ranges come
  // first, then special ranges (BitTorrent pipes), priority ranges, ordinary ranges.
  bool DispatchNormalPipe(IDataPipe* pipe) override;
  // Moves the ranges to torrent positions for a BitTorrent pipe, then hands them over.
  void ChangePipeRange(RangeQueue& ranges, IDataPipe* pipe) override;
  // The common counting, then the first range of a BitTorrent peer and of its pipe.
  void AssignRangeStat(const range& r, IDataPipe* pipe) override;

  // A part of the neighbours' bytes the peer offers; true when one was given.
  bool AssignBtSpecialRange(IDataPipe* pipe);
  // A part of the file's boundary pieces the pipe can fetch; true when one was given.
  bool AssignPriorityRange(IDataPipe* pipe);
  void SetDownloadPipeLevel(IDataPipe* pipe, DownloadRangeLevel level);
  // Of the unassigned ranges the pipe is offered, about a second of its speed, booked
  // as its assignment (and counted); empty when there is none.
  range BookSpecialLength(IDataPipe* pipe, const RangeQueue& unassigned, const RangeQueue& offered);

  // Every range's start moved by the file offset; a range whose end would pass the
  // largest position then runs to the end.
  RangeQueue ConvertCommonRangeToBtRange(const RangeQueue& ranges) const;
  // (last speed + 32 KiB) rounded down to a multiple of 32 KiB: about a second of the
  // pipe's speed, at least 32 KiB.
  uint32_t CalcRangeLengthForSpecialRange(IDataPipe* pipe) const;
  // Of ranges in ascending order: the first range longer than length, cut to its first
  // length bytes; when none is longer, the last range whole. Empty for an empty set.
  static range GetSuitableFromNeedDownloadRange(const RangeQueue& ranges, uint64_t length);
};
