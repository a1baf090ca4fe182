// HubNeighbourCommand: the inert exchange of a hub command that is declared here but
// not built yet. Its query hands the request record to the registered implementation
// (hub_neighbour_hooks.h) or, with none, posts OnQueryFailed(HUB_ERR_NO_CLIENT) for a
// later turn of the download thread. It never builds a packet or takes a transport.
// The command that lands replaces this base with its own exchange. Download thread.
#pragma once

#include <cstdint>

#include "engine/res_query/IHubProtocol.h"

class HubNeighbourCommand : public IHubProtocol {
 public:
  HubNeighbourCommand(ProtocolType type, IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id = 0);
  // Tells the registered implementation to forget the command.
  ~HubNeighbourCommand() override;

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient* client) override;

 protected:
  // One query with its request record: 0 when a result will follow, -1 while the
  // previous result is still queued, else the implementation's code.
  int32_t NeighbourQuery(ProtocolParam& param);
};
