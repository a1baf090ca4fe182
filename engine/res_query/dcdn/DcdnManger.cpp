#include "engine/res_query/dcdn/DcdnManger.h"

#include "engine/res_query/neighbour/hub_neighbour_hooks.h"

DcdnManger::DcdnManger(DcdnEvent* listener, uint32_t report_id) : m_listener(listener), m_reportId(report_id) {}

DcdnManger::~DcdnManger() {
  if (auto* f = hub_neighbour_hooks().dcdn_cancel)
    f(this);
}

void DcdnManger::StarQueryDcdn(const DcdnPeerQueryParam& param) {
  m_param.cid = param.cid;
  m_param.gcid = param.gcid;
  m_param.fileSize = param.fileSize;
  m_param.typeCode = param.typeCode.empty() ? "17" : param.typeCode;
  m_param.account1 = param.account1;
  m_param.account2 = param.account2;
  m_param.account3 = param.account3;
  m_param.url = param.url;
  m_param.fileName = param.fileName;
  DoQueryDcdnHub();
}

bool DcdnManger::SetQueryRange(uint64_t start, uint64_t length) {
  if (length == 0)
    return false;
  m_param.rangeStart = start;
  m_param.rangeLength = length;
  return true;
}

void DcdnManger::DoQueryDcdnHub() {
  if (auto* f = hub_neighbour_hooks().dcdn_query)
    f(this, m_param);
}

void DcdnManger::QueryDcdnResourceCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers,
                                           uint64_t dcdnId) {
  if (result != 0 || m_listener == nullptr)
    return;
  m_listener->QueryDcdnCallBack(0, peers, m_param.gcid, m_param.fileSize, dcdnId);
}
