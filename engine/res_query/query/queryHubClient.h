// The bases of the query module's tasks: the result holder, the task's hub client
// and the event through which a task tells its manager it is finished. Query thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/query/query_module.h"

class queryHubClient;
class tavmHttpClient;

// Gives access to a task's result record.
class queryResponseInfo {
 public:
  virtual ~queryResponseInfo() = default;
  virtual TAGQueryResResult* GetResult() = 0;
  // Frees what the record refers to (nothing for the records of this module).
  virtual void DestoryResponseInfo() {}
};

// Told when a task has its answer (always through a posted message).
class queryHubClientEvent {
 public:
  virtual void OnHubTaskFinish(queryHubClient* client, uint64_t id) = 0;

 protected:
  ~queryHubClientEvent() = default;
};

// One query task's hub exchange.
class queryHubClient {
 public:
  virtual queryResponseInfo* GetResultInfo() = 0;
  virtual ~queryHubClient() = default;
  // Builds the (ciphered) packet into out; its length, or -1.
  virtual int32_t ProtocolWrappPackage(std::string& out) = 0;
  // The request head for a body of body_length bytes.
  virtual void EncodeHttpHeader(uint32_t body_length, std::string& out) = 0;
  // Head and packet; 0 or -1.
  virtual int32_t BuildRequest(std::string& out) = 0;
  virtual void OnFailed(tavmHttpClient* client, int32_t code) = 0;
  virtual void OnRecvPackage(tavmHttpClient* client, const char* body, uint32_t length) = 0;
};
