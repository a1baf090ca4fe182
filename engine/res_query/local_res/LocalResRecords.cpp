#include "engine/res_query/local_res/LocalResRecords.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"

namespace {

void Line(std::string& log, const char* name, const std::string& value) {
  log += name;
  log += " = ";
  log += value;
  log += '\n';
}
void Line(std::string& log, const char* name, uint64_t value) { Line(log, name, std::to_string(value)); }

bool Fits(const uint8_t* data, uint64_t length) {
  return data != nullptr && length <= static_cast<uint64_t>(INT32_MAX);
}

}  // namespace

std::string local_res_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

void QueryLocalResParam::OutputLog() {
  log = "QueryLocalResParam:\n";
  Line(log, "peerid", peerid);
  Line(log, "product_releaseid", product_releaseid);
}

void IsRCOnlineParam::OutputLog() {
  log = "IsRCOnlineParam:\n";
  Line(log, "peerid", peerid);
}

void InsertRCParam::OutputLog() {
  log = "InsertRCParam:\n";
  Line(log, "peerid", peerid);
  Line(log, "tcid", local_res_hex(tcid));
  Line(log, "file_size", file_size);
  Line(log, "gcid", local_res_hex(gcid));
  Line(log, "p2p_capability", p2p_capability);
}

void DeleteRCParam::OutputLog() {
  log = "DeleteRCParam:\n";
  Line(log, "peerid", peerid);
  Line(log, "tcid", local_res_hex(tcid));
  Line(log, "file_size", file_size);
  Line(log, "gcid", local_res_hex(gcid));
}

void ReportRCListParam::OutputLog() {
  log = "ReportRCListParam:\n";
  Line(log, "peerid", peerid);
  Line(log, "count", list.size());
  for (const PeerRC& rc : list) {
    Line(log, "tcid", local_res_hex(rc.tcid));
    Line(log, "file_size", rc.file_size);
    Line(log, "gcid", local_res_hex(rc.gcid));
  }
  Line(log, "p2p_capability", p2p_capability);
}

void NeedSyncLocalResParam::OutputLog() {
  log = "NeedSyncLocalResParam:\n";
  Line(log, "peerid", peerid);
  Line(log, "product_releaseid", product_releaseid);
  Line(log, "rc_count", rc_count);
}

void ReportLocalResParam::OutputLog() {
  log = "ReportLocalResParam:\n";
  Line(log, "peerid", peerid);
  Line(log, "product_releaseid", product_releaseid);
  Line(log, "file_format", file_format);
  Line(log, "block_length", block.size());
  Line(log, "rc_count", rc_count);
}

int32_t ParseQueryLocalResBody(const uint8_t* data, uint64_t length, QueryLocalResResponse& out) {
  if (!Fits(data, length))
    return HUB_ERR_PACKET_OVERFLOW;
  out.m_result = 1;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopString(out.m_peerid) || !r.PopValue(out.m_fileFormat) || !r.PopString(out.m_list))
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

int32_t ParseIsRCOnlineBody(const uint8_t* data, uint64_t length, IsRCOnlineResponse& out) {
  if (!Fits(data, length))
    return HUB_ERR_PACKET_OVERFLOW;
  out.m_result = 0;
  PackageHelper r(data, static_cast<int32_t>(length));
  return r.PopValue(out.m_shouldReportRCList) ? 0 : HUB_ERR_PACKET_OVERFLOW;
}

int32_t ParseNeedSyncLocalResBody(const uint8_t* data, uint64_t length, NeedSyncLocalResResponse& out) {
  if (!Fits(data, length))
    return HUB_ERR_PACKET_OVERFLOW;
  out.m_result = 1;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopValue(out.m_controlFlag) || !r.PopString(out.m_host) || !r.PopValue(out.m_port))
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}
