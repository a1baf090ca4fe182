// The index info's two hub commands with recording requests, for the index info's
// tests: each send is recorded and answered with the code the test chose (0: taken by
// a transport that sends nothing); the test then delivers the answer itself through
// the index info's IQueryHubEvent side, as the download thread would on a later turn.
// TestIndexInfo makes these instead of the plain commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/IHubClient.h"
#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/task_manager/TaskIndexInfo.h"

struct FakeIndexQueries {
  struct Sent {
    std::string kind;  // "url", "cid" or "bcid"
    std::string url, ref_url, cid, gcid;
    uint64_t size = 0;
    uint8_t task_type = 0;
    uint32_t report_id = 0;
  };
  static inline std::vector<Sent> sent;
  static inline int32_t next_rc = 0;     // what the next send answers
  static inline int live_res_info = 0;   // commands alive
  static inline int live_bcid = 0;
  static inline IHubProtocol* last_res_info = nullptr;
  static inline IHubProtocol* last_bcid = nullptr;
  static inline std::string state_text = "SHUB: TIMEOUT";  // the transport's state

  static void Clear() {
    sent.clear();
    next_rc = 0;
  }
};

// A transport that takes every packet and never answers.
class SilentHubClient : public IHubClient {
 public:
  int32_t SetParam(HubClientParamType, uint64_t) override { return 0; }
  int32_t Start(IHubProtocol*) override { return 0; }
  int32_t Retry(int32_t, int32_t) override { return 0; }
  void Stop() override {}
  int32_t ParsePlainPackCommonField(const uint8_t**, uint64_t*, uint16_t, PlainPackCommonField*, uint32_t) override {
    return 0;
  }
  bool CanReuse() override { return true; }
  std::string GetCurStateDescription() override { return FakeIndexQueries::state_text; }
  void SetReportId(uint32_t) override {}
};

class RecordingResInfo : public ProtocolQueryResInfo {
 public:
  RecordingResInfo(IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id)
      : ProtocolQueryResInfo(listener, report_id, task_id) {
    ++FakeIndexQueries::live_res_info;
    FakeIndexQueries::last_res_info = this;
  }
  ~RecordingResInfo() override {
    --FakeIndexQueries::live_res_info;
    if (FakeIndexQueries::last_res_info == this)
      FakeIndexQueries::last_res_info = nullptr;
  }
  int32_t SetQueryParam(ProtocolParam* param) override {
    auto* q = static_cast<QueryResInfoParam*>(param);
    FakeIndexQueries::Sent s;
    s.kind = q->byCid ? "cid" : "url";
    s.url = q->url1;
    s.ref_url = q->url3;
    s.cid = q->cid;
    s.size = q->fileSize;
    s.task_type = q->taskType;
    s.report_id = m_reportId;
    FakeIndexQueries::sent.push_back(s);
    return FakeIndexQueries::next_rc;
  }
  IHubClient* GetHubClient() override { return new SilentHubClient; }
  // The seconds a failure reply asked to wait, as the command reads them.
  void SetServerRetryDelay(uint32_t seconds) { m_serverRetryDelay = seconds; }
};

class RecordingBcid : public ProtocolQueryBcid {
 public:
  explicit RecordingBcid(IQueryHubEvent* listener) : ProtocolQueryBcid(listener) {
    ++FakeIndexQueries::live_bcid;
    FakeIndexQueries::last_bcid = this;
  }
  ~RecordingBcid() override {
    --FakeIndexQueries::live_bcid;
    if (FakeIndexQueries::last_bcid == this)
      FakeIndexQueries::last_bcid = nullptr;
  }
  int32_t SetQueryParam(ProtocolParam* param) override {
    auto* q = static_cast<QueryBcidParam*>(param);
    FakeIndexQueries::Sent s;
    s.kind = "bcid";
    s.gcid = q->gcid;
    s.size = q->fileSize;
    s.report_id = m_reportId;
    FakeIndexQueries::sent.push_back(s);
    return FakeIndexQueries::next_rc;
  }
  IHubClient* GetHubClient() override { return new SilentHubClient; }
};

// An index info whose commands record their requests.
class TestIndexInfo : public TaskIndexInfo {
 protected:
  ProtocolQueryResInfo* NewIndexQuery() override { return new RecordingResInfo(this, ReportIdForTest(), 0); }
  ProtocolQueryBcid* NewBcidQuery() override { return new RecordingBcid(this); }

 public:
  uint32_t report_id = 0;
  uint32_t ReportIdForTest() const { return report_id; }
};
