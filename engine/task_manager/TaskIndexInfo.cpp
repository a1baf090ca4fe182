/*
 * Gathers the content identity of a task's data (CID, GCID, BCID and size) from the task, its
 * config record, the origin and the index hub, and tells the listener when it is complete, changed
 * or not to be had. TryDoIndexQuery picks a query by URL, BCID or CID; the answer comes back
 * through OnQuerySuccess or OnQueryFailed, which store it, send a follow-up query or report
 * failure. m_state steers this path, and the m_last values carry a partial answer over to the next
 * query. An origin size that disagrees with the hub can turn the task origin-only, which gives up
 * the hub's identity. Nothing here locks, and StopQuery must run before the object goes, since
 * timers and commands hold a pointer to it.
 */
#include "engine/task_manager/TaskIndexInfo.h"

#include <algorithm>
#include <limits>

#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/platform/StringHelper.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/url.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr size_t kIdBytes = 20;
// Shared by all instances. CancelTimer looks the timer up again, so it must not be replaced while
// an id is pending.
zvTimer* g_timer = nullptr;

bool Is20(const std::string& id) { return id.size() == kIdBytes; }

// Three groups of five, indexed by m_detailPrefix (0, 5 or 10) plus m_detailStep (0 to 4); the
// order must match those numbers.
const char* const kDetailWords[] = {"XIDLE", "XWORK", "XFAIL", "XNORC", "XSUCC", "UNKNOW", "TWORK", "TFAIL",
                                    "TNORC", "TSUCC", "OIDLE", "OWORK", "OFAIL", "ONORC", "OSUCC"};

}  // namespace

void TaskIndexInfo::SetTimer(zvTimer* timer) { g_timer = timer; }
zvTimer* TaskIndexInfo::Timer() { return g_timer ? g_timer : zv_get_thread_timer(); }

TaskIndexInfo::TaskIndexInfo()
    : m_requeryUrlSwitch(task_setting::Bool("task", "task_requery_url_switch", false)) {}

TaskIndexInfo::~TaskIndexInfo() { Reset(); }

void TaskIndexInfo::SetTaskUrl(const std::string& url, const std::string& ref_url) {
  m_url = url;
  m_refUrl = ref_url;
}

// A null event is stored too and silences the notices; the result only tells whether there is a
// listener.
bool TaskIndexInfo::SetEvent(ITaskIndexInfoEvent* event) {
  m_event = event;
  return event != nullptr;
}

// ---- Statistics and notices ----

void TaskIndexInfo::StatValue(const char* key, uint64_t value, int32_t add) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), key, value, add);
}

void TaskIndexInfo::StatText(const char* key, const std::string& value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), key, value);
}

void TaskIndexInfo::Notify(IndexChangeType type) {
  if (m_event)
    m_event->NotifyIndexInfoChange(type);
}

void TaskIndexInfo::Fail(QueryIndexFailReason reason) {
  if (m_event)
    m_event->OnIndexInfoFromHubFail(reason);
}

// Takes the id by reference and zeroes it, since 0 means "not armed" wherever a timer id is
// tested.
void TaskIndexInfo::CancelTimer(uint64_t& id) {
  if (id == 0)
    return;
  if (zvTimer* timer = Timer())
    timer->CancelTimer(id);
  id = 0;
}

// ---- Queries ----

bool TaskIndexInfo::CheckIndexInfoAllReady(bool notify) {
  // An origin-only task has given up the hub's identity, so it is never ready, whatever values are
  // still stored.
  if (m_originOnly)
    return false;
  // All four values are needed, and the size must be the hub-side one: a size known only from the
  // origin does not count.
  if (!Is20(m_cid) || !Is20(m_gcid) || m_bcid.empty() || !m_hubSizeKnown)
    return false;
  if (notify) {
    // Set before the notice, so a listener that calls back already sees the identity as complete.
    m_complete = true;
    Notify(INDEX_CHANGE_COMPLETE);
  } else if (m_completeTimer == 0) {
    // The task hears it on a later turn, outside the stack of whoever set the values.
    if (zvTimer* timer = Timer())
      m_completeTimer = timer->StartTimer(0, 0, &TaskIndexInfo::OnCompleteTimer, this, nullptr);
  }
  return true;
}

