// BtTrackerManager: the BitTorrent trackers of one BitTorrent task and the announces
// to them. It keeps the trackers in URL order, starts at most kMaxInFlight announces
// at a time through the HTTP and UDP tracker commands, walks the list from where the
// last poll stopped, spaces each tracker's announces by its reply interval (at least
// ten minutes) and, after failures, by 10, 20 and then every 30 minutes, and hands
// every peer list it gets to its listener.
//
// Owned by its task, which fills the announce parameters and the tracker list and
// calls Poll from its periodic tick. Download thread only: the commands answer there
// through the hub command base, on a later loop turn. Times are milliseconds of the
// monotonic clock: Poll is given the present by its caller, results read the clock
// the manager was given (wyr_monotonic_ms unless a test injects one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/res_query/IQueryHubEvent.h"
#include "engine/res_query/tracker/bt_tracker_announce.h"
#include "runtime/types/Uri.h"

class BtTrackerCommand;

// The listener of a tracker manager (the BitTorrent task).
class BtTrackerManagerEvent {
 public:
  virtual ~BtTrackerManagerEvent() = default;
  // The peers of one successful announce (possibly none), lent for the call. The
  // listener may destroy the manager inside the call.
  virtual void OnQueryBtTrackerSuccess(const std::vector<BtPeerInfo>& peers) = 0;
};

// One tracker of the list.
struct BtTrackerInfo {
  Uri uri;                               // the parsed URL
  uint32_t failures = 0;                 // failures in a row (a success resets it)
  uint64_t nextQueryMs = 0;              // earliest time of the next announce
  BtTrackerCommand* query = nullptr;     // the announce in flight, or none
  uint64_t queryStartMs = 0;             // when that announce started
  bool answered = false;                 // the tracker has answered one announce
};

class BtTrackerManager : public IQueryHubEvent {
 public:
  static constexpr uint16_t kMaxInFlight = 20;           // announces running at once
  static constexpr int32_t kNumwant = 200;               // peers asked for per announce
  static constexpr uint64_t kMinIntervalMs = 600000;     // shortest wait after a success
  static constexpr uint64_t kRetryStepMs = 600000;       // the wait after the n-th failure is n steps...
  static constexpr uint32_t kMaxRetrySteps = 3;          // ...but never more than three (30 minutes)
  static constexpr const char* kEventStarted = "started";

  // The clock results are timed on.
  using ClockFn = uint64_t (*)(void* ctx);

  // listener: told of every successful announce (may be null); reportId: the task's
  // statistics id.
  BtTrackerManager(BtTrackerManagerEvent* listener, uint32_t reportId);
  // Deletes every announce still in flight: no result follows.
  ~BtTrackerManager() override;
  BtTrackerManager(const BtTrackerManager&) = delete;
  BtTrackerManager& operator=(const BtTrackerManager&) = delete;

  // The announce parameters: 20-byte info hash and peer id, the IP text and port.
  void SetPeerInfo(const std::string& infoHash, const std::string& peerId, const std::string& ip, uint16_t port);
  void SetDownloadInfo(uint64_t uploaded, uint64_t downloaded, uint64_t left);
  // 0; 111036 when the URL is listed already, 111046 when it does not parse, 119215
  // when its scheme is not "http://", "https://" or "udp://".
  int32_t AddTracker(const std::string& url);
  // Starts the announces that are due at nowMs, from where the last poll stopped; 0.
  int32_t Poll(uint64_t nowMs);

  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  // Replaces the clock (null: the monotonic clock).
  void SetClock(ClockFn clock, void* ctx);

  // The tracker listed under url, or null.
  const BtTrackerInfo* GetTrackerInfo(const std::string& url) const;
  size_t GetTrackerCount() const { return m_trackers.size(); }
  uint16_t GetQueryingCount() const { return m_queryingCount; }
  // The URL the next poll starts at (empty: the first).
  const std::string& GetCursor() const { return m_cursor; }
  // The shared parameters (the event is set per announce).
  const QueryBtTrackerParam& GetParam() const { return m_param; }

 private:
  // Creates and starts the announce of one tracker; 0, or the code it could not
  // start with (counted as a failure).
  int32_t DoQuery(BtTrackerInfo& tracker, uint64_t nowMs);
  // One more failure of the tracker, and its wait.
  static void CountFailure(BtTrackerInfo& tracker, uint64_t nowMs);
  // The tracker whose announce is command, or null.
  BtTrackerInfo* FindByCommand(const IHubProtocol* command);
  uint64_t Now() const;

  BtTrackerManagerEvent* m_listener;
  QueryBtTrackerParam m_param;
  std::map<std::string, BtTrackerInfo> m_trackers;  // by URL text
  std::string m_cursor;
  uint16_t m_queryingCount = 0;
  uint32_t m_reportId;
  ClockFn m_clock = nullptr;
  void* m_clockCtx = nullptr;
};
