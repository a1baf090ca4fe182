#include "engine/http_sources/dispatch/CommonDispatchStrategy.h"

#include <algorithm>
#include <vector>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/dispatch/IConnectDispatcher.h"
#include "engine/res_query/DcdnControler.h"
#include "engine/task_manager/task_setting.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr uint64_t k32K = 0x8000;

uint64_t FixDcdn(DcdnControler* dcdn, uint64_t length) { return dcdn ? dcdn->FixAssignLength(length) : length; }

// {start, length} clipped so that it ends at the end of the address space at most.
range Clip(uint64_t start, uint64_t length) {
  if (length > range::nlength - start)
    length = range::nlength - start;
  return range(start, length);
}

}  // namespace

bool CompRangeByPos(const range& a, const range& b) { return a.pos < b.pos; }
bool CompPipeBySpeed(IDataPipe* a, IDataPipe* b) { return b->GetLastSpeed() < a->GetLastSpeed(); }

CommonDispatchStrategy::CommonDispatchStrategy(DispatchInfo& info, IConnectDispatcher& connectDispatcher,
                                               uint64_t taskId, uint32_t reportId, DcdnControler* dcdnControler,
                                               bool externalStorage)
    : IDispatchStrategy(info),
      m_connectDispatcher(connectDispatcher),
      m_taskId(taskId),
      m_reportId(reportId),
      m_dcdnControler(dcdnControler),
      m_externalStorage(externalStorage),
      m_sessionPerDownloadSize(
          static_cast<int32_t>(task_setting::Int64("download_play", "session_per_download_size", 0x10000))),
      m_priorDownloadCacheSize(
          static_cast<int32_t>(task_setting::Int64("download_play", "prior_download_cache_size", 0x30000))) {}

void CommonDispatchStrategy::UpdateDispatchInfo() {
  DispatchInfo& d = m_dispatchInfo;
  if (d.errorRangeMap) {
    for (auto it = d.errorRangeMap->begin(); it != d.errorRangeMap->end();) {
      if (!d.downloadingRanges.IsInnerRange(it->first))
        it->second.m_assignedRes = nullptr;
      if (!d.uncompleteRanges.IsRangeRelevant(it->first))
        it = d.errorRangeMap->erase(it);
      else
        ++it;
    }
  }
  UpdateOverlapAssignRange();
}

void CommonDispatchStrategy::UpdateOverlapAssignRange() {
  m_overlapRanges.Clear();
  std::vector<range> assigned;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (info.assignedRange != kNoRange && info.assignedRange != kWholeFile && !info.assignedRange.empty())
      assigned.push_back(info.assignedRange);
  std::sort(assigned.begin(), assigned.end(), CompRangeByPos);
  for (size_t i = 0; i < assigned.size(); ++i) {
    const uint64_t endI = assigned[i].end();
    for (size_t j = i + 1; j < assigned.size() && assigned[j].pos < endI; ++j) {
      if (assigned[j].end() < endI)
        m_overlapRanges += assigned[j];
      else
        m_overlapRanges += range::from_to(assigned[j].pos, endI);
    }
  }
}

void CommonDispatchStrategy::DispatchIdlePipe() {
  std::vector<IDataPipe*> pipes;
  m_connectDispatcher.GetConnectedPipes(pipes);
  std::stable_sort(pipes.begin(), pipes.end(), CompPipeBySpeed);
  for (IDataPipe* pipe : pipes) {
    PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
    if (info && info->assignedRange == kNoRange)
      DispatchAtPipe(pipe);
  }
}