void TaskIndexInfo::OnCompleteTimer(uint64_t, void* self, void*) {
  auto* info = static_cast<TaskIndexInfo*>(self);
  // The id is spent once the timer fires. The values are then checked again, because they may have
  // changed, or a hub answer may already have completed them, since the timer was armed.
  info->m_completeTimer = 0;
  if (!info->m_complete)
    info->CheckIndexInfoAllReady(true);
}

// Leaves size untouched when neither size is known, so callers that ignore the result start it at
// 0.
bool TaskIndexInfo::SizeForQuery(uint64_t& size) const {
  if (m_hubSizeKnown) {
    size = m_hubSize;
    return true;
  }
  if (m_originSizeKnown) {
    size = m_originSize;
    return true;
  }
  return false;
}

// Starts the first suitable query if none has run yet. True means a query was attempted, not that
// it was sent: a send that failed shows only in m_state.
bool TaskIndexInfo::TryDoIndexQuery() {
  if (!m_complete && m_state == INDEX_QUERY_IDLE) {
    if (CheckIndexInfoAllReady(false)) {
      m_detailPrefix = 10;
      // The task gave the full identity itself, so no query is needed; the timer armed by the
      // check delivers the completion notice.
      if (m_directInfo) {
        m_state = INDEX_QUERY_DONE;
        return false;
      }
    } else {
      m_detailPrefix = 0;
    }
  }
  if (m_state != INDEX_QUERY_IDLE)
    return false;
  // A URL takes precedence over known ids, even over a complete identity that did not come
  // directly from the task.
  if (!m_url.empty())
    return DoQueryAllByUrl(m_url, m_refUrl);
  uint64_t size = 0;
  if (m_originOnly || !Is20(m_cid))
    return false;
  // A content id given without its size (only the CID is known) is asked by CID with
  // size 0 and the hub's answer names the size; the BCID query needs the size.
  const bool sized = SizeForQuery(size);
  // With CID, GCID and size known, only the BCID is missing, so the narrower query is enough.
  if (sized && Is20(m_gcid) && m_bcid.empty())
    return DoQueryBcidByGcid(m_gcid, size);
  return DoQueryAllByCID(m_cid, size, m_gcid, m_taskType, m_url, m_url, m_refUrl);
}

bool TaskIndexInfo::ActiveIndexQuery() {
  // A query still running is left alone; from any other state the query starts afresh.
  if (m_state >= INDEX_QUERY_BY_URL && m_state <= INDEX_QUERY_WAIT_LOCAL_CID2)
    return false;
  m_state = INDEX_QUERY_IDLE;
  return TryDoIndexQuery();
}

// Common end of the three query kinds: rc is the command's send result, and any value but 0 means
// no answer will come.
void TaskIndexInfo::QuerySent(int32_t rc, int32_t state, const char* by) {
  if (rc != 0) {
    m_state = INDEX_QUERY_NOT_SENT;
    m_detailStep = 2;
    return;
  }
  StatText("QueryHubIndexBy", by);
  StatValue("QueryHubIndexCount", 1, 1);
  m_state = state;
  m_detailStep = 1;
}

ProtocolQueryResInfo* TaskIndexInfo::NewIndexQuery() { return new ProtocolQueryResInfo(this, m_reportId, m_taskId); }

ProtocolQueryBcid* TaskIndexInfo::NewBcidQuery() { return new ProtocolQueryBcid(this); }

ProtocolQueryResInfo* TaskIndexInfo::IndexQuery() {
  // The command is made once and reused until DestroyQueries; the report id is set again each time
  // because it may have changed since.
  if (!m_indexQuery) {
    m_indexQuery = NewIndexQuery();
    StatValue("AntiSwitch", 0);
  }
  m_indexQuery->SetReportID(m_reportId);
  return m_indexQuery;
}

