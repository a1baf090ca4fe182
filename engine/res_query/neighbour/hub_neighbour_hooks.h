// The registration through which the declared hub commands and managers of this
// folder reach an implementation before their own lands.
//
// The DCDN driver and accounts (and any command built on HubNeighbourCommand) are
// declared with their records and interfaces but carry no exchange of their own yet.
// With nothing registered a command's query
// answers 0 and its listener gets OnQueryFailed(HUB_ERR_NO_CLIENT) on a later turn of
// the download thread (never inside the call), as when no transport can be had; the
// managers do nothing (their failures reach no caller). Tests register a fake
// (tests/fakes/FakeHubCommands.h) that records each request and answers later; a
// subsystem that lands one of these classes replaces that class's bodies and stops
// consulting this record for it. Download thread; register only while no engine
// thread runs.
#pragma once

#include <cstdint>
#include <string>

class DcdnManger;
class DcdnPeerQueryParam;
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

  // DcdnManger: a query for DCDN peers starts (the manager's own record); the
  // implementation answers later through DcdnManger::QueryDcdnResourceCallBack.
  void (*dcdn_query)(DcdnManger* manager, const DcdnPeerQueryParam& param) = nullptr;
  // The manager is being destroyed.
  void (*dcdn_cancel)(DcdnManger* manager) = nullptr;

  // DcdnAccountsManager.
  void (*dcdn_accounts_init)() = nullptr;
  void (*dcdn_accounts_uninit)() = nullptr;
  void (*dcdn_accounts_report)() = nullptr;
  void (*dcdn_add_peer_bytes)(const std::string& peerId, uint64_t bytes, uint64_t p2pId,
                              const std::string& gcid) = nullptr;
};

namespace hub_neighbour_detail {
inline HubNeighbourHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void hub_neighbour_set_hooks(const HubNeighbourHooks* hooks) {
  hub_neighbour_detail::g_hooks = hooks ? *hooks : HubNeighbourHooks{};
}
inline const HubNeighbourHooks& hub_neighbour_hooks() { return hub_neighbour_detail::g_hooks; }