bool CommonDispatchStrategy::DispatchOriginFirstPipe(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  if (pipe != d.originFirstPipe)
    return DispatchNormalPipe(pipe);
  IResource* resource = d.GetPipeResourcePtr(pipe);
  // A resumed task asks for what it lacks as any pipe does, also before it knows the
  // size (its record holds data, the index has no size yet): the whole file would
  // fetch again what is on disk. A 206 tells the size and that ranges work; a 200
  // tells the origin takes none, and its next first pipe asks for the whole file.
  const bool holdsData = d.recvedRanges.RangeQueueSize() != 0 && d.uncompleteRanges.RangeQueueSize() != 0;
  if (resource && resource->IsSupportRange() && d.IsContinueTask() && (d.HasFileSize() || holdsData)) {
    d.originFirstPipe = nullptr;
    return DispatchNormalPipe(pipe);
  }
  return AssignRangeToPipe(kWholeFile, pipe);
}

bool CommonDispatchStrategy::DispatchNormalPipe(IDataPipe* pipe) {
  int32_t r = DispatchPriorRange(pipe);
  if (r != 0)
    return r > 0;
  return DispatchNormalRange(pipe);
}

int32_t CommonDispatchStrategy::DispatchPriorRange(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  const int32_t pipeState = pipe->GetPipeState();
  if (pipeState != DPS_CONNECTED && pipeState != DPS_IDLE)
    return -1;
  const int32_t state = d.priorState;
  const RangeQueue* source = nullptr;
  if (state == 0 || state > 4)
    return 0;
  if (state == 1)
    return -1;
  source = state == 2 ? &d.unassignedRanges : &d.uncompleteRanges;
  RangeQueue D = d.priorRanges;
  D.Same(*source);
  if (D.RangeQueueSize() == 0)
    return 0;
  RangeQueue Q = D;
  Q.Same(pipe->GetCanDownloadRange());
  if (Q.RangeQueueSize() == 0)
    return -2;
  IResource* resource = d.GetPipeResourcePtr(pipe);
  if (resource && resource->m_comeFrom == RCF_DCDN && Q.Ranges().front().pos > D.Ranges().front().pos + 0x100000)
    return -3;
  const uint64_t L = CalcAssginRangeLength(pipe);
  range R = Q.Ranges().front();
  const range window = Clip(d.priorRanges.Ranges().front().pos, static_cast<uint64_t>(std::max(m_priorDownloadCacheSize, 0)));
  if (R.pos >= window.pos && R.pos < window.end()) {
    d.priorPipes[pipe->m_serial] = pipe;
    uint64_t length = std::min<uint64_t>(R.length, static_cast<uint64_t>(std::max(m_sessionPerDownloadSize, 0)));
    length = std::min(length, window.end() - R.pos);
    R.length = length;
  } else if (R.length > L + 0x10000) {
    R.length = L;
  }
  if (R.empty())
    return -1;
  const uint64_t now = d.clock.NowMs();
  if (d.priorFirstDispatch) {
    zvdownloadlib::TaskStat().AddTaskStatAvgValue(m_reportId, "AverageFirstDispatcherRespPeriod",
                                                  static_cast<int64_t>(now - d.priorStartTime), 0);
    d.priorFirstDispatch = false;
  }
  zvdownloadlib::TaskStat().AddTaskStatAvgValue(m_reportId, "AveragePriorDispatcherSize",
                                                static_cast<int64_t>(R.length), 0);
  AssignRangeToPipe(R, pipe);
  if (state == 4) {
    d.priorRoundCount++;
    d.priorState = 2;
  }
  return 1;
}

uint64_t CommonDispatchStrategy::CalcAssginRangeLength(IDataPipe* pipe) {
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (!m_dispatchInfo.FindPipe(pipe))
    return 0;
  const uint64_t speed = pipe->GetLastSpeed();
  const ResComeFrom c = resource ? resource->m_comeFrom : RCF_UNKNOW;
  uint64_t L;
  if (speed > 0) {
    // Two seconds of speed in 64 bits: 2 x 3 GB/s of loopback is past 32 bits.
    L = speed > UINT64_MAX / 2 ? UINT64_MAX : 2 * speed;
    if (c == RCF_DCDN)
      L = FixDcdn(m_dcdnControler, L);
  } else if (c == RCF_ORIGIN || c == RCF_OFFLINE) {
    L = 0x40000;
  } else if (c == RCF_DCDN) {
    L = FixDcdn(m_dcdnControler, 0x10000);
  } else {
    L = 0x10000;
  }
  return std::max<uint64_t>(L, 0x10000);
}