bool TaskIndexInfo::DoQueryAllByUrl(const std::string& url, const std::string& ref_url) {
  QuerySent(IndexQuery()->QueryByUrl(url, ref_url), INDEX_QUERY_BY_URL, "url");
  return true;
}

bool TaskIndexInfo::DoQueryAllByCID(const std::string& cid, uint64_t size, const std::string& gcid,
                                    int32_t task_type, const std::string& url, const std::string& url2,
                                    const std::string& ref_url) {
  int32_t rc = IndexQuery()->QueryByCid(cid, gcid, size, static_cast<uint8_t>(task_type), url, url2, ref_url);
  QuerySent(rc, INDEX_QUERY_BY_CID, "cid");
  return true;
}

bool TaskIndexInfo::DoQueryBcidByGcid(const std::string& gcid, uint64_t size) {
  if (!m_bcidQuery)
    m_bcidQuery = NewBcidQuery();
  m_bcidQuery->SetReportID(m_reportId);
  QuerySent(m_bcidQuery->QueryBcid(gcid, size), INDEX_QUERY_BCID_BY_GCID, "gcid");
  return true;
}

void TaskIndexInfo::DestroyQueries() {
  // Deleting a command withdraws its pending answer.
  delete m_indexQuery;
  // The answer handlers recognise a command by comparing it with these pointers, and a null one
  // makes the next query create a new command.
  m_indexQuery = nullptr;
  delete m_bcidQuery;
  m_bcidQuery = nullptr;
}

// Also cancels a pending completion notice, so a caller that still owes the task that notice must
// arm it again, as SetIndexInfo does. The commands are deleted here, so nothing may use them or
// their replies afterwards.
void TaskIndexInfo::StopQuery() {
  CancelTimer(m_completeTimer);
  // A retry left armed would send a new query for a stopped or origin-only task.
  CancelTimer(m_retryTimer);
  if (m_state >= INDEX_QUERY_INCOMPLETE && m_state <= INDEX_QUERY_STOPPED)
    m_state = INDEX_QUERY_STOPPED;
  DestroyQueries();
}

void TaskIndexInfo::Reset() {
  // Comes first, so that no timer or answer can reach the object while its values are cleared. The
  // URL, the listener and the report id survive a reset.
  StopQuery();
  m_cid.clear();
  m_gcid.clear();
  m_bcid.clear();
  m_gcidLevel = 0;
  m_hubSizeKnown = false;
  m_hubSize = 0;
  m_originSizeKnown = false;
  m_originSize = 0;
  m_originOnly = false;
  m_complete = false;
  m_directInfo = false;
  m_readySource = INDEX_READY_WITHOUT_QUERY;
  m_lastCid.clear();
  m_lastGcid.clear();
  m_lastBcid.clear();
  m_lastSize = 0;
  m_bcidQueryAllowed = true;
  m_state = INDEX_QUERY_IDLE;
  m_reencodeStage = 0;
  m_detailPrefix = 0;
  m_detailStep = 0;
}

// ---- Answers ----

