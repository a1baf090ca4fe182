/*
 * Drives the download side of one task: a timer tick, a forced call or a queued event ends in
 * DoDispatch, which refreshes the shared m_dispatchInfo from the data manager, checks whether work
 * is left, then lets the connect dispatcher handle pipes and the strategy hand out ranges. Pipe
 * events work on the same m_dispatchInfo between those runs; they either serve the one pipe at
 * once or queue a dispatch. The two halves are made as a pair for the current strategy type, on
 * first need, and are replaced together when the type changes. StartDispatcher has to run before
 * ticks arrive, and after StopDispatcher a late tick or event finds m_stopped and does nothing.
 */
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"

#include <algorithm>

#include "engine/bt/BtHooks.h"
#include "engine/data_manager/manager/IDataManager.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/model/SourceResults.h"
#include "engine/http_sources/dispatch/BroswerConnectDispatcher.h"
#include "engine/http_sources/dispatch/BrowserDispatchStrategy.h"
#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"
#include "engine/http_sources/dispatch/CommonDispatchStrategy.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/http_sources/dispatch/PrefetchDispatchStrategy.h"
#include "engine/res_query/DcdnControler.h"
#include "engine/task_manager/IP2spTaskForDispatch.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/TaskInfoRecords.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/threads/zvTimer.h"
#include "stat/TaskStatModule.h"

namespace {

// The task's failures for lack of pipes, of data, and for a file the origin does not have.
constexpr int32_t kErrNoPipe = 111136;
constexpr int32_t kErrNoData = 111176;
constexpr int32_t kErrFileNotExist = 111149;
constexpr int32_t kOk = 9000;
constexpr int32_t kErrNoResourceManager = 9102;

// Every class but the origin: mirrors, peers, DCDN, high-speed and offline servers.
constexpr uint32_t kExpectOrigin = 1010;

// The setting is read as 64 bits and narrowed, so only values within the int32 range come through
// unchanged.
int32_t SettingInt32(const char* key, int32_t def) {
  return static_cast<int32_t>(task_setting::Int64("download_dispacher", key, def));
}

// Differs from SetStat only in the last argument, 1 here and 0 there. Callers pass increments to
// this one (a count of 1, a block's length) and finished figures such as totals, codes or moments
// to SetStat.
void AddStat(uint32_t reportId, const char* key, uint64_t value = 1) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(reportId, key, value, 1);
}

void SetStat(uint32_t reportId, const char* key, uint64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(reportId, key, value, 0);
}

}  // namespace

// The queued form of a forced dispatch. Together with m_forceEventReady it keeps at most one such
// event waiting.
class P2spDownloadDispatcher::AsynForceDispatcher : public IAsynEvent {
 public:
  // The owner is a plain pointer, so a queued event must not outlive the dispatcher; the
  // destructor clears the event manager for that reason.
  explicit AsynForceDispatcher(P2spDownloadDispatcher* owner) : m_owner(owner) {}
  void Run() override {
    // Set before the dispatch runs, so that a ForceDispatcher(true) made from inside it can queue
    // the next event instead of being dropped.
    m_owner->m_forceEventReady = true;
    m_owner->DoDispatch(true);
  }

 private:
  P2spDownloadDispatcher* m_owner;
};

// The queued form of an ordinary dispatch. It needs no flag of its own, because PostAsynDispatcher
// looks at the number of waiting events. Passing true skips the interval test in DoDispatch but
// not the m_stopped test.
class P2spDownloadDispatcher::AsynDispatcher : public IAsynEvent {
 public:
  explicit AsynDispatcher(P2spDownloadDispatcher* owner) : m_owner(owner) {}
  void Run() override { m_owner->DoDispatch(true); }

 private:
  P2spDownloadDispatcher* m_owner;
};

// Remembers the last failure code of a peer, for P2P resources only. False means nothing was
// stored, and RecordFailStat then leaves the reported text as it is.
bool P2spDownloadDispatcher::DcdnCodeStat::InsertCode(IResource* resource, int32_t code) {
  if (!resource || resource->GetResourceType() != RESOURCE_TYPE_P2P)
    return false;
  const std::string peer = resource->GetResourceId();
  // New peers are admitted while at most 9 are stored, so the table ends at 10. With 10 stored, a
  // known peer still gets its code replaced, while an eleventh is refused.
  if (m_codes.size() <= 9 || m_codes.count(peer)) {
    m_codes[peer] = code;
    return true;
  }
  return false;
}

// Joins the stored pairs into one text: peer A with code 5 and peer B with code 7 give "A:5|B:7".
// An empty table gives an empty text, which the caller does not report.
std::string P2spDownloadDispatcher::DcdnCodeStat::Context() const {
  std::string out;
  if (m_codes.size() > 10)
    return out;
  for (const auto& [peer, code] : m_codes) {
    if (!out.empty())
      out += "|";
    out += peer + ":" + std::to_string(code);
  }
  return out;
}

// The resource pointer for m_dcdnControler is taken from the member, because the parameter has
// been moved from by then. Members are initialized in the order of their declaration, so
// m_resourceManager has to be declared before m_dcdnControler.
P2spDownloadDispatcher::P2spDownloadDispatcher(IDataManager& dataManager, IP2spTaskForDispatch* task,
                                               TaskIndexInfo* index, uint64_t taskId, uint32_t reportId,
                                               std::unique_ptr<ResourceManager> resources, DispatchClock& clock)
    : m_dataManager(dataManager),
      m_task(task),
      m_taskId(taskId),
      m_reportId(reportId),
      m_dispatchInfo(clock),
      m_resourceManager(std::move(resources)),
      m_dcdnControler(std::make_unique<DcdnControler>(&dataManager, m_resourceManager.get(), reportId)) {
  m_dispatchInfo.indexInfo = index;
  // The base values stay fixed and feed CalcTimeoutTime on each check. The values without "base"
  // are the time-outs in force, which UpdateTimeoutTime raises from these starting points.
  m_noPipeTimeoutBase = SettingInt32("no_pipe_timeout_sec_base", 60);
  m_noRecvTimeoutBase = SettingInt32("no_recv_data_timeout_sec_base", 180);
  m_noPipeTimeout = SettingInt32("no_pipe_timeout_sec", 60);
  m_noRecvTimeout = SettingInt32("no_recv_data_timeout_sec", 180);
  m_noPipeTimeoutForBt = SettingInt32("no_pipe_timeout_sec_for_bt", 600);
  m_noRecvTimeoutForBt = SettingInt32("no_recv_data_timeout_sec_for_bt", 600);
}