bool CommonDispatchStrategy::DispatchNormalRange(IDataPipe* pipe) {
  const int32_t state = pipe->GetPipeState();
  if (state != DPS_CONNECTED && state != DPS_IDLE)
    return false;
  if (DispatchErrorRange(pipe))
    return true;
  m_candidateRanges = m_dispatchInfo.unassignedRanges;
  if (m_dispatchInfo.originFirstPipe)
    m_candidateRanges -= range(0, m_dispatchInfo.assignRangeSize);
  if (m_candidateRanges.RangeQueueSize() != 0)
    return DispatchUncompleteRange(pipe);
  return DispatchOverlapAssignRange(pipe);
}

bool CommonDispatchStrategy::DispatchErrorRange(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  IResource* resource = d.GetPipeResourcePtr(pipe);
  if (!d.FindPipe(pipe))
    return false;
  m_errorRanges.Clear();
  if (!d.errorRangeMap)
    return false;
  RangeQueue can;
  bool canRead = false;
  for (auto& [r, entry] : *d.errorRangeMap) {
    d.unassignedRanges -= r;
    m_errorRanges += r;
    if (resource && resource->m_errorBlocks.IsRangeRelevant(r))
      continue;
    if (pipe == d.originFirstPipe || entry.m_assignedRes)
      continue;
    if (entry.m_originOnly != 0 && (!resource || resource->m_comeFrom != RCF_ORIGIN))
      continue;
    if (!canRead) {
      can = pipe->GetCanDownloadRange();
      canRead = true;
    }
    if (!can.IsInnerRange(r))
      continue;
    entry.m_assignedRes = resource;
    AssignRangeToPipe(r, pipe);
    return true;
  }
  return false;
}

uint64_t CommonDispatchStrategy::CalcRangeLengthForAssign(IDataPipe* pipe, bool& large) {
  DispatchInfo& d = m_dispatchInfo;
  if (!d.HasFileSize())
    return 0x200000;
  if (!d.FindPipe(pipe))
    return 0;
  const uint64_t speed = pipe->GetLastSpeed();
  uint64_t B = speed > UINT64_MAX - k32K ? UINT64_MAX & ~(k32K - 1) : (speed + k32K) & ~(k32K - 1);
  const uint64_t candidates = m_candidateRanges.AllRangeLength();
  const uint64_t fileSize = d.FileSize();
  if (candidates > 0x800000 || (candidates > 0x200000 && candidates * 100 > fileSize * 15))
    B = B > UINT64_MAX / 2 ? UINT64_MAX : 2 * B;
  IResource* resource = d.GetPipeResourcePtr(pipe);
  const ResComeFrom c = resource ? resource->m_comeFrom : RCF_UNKNOW;
  uint64_t floor;
  switch (c) {
    case RCF_ORIGIN:
    case RCF_HIGH:
    case RCF_OFFLINE:
      floor = 0x40000;
      large = true;
      break;
    case RCF_MIRROR:
    case RCF_ANTIHACK:
    case RCF_ANTIHTTPS: floor = 0x10000; break;
    case RCF_DCDN: floor = FixDcdn(m_dcdnControler, speed ? (B + 0x10000) / 2 : 0x10000); break;
    default: floor = 0x8000; break;
  }
  const uint64_t length = std::max(floor, B);
  // Every range of an FTP pipe is a data connection of its own (REST, RETR and, over
  // TLS, a handshake): four times the length keeps that setup a small share of the
  // transfer; ranges of a few MiB spent a third of a fast FTPS download on it.
  if (pipe->GetPipeType() == PIPE_TYPE_FTP)
    return length > UINT64_MAX / 4 ? UINT64_MAX : 4 * length;
  return length;
}