void TaskIndexInfo::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) {
  if (!command || !response)
    return;
  // Only an answer of the command currently held counts; one from another command is dropped.
  if (command == m_indexQuery && command->GetProtocolType() == PROTOCOL_QUERY_RES_INFO) {
    auto* r = static_cast<QueryResInfoResponse*>(response);
    m_detailStep = 4;
    StatValue("QueryIndexResult", 1);
    StatValue("IndexResStatus", r->resStatus);
    StatValue("IndexGcidLevel", r->gcidLevel);
    m_controlFlag = r->controlFlag;
    m_resultStatus = r->resStatus;
    m_downloadStrategy = r->downloadStrategy;
    m_fileSuffix = r->fileSuffix;
    // The listener can turn the answer down here; its ids and size are then not stored.
    if (m_event && !m_event->SetDownloadStrategy(r->downloadStrategy, r->errorCode))
      return;
    // Bit 2 of the status lifts the level to 100, the one level at which the hub's size beats the
    // origin's. A status of 3 gives 3 & 2 = 2, hence 100; a status of 1 keeps the hub's own level.
    uint32_t level = (r->resStatus & 2) != 0 ? 100 : r->gcidLevel;
    // Copies: the handling may destroy the command, and the reply with it.
    const std::string cid = r->cid, gcid = r->gcid, bcid = r->isBcidExist ? r->bcid : std::string();
    const std::string suffix = r->fileSuffix;
    const uint32_t status = r->resStatus, error = r->errorCode, control = r->controlFlag;
    const uint64_t size = r->fileSize;
    const int32_t kind = r->byWhat;
    if (HandleIndexInfoByQuery(cid, gcid, bcid, level, size, kind) && m_event)
      m_event->OnIndexInfoFromHub(suffix, status, error, control, kind);
    return;
  }
  if (command == m_bcidQuery && command->GetProtocolType() == PROTOCOL_QUERY_BCID) {
    auto* r = static_cast<QueryBcidResponse*>(response);
    StatValue("QueryIndexResult", 1);
    // Read before the handling, after which the reply may be gone.
    bool has_bcid = !r->bcid.empty();
    if (!m_event || m_event->SetDownloadStrategy(m_downloadStrategy, 0)) {
      // The CID and size are taken from what is already stored; a size of 0 tells the handler to
      // fall back to the last partial answer.
      const std::string cid = m_cid, gcid = r->gcid, bcid = r->bcid;
      if (HandleIndexInfoByQuery(cid, gcid, bcid, m_gcidLevel, m_hubSizeKnown ? m_hubSize : 0,
                                 INDEX_BCID_BY_GCID) &&
          m_event)
        m_event->OnIndexInfoFromHub(m_fileSuffix, m_resultStatus, 0, 0, INDEX_BCID_BY_GCID);
    }
    if (has_bcid)
      StatValue("QueryBcidResult", 1);
  }
}