// Order matters: the timer and the queued events go first, as both call back into this object,
// then the pipes are closed while the connect dispatcher still exists, and the pair is deleted
// last. The member is used directly instead of GetConnectDispatcher, so that no pair is created
// just to be destroyed.
P2spDownloadDispatcher::~P2spDownloadDispatcher() {
  if (m_dispatchTimer)
    if (zvTimer* timer = zv_get_thread_timer())
      timer->CancelTimer(m_dispatchTimer);
  m_dispatchTimer = 0;
  m_eventManager.Clear();
  // The pipes are copied out so that the closing loop does not walk pipeInfos while ClosePipe may
  // be changing it.
  std::vector<IDataPipe*> pipes;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) pipes.push_back(pipe);
  if (m_connectDispatcher)
    for (IDataPipe* pipe : pipes) m_connectDispatcher->ClosePipe(pipe);
  m_dispatchInfo.pipeInfos.clear();
  DeletePair();
}

// Drops both halves. A pair provided by the task is only forgotten, never deleted here. The
// decision rests on m_strategyType, so this must run while that still names the type the pair was
// made for.
void P2spDownloadDispatcher::DeletePair() {
  if (m_strategyType != DOWNLOAD_STRATEGY_TASK_PROVIDED) {
    // The strategy goes first because the strategies built here were given a reference to their
    // connect dispatcher.
    delete m_dispatchStrategy;
    delete m_connectDispatcher;
  }
  m_dispatchStrategy = nullptr;
  m_connectDispatcher = nullptr;
}

// Makes the pair for m_strategyType unless there is one. When no complete pair comes about, both
// pointers end up null and the next call tries again, so users of the pair have to test for null.
void P2spDownloadDispatcher::SelectConnectAndStrategy() {
  if (m_connectDispatcher)
    return;
  DispatchInfo& d = m_dispatchInfo;
  ResourceManager& res = *m_resourceManager;
  switch (m_strategyType) {
    case DOWNLOAD_STRATEGY_BROWSER: {
      auto* connect = new BroswerConnectDispatcher(d, res, this, m_taskId, m_reportId);
      m_connectDispatcher = connect;
      m_dispatchStrategy = new BrowserDispatchStrategy(d, *connect);
      break;
    }
    case DOWNLOAD_STRATEGY_COMMON: {
      auto* connect = new CommonConnectDispatcher(d, res, this, m_taskId, m_reportId, m_dcdnControler.get());
      m_connectDispatcher = connect;
      m_dispatchStrategy =
          new CommonDispatchStrategy(d, *connect, m_taskId, m_reportId, m_dcdnControler.get(), m_externalStorage);
      break;
    }
    case DOWNLOAD_STRATEGY_PREFETCH: {
      auto* connect = new CommonConnectDispatcher(d, res, this, m_taskId, m_reportId, m_dcdnControler.get());
      m_connectDispatcher = connect;
      m_dispatchStrategy = new PrefetchDispatchStrategy(d, *connect, m_taskId, m_reportId);
      break;
    }
    case DOWNLOAD_STRATEGY_TORRENT_FETCH:
    case DOWNLOAD_STRATEGY_BT_SUB_TASK: {
      auto make = bt_hooks().make_dispatch_pair;
      // The hook may be unset, and it may refuse by returning false. In both cases the pointers
      // are reset without deleting anything, so a hook that refuses has to release what it made
      // itself.
      if (!make || !make(m_strategyType, d, res, this, m_taskId, m_reportId, m_dcdnControler.get(),
                         &m_connectDispatcher, &m_dispatchStrategy)) {
        m_connectDispatcher = nullptr;
        m_dispatchStrategy = nullptr;
      }
      break;
    }
    case DOWNLOAD_STRATEGY_TASK_PROVIDED:
      // The task fills in both pointers itself; without a task they stay null and the check after
      // the switch treats that as no pair.
      if (m_task)
        m_task->setDispatch(d, res, m_dcdnControler.get(), &m_connectDispatcher, &m_dispatchStrategy);
      break;
    default: break;
  }
  // A half-made pair is no pair.
  if (!m_connectDispatcher || !m_dispatchStrategy) {
    DeletePair();
  }
}

// May create the pair as a side effect, and returns null when none can be made.
IConnectDispatcher* P2spDownloadDispatcher::GetConnectDispatcher() {
  SelectConnectAndStrategy();
  return m_connectDispatcher;
}

IDispatchStrategy* P2spDownloadDispatcher::GetDispatchStrategy() {
  SelectConnectAndStrategy();
  return m_dispatchStrategy;
}

// Switches the strategy while the download runs. Asking for the current type changes nothing, so
// the existing pair and its state survive.
void P2spDownloadDispatcher::SetStrategyType(DOWNLOAD_STRATEGY type) {
  if (type == m_strategyType)
    return;
  // The pipes stay in the bookkeeping: the new connect dispatcher takes them over.
  DeletePair();
  // Assigned after DeletePair, which decides by the old type whether the pair may be deleted, and
  // before the selection, which builds by the new one.
  m_strategyType = type;
  SelectConnectAndStrategy();
  if (m_connectDispatcher)
    m_connectDispatcher->BeforeSwapToThisDispatcher();
}

// Timer callback; self is the pointer StartDispatcher gave to the timer. Ticks are not forced, so
// one that follows another dispatch too closely is skipped.
void P2spDownloadDispatcher::OnTimer(uint64_t, void* self, void*) {
  static_cast<P2spDownloadDispatcher*>(self)->DoDispatch(false);
}

// Can be called again to change the interval: the running timer is cancelled before the new one
// starts, so ticks do not double. On a thread without a timer, dispatching still happens through
// forced calls and events.
void P2spDownloadDispatcher::StartDispatcher(uint32_t interval) {
  m_dispatchInterval = interval;
  m_stopped = false;
  if (zvTimer* timer = zv_get_thread_timer()) {
    if (m_dispatchTimer)
      timer->CancelTimer(m_dispatchTimer);
    m_dispatchTimer = timer->StartTimer(interval, 1, &P2spDownloadDispatcher::OnTimer, this, nullptr);
  }
  // Paired with Uninit in StopDispatcher.
  m_dcdnControler->Init();
}

