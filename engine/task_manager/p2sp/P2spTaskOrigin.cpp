// How far the single-file task trusts its origin: the URL's control value, the
// origin's first answer, data errors, index events, the restriction of the hubs and
// the API calls that widen or re-query. Download thread.
#include <algorithm>
#include <cctype>

#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/http/http_content_type.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "engine/task_manager/task_setting.h"
#include "engine/task_manager/url/TaskUrlHelper.h"
#include "runtime/identity/NetworkAliveMonitor.h"
#include "runtime/types/Uri.h"

namespace {

// Resource classes of SetDownloadStrategy's restriction bits.
constexpr uint32_t kServerClasses = RCF_MIRROR | RCF_OFFLINE | RCF_ANTIHTTPS;                          // 0xa02
// RCF_HIGH counts as a peer class here, so restriction bit 4 also discards the peers that
// AddPeerResource put in.
constexpr uint32_t kPeerClasses = RCF_PHUB | RCF_DPHUB | RCF_TRACKER | RCF_DCDN | RCF_HIGH | RCF_ANTIHACK;  // 0x5f0

}  // namespace

bool P2spTask::IsUriSchemaSupport(const std::string& url) {
  Uri uri;
  if (!Uri::ParseUrl(url, uri))
    return false;
  std::string scheme = uri.schema;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http://" || scheme == "https://" || scheme == "ftp://" || scheme == "ftps://";
}

// The setting is a list of hosts split by semicolons. Empty items are skipped, so "a.com;;b.com"
// tests two hosts, and a missing or empty setting matches nothing.
bool P2spTask::IsUriHostInSpecialSet(const Uri& uri, const std::string& key) {
  const std::string list = task_setting::String("special_domain", key.c_str(), "");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos)
      end = list.size();
    const std::string item = list.substr(start, end - start);
    if (!item.empty() && uri.IsHostRelevantTo(item.c_str(), item.size()))
      return true;
    start = end + 1;
  }
  return false;
}

bool P2spTask::IsOnlyUseOrigin() {
  // The masks are combined before the comparison, so one mask at 1 is enough as long as the other
  // has bit 1 set: 0xFFFFFFFF & 1 is 1. The index can also impose the restriction by its own flag.
  return (m_allowedResourceMask & m_controlMask) == 1 || m_indexInfo.IsOriginOnly();
}

void P2spTask::HandleControlInfo() {
  Uri uri;
  const bool parsed = Uri::ParseUrl(m_url, uri);
  int32_t value = parsed ? GetControlInfo(uri) : TASK_CONTROL_P2SP;
  m_controlStrategy = task_setting::String("task", "task_control_strategy", "p2sp");
  // A listed domain or a strategy other than "p2sp" replaces whatever control value the URL gave.
  if ((parsed && IsUriHostInSpecialSet(uri, "domain")) || m_controlStrategy != "p2sp")
    value = 0;
  // All three control values below close the task to other sources through m_controlMask, but only
  // the first two change the strategy code.
  if (value == TASK_CONTROL_BROWSER || value == TASK_CONTROL_ORDERED) {
    m_controlMask = 1;
    m_strategyCode = DOWNLOAD_STRATEGY_BROWSER;
  } else if (value == TASK_CONTROL_ORIGIN) {
    m_controlMask = 1;
  }
}

// Turns the task into one that uses its origin alone. The other sources are listed first, because
// both the discard and the removal of their data work from that list. Afterwards m_controlMask is
// 1, so SwitchOriginToAllResDownload no longer widens the task and the peer queries are refused.
// Without a dispatcher nothing changes, not even the flags.
void P2spTask::KeepOnlyOrigin(bool invalidate_multi) {
  if (!m_dispatcher)
    return;
  std::vector<IResource*> others;
  m_dispatcher->GetResourceExpectOrigin(others);
  m_dispatcher->DiscardResource(others);
  m_dataManager->AbandonRecvedData(others);
  if (invalidate_multi)
    m_dataManager->InvalidMultiSource();
  m_indexInfo.SetOriginOnly(true);
  m_controlMask = 1;
}

