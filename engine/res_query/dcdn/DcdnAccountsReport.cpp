#include "engine/res_query/dcdn/DcdnAccountsReport.h"

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/dcdn/ProtocolDcdnUploadStat.h"
#include "runtime/identity/GlobalInfo.h"

DcdnAccountsReport::DcdnAccountsReport() = default;

DcdnAccountsReport::~DcdnAccountsReport() {
  if (!m_command)
    return;
  // The hub may still take the batch; its answer reaches no one.
  if (HubClientsManager* clients = HubClientsManager::GetInstance())
    clients->delegate(m_command.release());
  else
    m_command.reset();
}

int32_t DcdnAccountsReport::Report(const DownBytesRecordMap& records, IReportCallbackHandler* handler) {
  m_handler = handler;
  if (records.empty() || dcdn_records_bytes(records) == 0)
    return -1;
  m_command = std::make_unique<ProtocolDcdnUploadStat>(this);
  const int32_t rc = m_command->UploadStat(records);
  if (rc != 0)
    m_command.reset();
  return rc;
}

bool DcdnAccountsReport::CheckCanReport() const {
  return m_command == nullptr && get_global_info().GetNetWorkType() == kReportNetWorkType;
}

void DcdnAccountsReport::Finish(IHubProtocol* command, uint32_t code) {
  if (command == nullptr || command->GetProtocolType() != PROTOCOL_DCDN_UPLOAD_STAT || command != m_command.get())
    return;
  m_command.reset();
  if (m_handler != nullptr)
    m_handler->OnReportCallback(code);
}

void DcdnAccountsReport::OnQuerySuccess(IHubProtocol* command, ProtocolResponse*) { Finish(command, 0); }

void DcdnAccountsReport::OnQueryFailed(IHubProtocol* command, int32_t code) {
  // A failure that carries 0 (an accepted header without a body) is still a failure.
  Finish(command, code != 0 ? static_cast<uint32_t>(code) : 1u);
}