// Records the closing figures, then takes down timer and pipes. A second call returns at once, so
// the figures are not recorded twice. Events still in the queue are left there; when they run,
// DoDispatch sees m_stopped.
void P2spDownloadDispatcher::StopDispatcher() {
  if (m_stopped)
    return;
  auto& stat = zvdownloadlib::TaskStat();
  const uint64_t start = stat.GetTaskStartTime(m_reportId) / 1000;
  // Turns a moment into seconds since the task's start. Zero is kept for "never happened", so a
  // moment at or before the start gives 1 instead. With a start of 500, 507 gives 7, 500 gives 1
  // and 0 stays 0.
  auto relative = [start](uint64_t t) -> uint64_t {
    if (t == 0)
      return 0;
    return start < t ? t - start : 1;
  };
  SetStat(m_reportId, "LastOpenPipeTime", relative(m_dispatchInfo.lastOpenPipeTime));
  SetStat(m_reportId, "LastAssignRangeTime", relative(m_dispatchInfo.lastAssignRangeTime));
  m_dcdnControler->Uninit();
  if (m_dispatchTimer)
    if (zvTimer* timer = zv_get_thread_timer())
      timer->CancelTimer(m_dispatchTimer);
  m_dispatchTimer = 0;
  m_dispatchInterval = 0;
  std::vector<IDataPipe*> pipes;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) pipes.push_back(pipe);
  if (IConnectDispatcher* connect = GetConnectDispatcher())
    for (IDataPipe* pipe : pipes) connect->ClosePipe(pipe);
  m_dispatchInfo.pipeInfos.clear();
  // Later events compare their pipe with this pointer, so it must not keep naming a closed pipe.
  m_dispatchInfo.originFirstPipe = nullptr;
  m_stopped = true;
  SetStat(m_reportId, "DcdnCanDownloadLength", m_dcdnCanDownloadRanges.AllRangeLength());
}

// One full round of dispatching. Unless forced, it is skipped when the previous round is too
// recent. The info is refreshed first, because IsNeedDispatch and both halves of the pair decide
// from it.
void P2spDownloadDispatcher::DoDispatch(bool force) {
  if (m_stopped)
    return;
  DispatchClock& clock = m_dispatchInfo.clock;
  if (!force) {
    const uint64_t now = clock.NowMs();
    // The 20 ms are slack for a tick that comes slightly early. With an interval of 1000 and a
    // last round at 5000, a tick at 5970 is skipped (990 < 1000) and one at 5980 runs. If the
    // clock has not moved past the last round, or was set back, the round runs.
    if (now > m_lastDispatchTime && now + 20 - m_lastDispatchTime < m_dispatchInterval)
      return;
  }
  UpdateDispatchInfo();
  if (m_dispatchInfo.hasDcdnResource)
    RetryQueryDcdnResource();
  // This check can finish the task, and finishing may stop this dispatcher. That is why the other
  // branch tests m_stopped again before it touches the connect dispatcher.
  if (IsNeedDispatch()) {
    SelectConnectAndStrategy();
    if (m_connectDispatcher && m_dispatchStrategy) {
      // Connections come before ranges, so that the strategy works with the pipes as this step
      // leaves them.
      m_connectDispatcher->DoDispatch();
      m_dispatchStrategy->CycleDispatch();
    }
  } else if (!m_stopped && m_connectDispatcher) {
    // Every byte is received (the last of them written and hashed still): a pipe that
    // ran into others' bytes would otherwise fetch the rest of its range a second
    // time, tens of megabytes at the end of a fast download.
    m_connectDispatcher->CloseRedundantPipes();
  }
  // Taken after the work and for forced rounds too, so a forced round also holds back a tick that
  // follows closely.
  m_lastDispatchTime = clock.NowMs();
}

// Rebuilds the range bookkeeping from the data manager. For example, with 0-100 missing, 0-40
// being fetched and 30-60 wanted first, 40-100 is unassigned; of this 40-60 becomes the priority
// part and 60-100 remains as the ordinary part.
void P2spDownloadDispatcher::UpdateDispatchInfo() {
  DispatchInfo& d = m_dispatchInfo;
  d.UpdateAssignRangeSize();
  d.uncompleteRanges.Clear();
  m_dataManager.GetUncompleteRangeQueue(d.uncompleteRanges);
  d.downloadingRanges = d.GetDownloadingRangeQueue(DRL_NORMAL | DRL_PRIORITY);
  d.unassignedRanges = d.uncompleteRanges;
  d.unassignedRanges -= d.downloadingRanges;
  RangeQueue priority;
  m_dataManager.GetPriorityUncompleteRangeQueue(priority);
  d.priorityUnassignedRanges = d.unassignedRanges;
  d.priorityUnassignedRanges.Same(priority);
  // Taking the priority part out keeps the two queues disjoint, so the same bytes are not offered
  // from both.
  d.unassignedRanges -= d.priorityUnassignedRanges;
  d.specialUncompleteRanges.Clear();
  m_dataManager.GetSpecialUncompleteRangeQueue(d.specialUncompleteRanges);
  // Special ranges are accounted for separately, against the pipes fetching special ranges alone;
  // they do not reduce the ordinary queues above.
  d.specialDownloadingRanges = d.GetDownloadingRangeQueue(DRL_SPECIAL);
  d.specialUnassignedRanges = d.specialUncompleteRanges;
  d.specialUnassignedRanges -= d.specialDownloadingRanges;
  d.recvedRanges.Clear();
  m_dataManager.GetRecvedRangeQueue(d.recvedRanges);
  ErrorRangeMap* errors = nullptr;
  m_dataManager.GetErrorRangeMap(&errors);
  d.errorRangeMap = errors;
  RangeQueue prior;
  int id = -1;
  m_dataManager.GetPriorRangeQueue(prior, id);
  d.SetPriorInfo(id, prior);
}

// Asks the task for more DCDN sources when fewer are active than the controller wants pipes.
// m_dcdnRequeryAllowed is cleared before the call, so a round that follows does not ask again
// until the flag is set anew.
void P2spDownloadDispatcher::RetryQueryDcdnResource() {
  std::vector<IResource*> dcdn;
  m_resourceManager->getResource(static_cast<ResComeFrom>(RCF_DCDN), &dcdn, false);
  if (m_task && dcdn.size() < m_dcdnControler->GetSettingDcdnPipeCount() && m_dcdnRequeryAllowed) {
    m_dcdnRequeryAllowed = false;
    m_task->RetryQueryDcdnResource();
  }
}

