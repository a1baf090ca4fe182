// DPhubManager: the process-wide driver of the DPhub queries (a reference-counted
// singleton the engine start-up makes and the shutdown releases). A task asks once
// for a file; each resource answer reaches the task's OnQuerySuccess with a
// ProtocolDPhubRcQuery (type 14) and its DPhubRcQueryResponse; failures reach no
// task. Download thread.
//
// Declared ahead of the manager itself: the calls go to the registered implementation
// (neighbour/hub_neighbour_hooks.h); without one the manager is as with its switch
// off: nothing is asked and no answer comes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/IQueryHubEvent.h"
#include "runtime/platform/SingletonEx.h"

class DPhubManager : public SingletonEx<DPhubManager>, public IQueryHubEvent {
 public:
  // The answer of CancelDphubQuery for a querier without a session.
  static constexpr int32_t kNoSession = 115022;

  // Asks for peers of a file on the querier's behalf (requestFrom: 0 URL task, 1
  // BitTorrent sub-task, 2 own-link task); always 0.
  int32_t QueryDphubRes(IQueryHubEvent* querier, const std::string& cid, const std::string& gcid,
                        uint64_t fileSize, uint16_t requestFrom);
  // Ends the querier's session and its commands: 0, or kNoSession when it had none.
  int32_t CancelDphubQuery(IQueryHubEvent* querier);
  // The number of tasks (0 when the last is released or all are stopped).
  void NoticeTaskCountChange(uint32_t count);
  // The DPhub request header the DPhub commands carry, and its used length (none yet).
  const uint8_t* GetDPhubRequestHeader(uint32_t* out_length);
  void UpdateDPhubRequestHeader() {}

  void OnQuerySuccess(IHubProtocol*, ProtocolResponse*) override {}
  void OnQueryFailed(IHubProtocol*, int32_t) override {}
};
