// The request and reply records of the content-id store's hub commands, and the pure
// readers of their reply bodies (the bytes after the reply header). A reader answers
// 0, or 115016 when a field, a string included, runs past the body: a string read as
// empty there would leave its bytes to the fields after it. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/IHubProtocol.h"

// The product release id the local-resource hub is told.
inline constexpr uint32_t kLocalResProductReleaseId = 2885593;

// CIDs and GCIDs as upper-case hexadecimal text, for the records' log lines.
std::string local_res_hex(const std::string& bytes);

// One local resource of the list report.
struct PeerRC {
  std::string tcid;  // 20-byte CID
  uint64_t file_size = 0;
  std::string gcid;  // 20-byte GCID
  // The bytes of the record after its length word.
  uint32_t GetPeerRCLen() const { return static_cast<uint32_t>(tcid.size() + gcid.size() + 16); }
};

class QueryLocalResParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid;
  uint32_t product_releaseid = kLocalResProductReleaseId;
  std::string log;  // the text OutputLog made
};

class QueryLocalResResponse : public ProtocolResponse {
 public:
  uint8_t m_result = 255;  // 1 once a reply with a body was accepted
  std::string m_peerid;
  uint8_t m_fileFormat = 0;  // the compression byte of the list
  std::string m_list;        // the packed row list
};

class IsRCOnlineParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid;
  std::string log;
};

class IsRCOnlineResponse : public ProtocolResponse {
 public:
  uint8_t m_result = 255;             // 0 once a reply was accepted
  int32_t m_shouldReportRCList = 0;   // 1 or more: report the resource list
};

class InsertRCParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid, tcid;
  uint64_t file_size = 0;
  std::string gcid;
  uint32_t p2p_capability = 0;
  std::string log;
};

class DeleteRCParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid, tcid;
  uint64_t file_size = 0;
  std::string gcid;
  std::string log;
};

class ReportRCListParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid;
  std::vector<PeerRC> list;
  uint32_t p2p_capability = 0;
  std::string log;
};

class NeedSyncLocalResParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid;
  uint32_t product_releaseid = kLocalResProductReleaseId;
  uint32_t rc_count = 0;
  std::string log;
};

class ReportLocalResParam : public ProtocolParam {
 public:
  void OutputLog() override;
  std::string peerid;
  uint32_t product_releaseid = kLocalResProductReleaseId;
  uint8_t file_format = 0;
  std::string block;  // the packed row list
  uint32_t rc_count = 0;
  std::string log;
};

// The bare reply of the insert, delete and list report.
class RCResultResponse : public ProtocolResponse {
 public:
  uint8_t m_result = 255;  // 0 once the hub accepted the request
};
using InsertRCResponse = RCResultResponse;
using DeleteRCResponse = RCResultResponse;
using ReportRCListResponse = RCResultResponse;

class ReportLocalResResponse : public ProtocolResponse {
 public:
  uint8_t m_result = 255;  // never filled: no reply is awaited
};

class NeedSyncLocalResResponse : public ProtocolResponse {
 public:
  uint8_t m_result = 255;      // 1 once a reply was parsed
  uint32_t m_controlFlag = 0;  // bit 0: send the full report; bit 1: query the hub's list
  std::string m_host;          // where to query and report; empty: the settings' target
  uint32_t m_port = 0;
};

// Body readers. The local-resource list: peer id, u8 format, the list.
int32_t ParseQueryLocalResBody(const uint8_t* data, uint64_t length, QueryLocalResResponse& out);
// The online answer: i32.
int32_t ParseIsRCOnlineBody(const uint8_t* data, uint64_t length, IsRCOnlineResponse& out);
// The need-sync answer: u32 control flag, host, u32 port.
int32_t ParseNeedSyncLocalResBody(const uint8_t* data, uint64_t length, NeedSyncLocalResResponse& out);
