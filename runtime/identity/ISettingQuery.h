// The settings query as the settings manager sees it.
//
// The query itself (a flow-control command of the hub protocols) lives above the
// runtime; the engine start-up registers a factory that wraps it in this interface
// (SettingManager::SetQueryFactory), and tests register fakes. Everything runs on
// the download thread. A command answers each QueryFlowCtrl that returned 0 with
// exactly one call of its listener, later, on the download thread and never inside
// QueryFlowCtrl; deleting the command withdraws an answer not yet delivered.
#pragma once

#include <json/json.h>

#include <cstdint>

class ISettingQuery;

class ISettingQueryListener {
 public:
  virtual ~ISettingQueryListener() = default;
  // The server answered; content is the reply's "content" value (lent for the call;
  // may be null).
  virtual void OnQuerySuccess(ISettingQuery* command, const Json::Value* content) = 0;
  // The query failed: -1 for an unusable reply, else the transport's code.
  virtual void OnQueryFailed(ISettingQuery* command, int32_t code) = 0;
};

class ISettingQuery {
 public:
  static constexpr int32_t kFlowCtrlProtocolType = 10;  // the flow-control command type

  virtual ~ISettingQuery() = default;
  // The hub command type of the wrapped command.
  virtual int32_t GetProtocolType() const = 0;
  // The statistics report id the command reports under.
  virtual void SetReportID(uint32_t report_id) = 0;
  // Sends the request object; 0 when it went out (an answer follows), else a code.
  virtual int32_t QueryFlowCtrl(const Json::Value& request) = 0;
};

// Makes a command that answers listener; null when none can be made.
using SettingQueryFactory = ISettingQuery* (*)(ISettingQueryListener* listener);
