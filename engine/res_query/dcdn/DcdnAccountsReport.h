// DcdnAccountsReport: sends one batch of DCDN byte records to the DCDN hub at a time
// (ProtocolDcdnUploadStat) and tells its handler how it ended. Owned by
// DcdnAccountsManager, download thread only. Destroying it while a batch is in
// flight hands the command to HubClientsManager::delegate, so the hub still gets the
// report and nothing calls the gone handler.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/res_query/IQueryHubEvent.h"
#include "engine/res_query/dcdn/DownBytesRecord.h"

class ProtocolDcdnUploadStat;

// The end of one report: 0 when the hub accepted the batch, else the failure code.
class IReportCallbackHandler {
 public:
  virtual ~IReportCallbackHandler() = default;
  virtual void OnReportCallback(uint32_t code) = 0;
};

class DcdnAccountsReport : public IQueryHubEvent {
 public:
  // The network type under which reports may start.
  static constexpr int32_t kReportNetWorkType = 9;

  DcdnAccountsReport();
  ~DcdnAccountsReport() override;
  DcdnAccountsReport(const DcdnAccountsReport&) = delete;
  DcdnAccountsReport& operator=(const DcdnAccountsReport&) = delete;

  // Starts the report of records: 0 when the command started (handler's
  // OnReportCallback follows once), -1 when there are no records or their bytes add
  // up to 0, else the command's code (no callback then).
  int32_t Report(const DownBytesRecordMap& records, IReportCallbackHandler* handler);
  // True when no report is in flight and the network type is 9.
  bool CheckCanReport() const;
  bool InFlight() const { return m_command != nullptr; }

  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* reply) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

 private:
  void Finish(IHubProtocol* command, uint32_t code);

  std::unique_ptr<ProtocolDcdnUploadStat> m_command;
  IReportCallbackHandler* m_handler = nullptr;
};
