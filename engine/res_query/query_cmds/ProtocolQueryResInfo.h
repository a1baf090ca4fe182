// ProtocolQueryResInfo: asks the index hub what it knows of a URL task's file (CID,
// size, GCID, BCID, control words, suffix, strategy, status), by URL or by CID. One
// command per task, owned by the task's index bookkeeping and reused for every index
// query of the task. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// How the query in progress asks.
enum IndexQueryByWhat : int32_t { INDEX_QUERY_BY_URL = 0, INDEX_QUERY_BY_CID = 1, INDEX_QUERY_BY_BCID = 2 };

// The request of one query, on the caller's stack.
class QueryResInfoParam : public ProtocolParam {
 public:
  uint8_t queryFlags = 0;  // 0 by URL; 1 by CID, 5 when URL slot 1 carries the GCID
  bool byCid = false;
  std::string cid;
  uint64_t fileSize = 0;
  std::string url1, url2, url3;  // the three URL slots, as they go to the hub
  uint32_t url1Word = 0xFFFFFFFFu, url2Word = 0xFFFFFFFFu, url3Word = 0xFFFFFFFFu;
  uint8_t taskType = 0;
  uint32_t statusBits = 0;
};

// The hub's answer, in the order of the reply body.
class QueryResInfoResponse : public ProtocolResponse {
 public:
  std::string cid;
  uint64_t fileSize = 0;
  std::string gcid;
  uint32_t gcidPartSize = 0;
  uint32_t gcidLevel = 0;
  std::string bcid;
  uint32_t controlFlag = 0;
  uint32_t svrSpeedThreshold = 0;
  uint32_t pubFileSizeThreshold = 0;
  uint8_t resType = 0;
  uint8_t dspiderControlFlag = 0;
  std::string fileSuffix;
  uint32_t downloadStrategy = 0;
  uint8_t isBcidExist = 0;
  uint32_t resStatus = 0;  // 0 when the reply is too short to hold it
  uint32_t errorCode = 0;  // 0 when the reply is too short to hold it
  int32_t byWhat = 0;      // IndexQueryByWhat of the query that produced it
};

// Reads a reply body (what follows the reply header) into out. 0, or 115016 when a
// field runs past the body. Pure: the command and the fuzz target call it.
int32_t ParseQueryResInfoBody(const uint8_t* data, uint64_t length, QueryResInfoResponse& out);

class ProtocolQueryResInfo : public HubReplyCommand<QueryResInfoResponse> {
 public:
  static constexpr uint32_t kVersion = 63;
  static constexpr uint16_t kCommand = 2021;
  static constexpr uint16_t kReplyCommand = 2022;
  static const HubCmdServer kServer;

  ProtocolQueryResInfo(IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id);

  // Query by URL: URL in slot 1, slot 2 empty, the reference URL in slot 3. The result
  // of Query (0: one result follows).
  int32_t QueryByUrl(const std::string& url, const std::string& ref_url);
  // Query by CID; a task type other than 1 with a GCID puts the GCID in slot 1.
  int32_t QueryByCid(const std::string& cid, const std::string& gcid, uint64_t file_size, uint8_t task_type,
                     const std::string& url, const std::string& second_url, const std::string& ref_url);
  void SetQuerySimilarStatus(bool on);
  void SetQueryAntiStaus(bool on);
  // The transport's state text, or the one saved when the last went back.
  std::string GetCurStateDescription();
  uint32_t GetStatusBits() const { return m_statusBits; }

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryResInfoResponse& reply) override;

 private:
  int32_t Send(QueryResInfoParam& param);

  IndexQueryByWhat m_queryKind = INDEX_QUERY_BY_URL;
  uint32_t m_statusBits = 0;
};
