// DispatchInfo: the bookkeeping a task's dispatcher shares with its connect
// dispatcher (which pipes exist) and its strategy (which range each pipe fetches):
// the range sets refreshed from the data manager at every tick, one record per open
// pipe and per resource, the pipe counters of the classes, the time-out bases and the
// play-priority state. Held by value by the task's dispatcher and lives as long as it.
// Download thread only; no locks.
#pragma once

#include <cstdint>
#include <map>

#include "engine/data_manager/manager/ErrorCorrectInfo.h"
#include "engine/http_sources/dispatch/DispatchClock.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class IDataPipe;
class IResource;
class TaskIndexInfo;

// Bits of PipeDispatchInfo::level: which downloading set a pipe's range belongs to.
enum DownloadRangeLevel : uint32_t {
  DRL_NORMAL = 1,
  DRL_PRIORITY = 16,
  DRL_SPECIAL = 256,
};

// The range of a pipe that has none.
inline constexpr range kNoRange{range::nlength, 0};
// The open-ended whole file of a first origin pipe.
inline constexpr range kWholeFile{0, range::nlength};

struct PipeDispatchInfo {
  PipeDispatchInfo() = default;
  PipeDispatchInfo(IResource* res, uint64_t nowMs) : resource(res), createTime(nowMs) {}
  IResource* resource = nullptr;
  range assignedRange = kNoRange;  // kWholeFile: open-ended from byte 0
  RangeQueue deliveredRanges;      // what this pipe has delivered
  uint64_t createTime = 0;         // ms
  uint64_t assignTime = 0;         // ms of the last assignment
  uint32_t level = DRL_NORMAL;     // DownloadRangeLevel bits
  bool redundant = false;          // what is left of its range others have or fetch: close it
};

struct ResDispatchInfo {
  uint64_t lastOpenTime = 0;   // s
  uint32_t failCount = 0;      // pipe failures since the resource last delivered data
  uint64_t recvBytes = 0;
  uint32_t openCount = 0;      // pipes ever opened
  uint64_t lastCloseTime = 0;  // s
  uint32_t originRecvCount = 0;
  uint64_t speed = 0;          // sum of its pipes' last speeds, refreshed every tick
  uint64_t lastFailTime = 0;   // s
  bool finished = false;       // a torrent cache delivered all it was asked for
};

class DispatchInfo {
 public:
  // clock: the owner's clock; it outlives this record.
  explicit DispatchInfo(DispatchClock& clock = DispatchClock::Monotonic()) : clock(clock) {}

  uint64_t FileSize() const;
  bool HasFileSize() const;
  bool HasBCID() const;
  bool IsContinueTask() const { return continueTask; }
  // The unit range size by file size: 512 KiB below 1 MiB, 1 MiB below 10 MiB, 2 MiB
  // below 50 MiB, else 4 MiB; unchanged while the size is unknown.
  void UpdateAssignRangeSize();
  // The assigned ranges of the pipes whose level shares a bit with levelMask, leaving
  // out open-ended whole-file ranges and choked pipes.
  RangeQueue GetDownloadingRangeQueue(uint32_t levelMask) const;
  IResource* GetPipeResourcePtr(IDataPipe* pipe) const;
  // Follows the data manager's current priority request: 1 priority mode begins,
  // 3 nothing new, 2 no request (mode ends 5 s after the request went away).
  int32_t SetPriorInfo(int32_t id, const RangeQueue& ranges);
  // The resource's record, made on first use.
  ResDispatchInfo& Res(IResource* resource) { return resInfos[resource]; }
  PipeDispatchInfo* FindPipe(IDataPipe* pipe);

  DispatchClock& clock;
  bool continueTask = false;  // the task resumes an earlier download
  // A BitTorrent sub-task: where its file starts in the torrent (its pipes speak in
  // torrent positions, the task's sets in file positions). 0 for every other task.
  uint64_t fileOffset = 0;

  RangeQueue uncompleteRanges;
  RangeQueue downloadingRanges;
  RangeQueue unassignedRanges;
  RangeQueue recvedRanges;
  RangeQueue specialUncompleteRanges;
  RangeQueue specialDownloadingRanges;
  RangeQueue specialUnassignedRanges;
  RangeQueue priorityUnassignedRanges;
  ErrorRangeMap* errorRangeMap = nullptr;  // the data manager's; null before the first refresh
  IDataPipe* originFirstPipe = nullptr;
  std::map<IDataPipe*, PipeDispatchInfo> pipeInfos;
  std::map<IResource*, ResDispatchInfo> resInfos;
  uint64_t lastPipeChangeTime = 0;   // s
  uint64_t lastRecvTime = 0;         // s
  uint64_t lastMoreResTime = 0;      // s
  uint64_t lastOpenPipeTime = 0;     // s
  uint64_t lastAssignRangeTime = 0;  // s
  uint32_t offlinePipeCount = 0;
  uint32_t mirrorPipeCount = 0;
  uint32_t highPipeCount = 0;
  uint32_t dcdnPipeCount = 0;
  uint32_t antiHijackPipeCount = 0;  // ANTIHACK and ANTIHTTPS
  bool hasDcdnResource = false;
  uint64_t lastCheckTime = 0;        // s
  TaskIndexInfo* indexInfo = nullptr;
  int32_t priorState = 0;            // 0 off, 1 new request, 2 window done/allowance, 3 first 3 s, 4 stalled
  RangeQueue priorRanges;
  int32_t priorId = -1;
  bool priorFirstDispatch = true;
  uint64_t priorStartTime = 0;       // ms
  uint64_t priorChangeTime = 0;      // ms
  uint64_t priorRoundCount = 0;
  uint64_t priorStateChangeTime = 0; // ms
  std::map<uint64_t, IDataPipe*> priorPipes;  // pipe serial -> pipe
  uint64_t priorEndTime = 0;         // ms
  uint32_t assignRangeSize = 2u << 20;
};