bool TaskIndexInfo::HandleIndexInfoByQuery(const std::string& cid, const std::string& gcid,
                                           const std::string& bcid, uint32_t level, uint64_t size,
                                           int32_t kind) {
  // Returns true when the answer was taken, or ignored because the identity is already complete,
  // and false when it failed or a follow-up query has taken over.
  if (m_originOnly) {
    m_state = INDEX_QUERY_NOT_SENT;
    return false;
  }
  if (kind == INDEX_BCID_BY_GCID) {
    if (bcid.empty()) {
      m_state = INDEX_QUERY_NO_BCID;
      m_detailStep = 3;
      Fail(QUERY_INDEX_CID_BCID_INCOMPLETE);
      return false;
    }
    // A partial URL answer is kept only in the m_last values. If it brought CID, GCID and size but
    // no BCID, m_cid is still empty when the BCID arrives, so the CID comes from m_lastCid and the
    // size from m_lastSize.
    const std::string& use_cid = Is20(cid) ? cid : m_lastCid;
    const std::string& use_gcid = Is20(gcid) ? gcid : m_lastGcid;
    if (Is20(use_cid))
      m_cid = use_cid;
    if (Is20(use_gcid))
      m_gcid = use_gcid;
    if (size != 0) {
      m_hubSizeKnown = true;
      m_hubSize = size;
    } else if (m_lastSize != 0) {
      m_hubSizeKnown = true;
      m_hubSize = m_lastSize;
    }
    m_gcidLevel = std::max(m_gcidLevel, level);
    m_bcid = bcid;
    m_complete = true;
    m_readySource = INDEX_BCID_BY_GCID;
    StatValue("QueryHubResponeSuccTime", zvdownloadlib::TaskStat().GetTaskEnduranceTime(m_reportId));
    m_state = INDEX_QUERY_DONE;
    Notify(INDEX_CHANGE_COMPLETE);
    return true;
  }

  if (!Is20(cid) || !Is20(gcid) || bcid.empty()) {
    // Must run before the m_last values are overwritten: a new CID, GCID and size earn one more
    // BCID query, while the same three do not, which keeps the queries from going round in
    // circles.
    if (bcid.empty() && Is20(cid) && size != 0 && !(cid == m_lastCid && gcid == m_lastGcid && size == m_lastSize))
      m_bcidQueryAllowed = true;
    m_lastCid = cid;
    m_lastGcid = gcid;
    m_lastBcid = bcid;
    if (size != 0)
      m_lastSize = size;
    // Bits name what is missing: 8 CID, 4 GCID, 2 BCID. A good CID with no GCID and no BCID gives
    // 4 + 2 = 6.
    uint32_t flags = (Is20(cid) ? 0 : 8) | (Is20(gcid) ? 0 : 4) | (bcid.empty() ? 2 : 0);
    if (kind == INDEX_BY_URL && m_event)
      m_event->OnUrlHubIndexIncomplete(flags);
    m_detailStep = 3;
    // A partial answer never damages an identity that is already complete.
    if (m_complete) {
      m_state = INDEX_QUERY_IGNORED;
      return true;
    }
    // Only a URL answer has fallbacks, tried in this order: the BCID by GCID, the URL in another
    // encoding, then the CID just learned. Each returns false because the outcome is still open.
    if (kind == INDEX_BY_URL) {
      if (m_bcidQueryAllowed && Is20(cid) && Is20(gcid) && size != 0 && bcid.empty()) {
        m_gcidLevel = std::max(m_gcidLevel, level);
        m_bcidQueryAllowed = false;
        DoQueryBcidByGcid(gcid, size);
        return false;
      }
      if (TryEnDeUrlRequery())
        return false;
      if (Is20(m_lastCid) && m_lastSize != 0) {
        DoQueryAllByCID(m_lastCid, m_lastSize, m_lastGcid, m_taskType, m_url, m_url, m_refUrl);
        return false;
      }
    }
    m_state = INDEX_QUERY_INCOMPLETE;
    Fail(kind == INDEX_BY_URL ? QUERY_INDEX_URL_INCOMPLETE : QUERY_INDEX_CID_BCID_INCOMPLETE);
    return false;
  }

  // Counts what differs from the stored values: 8 CID, 4 GCID, 2 BCID, 1 size. A new CID and size
  // give 9; before completion that becomes 5009, and with a weaker level as well 15009.
  uint32_t code = 0;
  if (!m_cid.empty() && m_cid != cid)
    code += 8;
  if (!m_gcid.empty() && m_gcid != gcid)
    code += 4;
  if (!m_bcid.empty() && m_bcid != bcid)
    code += 2;
  if (m_hubSizeKnown && m_hubSize != size)
    code += 1;
  if (!m_complete && code != 0)
    code += 5000;
  // A weaker answer, or any answer for a task other than a URL (1) or short-video (12) task, may
  // not replace a complete identity, but it may still fill an incomplete one.
  if (level < m_gcidLevel || (m_taskType != 1 && m_taskType != 12)) {
    if (code > 0)
      code += 10000;
    if (m_complete) {
      StatValue("HubChange", code);
      m_state = INDEX_QUERY_IGNORED;
      return true;
    }
  }
  StatValue("HubChange", code);
  if (m_originSizeKnown && m_originSize != size) {
    // Below level 100 the origin is believed: the hub's identity is given up and the task goes on
    // with the origin alone.
    if (level != 100) {
      m_originOnly = true;
      m_complete = false;
      m_state = INDEX_QUERY_DONE;
      m_gcidLevel = 0;
      StopQuery();
      Fail(QUERY_INDEX_SIZE_DISAGREES);
      return false;
    }
    // At level 100 the hub is believed instead, so the origin's size is forgotten and the listener
    // is told to distrust the origin.
    m_originSizeKnown = false;
    m_originSize = 0;
    m_originOnly = false;
    if (m_event)
      m_event->NotifyLoseFaithInOrigin();
  }
  m_state = INDEX_QUERY_DONE;
  StatValue("QueryHubResponeSuccTime", zvdownloadlib::TaskStat().GetTaskEnduranceTime(m_reportId));
  bool was_complete = m_complete;
  // Hub priority skips the readiness check in SetIndexInfo, so the notice is sent below, once the
  // values are stored.
  SetIndexInfo(INDEX_FROM_HUB, cid, true, size, gcid, level, bcid);
  if (!was_complete) {
    m_complete = true;
    m_readySource = kind;
    Notify(INDEX_CHANGE_COMPLETE);
  } else if (code >= 1 && code <= 9999) {
    // With a complete identity neither 5000 nor 10000 was added, so the code here is 1 to 15 and
    // means a stored value was replaced.
    Notify(INDEX_CHANGE_CHANGED);
  }
  return true;
}

