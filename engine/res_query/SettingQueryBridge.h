// The settings manager's query command made from ProtocolFlowCtrlQuery. The engine
// start-up registers MakeSettingQueryCommand with SettingManager::SetQueryFactory.
// Download thread.
#pragma once

#include "engine/res_query/ProtocolFlowCtrlQuery.h"
#include "runtime/identity/ISettingQuery.h"

class SettingQueryBridge : public ISettingQuery, public IQueryHubEvent {
 public:
  explicit SettingQueryBridge(ISettingQueryListener* listener) : m_listener(listener), m_query(this) {}

  int32_t GetProtocolType() const override { return m_query.GetProtocolType(); }
  void SetReportID(uint32_t report_id) override { m_query.SetReportID(report_id); }
  int32_t QueryFlowCtrl(const Json::Value& request) override {
    QueryCtrlInfoParam param;
    param.m_value = request;
    return m_query.QueryFlowCtrl(&param);
  }

  void OnQuerySuccess(IHubProtocol*, ProtocolResponse* response) override {
    auto* reply = static_cast<FlowCtrlQueryResponse*>(response);
    m_listener->OnQuerySuccess(this, reply ? &reply->m_value : nullptr);
  }
  void OnQueryFailed(IHubProtocol*, int32_t code) override { m_listener->OnQueryFailed(this, code); }

 private:
  ISettingQueryListener* m_listener;
  ProtocolFlowCtrlQuery m_query;
};

inline ISettingQuery* MakeSettingQueryCommand(ISettingQueryListener* listener) {
  return new SettingQueryBridge(listener);
}
