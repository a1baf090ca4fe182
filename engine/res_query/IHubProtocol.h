// IHubProtocol: the base of every hub command, with its request and reply record
// bases. One object per command instance, owned by whoever made it; everything runs
// on the download thread.
#pragma once

#include <cstdint>

#include "engine/res_query/IQueryHubEvent.h"

class IHubClient;

// The command types.
enum ProtocolType : int32_t {
  PROTOCOL_QUERY_RES_INFO = 0,
  PROTOCOL_QUERY_BCID = 2,
  PROTOCOL_QUERY_SERVER_RES = 3,
  PROTOCOL_QUERY_FLOW_CTRL = 10,
};

// Base of every request record; built on the caller's stack for one Query.
class ProtocolParam {
 public:
  virtual ~ProtocolParam() = default;
  virtual void OutputLog() {}
};

// Base of every reply record; reference-counted (not atomic: download thread only),
// the count starts at 1 for the command's own reference.
class ProtocolResponse {
 public:
  virtual ~ProtocolResponse() = default;
  virtual void OutputLog() {}
  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0)
      delete this;
  }

 private:
  uint32_t m_refCount = 1;
};

class IHubProtocol {
 public:
  // command type, the report id, and a task id kept for the log lines.
  IHubProtocol(ProtocolType type, uint32_t report_id, uint64_t task_id);
  virtual ~IHubProtocol();

  virtual const uint8_t* GetPlainPack(uint64_t* out_length) = 0;
  virtual void OnPlainPackage(const uint8_t* data, uint64_t length) = 0;
  virtual void OnQueryFailed(int32_t code) = 0;
  virtual bool KeepClientAfterResult() { return false; }
  virtual void SetReportID(uint32_t report_id);
  virtual int32_t SetQueryParam(ProtocolParam* param) = 0;
  virtual IHubClient* GetHubClient() = 0;
  virtual int32_t InitSetClient(IHubClient* client) = 0;

  ProtocolType GetProtocolType() const { return m_type; }
  // Starts one exchange; 0 when the transport took the packet (exactly one result
  // follows), else a hub result code and no result.
  int32_t Query(ProtocolParam* param);
  void SetCallback(IQueryHubEvent* listener);

 protected:
  ProtocolType m_type;
  uint32_t m_reportId;
  uint64_t m_taskId;
  IQueryHubEvent* m_listener = nullptr;
};
