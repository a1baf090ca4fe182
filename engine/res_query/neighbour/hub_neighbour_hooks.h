// The registration through which the declared hub commands and managers of this
// folder reach an implementation before their own lands.
//
// Any command built on HubNeighbourCommand is declared with its records and
// interfaces but carries no exchange of its own yet. With nothing registered a command's query
// answers 0 and its listener gets OnQueryFailed(HUB_ERR_NO_CLIENT) on a later turn of
// the download thread (never inside the call), as when no transport can be had. Tests register a fake
// (tests/fakes/FakeHubCommands.h) that records each request and answers later; a
// subsystem that lands one of these classes replaces that class's bodies and stops
// consulting this record for it. Download thread; register only while no engine
// thread runs.
#pragma once

#include <cstdint>
#include <string>

class IHubProtocol;
class ProtocolParam;

struct HubNeighbourHooks {
  // One query of a declared command with its request record (valid for the call
  // only): 0 when taken, after which exactly one result is posted on the command
  // (PostQuerySuccess / PostQueryFailed) unless it is destroyed first; else a code
  // the query returns, with no result to follow.
  int32_t (*start)(IHubProtocol* command, ProtocolParam* param) = nullptr;
  // The command is being destroyed: nothing may be posted on it any more.
  void (*cancel)(IHubProtocol* command) = nullptr;
};

namespace hub_neighbour_detail {
inline HubNeighbourHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void hub_neighbour_set_hooks(const HubNeighbourHooks* hooks) {
  hub_neighbour_detail::g_hooks = hooks ? *hooks : HubNeighbourHooks{};
}
inline const HubNeighbourHooks& hub_neighbour_hooks() { return hub_neighbour_detail::g_hooks; }