// Stretches a base time-out by file size and progress, in seconds. The size adds up to 240,
// reached at 512 MiB, and the received share then scales the sum from once to twice. With base 60,
// 256 MiB and half of it received: extra is 120, the sum 180, the result 180 x 1.5 = 270. It reads
// m_timeoutFileSize, which UpdateTimeoutTime must set first.
uint32_t P2spDownloadDispatcher::CalcTimeoutTime(int32_t base) {
  const uint64_t S = m_timeoutFileSize;
  if (S == 0)
    return static_cast<uint32_t>(base);
  // The multiplication happens only for sizes up to 2^29, so S * 240 stays far within 64 bits.
  const uint64_t extra = S <= (1ull << 29) ? (S * 240) >> 29 : 240;
  const uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(base)) + extra;
  const uint64_t R = m_dispatchInfo.recvedRanges.AllRangeLength();
  // (R + S) x t / S without overflow for any file size.
  const unsigned __int128 product = (static_cast<unsigned __int128>(R) + S) * t;
  return static_cast<uint32_t>(static_cast<uint64_t>(product / S));
}

// Raises both time-outs to what size and progress now call for. Each step takes a maximum with the
// current value, so a time-out never shrinks from one check to the next.
void P2spDownloadDispatcher::UpdateTimeoutTime() {
  uint64_t size = 0;
  // A known size of 0 is treated like an unknown one; CalcTimeoutTime then returns the plain base
  // and does not divide by zero.
  m_timeoutFileSize = m_dispatchInfo.HasFileSize() && (size = m_dispatchInfo.FileSize()) != 0 ? size : 0;
  m_noPipeTimeout = static_cast<int32_t>(
      std::max(static_cast<uint32_t>(m_noPipeTimeout), CalcTimeoutTime(m_noPipeTimeoutBase)));
  m_noRecvTimeout = static_cast<int32_t>(
      std::max(static_cast<uint32_t>(m_noRecvTimeout), CalcTimeoutTime(m_noRecvTimeoutBase)));
  // Lower limits whatever the settings say: a base of 60 with an unknown size still gives 288
  // seconds without pipes. BT sub-tasks get their own, configurable minimum on top.
  m_noPipeTimeout = std::max(m_noPipeTimeout, 288);
  m_noRecvTimeout = std::max(m_noRecvTimeout, 300);
  if (m_task && m_task->GetTaskType() == kP2spTaskTypeBtSubTask) {
    m_noPipeTimeout = std::max(m_noPipeTimeout, m_noPipeTimeoutForBt);
    m_noRecvTimeout = std::max(m_noRecvTimeout, m_noRecvTimeoutForBt);
  }
}

// Milliseconds until something is due for this resource: its next connection attempt or one of the
// task's time-outs, whichever comes first. 0 means due now, -1 that nothing is scheduled, the
// dispatcher is stopped or the resource is null. At 10000 ms, with the next try at 12000 and a
// time-out at 305000, the result is 2000.
int64_t P2spDownloadDispatcher::WaitLeftMs(IResource* resource) {
  const DispatchInfo& d = m_dispatchInfo;
  if (m_stopped || resource == nullptr)
    return -1;
  const uint64_t now = d.clock.NowMs();
  uint64_t end = UINT64_MAX;
  // A resource that has a pipe is not waiting for an attempt, so only the time-outs count for it.
  if (resource->m_pipeCount == 0)
    if (IConnectDispatcher* connect = GetConnectDispatcher()) {
      const int64_t next = connect->NextTryMs(resource);
      if (next >= 0)
        end = static_cast<uint64_t>(next);
    }
  // The time-outs as IsNeedDispatch applies them: at their second, from the last change.
  if (d.lastPipeChangeTime != 0 && d.pipeInfos.empty() && m_noPipeTimeout > 0)
    end = std::min(end, (d.lastPipeChangeTime + static_cast<uint64_t>(m_noPipeTimeout)) * 1000);
  if (d.lastRecvTime != 0 && m_noRecvTimeout > 0)
    end = std::min(end, (d.lastRecvTime + static_cast<uint64_t>(m_noRecvTimeout)) * 1000);
  if (end == UINT64_MAX)
    return -1;
  return end > now ? static_cast<int64_t>(end - now) : 0;
}

// Decides whether a round has work to do, and does more than answer: it moves the check time,
// raises the time-outs, may finish the task with an error and may ask for more sources. Both
// callers run UpdateDispatchInfo just before, since the first test reads the missing ranges.
bool P2spDownloadDispatcher::IsNeedDispatch() {
  DispatchInfo& d = m_dispatchInfo;
  // Without a known size an empty queue does not prove completion, so the size is part of the
  // test. This exit leaves lastCheckTime alone, so a finished phase of more than 10 seconds later
  // counts as a pause.
  if (d.HasFileSize() && d.uncompleteRanges.RangeQueueSize() == 0 && d.specialUncompleteRanges.RangeQueueSize() == 0)
    return false;
  const uint64_t now = d.clock.NowSec();
  const uint64_t previous = d.lastCheckTime;
  d.lastCheckTime = now;
  // After a check at second 100, one at 110 goes on normally, while one at 111 restarts the
  // time-outs. A clock set back is treated the same way, because the unsigned differences below
  // would otherwise become huge.
  if (now < previous || static_cast<uint32_t>(now - previous) > 10 || now < d.lastPipeChangeTime ||
      now < d.lastRecvTime) {
    // A pause of the tick restarts both time-outs rather than failing the task.
    d.lastPipeChangeTime = now;
    d.lastRecvTime = now;
    return true;
  }
  UpdateTimeoutTime();
  bool starved = false;
  if (d.lastPipeChangeTime != 0 && d.pipeInfos.empty()) {
    const uint64_t idle = now - d.lastPipeChangeTime;
    if (idle >= static_cast<uint64_t>(m_noPipeTimeout)) {
      if (m_task)
        m_task->NotifyTaskFinish(kErrNoPipe, "");
      return false;
    }
    // Having no pipe at all counts as starving long before it counts as failure: with a time-out
    // of 288, sources are asked for from second 30 on.
    const uint64_t half = m_noPipeTimeout <= 61 ? static_cast<uint64_t>(m_noPipeTimeout / 2) : 30;
    starved = idle >= half;
  }
  if (d.lastRecvTime != 0 && now - d.lastRecvTime >= static_cast<uint64_t>(m_noRecvTimeout)) {
    if (m_task)
      m_task->NotifyTaskFinish(kErrNoData, "");
    return false;
  }
  // Data within the last two seconds shows that the present sources suffice, unless the task has
  // been without pipes for too long.
  if (!starved && now - d.lastRecvTime < 2)
    return true;
  // Requests for more sources are kept at least 30 seconds apart; the task still dispatches
  // meanwhile.
  if (now - d.lastMoreResTime < 30)
    return true;
  if (m_task)
    m_task->OnNeedMoreResource();
  d.lastMoreResTime = now;
  return true;
}

