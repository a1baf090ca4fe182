// DcdnManger: a single-file task's DCDN driver. It asks the DCDN hub for peers of the
// task's file (optionally for one byte range) and hands a successful answer to the
// task's DcdnEvent; a failure ends in the task's statistics only. Owned by the task,
// download thread only.
//
// Declared ahead of its query: StarQueryDcdn hands the manager's record to the
// registered implementation (neighbour/hub_neighbour_hooks.h), which answers later
// through QueryDcdnResourceCallBack; without one no query is made and no answer
// comes, as for a query that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/IQueryHubEvent.h"
#include "engine/res_query/dcdn/DcdnEvent.h"
#include "engine/res_query/dcdn/DcdnPeerQueryParam.h"

class DcdnManger : public IQueryHubEvent {
 public:
  DcdnManger(DcdnEvent* listener, uint32_t report_id);
  // Tells the registered implementation to forget the manager.
  ~DcdnManger() override;
  DcdnManger(const DcdnManger&) = delete;
  DcdnManger& operator=(const DcdnManger&) = delete;

  // Copies the task's fields (ids, size, type code, texts 3 to 7) and queries.
  void StarQueryDcdn(const DcdnPeerQueryParam& param);
  // Limits the next query to a range: false (and nothing changed) for length 0.
  bool SetQueryRange(uint64_t start, uint64_t length);
  void DoQueryDcdnHub();
  // The query's result: 0 hands the peers to the task with the file's GCID and size.
  void QueryDcdnResourceCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers, uint64_t dcdnId);

  void OnQuerySuccess(IHubProtocol*, ProtocolResponse*) override {}
  void OnQueryFailed(IHubProtocol*, int32_t) override {}

  const DcdnPeerQueryParam& QueryParam() const { return m_param; }
  uint32_t GetReportId() const { return m_reportId; }

 private:
  DcdnEvent* m_listener;
  uint32_t m_reportId;
  DcdnPeerQueryParam m_param;
};