// Decides from the origin's first answer whether to use its size, hold it back or drop the origin.
// An index whose GCID level is 100 outweighs the origin: a failed answer then leaves the other
// sources alone, and the size tests below are skipped.
void P2spTask::OnOriginFirstResponse(IResource* resource, bool ok, uint64_t size, bool flag) {
  if (!IsDownloading())
    return;
  const uint32_t level = m_indexInfo.GCIDLevel();
  if (!ok) {
    if (level != 100) {
      KeepOnlyOrigin(false);
      m_dataManager->ResetTaskSize();
    }
    return;
  }
  // This must come before any size is set: for a replaced file it resets the task size, and the
  // steps below then set the new one.
  if (!CheckOriginValidator(resource))
    return;
  if (resource && resource->GetResourceType() == 2 && level != 100) {
    uint64_t indexSize = 0;
    if (m_indexInfo.FileSize(indexSize)) {
      // The shift asks whether the origin's size is under about a 1024th of the index's. An index
      // size of 10485760 gives 10240, so an origin size of 5000 counts as shrunk. Only a continued
      // task drops its origin for that; other tasks go on to SetOriginFileSize.
      if ((indexSize >> 10) > size) {
        StatValue("OriginSizeShrink", 3);
        if (m_createMode == ZV_CREATE_TASK_MODE_CONTINUE) {
          NotifyLoseFaithInOrigin();
          return;
        }
      } else {
        Uri uri;
        // An id that does not parse counts as listed here, while the branch for an unknown index
        // size treats it as not listed.
        bool inSet = !Uri::ParseUrl(resource->GetResourceId(), uri) || IsUriHostInSpecialSet(uri, "size_shrink");
        StatValue("OriginSizeShrink", 1 + (inSet ? 1 : 0));
        if (inSet) {
          NotifyLoseFaithInOrigin();
          return;
        }
      }
    } else if (size >= 1 && size <= 10239) {
      Uri uri;
      bool inSet = Uri::ParseUrl(resource->GetResourceId(), uri) && IsUriHostInSpecialSet(uri, "size_shrink");
      StatValue("OriginSizeShrink", 5 + (inSet ? 1 : 0));
      if (inSet) {
        // With no index size to compare, a small answer (1 to 10239 bytes) from a listed host is
        // parked here. ApplyPendingOriginSize settles it when the index query answers or fails.
        m_pendingOriginSize = size;
        return;
      }
    }
  }
  // A size the index refuses means the two describe different files, and the origin is the one
  // given up.
  if (!m_indexInfo.SetOriginFileSize(size)) {
    NotifyLoseFaithInOrigin();
    return;
  }
  // With a complete index that is open to other sources, the task size comes from the index events
  // instead.
  if (!m_indexInfo.IsComplete() || m_indexInfo.IsOriginOnly())
    m_dataManager->SetTaskSize(size);
  NotifyOriginGetFileSize(size, flag);
}

// Compares the origin's Last-Modified and ETag with those stored beside the file. No validators,
// or none stored yet, count as unchanged. A false result tells the caller to stop, because the
// task no longer downloads.
bool P2spTask::CheckOriginValidator(IResource* resource) {
  auto* http = dynamic_cast<HttpResource*>(resource);
  if (!http || !http->HasValidators() || !m_dataManager)
    return true;
  // The newline keeps the two fields apart, so text moving from one to the other still gives a
  // different string.
  const std::string now = http->LastModified() + "\n" + http->StrongETag();
  DownloadFile& file = m_dataManager->GetDownloadFile();
  const std::string before = file.GetOriginValidator();
  // Stored before the comparison, so a change is acted on once and the next answer is measured
  // against the new file.
  file.SetOriginValidator(now);
  if (before.empty() || before == now)
    return true;
  // The file on the server was replaced since the data was fetched: what is on disk
  // belongs to the old one, and so may what the hubs know. Start afresh from the
  // origin alone, as for a new size.
  StatValue("OriginChange", 1);
  KeepOnlyOrigin(true);
  m_dataManager->ResetTaskSize();
  return IsDownloading();
}