// Runs a dispatch regardless of the tick interval, queued or at once. The two ways are throttled
// differently: the queued one by allowing a single waiting event, the direct one by time.
void P2spDownloadDispatcher::ForceDispatcher(bool async) {
  if (async) {
    if (!m_forceEventReady)
      return;
    m_forceEventReady = false;
    auto* event = new AsynForceDispatcher(this);
    // A non-zero result means the event was not taken and still belongs to this code. The flag has
    // to be restored as well, or no later asynchronous force would be queued.
    if (m_eventManager.BindEvent(event) != 0) {
      delete event;
      m_forceEventReady = true;
    }
    return;
  }
  const uint64_t now = m_dispatchInfo.clock.NowMs();
  // A call within 200 ms of the last direct one is dropped, not postponed: after one at 1000, a
  // call at 1150 does nothing and one at 1200 runs.
  if (m_lastForceTime != 0 && now < m_lastForceTime + 200)
    return;
  m_lastForceTime = now;
  DoDispatch(true);
}

// Queues a dispatch for after the current event. Anything already waiting is enough, a forced one
// included, since both kinds run the same forced round; a burst of pipe events thus leads to one
// round.
void P2spDownloadDispatcher::PostAsynDispatcher() {
  if (m_eventManager.EventCount() != 0)
    return;
  auto* event = new AsynDispatcher(this);
  if (m_eventManager.BindEvent(event) != 0)
    delete event;
}

bool P2spDownloadDispatcher::InsertResource(IResource* resource) {
  if (!resource)
    return false;
  // Recorded before the insertion is tried, so the mark says that a source was offered, even when
  // the registry refuses it.
  SetCrucial(resource->m_comeFrom == RCF_ORIGIN ? CRUCIAL_ORIGIN_ADDED : CRUCIAL_OTHER_ADDED);
  return m_resourceManager->InsertResource(resource);
}

// Goes through the connect dispatcher and not straight to the registry, unlike InsertResource.
// Without a connect dispatcher nothing is removed.
void P2spDownloadDispatcher::RemoveResource(IResource* resource) {
  if (IConnectDispatcher* connect = GetConnectDispatcher())
    connect->RemoveResource(resource);
}

IResource* P2spDownloadDispatcher::getOriginRes(bool withAbandoned) {
  return m_resourceManager->getOriginRes(withAbandoned);
}

int32_t P2spDownloadDispatcher::getResource(ResComeFrom classMask, std::vector<IResource*>& out) {
  return m_resourceManager->getResource(classMask, &out, false);
}

void P2spDownloadDispatcher::getTransferInfo(ResComeFrom classMask, uint64_t* speed, uint64_t* bytes) {
  m_resourceManager->getTransferInfo(classMask, speed, bytes);
}

int32_t P2spDownloadDispatcher::GetTaskInfoEx(TAG_ZV_TASK_INFO_EEX* info) {
  if (!m_resourceManager)
    return kErrNoResourceManager;
  m_resourceManager->GetResInfo(info);
  return kOk;
}

void P2spDownloadDispatcher::GetResourceExpectOrigin(std::vector<IResource*>& out) {
  m_resourceManager->getResource(static_cast<ResComeFrom>(kExpectOrigin), &out, false);
}

// Sums speed and received bytes over the active DCDN, high-speed and offline sources that carry
// this key. It picks the same sources as DiscardResource(classKey), so the two have to change
// together. No match gives zeros.
void P2spDownloadDispatcher::GetSpecialTypeResTransferInfo(uint32_t classKey, uint64_t& speed, uint64_t& bytes) {
  speed = bytes = 0;
  std::vector<IResource*> list;
  m_resourceManager->getResource(static_cast<ResComeFrom>(RCF_DCDN | RCF_HIGH | RCF_OFFLINE), &list, false);
  for (IResource* r : list) {
    if (r->m_discardKey != classKey)
      continue;
    uint64_t received = 0, other = 0;
    r->GetTransferInfo(&received, &other);
    speed += r->GetSpeed();
    bytes += received;
  }
}

// The sources are collected into a list first, so removing one does not disturb the walk.
void P2spDownloadDispatcher::DiscardResource(uint32_t classKey) {
  std::vector<IResource*> list;
  m_resourceManager->getResource(static_cast<ResComeFrom>(RCF_DCDN | RCF_HIGH | RCF_OFFLINE), &list, false);
  for (IResource* r : list)
    if (r->m_discardKey == classKey)
      RemoveResource(r);
}

void P2spDownloadDispatcher::DiscardResource(const std::vector<IResource*>& resources) {
  for (IResource* r : resources) RemoveResource(r);
}

// Closes each pipe that delivered any byte of a bad block, relying on the deliveredRanges that
// OnRecvData collects. Several pipes may share a block, and no attempt is made to tell which of
// them sent the wrong bytes.
void P2spDownloadDispatcher::NotifyErrorBlock(const range r) {
  std::vector<IDataPipe*> spoilt;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (info.deliveredRanges.IsRangeRelevant(r))
      spoilt.push_back(pipe);
  if (IConnectDispatcher* connect = GetConnectDispatcher())
    for (IDataPipe* pipe : spoilt) connect->ClosePipe(pipe);
}

void P2spDownloadDispatcher::DeleteOriginResource() {
  IResource* origin = m_resourceManager->getOriginRes(false);
  if (!origin)
    return;
  RemoveResource(origin);
  // The origin is still used after its removal, so RemoveResource must not free it. The other
  // methods that set a fail flag after removing a resource depend on the same.
  m_dataManager.AbandonRecvedData(origin);
}

void P2spDownloadDispatcher::SetCrucial(int32_t item) {
  if (TaskCrucialInfo* crucial = TaskCrucialInfo::GetInstance())
    crucial->SetCrucialBoolInfo(m_reportId, static_cast<CrucialItem>(item), true);
}

// ---- Resource events ----

void P2spDownloadDispatcher::OnHttpGetHeader(HttpResource* resource, int32_t status, int32_t error,
                                             RCPtr<HttpResponseHeader> head, uint64_t pipeSerial) {
  m_dataManager.OnHttpGetHeader(resource, status, error, head);
  if (m_task)
    m_task->OnHttpGetHeader(pipeSerial);
}

void P2spDownloadDispatcher::OnOriginPipeConnState(bool connected) {
  if (m_task)
    m_task->OnOriginPipeConnState(connected);
}

void P2spDownloadDispatcher::AbandonResourceExpectOrigin() {
  if (m_task)
    m_task->AbandonResourceExpectOrigin();
}