bool CommonDispatchStrategy::DispatchUncompleteRange(IDataPipe* pipe) {
  RangeQueue C = m_candidateRanges;
  C.Same(pipe->GetCanDownloadRange());
  if (C.RangeQueueSize() == 0)
    return false;
  if (m_externalStorage) {
    const RangeQueue& recved = m_dispatchInfo.recvedRanges;
    const uint64_t head = recved.RangeQueueSize() ? recved.Ranges().back().end() : 0;
    C.Same(Clip(0, head > range::nlength - 0x1E00000 ? range::nlength : head + 0x1E00000));
    if (C.RangeQueueSize() == 0)
      return false;
  }
  bool large = false;
  const uint64_t L = CalcRangeLengthForAssign(pipe, large);
  const std::vector<range>& list = C.Ranges();
  size_t k = 0;
  if (list.size() >= 2 && (pipe->GetLastSpeed() > k32K || large)) {
    const uint64_t gap = large ? 0x400000 : 0x200000;
    while (k + 1 < list.size() && list[k].length <= L && list[k + 1].length >= list[k].length &&
           list[k + 1].pos - list[k].pos <= gap)
      ++k;
  }
  const range R = list[k];
  range assign = R;
  if (L < R.length) {
    // The end rounded up to a multiple of 32 KiB, never past the range's end.
    uint64_t end = R.pos + L;
    end = end > R.end() - (k32K - 1) ? R.end() : (end + k32K - 1) & ~(k32K - 1);
    assign = range::from_to(R.pos, std::min(end, R.end()));
  }
  return AssignRangeToPipe(assign, pipe);
}

bool CommonDispatchStrategy::DispatchOverlapAssignRange(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  RangeQueue C = d.uncompleteRanges;
  C.Same(pipe->GetCanDownloadRange());
  C -= m_errorRanges;
  C -= m_overlapRanges;
  // A pipe that has fetched since the tick measured it (its first range, opened after
  // the tick) reads its meter now: with the tick's 0 it would wait for the next tick.
  if (pipe->GetLastSpeed() < 0x2000 && pipe->GetRecvBytes() != 0)
    pipe->GetSpeed();
  // A share right in front of a pipe at full speed gains nothing: that pipe has the
  // bytes in flight, runs into the share's at once and is closed with all of them
  // (megabytes of a fast origin fetched a second time, for a share of a few KiB).
  C -= BytesOnTheirWay(pipe);
  if (C.RangeQueueSize() == 0)
    return false;
  const uint64_t s = pipe->GetLastSpeed();
  const std::vector<range>& list = C.Ranges();
  range assign;
  if (s >= 0x10000) {
    // The tail of the longest piece still missing: the pipe fetching that piece works
    // from its front, so the two meet instead of fetching the same bytes side by side,
    // and the one that runs into the other's bytes is closed (see HandleClosePipe).
    const uint64_t step = (s / 2 + k32K) & ~(k32K - 1);
    const range* longest = &list.front();
    for (const range& r : list)
      if (r.length > longest->length)
        longest = &r;
    // A piece no longer than that is shared in the middle instead: the whole of it
    // would put the two pipes side by side on the same bytes, and the one behind
    // fetches everything it gets a second time (up to what its socket holds when it
    // is closed, megabytes on a fast link).
    uint64_t start = longest->length > step ? (longest->end() - step) & ~(k32K - 1)
                                            : (longest->pos + longest->length / 2 + k32K - 1) & ~(k32K - 1);
    if (start <= longest->pos || start >= longest->end())
      start = longest->pos;
    assign = range::from_to(start, longest->end());
  } else if (s == 0 && pipe->GetRecvBytes() == 0 && m_pipeAssignCount.count(pipe->m_serial) == 0) {
    // A pipe that joins once every byte is assigned has no speed until it fetches
    // something: left idle it would never get one, however fast its source.
    assign = FreshPipeShare(C, pipe);
    if (assign.empty())
      return true;
  } else if (s < 0x2000) {
    return true;
  } else {
    const uint64_t half = (s / 2 + 0x1FFF) & ~uint64_t{0x1FFF};
    for (const range& r : list) {
      if (r.length < k32K)
        continue;
      const uint64_t above = (r.pos | (k32K - 1)) + 1;  // the first multiple of 32 KiB above pos
      const uint64_t B = std::min(r.end(), above);
      assign = B - r.pos > half ? range::from_to(B - half, B) : range::from_to(r.pos, B);
      break;
    }
    if (assign.empty())
      assign = range(list.front().pos, std::min(half, list.front().length));
  }
  // Only bytes of C: the small gaps the walk steps over may be received already or be
  // fetched by two pipes, and a third must not get them.
  RangeQueue share;
  C.SameTo(assign, share);
  if (share.RangeQueueSize() == 0)
    return false;
  assign = share.Ranges().front();
  m_overlapRanges += assign;
  TrimPipesAt(assign, pipe);
  return AssignRangeToPipe(assign, pipe);
}

