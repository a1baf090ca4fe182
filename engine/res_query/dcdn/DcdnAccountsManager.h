// DcdnAccountsManager: the process-wide accounting of bytes received from DCDN peers
// (a reference-counted singleton the engine start-up makes and the shutdown
// releases). Single-file tasks book every DCDN block; the records wait in the
// storage ("dcdncost.info", DcdnAccountsStorage) and go to the DCDN hub in batches
// every 60 s and on the task manager's requests, when the network type allows. A
// record is always either in the storage or in the batch in flight: a failed or
// refused report puts its batch back.
//
// The task manager initialises it with the first task (the storage is loaded and the
// report timer starts on the calling thread's timing wheel) and uninitialises it with
// the last (a batch in flight goes back, the timer stops, the storage is saved).
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/dcdn/DcdnAccountsReport.h"
#include "engine/res_query/dcdn/DcdnAccountsStorage.h"
#include "engine/res_query/dcdn/DownBytesRecord.h"
#include "runtime/platform/SingletonEx.h"

class DcdnAccountsManager : public SingletonEx<DcdnAccountsManager>, public IReportCallbackHandler {
 public:
  static constexpr uint32_t kReportIntervalMs = 60000;

  DcdnAccountsManager() = default;
  // Uninit, then a batch still in flight is handed to the hub clients' manager.
  ~DcdnAccountsManager() override;
  DcdnAccountsManager(const DcdnAccountsManager&) = delete;
  DcdnAccountsManager& operator=(const DcdnAccountsManager&) = delete;

  // Loads the stored records and starts the 60 s report timer (once until Uninit).
  void Init();
  // Puts a batch in flight back, stops the timer and saves the storage (once after
  // Init).
  void Uninit();
  // Books bytes received from a DCDN peer (peer id text, its P2P id, the file's
  // 20-byte GCID); 0 bytes or another GCID length is ignored.
  void AddPeerBytes(const std::string& peerId, uint64_t bytes, uint64_t p2pId, const std::string& gcid);
  // Sends the next batch (at most 512 records in account order) when no report is in
  // flight and the network type is 9; a report that does not start puts it back.
  void Report();
  void StartReportTimer(uint32_t ms);
  void StopReportTimer();
  // The bytes of the batch being reported.
  uint64_t GetReportBytes() const { return dcdn_records_bytes(m_sending); }
  // Puts the batch being reported back into the storage.
  void SaveSendingBytesRecordToStorage();
  // The timer: a report, then the next period.
  void ReportTimer();
  void OnReportCallback(uint32_t code) override;

  // For tests and logs.
  bool IsInitialised() const { return m_initialised; }
  bool ReportTimerArmed() const { return m_timer != 0; }
  bool ReportInFlight() const { return m_report.InFlight(); }
  const DownBytesRecordMap& Sending() const { return m_sending; }
  const DcdnAccountsStorage& Storage() const { return m_storage; }
  uint64_t ReportingBytes() const { return m_reportBytes; }
  // Report calls so far, whether or not a report could start.
  uint32_t ReportRequests() const { return m_reportRequests; }

 private:
  static void OnTimer(uint64_t id, void* user1, void* user2);

  DownBytesRecordMap m_sending;  // the batch in flight
  DcdnAccountsStorage m_storage;
  bool m_initialised = false;
  uint64_t m_timer = 0;
  uint64_t m_reportBytes = 0;    // the byte total of the batch in flight
  uint32_t m_reportRequests = 0;
  // Last: destroyed first, while the maps above still stand.
  DcdnAccountsReport m_report;
};
