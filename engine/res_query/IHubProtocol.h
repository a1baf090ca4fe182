// IHubProtocol: the base of every hub command, with its request and reply record
// bases and the pieces every command packet shares (sequence, extended request
// header with its reserve block, host statistic).
//
// The base owns the life cycle all commands share: the subclass builds the plain
// packet (SetQueryParam), the base obtains a transport (GetHubClient), starts it and
// turns its answer into exactly one result for the IQueryHubEvent listener,
// delivered through an event on a later turn of the download thread, never inside
// the call that caused it. One object per command instance, owned by whoever made
// it; a listener may destroy the command inside its callback. Download thread; the
// reference counts and the serial counter are plain integers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/HubTypes.h"
#include "engine/res_query/IQueryHubEvent.h"
#include "runtime/threads/WyrAsynEventManager.h"

class IHubClient;
class IHubProtocol;
class PackageHelper;

// The command types.
enum ProtocolType : int32_t {
  PROTOCOL_QUERY_RES_INFO = 0,
  PROTOCOL_QUERY_BCID = 2,
  PROTOCOL_QUERY_SERVER_RES = 3,
  PROTOCOL_QUERY_PEER_RES = 4,
  PROTOCOL_REPORT_INSERT_RES = 5,
  PROTOCOL_URL_VOTE = 6,
  PROTOCOL_QUERY_OWN_LINK_INFO = 7,
  PROTOCOL_QUERY_DCDN_PEER = 8,
  PROTOCOL_DCDN_UPLOAD_STAT = 9,
  PROTOCOL_QUERY_FLOW_CTRL = 10,
  PROTOCOL_QUERY_BT_INFO = 11,
  PROTOCOL_QUERY_BT_POOL = 12,
  PROTOCOL_DPHUB_OWNER_QUERY = 13,
  PROTOCOL_DPHUB_RC_QUERY = 14,
  PROTOCOL_DPHUB_NODE_QUERY = 15,
  PROTOCOL_QUERY_CDN = 16,
  PROTOCOL_COLLECTOR_REPORT = 17,
  PROTOCOL_URL_CHANGE_REPORT = 19,
  PROTOCOL_RES_QUALITY_REPORT = 20,
  PROTOCOL_TRACKER_QUERY = 21,
  PROTOCOL_TRACKER_REPORT = 22,
  PROTOCOL_LOCAL_RES_NEED_SYNC = 23,
  PROTOCOL_LOCAL_RES_QUERY = 24,
  PROTOCOL_LOCAL_RES_REPORT = 25,
  PROTOCOL_RES_LIST_ONLINE = 26,
  PROTOCOL_RES_LIST_REPORT = 27,
  PROTOCOL_LOCAL_RES_INSERT = 28,
  PROTOCOL_LOCAL_RES_DELETE = 29,
  PROTOCOL_BT_HTTP_TRACKER = 30,
  PROTOCOL_BT_UDP_TRACKER = 31,
  PROTOCOL_BT_INSERT_REPORT = 32,
  PROTOCOL_BT_VOTE = 33,
};

// Base of every request record; built on the caller's stack for one Query.
class ProtocolParam {
 public:
  virtual ~ProtocolParam() = default;
  virtual void OutputLog() {}
};

// Base of every reply record; reference-counted (not atomic: download thread only),
// the count starts at 1 for the command's own reference. Whoever lowers it to zero
// destroys the record.
class ProtocolResponse {
 public:
  virtual ~ProtocolResponse() = default;
  virtual void OutputLog() {}
  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0)
      delete this;
  }
  uint32_t RefCount() const { return m_refCount; }

 private:
  uint32_t m_refCount = 1;
};

// One queued result of a command: success with its reply (holding a reference) or
// failure with its code. Runs on the download thread.
class QueryResultForPost : public IAsynEvent {
 public:
  QueryResultForPost(bool success, IQueryHubEvent* listener, IHubProtocol* command, ProtocolResponse* reply,
                     int32_t code);
  // Drops the reply reference.
  ~QueryResultForPost() override;
  // Gives the transport back unless the command keeps it, then tells the listener.
  void Run() override;
  // The same result for another listener (a success takes its own reply reference).
  QueryResultForPost* CopyFor(IQueryHubEvent* listener) const;

 private:
  bool m_success;
  IQueryHubEvent* m_listener;
  IHubProtocol* m_command;
  ProtocolResponse* m_reply;
  int32_t m_code;
};