void P2spDownloadDispatcher::ResetFilesizeByCompress(uint64_t size) {
  if (m_task)
    m_task->ResetFilesizeByCompress(size);
}

// An abandoned origin no longer speaks for the file, so its change is ignored.
void P2spDownloadDispatcher::OnOriginFileChanged(IResource* resource) {
  if (m_task && resource && !resource->m_abandoned)
    m_task->OnOriginFileChanged(resource);
}

// Closes the pipes but keeps the resource, then queues a round so that the ranges they held can be
// given out again.
void P2spDownloadDispatcher::CloseResourcePipes(IResource* resource) {
  std::vector<IDataPipe*> pipes;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (info.resource == resource)
      pipes.push_back(pipe);
  if (IConnectDispatcher* connect = GetConnectDispatcher())
    for (IDataPipe* pipe : pipes) connect->ClosePipe(pipe);
  PostAsynDispatcher();
}

// Compares what a source says about the file with what the task knows. The origin's answer goes to
// the task, which decides; any other source must agree. With a task size of 1000, a mirror
// reporting 900 is removed and its data abandoned, while one that reports no size is kept.
void P2spDownloadDispatcher::OnFirstPipeGetResInfo(IResource* resource, bool sizeKnown, uint64_t size,
                                                   bool sizeFromEnd) {
  if (!resource)
    return;
  if (resource->m_comeFrom == RCF_ORIGIN) {
    if (!resource->m_abandoned && m_task)
      m_task->OnOriginFirstResponse(resource, sizeKnown, size, sizeFromEnd);
    return;
  }
  if (m_dispatchInfo.HasFileSize() && sizeKnown && size != m_dispatchInfo.FileSize()) {
    RemoveResource(resource);
    resource->m_failFlags |= RES_FAIL_SIZE_DIFFERS;
    m_dataManager.AbandonRecvedData(resource);
  }
}

// ---- Pipe events ----

void P2spDownloadDispatcher::OnCreatePipe(IDataPipe* pipe) {
  if (pipe && pipe == m_dispatchInfo.originFirstPipe)
    m_resourceManager->SetOriginResState(m_dispatchInfo.GetPipeResourcePtr(pipe), ORIGIN_RES_CONNECTING);
}

// A successful connection clears the resource's error count, and the pipe is offered a range right
// away instead of waiting for the tick.
void P2spDownloadDispatcher::OnOpen(IDataPipe* pipe) {
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (!resource)
    return;
  SetCrucial(resource->m_comeFrom == RCF_ORIGIN ? CRUCIAL_ORIGIN_PIPE_OPENED : CRUCIAL_OTHER_PIPE_OPENED);
  resource->m_errorCount = 0;
  RecordOpenStat(resource, pipe);
  DispachAtPipe(pipe);
}

// Serves one pipe between rounds, with the same refresh and check as DoDispatch but without
// opening connections. The pipe is looked up before it is touched, because an event may concern
// one that is already closed.
void P2spDownloadDispatcher::DispachAtPipe(IDataPipe* pipe) {
  if (m_stopped || !m_dispatchInfo.FindPipe(pipe))
    return;
  const int32_t state = pipe->GetPipeState();
  if (state != DPS_CONNECTED && state != DPS_IDLE)
    return;
  UpdateDispatchInfo();
  if (IsNeedDispatch())
    if (IDispatchStrategy* strategy = GetDispatchStrategy())
      strategy->DispatchAtPipe(pipe);
}

// Accounts for one arrived block. The tests for duplicate bytes compare it with what was received
// before, so they must run before the block joins recvedRanges.
void P2spDownloadDispatcher::OnRecvData(IDataPipe* pipe, const range& block) {
  PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
  if (!info || !info->resource)
    return;
  IResource* resource = info->resource;
  m_dispatchInfo.lastRecvTime = m_dispatchInfo.clock.NowSec();
  ResDispatchInfo& res = m_dispatchInfo.Res(resource);
  // An offline server's first bytes: its further pipes open now, not at the next tick.
  if (res.recvBytes == 0 && resource->m_comeFrom == RCF_OFFLINE)
    PostAsynDispatcher();
  res.recvBytes += block.length;
  // New data wipes out earlier failures: OnFailed counts again from zero and forgets that the
  // source was nearly given up.
  res.failCount = 0;
  resource->m_finalIfAlone = false;
  resource->m_lastFailCode = 0;
  info->deliveredRanges += block;
  RecordRecvStat(resource, pipe, block.length);
  if (m_task)
    m_task->OnRecvBytes(resource, block);
  // The open-ended first pipe has run into bytes other pipes already delivered: the
  // close rule runs now rather than at the next tick, which on a fast origin would
  // let it fetch most of a second's worth of bytes twice.
  if (pipe == m_dispatchInfo.originFirstPipe && m_dispatchInfo.recvedRanges.IsRangeRelevant(block))
    PostAsynDispatcher();
  else if (IsRedundant(pipe, *info, block)) {
    // It ran into bytes another pipe delivered, and the rest of its range is delivered or
    // fetched by others: it would only fetch them again. Closed by the next dispatch.
    info->redundant = true;
    PostAsynDispatcher();
  }
  // Kept after the overlap tests above: added earlier, each block would look like bytes that were
  // delivered already. The next full refresh replaces this running copy with the data manager's
  // own.
  m_dispatchInfo.recvedRanges += block;
  if (resource->m_comeFrom == RCF_ORIGIN) {
    res.originRecvCount++;
    // The origin's first two blocks each queue a round, so its early data takes effect before the
    // next tick.
    if (res.originRecvCount <= 2)
      PostAsynDispatcher();
    m_resourceManager->SetOriginResState(resource, ORIGIN_RES_DATA);
  }
}

// True when this pipe has nothing useful left to fetch: the block was already there, and the rest
// of its range is received or assigned to other pipes. With range 0-100, block 40-50, received
// 0-60 and another pipe on 60-100, the rest 50-100 shrinks to nothing. Were the other pipe on
// 60-90, 90-100 would remain and this pipe would go on.
bool P2spDownloadDispatcher::IsRedundant(IDataPipe* pipe, const PipeDispatchInfo& info, const range& block) const {
  const DispatchInfo& d = m_dispatchInfo;
  // A pipe already marked is not reported again, which spares repeated events, and the two special
  // range values give no end to measure a rest against.
  if (info.redundant || info.assignedRange == kNoRange || info.assignedRange == kWholeFile || !d.recvedRanges.IsInnerRange(block))
    return false;
  if (block.end() >= info.assignedRange.end())
    return false;  // its range ends with this block anyway
  RangeQueue rest(range::from_to(block.end(), info.assignedRange.end()));
  rest -= d.recvedRanges;
  for (const auto& [other, otherInfo] : d.pipeInfos) {
    if (rest.RangeQueueSize() == 0)
      break;
    if (other != pipe && otherInfo.assignedRange != kNoRange)
      rest -= otherInfo.assignedRange;
  }
  return rest.RangeQueueSize() == 0;
}