void P2spTask::OnOriginFileChanged(IResource* resource) {
  auto* http = dynamic_cast<HttpResource*>(resource);
  if (!IsDownloading() || !http || !m_dispatcher || !m_dataManager)
    return;
  bool sizeKnown = false;
  uint64_t size = 0;
  // The resource holds the news of the change; a false result means there is nothing to handle.
  if (!http->TakeChangedFile(&sizeKnown, &size))
    return;
  StatValue("OriginChange", 1);
  m_dispatcher->CloseResourcePipes(resource);
  KeepOnlyOrigin(true);
  m_dataManager->ResetTaskSize();
  // Saved now, so that CheckOriginValidator does not take the next answer from the new file for
  // another change.
  m_dataManager->GetDownloadFile().SetOriginValidator(http->LastModified() + "\n" + http->StrongETag());
  // If the size is unknown or refused, the task stays as ResetTaskSize left it.
  if (sizeKnown && m_indexInfo.SetOriginFileSize(size)) {
    m_dataManager->SetTaskSize(size);
    NotifyOriginGetFileSize(size, false);
  }
}

// The opposite of KeepOnlyOrigin: the origin and its data go, and the index and anti-hijack
// queries are tried to find other sources. The origin-only flag has to be cleared, or
// IsOnlyUseOrigin would go on refusing them. OnOriginFirstResponse returns straight after calling
// this, since the origin is deleted here.
void P2spTask::NotifyLoseFaithInOrigin() {
  if (!IsDownloading() || !m_dispatcher)
    return;
  m_dataManager->InvalidOrigin();
  m_indexInfo.SetOriginOnly(false);
  m_indexInfo.TryDoIndexQuery();
  m_dispatcher->DeleteOriginResource();
  TryQueryAntiResource();
}

void P2spTask::ApplyPendingOriginSize(bool from_hub, uint64_t hub_size) {
  if (m_pendingOriginSize == 0)
    return;
  const uint64_t pending = m_pendingOriginSize;
  // Cleared before use, so a parked size is settled only once.
  m_pendingOriginSize = 0;
  // A hub size of 0 means the hub named none and does not contradict the origin. With 5000 parked,
  // a hub size of 0 or 5000 accepts it, while 80000 drops the origin.
  if (from_hub && hub_size != 0 && hub_size != pending) {
    NotifyLoseFaithInOrigin();
    return;
  }
  m_dataManager->SetTaskSize(pending);
}

// Ends in the same origin-only state as KeepOnlyOrigin(true), but does not abandon the data
// received from the others, and discards them only if the index was complete and open to them.
bool P2spTask::NotifyWholeOriginBlockError() {
  m_insertFlags |= 4;
  m_dataManager->InvalidMultiSource();
  if (m_indexInfo.IsComplete() && !m_indexInfo.IsOriginOnly() && m_dispatcher) {
    std::vector<IResource*> others;
    m_dispatcher->GetResourceExpectOrigin(others);
    m_dispatcher->DiscardResource(others);
  }
  m_controlMask = 1;
  m_indexInfo.SetOriginOnly(true);
  return true;
}

void P2spTask::NotifyErrorBlock(IResource* source, const range& block) {
  if (!m_dispatcher)
    return;
  // Without a known culprit the dispatcher is given the block itself; with one, that source is
  // taken out of use.
  if (!source) {
    m_dispatcher->NotifyErrorBlock(block);
    return;
  }
  m_dispatcher->RemoveResource(source);
  source->m_failFlags |= RES_FAIL_BAD_BLOCK;
}

