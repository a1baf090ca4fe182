// DPhubManager: the process-wide driver of the DPhub queries (a reference-counted
// singleton the engine start-up makes and the shutdown releases). A task asks once
// for a file; the manager learns the region's owner node, walks the nodes on the
// task's behalf (at most three in flight for all tasks, at most three nodes and 40
// peers a pass) and hands each resource answer to the task's OnQuerySuccess with the
// ProtocolDPhubRcQuery (type 14) and its DPhubRcQueryResponse. A pass that ends on a
// failure (the last node it could ask failed, or the owner query failed while the
// session waited for it) is told to the querier's OnQueryFailed, once per pass.
// It also builds the DPhub request header the DPhub commands carry.
//
// Off unless the setting "query"/"switch_dphub" (read once, at construction) is on.
// The owner timer runs on the download thread's timing wheel. A querier may cancel
// its session or ask for another file inside its OnQuerySuccess. The destructor ends
// open sessions and their commands without calling any querier. Download thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/res_query/IQueryHubEvent.h"
#include "runtime/platform/SingletonEx.h"

class ProtocolDPhubNodeQuery;
class ProtocolDPhubOwnerQuery;
class ProtocolDPhubRcQuery;
struct DPhubNodeInfo;

class DPhubManager : public SingletonEx<DPhubManager>, public IQueryHubEvent {
 public:
  // The answer of CancelDphubQuery for a querier without a session.
  static constexpr int32_t kNoSession = 115022;
  static constexpr uint32_t kOwnerIntervalMs = 60000;      // first owner back-off
  static constexpr uint32_t kOwnerIntervalStepMs = 30000;  // its growth per owner reply
  static constexpr uint32_t kOwnerIntervalMaxMs = 360000;
  static constexpr uint32_t kOwnerRetryMs = 30000;         // after a failed owner query
  static constexpr size_t kMaxNodesInFlight = 3;
  static constexpr size_t kPassNodes = 3;
  static constexpr uint32_t kPassPeers = 40;
  static constexpr uint32_t kHeaderCapacity = 176;
  // The client record of the request header.
  static constexpr uint32_t kClientBuild = 0x52FFF;

  DPhubManager();
  ~DPhubManager() override;
  DPhubManager(const DPhubManager&) = delete;
  DPhubManager& operator=(const DPhubManager&) = delete;

  // Asks for peers of a file on the querier's behalf (requestFrom: 0 URL task, 1
  // BitTorrent sub-task, 2 own-link task); always 0. A second ask for the same file
  // starts a new pass unless a node is being asked for it.
  int32_t QueryDphubRes(IQueryHubEvent* querier, const std::string& cid, const std::string& gcid,
                        uint64_t fileSize, uint16_t requestFrom);
  // Ends the querier's session and its commands: 0, or kNoSession when it had none
  // (0 with the switch off).
  int32_t CancelDphubQuery(IQueryHubEvent* querier);
  // Whether the querier's pass may still name peers: a node is being asked for it (its
  // answer not yet handed over), or nodes are left to ask (the owner maybe still
  // unknown). False without a session, once its pass ended, and with the switch off.
  bool Asking(const IQueryHubEvent* querier) const;
  // The number of tasks (0 when the last is released or all are stopped).
  void NoticeTaskCountChange(uint32_t count);
  // The DPhub request header the DPhub commands carry, and its used length (0 when
  // it would not fit kHeaderCapacity).
  const uint8_t* GetDPhubRequestHeader(uint32_t* out_length);
  void UpdateDPhubRequestHeader();

  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  // For tests and logs.
  bool IsOn() const { return m_on; }
  uint32_t OwnerId() const { return m_ownerId; }
  uint32_t OwnerIntervalMs() const { return m_ownerInterval; }
  bool OwnerQueryRunning() const { return m_ownerQuery != nullptr; }
  bool OwnerTimerArmed() const { return m_ownerTimer != 0; }
  size_t NodesInFlight() const { return m_inFlight.size(); }
  size_t SessionCount() const { return m_sessions.size(); }
  size_t WaitingCount() const { return m_waiting.size(); }
  uint32_t TaskCount() const { return m_taskCount; }

 private:
  struct Node {
    bool owner = false;  // stands for the owner node
    uint32_t id = 0;
    uint32_t type = 0;   // 1 = index node
    std::string host;
    uint16_t port = 0;
  };
  struct Session {
    uint64_t serial = 0;  // tells a replacement at the same address apart
    IQueryHubEvent* querier = nullptr;
    std::string cid, gcid;
    uint64_t fileSize = 0;
    uint16_t requestFrom = 0;
    uint32_t nodeInFlight = 0;
    std::unique_ptr<ProtocolDPhubRcQuery> rcQuery;
    std::unique_ptr<ProtocolDPhubNodeQuery> nodeQuery;
    uint32_t peersFound = 0;
    std::deque<Node> toAsk;
    std::set<uint32_t> asked;
    uint32_t introducer = 0;
    bool ended = false;     // the pass is over (nothing more is asked until the next ask)
    bool answering = false; // the querier is being handed a node's answer
    ~Session();
  };

  static void OnOwnerTimer(uint64_t id, void* user1, void* user2);
  void DoOwnerQuery();
  void StartOwnerTimer(uint32_t ms);
  void CancelOwnerTimer();
  void DestroyOwnerQuery();
  void OnOwnerNodeChanged();
  void BeginPass(Session& s);
  void DoRcMixQuery(IQueryHubEvent* querier);
  // 0 sent or nothing to send in this pass, 1 the node is asked for another session,
  // -1 nothing left or the query did not start.
  int32_t DoSessionQuery(Session& s);
  // Queues a node a reply named, unless asked in this pass or unfit to dial.
  void Append(Session& s, const DPhubNodeInfo& node, bool up);
  Session* SessionOf(IHubProtocol* command);
  void EndSession(IQueryHubEvent* querier);
  void NodeDone(Session& s);
  static bool PassLeft(const Session& s);
  // Ends the passes of the sessions with no node in flight and tells their queriers.
  void FailWaitingPasses(IHubProtocol* command, int32_t code);
  // Tells the querier (if its session of this serial is still there) that its pass failed.
  void TellFailed(IQueryHubEvent* querier, uint64_t serial, IHubProtocol* command, int32_t code);

  bool m_on = false;
  uint32_t m_ownerId = 0;
  uint32_t m_regionId = 0;
  uint32_t m_lastQueryStamp = 0;
  std::string m_ownerHost;
  uint16_t m_ownerPort = 0;
  std::map<IQueryHubEvent*, std::unique_ptr<Session>> m_sessions;
  std::deque<IQueryHubEvent*> m_waiting;
  std::map<uint32_t, Session*> m_inFlight;
  uint64_t m_ownerTimer = 0;
  uint8_t m_header[kHeaderCapacity] = {};
  uint32_t m_headerLength = 0;
  std::unique_ptr<ProtocolDPhubOwnerQuery> m_ownerQuery;
  uint32_t m_ownerInterval = kOwnerIntervalMs;
  uint32_t m_taskCount = 0;
  uint64_t m_nextSerial = 0;
};
