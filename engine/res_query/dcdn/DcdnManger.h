// DcdnManger: a single-file task's DCDN driver. It asks the DCDN hub for peers of the
// task's file (optionally for one byte range) and hands a successful answer to the
// task's DcdnEvent; a failure ends in the task's statistics only. The query command
// lives from the query until its result, so a new query replaces nothing in flight
// but a result not delivered yet. Owned by the task, download thread only; destroying
// it withdraws its query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/res_query/IQueryHubEvent.h"
#include "engine/res_query/dcdn/DcdnEvent.h"
#include "engine/res_query/dcdn/DcdnPeerQueryParam.h"

class ProtocolDcdnPeerQuery;

class DcdnManger : public IQueryHubEvent {
 public:
  DcdnManger(DcdnEvent* listener, uint32_t report_id);
  ~DcdnManger() override;
  DcdnManger(const DcdnManger&) = delete;
  DcdnManger& operator=(const DcdnManger&) = delete;

  // Copies the task's fields (ids, size, type code, texts 3 to 7) and queries.
  void StarQueryDcdn(const DcdnPeerQueryParam& param);
  // Limits the next query to a range: false (and nothing changed) for length 0.
  bool SetQueryRange(uint64_t start, uint64_t length);
  // Sends the manager's record to the hub its range chooses; the statistics
  // "QueryDcdnHost", "DcdnHasQuery" and "DcdnQueryTime" record it.
  void DoQueryDcdnHub();
  // The query's result ("DcdnQueryCost", "DcdnQueryResult" = result + 1): 0 hands
  // the peers to the task with the file's GCID and size; anything else ends here.
  void QueryDcdnResourceCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers, uint64_t dcdnId);

  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* reply) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  const DcdnPeerQueryParam& QueryParam() const { return m_param; }
  uint32_t GetReportId() const { return m_reportId; }
  bool IsQuerying() const { return m_query != nullptr; }

 private:
  DcdnEvent* m_listener;
  uint32_t m_reportId;
  std::unique_ptr<ProtocolDcdnPeerQuery> m_query;
  uint64_t m_queryStartMs = 0;
  DcdnPeerQueryParam m_param;
};