void P2spTask::NotifyOriginErrorTooMuch() {
  if (!m_dispatcher)
    return;
  if (IResource* origin = m_dispatcher->getOriginRes(false))
    m_dispatcher->RemoveResource(origin);
}

void P2spTask::NotifyHasErrorBlock() { TryQueryAntiResource(); }

void P2spTask::AbandonResourceExpectOrigin() {
  if (!IsDownloading())
    return;
  KeepOnlyOrigin(true);
}

void P2spTask::ResetFilesizeByCompress(uint64_t size) {
  if (m_dataManager)
    m_dataManager->SetTaskSize(size);
}

void P2spTask::OnOriginPipeConnState(bool connected) {
  if (m_networkAlive)
    m_networkAlive->HandleConnSet(NetworkAliveMonitor::kKindOrigin, connected);
}

// ---- Index events ----

void P2spTask::NotifyIndexInfoChange(IndexChangeType change) {
  if (!IsDownloading())
    return;
  switch (change) {
    case INDEX_CHANGE_ORIGIN_SIZE_DIFF:
      KeepOnlyOrigin(true);
      m_insertFlags |= 4;
      break;
    case INDEX_CHANGE_CHANGED:
      // A task kept to its origin keeps the origin's size, so the index's size is not taken over.
      if (!IsOnlyUseOrigin())
        m_dataManager->SetTaskSize(m_indexInfo.GetFileSize());
      break;
    case INDEX_CHANGE_COMPLETE:
      if (!IsOnlyUseOrigin()) {
        // A complete index supplies the ids and size that the peer and tracker queries need, so
        // this is where they start. The size is set first, and each query still checks its own
        // conditions.
        m_dataManager->SetTaskSize(m_indexInfo.GetFileSize());
        const uint64_t now = NowMs();
        TryQueryServerResource(now);
        TryQueryDcdn();
        TryQueryP2pRes(now);
        TryQueryTracker(now);
        TryReportTracker();
      }
      StatValue("HasIndexInfo", 1);
      if (TaskCrucialInfo* crucial = TaskCrucialInfo::GetInstance())
        crucial->SetCrucialBoolInfo(m_reportId, CRUCIAL_INDEX_FOUND, true);
      break;
  }
}

void P2spTask::OnIndexInfoFromHub(const std::string& suffix, uint32_t result_status, uint32_t, uint32_t, int32_t) {
  if (!IsDownloading())
    return;
  // Bit 2 of the status permits the anti-hijack query. An earlier state of 2 means
  // TryQueryAntiResource was called before this answer came, so the postponed query is made now.
  if (result_status & 2) {
    const int32_t before = m_antiState;
    m_antiState = 1;
    if (before == 2)
      TryQueryAntiResource();
  } else {
    m_antiState = 0;
  }
  if (!suffix.empty()) {
    m_insertFlags &= ~16u;
    if (m_urlQuickInfo.m_state != TaskUrlQuickInfo::kNotCollecting && m_urlQuickInfo.m_contentType.empty())
      m_urlQuickInfo.m_contentType = http_content_type::get_content_type("." + suffix);
  } else {
    m_insertFlags |= 16;
  }
  uint64_t hubSize = 0;
  // The size stays 0 when the index has none, which lets a parked origin size through.
  m_indexInfo.FileSize(hubSize);
  ApplyPendingOriginSize(true, hubSize);
}

void P2spTask::OnIndexInfoFromHubFail(QueryIndexFailReason reason) {
  if (!IsDownloading())
    return;
  NotifyQueryIndexFail(reason);
  // Without a usable index, a task with no URL has nothing left to load from. A short video task
  // ends here even if it has a URL.
  if ((!m_indexInfo.IsComplete() || m_indexInfo.IsOriginOnly()) &&
      (m_url.empty() || m_taskType == ZV_TASK_TYPE_SHORT_VIDEO)) {
    FinishTask(P2SP_ERR_INDEX_FAILED, std::string());
    return;
  }
  ApplyPendingOriginSize(false, 0);
  if (reason == QUERY_INDEX_SIZE_DISAGREES)
    m_insertFlags |= 4;
  // The index query may have been the last thing a dead origin's task was waiting for.
  CheckDeadOrigin();
}