void CommonDispatchStrategy::TrimPipesAt(const range& share, IDataPipe* pipe) {
  for (auto& [other, info] : m_dispatchInfo.pipeInfos) {
    if (other == pipe || info.assignedRange == kNoRange || info.assignedRange == kWholeFile || info.assignedRange.empty())
      continue;
    range rest;
    if (other->UncompleteRanges(&rest) != 0 || rest.empty())
      continue;
    // Only a pipe whose whole tail the share takes: one cut there leaves nothing of
    // its range to nobody.
    if (rest.pos < share.pos && share.pos < rest.end() && rest.end() <= share.end() &&
        info.assignedRange.pos < share.pos && other->TrimRangeEnd(share.pos))
      info.assignedRange = range::from_to(info.assignedRange.pos, share.pos);
  }
}

RangeQueue CommonDispatchStrategy::BytesOnTheirWay(IDataPipe* pipe) const {
  RangeQueue ahead;
  const uint64_t speed = pipe->GetLastSpeed();
  const uint64_t now = m_dispatchInfo.clock.NowMs();
  for (const auto& [other, info] : m_dispatchInfo.pipeInfos) {
    if (other == pipe || info.assignedRange == kNoRange || info.assignedRange.empty())
      continue;
    range rest;
    if (other->UncompleteRanges(&rest) != 0 || rest.empty())
      continue;
    // Of a pipe kSlowerShare times slower than this one at its recent rate only that
    // rate's half second: what it asked for beyond (seconds of a server that holds the
    // connection back) comes sooner from here.
    const uint64_t recentHalf = other->GetRecentSpeed(kRecentRateMs) / 2;
    const bool slower = speed != 0 && now >= info.assignTime + kRecentRateMs &&
                        recentHalf <= UINT64_MAX / (2 * kSlowerShare) && speed >= 2 * kSlowerShare * recentHalf;
    // A pipe that asks piece by piece has on its way what it asked for, no more.
    uint64_t requested = 0;
    if (other->RequestedEnd(&requested)) {
      if (slower)
        requested = std::min(requested, rest.pos + std::min(rest.length, recentHalf));
      if (requested > rest.pos)
        ahead += range::from_to(rest.pos, std::min(requested, rest.end()));
      continue;
    }
    const uint64_t halfSecond = slower ? recentHalf : other->GetLastSpeed() / 2;
    if (halfSecond != 0)
      ahead += range(rest.pos, std::min(rest.length, halfSecond));
  }
  return ahead;
}