void TaskIndexInfo::OnQueryFailed(IHubProtocol* command, int32_t code) {
  if (!command || (command != m_indexQuery && command != m_bcidQuery))
    return;
  m_detailStep = 2;
  StatValue("QueryHubError", static_cast<uint64_t>(static_cast<int64_t>(code)));
  if (command == m_bcidQuery) {
    // A URL task may still find the content under another spelling of its URL; a task without one
    // fails at once.
    if (m_state == INDEX_QUERY_BCID_BY_GCID && !m_url.empty() && TryEnDeUrlRequery())
      return;
    m_state = INDEX_QUERY_FAILED;
    Fail(QUERY_INDEX_FAILED);
    StatValue("QueryBcidError", 1);
    return;
  }
  // While a retry is armed, m_state stays as it is and no failure is reported, so the task keeps
  // waiting. A delay of 0 means the hub asked for no retry.
  uint32_t delay = command->GetServerRetryDelay();
  if (m_retryTimer == 0 && delay != 0) {
    if (zvTimer* timer = Timer()) {
      // Seconds to milliseconds in 64 bits, clamped to what the wheel takes.
      uint64_t ms = std::min<uint64_t>(uint64_t{delay} * 1000, std::numeric_limits<uint32_t>::max());
      m_retryTimer = timer->StartTimer(static_cast<uint32_t>(ms), 0, &TaskIndexInfo::OnRetryTimer, this, nullptr);
      if (m_retryTimer != 0)
        return;
    }
  }
  if (m_state == INDEX_QUERY_BY_URL && TryEnDeUrlRequery())
    return;
  m_state = INDEX_QUERY_FAILED;
  Fail(QUERY_INDEX_FAILED);
}

void TaskIndexInfo::OnRetryTimer(uint64_t, void* self, void*) {
  auto* info = static_cast<TaskIndexInfo*>(self);
  // Cleared first, so that a retry that fails again can arm the next one.
  info->m_retryTimer = 0;
  info->RetryQuery();
}

void TaskIndexInfo::RetryQuery() {
  // Only the query's own state starts over: the ids and sizes already known stay, or
  // a content-id task (which has no URL) could never query again.
  m_state = INDEX_QUERY_IDLE;
  m_detailPrefix = 0;
  m_detailStep = 0;
  m_reencodeStage = 0;
  TryDoIndexQuery();
}

// Asks again with another spelling of the URL. An encoded URL goes through stages 0, 1, 3 and a
// plain one through 0, 2, 3, so at most two extra queries follow until a reset or retry sets the
// stage back.
bool TaskIndexInfo::TryEnDeUrlRequery() {
  if (!m_requeryUrlSwitch || m_url.empty())
    return false;
  std::string candidate, compared;
  switch (m_reencodeStage) {
    case 0:
      compared = m_url;
      if (url::CheckIsEncode(m_url)) {
        // A URL ending in "/a%20b" is asked as "/a b"; the next stage converts that decoded text
        // to UTF-8.
        candidate = StringHelper::Trim(url::UrlDecode(m_url));
        m_reencodeStage = 1;
      } else {
        candidate = url::UrlEncode(m_url);
        m_reencodeStage = 2;
      }
      break;
    case 1:
      compared = url::UrlDecode(m_url);
      candidate = wyr_iconv::to_utf8(compared);
      m_reencodeStage = 3;
      break;
    case 2:
      compared = m_url;
      candidate = wyr_iconv::to_utf8(m_url);
      m_reencodeStage = 3;
      break;
    default:
      return false;
  }
  // The same text would get the same answer. The stage has already moved on, so a later call tries
  // the next spelling.
  if (candidate == compared)
    return false;
  DoQueryAllByUrl(candidate, m_refUrl);
  return true;
}