class IHubProtocol {
 public:
  // The shared engine version text and platform tag of the reserve block.
  static constexpr const char* kEngineVersion = "4.0907.460.9";
  static constexpr const char* kPlatformTag = "ulmo";
  static constexpr uint32_t kReserveBufferSize = 316;
  static constexpr uint32_t kReserveMaxAppVersion = 63;

  // command type, the report id, and a task id kept for the log lines.
  IHubProtocol(ProtocolType type, uint32_t report_id, uint64_t task_id);
  // Gives the transport back and withdraws queued results (never delivered).
  virtual ~IHubProtocol();
  IHubProtocol(const IHubProtocol&) = delete;
  IHubProtocol& operator=(const IHubProtocol&) = delete;

  virtual const uint8_t* GetPlainPack(uint64_t* out_length) = 0;
  virtual void OnPlainPackage(const uint8_t* data, uint64_t length) = 0;
  virtual void OnQueryFailed(int32_t code) = 0;
  // False: the transport goes back before the result reaches the listener.
  virtual bool KeepClientAfterResult() { return false; }
  virtual void SetReportID(uint32_t report_id);
  virtual int32_t SetQueryParam(ProtocolParam* param) = 0;
  virtual IHubClient* GetHubClient() = 0;
  virtual int32_t InitSetClient(IHubClient* client) = 0;

  // Starts one exchange; 0 when the transport took the packet (exactly one result
  // follows), else a hub result code (-1 while a result is still queued) and none.
  int32_t Query(ProtocolParam* param);
  // Saves the transport's state text, stops it and gives it back.
  void TakeBackHubClient();
  // Replaces the listener; a result already queued goes to the new one.
  void SetCallback(IQueryHubEvent* listener);
  void SaveClientStateInfo();
  // The next sequence number (the first is 1).
  uint32_t GetQuerySeq() { return ++m_querySeq; }
  // Queue the single result of the exchange.
  int32_t PostQuerySuccess(ProtocolResponse* reply);
  int32_t PostQueryFailed(int32_t code);
  // Records which hub served the task: the hub kind when host is the default host,
  // else the other kind ("MSHUB" for "SHUB", "SHUB" for any other).
  void AddHostStatInfo(const std::string& host, const std::string& default_host, const std::string& stat_key,
                       const std::string& hub_kind);

  // The shared reserve block (its length field included) and its length; built once
  // and again when rebuild is set. Download thread.
  static const uint8_t* BuildReserve6x(uint32_t* out_length, bool rebuild);
  // Bytes of the extended request header: 12 + 4 + 2 + reserve block + 2.
  static uint32_t ExtendedHeaderLength();
  // Writes the extended request header: version, GetQuerySeq, body_length (what
  // follows the first 12 bytes), u32 0, u16 0, the reserve block, command.
  void PushExtendedHeader(PackageHelper& writer, uint32_t version, uint32_t body_length, uint16_t command);

  ProtocolType GetProtocolType() const { return m_type; }
  IQueryHubEvent* GetCallback() const { return m_listener; }
  IHubClient* GetClient() const { return m_client; }
  // True while an exchange runs whose transport failed an attempt (IHubClient::
  // AttemptFailed): its hub has not been reached so far.
  bool HubUnreached() const;
  uint32_t GetReportID() const { return m_reportId; }
  uint64_t GetTaskId() const { return m_taskId; }
  uint64_t GetSerialNumber() const { return m_serial; }
  uint32_t GetServerRetryDelay() const { return m_serverRetryDelay; }
  const std::string& GetClientStateDescription() const { return m_clientStateDesc; }
  bool IsSuccessPosted() const { return m_successPosted; }
  // Results queued and not yet delivered.
  size_t QueuedResultCount() const { return m_events.EventCount(); }

  // The process-wide serial counter; each command takes the next value.
  static uint64_t ms_ullProtocolTotal;

 protected:
  ProtocolType m_type;
  std::vector<uint8_t> m_plainPack;  // the built request, for subclasses' GetPlainPack
  IHubClient* m_client = nullptr;
  IQueryHubEvent* m_listener = nullptr;
  bool m_successPosted = false;
  uint32_t m_reportId;
  std::string m_clientStateDesc;
  uint32_t m_querySeq = 0;
  uint32_t m_serverRetryDelay = 0;  // seconds, from a failure reply's control argument
  uint64_t m_taskId;
  uint64_t m_serial;

 private:
  int32_t Post(QueryResultForPost* event);

  WyrAsynEventManager m_events;
  QueryResultForPost* m_pendingResult = nullptr;  // last bound; only read while queued
  bool m_resultPosted = false;                    // a result was posted since the last Query
};