// Translates the hub's flags into insert flags, which are only added to: flags 6 (2 and 4) sets 8
// and 1.
void P2spTask::OnUrlHubIndexIncomplete(uint32_t flags) {
  if (flags & 2)
    m_insertFlags |= 8;
  if (flags & (4 | 8))
    m_insertFlags |= 1;
}

// ---- Restriction ----

bool P2spTask::IsRestrictAllResource() {
  // Bit 1 bars the origin, 2 the servers and 4 the peers. A task without a URL has no origin to
  // bar, so mask 6 stops it completely, while one with a URL needs 7.
  return (m_restrictionMask & 2) && (m_restrictionMask & 4) && ((m_restrictionMask & 1) || m_url.empty());
}

bool P2spTask::SetDownloadStrategy(uint32_t mask, uint32_t error_code) {
  // A mask of 0 does not lift an earlier restriction; a nonzero one replaces it. A false result
  // means the task was finished here.
  if (mask == 0)
    return true;
  m_restrictionMask = mask;
  StatValue("DownloadStrategy", mask);
  if (m_dispatcher) {
    if (mask & 1)
      m_dispatcher->DeleteOriginResource();
    if (mask & 2) {
      std::vector<IResource*> list;
      m_dispatcher->Resources().getResource(static_cast<ResComeFrom>(kServerClasses), &list, false);
      m_dispatcher->DiscardResource(list);
      // The query is dropped and marked as answered, so HubsCanAddSource does not wait for servers
      // that could not be used.
      delete m_queryServerRes;
      m_queryServerRes = nullptr;
      m_serverQueryAnswered = true;
    }
    if (mask & 4) {
      std::vector<IResource*> list;
      m_dispatcher->Resources().getResource(static_cast<ResComeFrom>(kPeerClasses), &list, false);
      m_dispatcher->DiscardResource(list);
    }
  }
  if (!IsRestrictAllResource())
    return true;
  int32_t code = P2SP_ERR_ALL_RESTRICTED;
  // Reasons 2 to 6 map to codes 111152 to 111156; any other gives the general code.
  if (error_code >= 2 && error_code <= 6)
    code = 111150 + static_cast<int32_t>(error_code);
  FinishTask(code, std::string());
  return false;
}

// ---- API ----