// ---- Values ----

bool TaskIndexInfo::SetIndexInfo(int32_t priority, const std::string& cid, bool has_size, uint64_t size,
                                 const std::string& gcid, uint32_t gcid_level, const std::string& bcid) {
  // The priority decides a conflict: values from the task replace the stored ones, values from the
  // config record are refused whole, and those of the hub were already judged by
  // HandleIndexInfoByQuery.
  if (priority == INDEX_FROM_TASK) {
    bool differs = (!m_cid.empty() && !cid.empty() && cid != m_cid) ||
                   (!m_gcid.empty() && !gcid.empty() && gcid != m_gcid) ||
                   (m_hubSizeKnown && has_size && size != m_hubSize);
    // On a conflict all the values are replaced, even by empty ones, so that ids of two different
    // files never mix.
    if (differs) {
      m_cid = cid;
      m_gcid = gcid;
      m_bcid = bcid;
      m_hubSizeKnown = has_size;
      m_hubSize = has_size ? size : 0;
      Notify(INDEX_CHANGE_CHANGED);
    }
    // Lets TryDoIndexQuery finish without asking the hub once the identity is complete.
    m_directInfo = true;
  } else if (priority == INDEX_FROM_CONFIG) {
    bool conflict = (!m_cid.empty() && Is20(cid) && (cid != m_cid || !Is20(m_cid))) ||
                    (!m_gcid.empty() && Is20(gcid) && (gcid != m_gcid || !Is20(m_gcid))) ||
                    (m_hubSizeKnown && has_size && size != m_hubSize);
    if (conflict)
      return false;
  } else if (priority != INDEX_FROM_HUB) {
    return false;
  }
  m_gcidLevel = std::max(m_gcidLevel, gcid_level);
  // Ids that are not 20 bytes, an absent size and an empty BCID leave the stored value as it is,
  // so partial sets add up.
  if (Is20(cid))
    m_cid = cid;
  if (Is20(gcid))
    m_gcid = gcid;
  if (has_size) {
    m_hubSizeKnown = true;
    m_hubSize = size;
  }
  if (!bcid.empty())
    m_bcid = bcid;
  // In the idle state TryDoIndexQuery makes this check itself.
  if (priority != INDEX_FROM_HUB && !m_complete && m_state != INDEX_QUERY_IDLE) {
    bool ready = CheckIndexInfoAllReady(false);
    // A complete identity from the task makes a running query pointless; with one from the config
    // record the query goes on.
    if (ready && priority == INDEX_FROM_TASK && m_state >= INDEX_QUERY_BY_URL &&
        m_state <= INDEX_QUERY_WAIT_LOCAL_CID) {
      StopQuery();
      m_state = INDEX_QUERY_DONE;
      // Stopping cancelled the pending notice: the task must still hear that the
      // identity is complete.
      CheckIndexInfoAllReady(false);
    }
  }
  return true;
}

void TaskIndexInfo::setControlFlag(uint32_t flag) {
  // The first value other than 0 stays; only a hub answer, which writes the field directly,
  // overrides it.
  if (m_controlFlag == 0)
    m_controlFlag = flag;
}

void TaskIndexInfo::SetOriginOnly(bool origin_only) {
  // Switching back to false only lifts the restriction; it starts no query.
  m_originOnly = origin_only;
  if (origin_only)
    StopQuery();
}

bool TaskIndexInfo::SetOriginFileSize(uint64_t size) {
  // No conflict is possible here: the sizes agree, the hub's is unknown, or the hub no longer
  // counts.
  if (m_originOnly || !m_hubSizeKnown || m_hubSize == size) {
    m_originSizeKnown = true;
    m_originSize = size;
    return true;
  }
  // False tells the caller that the origin's size is refused, because a level 100 identity
  // outranks it.
  if (m_gcidLevel == 100)
    return false;
  m_originSizeKnown = true;
  m_originSize = size;
  // The origin wins: with 1000 bytes from the hub at level 10 and 1200 from the origin, FileSize
  // answers 1200 from now on.
  m_originOnly = true;
  m_complete = false;
  if (m_state >= INDEX_QUERY_BY_URL && m_state <= INDEX_QUERY_WAIT_LOCAL_CID)
    m_state = INDEX_QUERY_ORIGIN_SIZE_DIFF;
  m_gcidLevel = 0;
  StopQuery();
  Notify(INDEX_CHANGE_ORIGIN_SIZE_DIFF);
  return true;
}