void P2spDownloadDispatcher::OnAllDataRecved(IDataPipe* pipe, const range&) {
  PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
  if (!info)
    return;
  // Cleared before any dispatch below, so that the completed range no longer counts as being
  // fetched and the pipe can take a new one.
  info->assignedRange = kNoRange;
  IResource* resource = info->resource;
  if (resource) {
    // A finished range lifts a poor score to 50 at once, and a further one to 51, where this
    // stops: 47 becomes 50, then 51. OnFailed takes one point off per failure.
    if (resource->m_score < 50)
      resource->m_score = 50;
    else if (resource->m_score == 50)
      resource->m_score = 51;
  }
  if (pipe == m_dispatchInfo.originFirstPipe) {
    // The first pipe has done its special job. It gets no range here and counts as an ordinary
    // pipe in the next round.
    m_dispatchInfo.originFirstPipe = nullptr;
    return;
  }
  if (resource && resource->m_comeFrom == RCF_TORRENT) {
    // A torrent source is done after one delivery. It is marked finished before its pipe closes,
    // and gets no further range.
    m_dispatchInfo.Res(resource).finished = true;
    if (IConnectDispatcher* connect = GetConnectDispatcher())
      connect->ClosePipe(pipe);
    return;
  }
  DispachAtPipe(pipe);
}

// Records the failure, judges whether the source is finished, closes the pipe and queues a round
// to replace it. What is needed from the pipe and from res is read before the closing, after which
// neither is used.
void P2spDownloadDispatcher::OnFailed(IDataPipe* pipe, int32_t code) {
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (!resource)
    return;
  resource->m_score--;
  RecordFailStat(resource, pipe, code);
  if (pipe == m_dispatchInfo.originFirstPipe)
    m_resourceManager->SetOriginResState(resource, ORIGIN_RES_FAILED);
  ResDispatchInfo& res = m_dispatchInfo.Res(resource);
  res.failCount++;
  res.lastFailTime = m_dispatchInfo.clock.NowSec();
  // Whether the result is final for the source (one table for HTTP and FTP). One that
  // is final only without other sources spares a source that delivered bytes just
  // before: it fails a second time without progress first.
  const SourceResultRow* result = FindSourceResult(code);
  const bool finalForSource = result != nullptr && result->kind == SourceResultKind::kFinalForSource;
  resource->m_lastFailCode = code;
  // For a source that delivered bytes, the first failure gives a failCount of 1 and leaves this
  // false; a second without data in between gives 2 and sets it. A source that never delivered is
  // marked at its first failure. A code missing from the table is never final.
  resource->m_finalIfAlone = result != nullptr && result->kind == SourceResultKind::kFinalWithoutHubs &&
                             (res.recvBytes == 0 || res.failCount >= 2);
  IConnectDispatcher* connect = GetConnectDispatcher();
  if (connect) {
    connect->ClosePipe(pipe);
    if (finalForSource) {
      connect->RemoveResource(resource);
      resource->m_failFlags |= RES_FAIL_FINAL;
    } else if (resource->m_comeFrom == RCF_DCDN && m_dispatchInfo.hasDcdnResource) {
      // While the task has DCDN sources, one of them is dropped on any failure, not just a final
      // one. This lowers the active count that RetryQueryDcdnResource compares with the wanted
      // one.
      connect->RemoveResource(resource);
    }
  }
  PostAsynDispatcher();
  // Last: the task may finish here (it stops this dispatcher, which stays alive).
  if (m_task)
    m_task->OnSourceFailed(resource, code);
}

// For the browser strategy the missing file ends the whole task. With the others just this source
// is removed and flagged, and the queued round carries on with the rest.
void P2spDownloadDispatcher::OnFileNotExist(IDataPipe* pipe) {
  if (m_strategyType == DOWNLOAD_STRATEGY_BROWSER) {
    if (m_task)
      m_task->NotifyTaskFinish(kErrFileNotExist, "");
    return;
  }
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (!resource)
    return;
  RemoveResource(resource);
  resource->m_failFlags |= RES_FAIL_NOT_EXIST;
  PostAsynDispatcher();
}

// ---- Statistics ----

void P2spDownloadDispatcher::RecordOpenStat(IResource* resource, IDataPipe* pipe) {
  // A peer resource is counted at its first open only, as it may open pipes repeatedly; other pipe
  // types count each open.
  if (pipe->GetPipeType() == PIPE_TYPE_P2P) {
    if (!resource->m_firstPeerOpen)
      return;
    resource->m_firstPeerOpen = false;
  }
  auto& stat = zvdownloadlib::TaskStat();
  switch (resource->m_comeFrom) {
    case RCF_MIRROR: AddStat(m_reportId, "ServerPipeOpenSuccessCount"); break;
    case RCF_PHUB: AddStat(m_reportId, "PhubPipeOpenSuccessCount"); break;
    case RCF_DPHUB: AddStat(m_reportId, "DPhubPipeOpenSuccessCount"); break;
    case RCF_TRACKER:
      AddStat(m_reportId, "TrackerPipeOpenSuccessCount");
      if (resource->m_fromZvTracker)
        AddStat(m_reportId, "TrackerZVPipeOpenSuccessCount");
      break;
    case RCF_DCDN: {
      AddStat(m_reportId, "DcdnPipeOpenSuccessCount");
      RangeQueue can = pipe->GetCanDownloadRange();
      // Collects the union of what the opened DCDN pipes can serve; StopDispatcher reports its
      // length.
      m_dcdnCanDownloadRanges += can;
      const uint64_t length = can.AllRangeLength();
      const uint64_t size = m_dispatchInfo.FileSize();
      // For a file of 1000 bytes, a source offering 1000 counts as full, 501 as more than half and
      // 500 as less than half.
      if (length == size)
        AddStat(m_reportId, "FullRangeDcdnResCount");
      else if (length > size / 2)
        AddStat(m_reportId, "GreatThanHalfFilesizeDcdnResCount");
      else
        AddStat(m_reportId, "LessThanHalfFilesizeDcdnResCount");
      break;
    }
    case RCF_HIGH:
      AddStat(m_reportId, "HighPipeOpenSucc");
      if (!m_firstHighOpen) {
        m_firstHighOpen = true;
        SetStat(m_reportId, "HighPipeFirstOpenCallBackTime", stat.GetTaskEnduranceTime(m_reportId));
      }
      break;
    case RCF_OFFLINE:
      AddStat(m_reportId, "CDNPipeOpenSucc");
      if (!m_firstCdnOpen) {
        m_firstCdnOpen = true;
        SetStat(m_reportId, "CDNPipeFirstOpenCallBackTime", stat.GetTaskEnduranceTime(m_reportId));
      }
      break;
    case RCF_ANTIHACK: AddStat(m_reportId, "AntiCDNPipeOpenSuccessCount"); break;
    case RCF_ANTIHTTPS: AddStat(m_reportId, "AntiHttpsPipeOpenSuccessCount"); break;
    case RCF_BT_TRACKER:
    case RCF_BT_PEX:
    case RCF_BT_DHT: {
      const bool tracker = resource->m_comeFrom == RCF_BT_TRACKER, pex = resource->m_comeFrom == RCF_BT_PEX;
      // The resource count rises with the first open only, while the pipe count below rises with
      // each.
      if (m_dispatchInfo.Res(resource).openCount <= 1)
        AddStat(m_reportId, tracker ? "BtTrackerResOpenSuccessCount" : pex ? "PEXResOpenSuccCnt" : "DHTResOpenSuccCnt");
      AddStat(m_reportId, tracker ? "BtTrackerPipeSuccessCount" : pex ? "PEXPipeSuccCnt" : "DHTPipeSuccCnt");
      break;
    }
    default: break;
  }
}

