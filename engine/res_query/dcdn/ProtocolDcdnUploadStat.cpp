#include "engine/res_query/dcdn/ProtocolDcdnUploadStat.h"

#include <cstring>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

// The fixed fields after the command byte: u16, NAT type, the channel id's length
// word, the record count, and the length words of the last three strings.
constexpr uint64_t kFixedBody = 2 + 4 + 4 + 4 + 3 * 4;
// A record's fixed fields after its length word: P2P id, the peer id (length word and
// 16 bytes), bytes, u32, u16, u16, u8, and the length words of its two strings.
constexpr uint64_t kRecordFixed = 8 + 4 + 16 + 8 + 4 + 2 + 2 + 1 + 4 + 4;

HubCmdServer Server() {
  HubCmdServer server{"dcdn_host", "dcdn_port", kDcdnHubHost, nullptr, false, ProtocolDcdnUploadStat::kVersion,
                      HUB_CMD_OP_REPORT};
  server.accessSection = nullptr;
  return server;
}

// What a record's length word says: the bytes after it. With the 20-byte GCID a
// record always holds, 73 plus the type code's length.
uint64_t RecordLength(const DownBytesRecord& r, const std::string& typeCode) {
  return kRecordFixed + r.gcid.size() + typeCode.size();
}

}  // namespace

ProtocolDcdnUploadStat::ProtocolDcdnUploadStat(IQueryHubEvent* listener, uint32_t report_id)
    : HubCmdProtocol(PROTOCOL_DCDN_UPLOAD_STAT, listener, report_id, 0, Server(),
                     {kReplyCommand, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolDcdnUploadStat::UploadStat(const DownBytesRecordMap& records) {
  if (records.size() > kMaxRecords)
    return HUB_ERR_TOO_LONG;
  DcdnUploadStatParam param;
  param.records = records;
  return Query(&param);
}

int32_t ProtocolDcdnUploadStat::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<DcdnUploadStatParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  uint64_t body = kFixedBody + p.channelId.size() + peer_id.size() + p.text.size() + p.engineVersion.size();
  for (const auto& [account, record] : p.records)
    body += 4 + RecordLength(record, p.typeCode);
  return hub_cmd_build_classic(
      m_plainPack, kVersion, GetQuerySeq(), kCommand, body, [&](PackageHelper& w) {
        w.PushValue(p.zero);
        w.PushValue(p.natType);
        w.PushString(p.channelId);
        w.PushValue(static_cast<uint32_t>(p.records.size()));
        // The map's order: ascending peer id text, byte by byte.
        for (const auto& [account, record] : p.records) {
          w.PushValue(static_cast<uint32_t>(RecordLength(record, p.typeCode)));
          w.PushValue(record.p2pId);
          char id[kPeerIdBytes] = {};
          std::memcpy(id, account.data(), account.size() < kPeerIdBytes ? account.size() : kPeerIdBytes);
          w.PushValue(static_cast<uint32_t>(kPeerIdBytes));
          w.PushBytes(id, static_cast<int32_t>(kPeerIdBytes));
          w.PushValue(record.bytes);
          w.PushValue(uint32_t{0});
          w.PushValue(uint16_t{0});
          w.PushValue(uint16_t{0});
          w.PushValue(uint8_t{0});
          w.PushString(record.gcid);
          w.PushString(p.typeCode);
        }
        w.PushString(peer_id);
        w.PushString(p.text);
        w.PushString(p.engineVersion);
      });
}

void ProtocolDcdnUploadStat::OnPlainPackage(const uint8_t* data, uint64_t length) {
  const int32_t rc = ReadReplyHeader(&data, &length);
  if (rc != 0)
    PostQueryFailed(rc);
  else
    PostQuerySuccess(nullptr);
}