bool TaskIndexInfo::FileSize(uint64_t& size) const {
  // An origin-only task believes its origin; otherwise the hub's size comes first.
  if (m_originOnly && m_originSizeKnown) {
    size = m_originSize;
    return true;
  }
  return SizeForQuery(size);
}

bool TaskIndexInfo::HasFileSize() const {
  uint64_t size = 0;
  return FileSize(size);
}

uint64_t TaskIndexInfo::GetFileSize() const {
  uint64_t size = 0;
  // 0 stands for an unknown size as well as an empty file; HasFileSize tells them apart.
  return FileSize(size) ? size : 0;
}

// ---- Texts ----

int32_t TaskIndexInfo::GetIndexQueryState() const {
  // The range tests rest on the order of the INDEX_QUERY_ states in their enum, so a state added
  // there must go into the right range.
  if (m_state == INDEX_QUERY_IDLE)
    return 0;
  if (m_state <= INDEX_QUERY_WAIT_LOCAL_CID)
    return 1;
  if (m_state <= INDEX_QUERY_STOPPED)
    return 3;
  return 2;
}

bool TaskIndexInfo::QueryHubUnreached() const {
  // Asks only the command that the current state is waiting for; the other may be left from an
  // earlier query.
  switch (m_state) {
    case INDEX_QUERY_BY_URL:
    case INDEX_QUERY_BY_CID:
      return m_indexQuery != nullptr && m_indexQuery->HubUnreached();
    case INDEX_QUERY_BCID_BY_GCID:
      return m_bcidQuery != nullptr && m_bcidQuery->HubUnreached();
    default:
      return false;
  }
}

std::string TaskIndexInfo::GetQueryIndexDetail() const {
  // Prefix 10 with step 3 gives 13, "ONORC"; prefix 5 with step 1 gives 6, "TWORK".
  int32_t at = m_detailPrefix + m_detailStep;
  if (at < 0 || at >= static_cast<int32_t>(std::size(kDetailWords)))
    return "UNKNOW";
  return kDetailWords[at];
}

std::string TaskIndexInfo::GetQueryFailDetailSpDesc() const {
  if (m_state == INDEX_QUERY_INCOMPLETE || m_state == INDEX_QUERY_NO_BCID)
    return "SHUB: HAS_NO_INDEX";
  // The command may have been deleted since the failure; the text is then empty.
  if (m_state == INDEX_QUERY_FAILED)
    return m_indexQuery ? m_indexQuery->GetCurStateDescription() : std::string();
  return "IDX-QState: " + std::to_string(m_state) + "\n";
}

// ---- Locally computed CID ----

void TaskIndexInfo::OnGetCidError(int) { m_state = INDEX_QUERY_STOPPED; }

void TaskIndexInfo::OnGetCidSuccess(char* cid) {
  if (!cid)
    return;
  // Copies exactly 20 raw bytes, which may include zeros, so the caller must provide that many.
  m_cid.assign(cid, kIdBytes);
  // The CID is kept in any state, but only a task waiting for it sends the query.
  if (m_state != INDEX_QUERY_WAIT_LOCAL_CID)
    return;
  m_detailPrefix = 5;
  uint64_t size = 0;
  // The result can be ignored: a size left at 0 asks by CID alone.
  SizeForQuery(size);
  DoQueryAllByCID(m_cid, size, m_gcid, m_taskType, m_url, m_url, m_refUrl);
  // Comes after the query, because QuerySent reports "cid" under the same key.
  StatText("QueryHubIndexBy", "3cid");
  StatValue("QueryIndexResult", 0);
  StatValue("QueryHubResponeSuccTime", 0);
  StatValue("QueryHubError", 0);
}
