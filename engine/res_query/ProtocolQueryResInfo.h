// ProtocolQueryResInfo: the index query of one URL task (protocol version 63, command
// 2021, reply 2022): what the index hub knows of the file by URL or by CID. The task's
// index info makes one per task and reuses it for each of its queries. Download thread.
//
// Declared here for the task manager, which drives it; the command itself comes with
// the resource-query commands.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/IHubProtocol.h"

// The values of one request, filled by QueryByUrl or QueryByCid on the caller's stack.
class QueryResInfoParam : public ProtocolParam {
 public:
  uint8_t queryFlags = 0;  // 0 by URL; 1 by CID, 5 when URL slot 1 carries the GCID
  std::string cid;
  uint64_t fileSize = 0;
  std::string url1;  // the URL, or the GCID
  std::string url2;  // the second task URL
  std::string url3;  // the reference URL
  uint8_t taskType = 0;
  uint32_t statusBits = 0;
};

// The index hub's answer.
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
  uint32_t resStatus = 0;             // status bits; bit of value 2: the GCID is fully trusted
  uint32_t errorCode = 0;             // hub error code for the resource
  int32_t byWhat = 0;                 // 0 asked by URL, 1 by CID
};

class ProtocolQueryResInfo : public IHubProtocol {
 public:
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
  int32_t QueryByUrl(const std::string& url, const std::string& ref_url);
  int32_t QueryByCid(const std::string& cid, const std::string& gcid, uint64_t file_size, uint8_t task_type,
                     const std::string& url, const std::string& url2, const std::string& ref_url);
  void SetQuerySimilarStatus(bool on);
  void SetQueryAntiStaus(bool on);
  // The transport's state text (or the one saved when it was given back).
  std::string GetCurStateDescription();

 private:
  QueryResInfoResponse* m_reply = nullptr;  // one reference held
  int32_t m_queryKind = 0;                  // 0 by URL, 1 by CID
  uint32_t m_statusBits = 0;
};
