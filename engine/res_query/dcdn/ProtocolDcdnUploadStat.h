// ProtocolDcdnUploadStat: the report of the bytes received from DCDN peer accounts to
// the DCDN hub, command type 9, so that the peers' owners are credited. The accounts'
// report (DcdnAccountsReport) sends one batch per command. The answer comes later
// through the listener: OnQuerySuccess without a reply record, or OnQueryFailed with a
// code. Deleting the command withdraws it. Download thread.
//
// Classic packet form: version 68, command 93, reply 94 whose non-zero result byte is
// the failure code. Host "server"/"dcdn_host" (port "dcdn_port", 80), always the hub
// packet transport.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/res_query/dcdn/DownBytesRecord.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// The request record; the defaults are this peer's own words.
class DcdnUploadStatParam : public ProtocolParam {
 public:
  DownBytesRecordMap records;
  uint16_t zero = 0;
  uint32_t natType = PtlNewNatCheck_get_nat_type();
  std::string channelId = "59166624";
  std::string text;
  std::string typeCode = "17";
  std::string engineVersion = IHubProtocol::kEngineVersion;
};

class ProtocolDcdnUploadStat : public HubCmdProtocol {
 public:
  static constexpr uint32_t kVersion = 68;
  static constexpr uint8_t kCommand = 93;
  static constexpr uint8_t kReplyCommand = 94;
  static constexpr size_t kMaxRecords = 1024;
  // A peer id goes as 16 bytes, cut or zero-padded.
  static constexpr size_t kPeerIdBytes = 16;

  explicit ProtocolDcdnUploadStat(IQueryHubEvent* listener, uint32_t report_id = 0);

  // 0 when the report is on its way (one answer follows); 115019 for more than 1024
  // records (nothing is sent); else a code.
  int32_t UploadStat(const DownBytesRecordMap& records);

  int32_t SetQueryParam(ProtocolParam* param) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
};
