// ProtocolQueryResInfo: the index query of one URL task (protocol version 63, command
// 2021, reply 2022): what the index hub knows of the file (CID, size, GCID, BCID,
// control words, suffix, strategy, status), by URL or by CID. The task's index info
// makes one per task and reuses it for each of its queries. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/query_cmds/HubCmdRoute.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"

// The values of one request, filled by QueryByUrl or QueryByCid on the caller's stack.
class QueryResInfoParam : public ProtocolParam {
 public:
  uint8_t queryFlags = 0;  // 0 by URL; 1 by CID, 5 when URL slot 1 carries the GCID
  bool byCid = false;      // the CID, size and task type are sent
  std::string cid;
  uint64_t fileSize = 0;
  std::string url1;  // the URL (without userinfo), or the GCID
  std::string url2;  // the second task URL
  std::string url3;  // the reference URL
  uint32_t url1Word = 0xFFFFFFFFu, url2Word = 0xFFFFFFFFu, url3Word = 0xFFFFFFFFu;
  uint8_t taskType = 0;
  uint32_t statusBits = 0;
};

// The index hub's answer, in the order of the reply body.
class QueryResInfoResponse : public ProtocolResponse {
 public:
  std::string cid;                    // 20 bytes when known
  uint64_t fileSize = 0;
  std::string gcid;                   // 20 bytes when known
  uint32_t gcidPartSize = 0;          // block size of the GCID calculation
  uint32_t gcidLevel = 0;             // trust level of the GCID
  std::string bcid;                   // concatenated block hashes
  uint32_t controlFlag = 0;           // control word for the task
  uint32_t svrSpeedThreshold = 0;
  uint32_t pubFileSizeThreshold = 0;
  uint8_t resType = 0;
  uint8_t dspiderControlFlag = 0;
  std::string fileSuffix;             // the suffix the hub knows for the file
  uint32_t downloadStrategy = 0;      // download strategy word for the task
  uint8_t isBcidExist = 0;            // nonzero when bcid is valid
  uint32_t resStatus = 0;             // status bits (value 2: the GCID is fully trusted); 0 when the reply is too short
  uint32_t errorCode = 0;             // hub error code for the resource; 0 when the reply is too short
  int32_t byWhat = 0;                 // 0 asked by URL, 1 by CID
};

// Reads a reply body (what follows the reply header) into out. 0, or 115016 when a
// field runs past the body. Pure: the command and the fuzz target call it.
int32_t ParseQueryResInfoBody(const uint8_t* data, uint64_t length, QueryResInfoResponse& out);

class ProtocolQueryResInfo : public IHubProtocol {
 public:
  static constexpr uint32_t kVersion = 63;
  static constexpr uint16_t kCommand = 2021;
  static constexpr uint16_t kReplyCommand = 2022;
  static constexpr int32_t kByUrl = 0;
  static constexpr int32_t kByCid = 1;
  // The server settings and transport settings of the command.
  static constexpr HubCmdServer kServer = {"query_res_info_host", "query_res_info_port", kIndexHubHost,
                                           "ProtocolQueryResInfoHost", true, kVersion, HUB_CMD_OP_QUERY};

  // The task id is the one the log lines print; the status bits start at 0.
  ProtocolQueryResInfo(IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id);
  ~ProtocolQueryResInfo() override;

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient* client) override;

  // 0 when the request went out: exactly one OnQuerySuccess (with a
  // QueryResInfoResponse) or OnQueryFailed follows later; else a hub result code.
  // After a failure GetServerRetryDelay tells the seconds the hub asked to wait.
  // By URL: the URL in slot 1, slot 2 empty, the reference URL in slot 3.
  int32_t QueryByUrl(const std::string& url, const std::string& ref_url);
  // By CID: a task type other than 1 with a GCID puts the GCID in slot 1.
  int32_t QueryByCid(const std::string& cid, const std::string& gcid, uint64_t file_size, uint8_t task_type,
                     const std::string& url, const std::string& url2, const std::string& ref_url);
  void SetQuerySimilarStatus(bool on);
  void SetQueryAntiStaus(bool on);
  // The transport's state text (or the one saved when it was given back).
  std::string GetCurStateDescription();
  uint32_t GetStatusBits() const { return m_statusBits; }

 private:
  int32_t Send(QueryResInfoParam& param);

  QueryResInfoResponse* m_reply = nullptr;  // one reference held
  int32_t m_queryKind = kByUrl;
  uint32_t m_statusBits = 0;
  HubCmdRoute m_route{kServer};
};