range CommonDispatchStrategy::FreshPipeShare(const RangeQueue& missing, IDataPipe* pipe) {
  IDataPipe* slowest = nullptr;
  uint64_t slowestSpeed = 0;
  range piece;
  for (auto& [other, info] : m_dispatchInfo.pipeInfos) {
    const range& r = info.assignedRange;
    if (other == pipe || r == kNoRange || r == kWholeFile || r.empty())
      continue;
    RangeQueue left;
    missing.SameTo(r, left);
    if (left.RangeQueueSize() == 0)
      continue;
    const range* longest = &left.Ranges().front();
    for (const range& l : left.Ranges())
      if (l.length > longest->length)
        longest = &l;
    const uint64_t speed = other->GetLastSpeed();
    if (!slowest || speed < slowestSpeed || (speed == slowestSpeed && longest->length > piece.length)) {
      slowest = other;
      slowestSpeed = speed;
      piece = *longest;
    }
  }
  if (!slowest)
    return range();
  // The slow pipe keeps the front it is working on; the two meet in the middle.
  uint64_t start = piece.pos + piece.length / 2;
  start = (start + k32K - 1) & ~(k32K - 1);
  if (start <= piece.pos || start >= piece.end())
    return piece;
  return range::from_to(start, piece.end());
}

bool CommonDispatchStrategy::AssignRangeToPipe(const range& r, IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  PipeDispatchInfo* info = d.FindPipe(pipe);
  if (!info)
    return false;
  info->assignedRange = r;
  info->assignTime = d.clock.NowMs();
  d.lastAssignRangeTime = d.clock.NowSec();
  AssignRangeStat(r, pipe);
  RangeQueue ranges(r);
  ChangePipeRange(ranges, pipe);
  d.unassignedRanges -= r;
  d.downloadingRanges += r;
  return true;
}

void CommonDispatchStrategy::ChangePipeRange(RangeQueue& ranges, IDataPipe* pipe) { pipe->ChangeRanges(&ranges); }

void CommonDispatchStrategy::AssignRangeStat(const range& r, IDataPipe* pipe) {
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (!resource)
    return;
  auto& stat = zvdownloadlib::TaskStat();
  const uint64_t length = r.length == range::nlength ? 0 : r.length;
  const bool firstOfResource = m_resAssignCount[resource->m_serial]++ == 0;
  const bool firstOfPipe = m_pipeAssignCount[pipe->m_serial]++ == 0;
  switch (resource->m_comeFrom) {
    case RCF_MIRROR:
      stat.AddTaskStatInfo(m_reportId, "ServerResAssignBytes", length, 1);
      if (firstOfResource)
        stat.AddTaskStatInfo(m_reportId, "AssignedRangeServerResCount", 1, 1);
      break;
    case RCF_DCDN:
      if (firstOfPipe)
        stat.AddTaskStatInfo(m_reportId, "DcdnPipeDispatchedCount", 1, 1);
      stat.AddTaskStatInfo(m_reportId, "DcdnAssignBytes", length, 1);
      break;
    case RCF_HIGH:
      stat.AddTaskStatInfo(m_reportId, "HighAssignBytes", length, 1);
      if (!m_highFirstAssignDone) {
        m_highFirstAssignDone = true;
        stat.AddTaskStatInfo(m_reportId, "HighPipeFirstAssignRangeTime", stat.GetTaskEnduranceTime(m_reportId), 0);
      }
      break;
    case RCF_OFFLINE:
      stat.AddTaskStatInfo(m_reportId, "CDNAssignBytes", length, 1);
      if (!m_cdnFirstAssignDone) {
        m_cdnFirstAssignDone = true;
        stat.AddTaskStatInfo(m_reportId, "CDNPipeFirstAssignRangeTime", stat.GetTaskEnduranceTime(m_reportId), 0);
      }
      break;
    case RCF_ANTIHACK:
      if (firstOfResource)
        stat.AddTaskStatInfo(m_reportId, "AssignedRangeAntiResCount", 1, 1);
      break;
    case RCF_ANTIHTTPS:
      if (firstOfResource)
        stat.AddTaskStatInfo(m_reportId, "AssignedRangeAntiHttpsResCount", 1, 1);
      break;
    default: break;
  }
}
