#include "engine/res_query/dcdn/DcdnAccountsManager.h"

#include "runtime/threads/zvTimer.h"

DcdnAccountsManager::~DcdnAccountsManager() { Uninit(); }

void DcdnAccountsManager::Init() {
  if (m_initialised)
    return;
  m_initialised = true;
  m_storage.Load();
  StartReportTimer(kReportIntervalMs);
}

void DcdnAccountsManager::Uninit() {
  if (!m_initialised)
    return;
  m_initialised = false;
  SaveSendingBytesRecordToStorage();
  StopReportTimer();
  m_storage.Save();
}

void DcdnAccountsManager::AddPeerBytes(const std::string& peerId, uint64_t bytes, uint64_t p2pId,
                                       const std::string& gcid) {
  if (bytes == 0 || gcid.size() != DcdnAccountsStorage::kGcidBytes)
    return;
  m_storage.AddBytesRecord(peerId, DownBytesRecord{bytes, p2pId, gcid});
}

void DcdnAccountsManager::Report() {
  ++m_reportRequests;
  if (!m_report.CheckCanReport())
    return;
  m_storage.LoadBytesRecord(m_sending);
  if (m_sending.empty())
    return;
  m_reportBytes = GetReportBytes();
  if (m_report.Report(m_sending, this) != 0)
    SaveSendingBytesRecordToStorage();
}

void DcdnAccountsManager::StartReportTimer(uint32_t ms) {
  StopReportTimer();
  if (zvTimer* timer = zv_get_thread_timer())
    m_timer = timer->StartTimer(ms, 0, &DcdnAccountsManager::OnTimer, this, nullptr);
}

void DcdnAccountsManager::StopReportTimer() {
  if (m_timer == 0)
    return;
  if (zvTimer* timer = zv_get_thread_timer())
    timer->CancelTimer(m_timer);
  m_timer = 0;
}

void DcdnAccountsManager::OnTimer(uint64_t, void* user1, void*) {
  static_cast<DcdnAccountsManager*>(user1)->ReportTimer();
}

void DcdnAccountsManager::ReportTimer() {
  m_timer = 0;
  Report();
  StartReportTimer(kReportIntervalMs);
}

void DcdnAccountsManager::SaveSendingBytesRecordToStorage() {
  for (const auto& [account, record] : m_sending)
    m_storage.AddBytesRecord(account, record);
  m_sending.clear();
  m_reportBytes = 0;
}

void DcdnAccountsManager::OnReportCallback(uint32_t code) {
  if (code != 0) {
    SaveSendingBytesRecordToStorage();
    return;
  }
  m_sending.clear();
  m_reportBytes = 0;
}