int32_t P2spTask::SwitchOriginToAllResDownload() {
  if (m_status == ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_NOT_STARTED;
  if (m_status == ZV_TASK_STATUS_STOP)
    return ZV_ERR_TASK_STOPPED;
  // Widening helps only if the allowed mask alone holds the task to its origin. With m_controlMask
  // at 1 the combined mask would stay 1, so the call succeeds without a change.
  if (IsDownloading() && m_controlMask != 1 && m_allowedResourceMask == 1) {
    m_allowedResourceMask = 0xFFFFFFFFu;
    StatValue("AllowUseResourceTypes", static_cast<uint64_t>(-1));
    m_indexInfo.SetOriginOnly(false);
    m_indexInfo.TryDoIndexQuery();
  }
  return ZV_SUCCESS;
}

int32_t P2spTask::RequeryIndex() {
  if (m_status == ZV_TASK_STATUS_IDLE)
    return ZV_ERR_TASK_NOT_STARTED;
  if (m_status == ZV_TASK_STATUS_STOP)
    return ZV_ERR_TASK_STOPPED;
  // A task kept to its origin gets success without a query.
  if (!IsOnlyUseOrigin())
    m_indexInfo.ActiveIndexQuery();
  return ZV_SUCCESS;
}

void P2spTask::SetIndexDirect(const std::string& cid, const std::string& gcid, const std::string& bcid, bool has_size,
                              uint64_t size, uint32_t gcid_level) {
  // The index is stored whatever the task's status, but the size reaches the data manager only in
  // a running task open to other sources.
  m_indexInfo.SetIndexInfo(INDEX_FROM_TASK, cid, has_size, size, gcid, gcid_level, bcid);
  if (has_size && IsDownloading() && !m_indexInfo.IsOriginOnly() && m_dataManager)
    m_dataManager->SetTaskSize(size);
}

// ---- A dead origin ----

int32_t P2spTask::OriginFinalCode() {
  // A result of 0 means the origin is not known to be finally dead, which includes a task that has
  // none.
  if (!m_dispatcher || m_url.empty())
    return 0;
  if (IResource* live = m_dispatcher->getOriginRes(false)) {
    // Still in use: final only once it is the last source (checked by the caller).
    return live->m_finalIfAlone ? live->m_lastFailCode : 0;
  }
  // No origin is in use at this point, so this looks for one already taken out, whose failure
  // flags tell why.
  IResource* origin = m_dispatcher->getOriginRes(true);
  if (origin == nullptr)
    return 0;
  if (origin->m_failFlags & RES_FAIL_NOT_EXIST)
    return P2SP_ERR_NO_PIPE;
  if (origin->m_failFlags & RES_FAIL_FINAL)
    return origin->m_lastFailCode;
  return 0;
}

// The failure of any source may leave a dead origin as the last one, so the check does not ask
// which source failed.
void P2spTask::OnSourceFailed(IResource*, int32_t) { CheckDeadOrigin(); }

void P2spTask::CheckDeadOrigin() {
  if (!IsDownloading())
    return;
  const int32_t code = OriginFinalCode();
  if (code == 0)
    return;
  // Another source may still deliver, or a hub may still name one. A hub that could
  // not be reached (refused, not found, silent past its time-out) counts as one that
  // named nothing: its transport's further retries are not waited for.
  const size_t liveOrigin = m_dispatcher->getOriginRes(false) != nullptr ? 1 : 0;
  // An origin still in use counts among the active sources. The limit is therefore 1 with it and 0
  // without it; anything above is another source.
  if (m_dispatcher->Resources().ActiveCount() > liveOrigin)
    return;
  // A task kept to its origin takes no source from the hubs, whatever they answer.
  if (!IsOnlyUseOrigin() && HubsCanAddSource())
    return;
  FinishTask(code, std::string());
}

// True while some query or retry may still bring a source. Each query must clear its outstanding
// mark on a failed answer too, or a task with a dead origin would wait here for nothing.
bool P2spTask::HubsCanAddSource() {
  const int32_t state = m_indexInfo.GetIndexQueryState();
  if (state == 1 && !m_indexInfo.QueryHubUnreached())
    return true;
  if (state == 2 && !m_indexInfo.IsComplete())
    return true;
  if (m_queryServerRes != nullptr && !m_serverQueryAnswered && !m_queryServerRes->HubUnreached())
    return true;
  // Between two tries no server query need be out, but the running retry timer still promises one.
  if (m_serverRetryTimer != 0)
    return true;
  // The peer hub and the tracker name peers, which may hold the whole file when the
  // origin is gone: their answers are waited for like the mirror hub's.
  if (m_queryP2pRes != nullptr && m_peerQueryOutstanding && !m_queryP2pRes->HubUnreached())
    return true;
  if (m_queryTracker != nullptr && m_trackerQueryOutstanding && !m_queryTracker->HubUnreached())
    return true;
  // So does the DPhub for a large file, until the pass it makes for this task ended.
  if (DPhubManager* dphub = DPhubManager::GetInstance(); dphub != nullptr && dphub->Asking(this))
    return true;
  return false;
}
