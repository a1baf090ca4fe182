#include "engine/bt/tracker/BtTrackerManager.h"

#include <algorithm>
#include <new>

#include "engine/bt/bt_errno.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/tracker/ProtocolQueryBtTracker.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_time.h"
#include "stat/TaskStatModule.h"

namespace {

bool IsHttpScheme(const Uri& uri) { return uri.schema == "http://" || uri.schema == "https://"; }
bool IsUdpScheme(const Uri& uri) { return uri.schema == "udp://"; }

}  // namespace

BtTrackerManager::BtTrackerManager(BtTrackerManagerEvent* listener, uint32_t reportId)
    : m_listener(listener), m_reportId(reportId) {
  m_param.numwant = kNumwant;
  m_param.event = kEventStarted;
}

BtTrackerManager::~BtTrackerManager() {
  for (auto& [url, tracker] : m_trackers) {
    delete tracker.query;  // withdraws its queued result
    tracker.query = nullptr;
  }
}

void BtTrackerManager::SetPeerInfo(const std::string& infoHash, const std::string& peerId, const std::string& ip,
                                   uint16_t port) {
  m_param.infoHash = infoHash;
  m_param.peerId = peerId;
  m_param.ip = ip;
  m_param.port = port;
}

void BtTrackerManager::SetDownloadInfo(uint64_t uploaded, uint64_t downloaded, uint64_t left) {
  m_param.uploaded = uploaded;
  m_param.downloaded = downloaded;
  m_param.left = left;
}

int32_t BtTrackerManager::AddTracker(const std::string& url) {
  if (m_trackers.count(url) != 0)
    return WYR_ERR_ALREADY_EXISTS;
  Uri uri;
  if (!Uri::ParseUrl(url, uri))
    return BT_ERR_TRACKER_URL;
  if (!IsHttpScheme(uri) && !IsUdpScheme(uri))
    return BT_ERR_TRACKER_SCHEME;
  BtTrackerInfo& tracker = m_trackers[url];
  tracker.uri = uri;
  return 0;
}

int32_t BtTrackerManager::Poll(uint64_t nowMs) {
  if (m_queryingCount >= kMaxInFlight)
    return 0;
  auto it = m_cursor.empty() ? m_trackers.begin() : m_trackers.lower_bound(m_cursor);
  while (it != m_trackers.end()) {
    BtTrackerInfo& tracker = it->second;
    ++it;
    if (tracker.query != nullptr || tracker.nextQueryMs > nowMs)
      continue;
    DoQuery(tracker, nowMs);
    if (m_queryingCount >= kMaxInFlight)
      break;
  }
  m_cursor = it == m_trackers.end() ? std::string() : it->first;
  return 0;
}

int32_t BtTrackerManager::DoQuery(BtTrackerInfo& tracker, uint64_t nowMs) {
  BtTrackerCommand* command = nullptr;
  if (IsHttpScheme(tracker.uri))
    command = new (std::nothrow) ProtocolQueryBtHttpTracker(tracker.uri, this);
  else if (IsUdpScheme(tracker.uri))
    command = new (std::nothrow) ProtocolQueryBtUdpTracker(tracker.uri, this);
  else
    return HUB_ERR_NO_PARAM;
  if (command == nullptr) {
    CountFailure(tracker, nowMs);
    return WYR_ERR_NO_MEMORY;
  }
  command->SetReportID(m_reportId);
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), "QueryBtTrackerCount", 1, 1);
  // BEP 3: "started" until the tracker has taken one announce (an announce that failed
  // may never have reached it), and no event afterwards.
  QueryBtTrackerParam param = m_param;
  param.event = tracker.answered ? std::string() : std::string(kEventStarted);
  tracker.query = command;
  tracker.queryStartMs = nowMs;
  const int32_t rc = command->QueryBtTracker(&param);
  if (rc != 0) {
    tracker.query = nullptr;
    delete command;
    CountFailure(tracker, nowMs);
    return rc;
  }
  ++m_queryingCount;
  return 0;
}

void BtTrackerManager::CountFailure(BtTrackerInfo& tracker, uint64_t nowMs) {
  ++tracker.failures;
  // 10 and 20 minutes after the first two failures, then every 30 minutes, so that a
  // long outage does not cost a long download its tracker.
  tracker.nextQueryMs = nowMs + std::min(tracker.failures, kMaxRetrySteps) * kRetryStepMs;
}

BtTrackerInfo* BtTrackerManager::FindByCommand(const IHubProtocol* command) {
  if (command == nullptr)
    return nullptr;
  for (auto& [url, tracker] : m_trackers)
    if (tracker.query == command)
      return &tracker;
  return nullptr;
}

void BtTrackerManager::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) {
  BtTrackerInfo* tracker = FindByCommand(command);
  if (tracker == nullptr)
    return;
  const uint64_t now = Now();
  --m_queryingCount;
  tracker->query = nullptr;
  tracker->failures = 0;
  tracker->answered = true;
  auto* reply = static_cast<QueryBtTrackerResponse*>(response);
  const uint64_t intervalMs = reply != nullptr ? uint64_t{reply->interval} * 1000 : 0;
  tracker->nextQueryMs = now + std::max(intervalMs, kMinIntervalMs);
  auto& stat = zvdownloadlib::TaskStat();
  const auto reportId = static_cast<int32_t>(m_reportId);
  stat.AddTaskStatInfo(reportId, "QueryBtTrackerSuccessCount", 1, 1);
  stat.AddTaskStatAvgValue(reportId, "QueryBtTrackerAvgCost", static_cast<int64_t>(now - tracker->queryStartMs), 0);
  // The result event holds its own reference on the reply, which outlives the command.
  delete command;
  static const std::vector<BtPeerInfo> kNoPeers;
  // Last: the listener may destroy this manager.
  if (m_listener != nullptr)
    m_listener->OnQueryBtTrackerSuccess(reply != nullptr ? reply->peers : kNoPeers);
}

void BtTrackerManager::OnQueryFailed(IHubProtocol* command, int32_t) {
  BtTrackerInfo* tracker = FindByCommand(command);
  if (tracker == nullptr)
    return;
  --m_queryingCount;
  tracker->query = nullptr;
  CountFailure(*tracker, Now());
  delete command;
}

void BtTrackerManager::SetClock(ClockFn clock, void* ctx) {
  m_clock = clock;
  m_clockCtx = ctx;
}

const BtTrackerInfo* BtTrackerManager::GetTrackerInfo(const std::string& url) const {
  auto it = m_trackers.find(url);
  return it == m_trackers.end() ? nullptr : &it->second;
}

uint64_t BtTrackerManager::Now() const { return m_clock != nullptr ? m_clock(m_clockCtx) : wyr_monotonic_ms(); }