// Counts failures by source class. A code of 0 counts as a failure but does not overwrite the last
// recorded code.
void P2spDownloadDispatcher::RecordFailStat(IResource* resource, IDataPipe* pipe, int32_t code) {
  switch (resource->m_comeFrom) {
    case RCF_TRACKER:
      if (resource->m_fromZvTracker)
        AddStat(m_reportId, "TrackerZVPipeFaileCount");
      break;
    case RCF_DCDN:
      // Without a received byte the failure counts as a failed open; a pipe that breaks off later
      // is not counted here.
      if (pipe->GetRecvBytes() == 0)
        AddStat(m_reportId, "DcdnPipeOpenFailCount");
      if (code != 0) {
        // The cast to 32 bits comes first so that a negative code is not widened with its sign: -1
        // is stored as 4294967295.
        SetStat(m_reportId, "DcdnPipeLastFaileCode", static_cast<uint32_t>(code));
        if (m_dcdnCodeStat.InsertCode(resource, code)) {
          std::string context = m_dcdnCodeStat.Context();
          if (!context.empty())
            zvdownloadlib::TaskStat().AddTaskStatInfo(m_reportId, "DcdnPipeLastFailedCodeAndPeerid", context);
        }
      }
      break;
    case RCF_HIGH:
      AddStat(m_reportId, "HighPipeFaileCount");
      if (code != 0)
        SetStat(m_reportId, "HighPipeLastFaileCode", static_cast<uint32_t>(code));
      break;
    case RCF_OFFLINE:
      AddStat(m_reportId, "CDNPipeFaileCount");
      if (code != 0)
        SetStat(m_reportId, "CDNPipeLastFaileCode", static_cast<uint32_t>(code));
      break;
    case RCF_ANTIHACK: AddStat(m_reportId, "AntiCDNPipeOpenFailCount"); break;
    case RCF_ANTIHTTPS: AddStat(m_reportId, "AntiHttpsPipeOpenFailCount"); break;
    default: break;
  }
}

// Adds an arrived block to its class and to the total. Bytes that arrive twice are counted twice,
// so the total can exceed the file size. The first-arrival times are written once, guarded by
// their flags.
void P2spDownloadDispatcher::RecordRecvStat(IResource* resource, IDataPipe* pipe, uint64_t length) {
  auto& stat = zvdownloadlib::TaskStat();
  switch (resource->m_comeFrom) {
    case RCF_ORIGIN: AddStat(m_reportId, "OrigionBytes", length); break;
    case RCF_MIRROR:
      AddStat(m_reportId, "ServerBytes", length);
      stat.AddTaskStatAvgValue(m_reportId, "ServerSpeed", static_cast<int64_t>(pipe->GetAvgSpeed()), 0);
      break;
    case RCF_PHUB: AddStat(m_reportId, "PhubBytes", length); break;
    case RCF_DPHUB: AddStat(m_reportId, "DPhubBytes", length); break;
    case RCF_TRACKER:
      AddStat(m_reportId, "TrackerBytes", length);
      if (resource->m_fromZvTracker)
        AddStat(m_reportId, "TrackerZVBytes", length);
      break;
    case RCF_DCDN: AddStat(m_reportId, "DcdnDownloadBytes", length); break;
    case RCF_HIGH:
      AddStat(m_reportId, "HighBytes", length);
      if (!m_firstHighData) {
        m_firstHighData = true;
        SetStat(m_reportId, "HighResFirstRecvTime", stat.GetTaskEnduranceTime(m_reportId));
      }
      break;
    case RCF_OFFLINE:
      AddStat(m_reportId, "CDNBytes", length);
      if (!m_firstCdnData) {
        m_firstCdnData = true;
        SetStat(m_reportId, "CDNResFirstRecvTime", stat.GetTaskEnduranceTime(m_reportId));
      }
      break;
    case RCF_ANTIHACK: AddStat(m_reportId, "AntiHijackResourceBytes", length); break;
    case RCF_ANTIHTTPS: AddStat(m_reportId, "AntiHttpsResourceBytes", length); break;
    case RCF_BT_TRACKER: AddStat(m_reportId, "BtTrackerResBytes", length); break;
    case RCF_BT_PEX: AddStat(m_reportId, "PEXResBytes", length); break;
    case RCF_BT_DHT: AddStat(m_reportId, "DHTResBytes", length); break;
    default: AddStat(m_reportId, "OtherBytes", length); break;
  }
  if (!m_firstData) {
    m_firstData = true;
    SetStat(m_reportId, "TaskFirstRecvTime", stat.GetTaskEnduranceTime(m_reportId));
  }
  m_totalRecvBytes += length;
  // The running total is kept here and written as a whole, so it uses SetStat where the class
  // counters add up block lengths.
  SetStat(m_reportId, "RecvBytes", m_totalRecvBytes);
}
