// ProtocolDcdnPeerQuery: the DCDN hub's query for the DCDN peers that hold a file,
// optionally for one byte range of it, command type 8. A task's DcdnManger makes one
// per query. The answer comes later through the listener: OnQuerySuccess with a
// DcdnPeerQueryResponse, or OnQueryFailed with a code. Deleting the command
// withdraws it. Download thread.
//
// Classic packet form: version 73, command 91, reply 92 whose non-zero result byte is
// the failure code. Host "server"/"dcdn_host" (port "dcdn_port", 80), or
// "dcdn_range_host" / "dcdn_range_port" when a range is asked for; always the hub
// packet transport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/dcdn/DcdnPeerQueryParam.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"
#include "engine/res_query/query_cmds/P2PResourceInfo.h"

// The reply record.
class DcdnPeerQueryResponse : public ProtocolResponse {
 public:
  std::string cid;
  uint64_t fileSize = 0;
  std::string gcid;
  uint32_t peerCount = 0;   // items announced
  std::vector<P2PResourceInfo> peers;
  uint64_t dcdnId = 0;      // the trailing u64: the DCDN account of the answer
  uint16_t trailing = 0;    // the trailing u16
};

// Reads a reply body (after the reply header) into out. withRange: the query asked
// for a range, so each peer item carries the peer's offered position and length
// (value1, value2). 0; 115016 for a field, a string included, that runs past the
// body. An item longer than its fields has the rest skipped; one shorter than its
// fields ends the list (that item kept), and the trailing fields are read right
// after it.
int32_t ParseDcdnPeerQueryBody(const uint8_t* data, uint64_t length, bool withRange, DcdnPeerQueryResponse& out);

class ProtocolDcdnPeerQuery : public HubReplyCommand<DcdnPeerQueryResponse> {
 public:
  static constexpr uint32_t kVersion = 73;
  static constexpr uint8_t kCommand = 91;
  static constexpr uint8_t kReplyCommand = 92;
  // The fixed-width fields after the command byte (the 13 strings' length words
  // included); the body length is one more (the command) plus the strings' bytes.
  static constexpr uint64_t kFixedBody = 101;

  explicit ProtocolDcdnPeerQuery(IQueryHubEvent* listener, uint32_t report_id = 0);

  // 0 when the request is on its way (one answer follows), else a code. An empty type
  // code is sent as "17".
  int32_t PeerQuery(const DcdnPeerQueryParam& param);

  int32_t SetQueryParam(ProtocolParam* param) override;

  // Whether the last query asked for a range (it chose the hub and the item layout).
  bool HasRange() const { return m_rangeLength != 0; }
  // The host the last query went to.
  const std::string& Host() const { return m_route.Host(); }

  // The route of a query with or without a range.
  static HubCmdServer Server(bool withRange);

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, DcdnPeerQueryResponse& reply) override {
    return ParseDcdnPeerQueryBody(data, length, HasRange(), reply);
  }

 private:
  uint64_t m_rangeStart = 0;
  uint64_t m_rangeLength = 0;
};
