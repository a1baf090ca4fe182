// The BitTorrent tracker announces: ProtocolQueryBtHttpTracker (command type 30) for
// "http" and "https" trackers, a BEP 3 GET over HubClientBtHttpTracker (HubType 6),
// and ProtocolQueryBtUdpTracker (command type 31) for "udp" trackers, the BEP 15
// announce over HubClientBtUdpTracker (HubType 7), which performs the connect step
// and puts the connection and transaction ids into the datagram. Both take a
// QueryBtTrackerParam and answer with a QueryBtTrackerResponse (the re-announce
// interval and the peers) through the listener, or a code. Each keeps a copy of the
// tracker's Uri. Deleting a command withdraws it. Download thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/tracker/bt_tracker_announce.h"
#include "runtime/types/Uri.h"

class BtTrackerCommand : public IHubProtocol {
 public:
  BtTrackerCommand(ProtocolType type, const Uri& tracker, IQueryHubEvent* listener);
  ~BtTrackerCommand() override;

  // 0 when the announce is on its way (one answer follows), else a code: 115003
  // without a record, 115004 or 115019 for a request that cannot be built.
  int32_t QueryBtTracker(QueryBtTrackerParam* param);

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnQueryFailed(int32_t code) override { PostQueryFailed(code); }
  const Uri& GetTracker() const { return m_tracker; }

 protected:
  // Posts the parse's failure, or success with the reply record.
  void Finish(int32_t rc);

  Uri m_tracker;
  QueryBtTrackerResponse* m_reply = nullptr;
};

class ProtocolQueryBtHttpTracker : public BtTrackerCommand {
 public:
  ProtocolQueryBtHttpTracker(const Uri& tracker, IQueryHubEvent* listener);

  int32_t SetQueryParam(ProtocolParam* param) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  IHubClient* GetHubClient() override;
  // HTTPS when the tracker's scheme is "https".
  int32_t InitSetClient(IHubClient* client) override;
};

class ProtocolQueryBtUdpTracker : public BtTrackerCommand {
 public:
  ProtocolQueryBtUdpTracker(const Uri& tracker, IQueryHubEvent* listener);

  int32_t SetQueryParam(ProtocolParam* param) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient*) override { return 0; }
};
