// QueryResHubClient: one file-size query of the query module: the resource-information
// packet to the index hub over tavmHttpClient, and the reading of its reply into the
// task's result record. Made, driven and destroyed by queryTaskManager on the query
// thread; it reports its end to the manager, which calls back on a later turn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/res_query/query/queryHubClient.h"
#include "engine/res_query/query/tavmHttpClient.h"

struct ev_loop;

class QueryResResponseInfo : public queryResponseInfo {
 public:
  QueryResResponseInfo();
  TAGQueryResResult* GetResult() override { return &m_record; }

 private:
  TAGQueryResResult m_record;
};

// Asks the manager to finish a task on a later turn of the query thread.
class queryFinishPoster {
 public:
  virtual void PostFinish(uint64_t id) = 0;

 protected:
  ~queryFinishPoster() = default;
};

class QueryResHubClient : public queryHubClient, public tavmHubClientHttpEvent {
 public:
  // The ticks after which a task ends with whatever it has.
  static constexpr uint32_t kMaxTicks = 5;

  // url and second are the caller's texts (copied); the record keeps the URL as given.
  QueryResHubClient(uint64_t id, queryFinishPoster* manager, const std::string& url, const std::string& second,
                    struct ev_loop* loop);
  ~QueryResHubClient() override;

  // Reads the query hub's setting and sends the request. Query thread.
  void Start();
  // Counts one tick; true on the fifth.
  bool Tick() { return ++m_ticks >= kMaxTicks; }
  // Marks the task finished; false when it already was.
  bool MarkFinished();

  queryResponseInfo* GetResultInfo() override { return &m_response; }
  int32_t ProtocolWrappPackage(std::string& out) override;
  void EncodeHttpHeader(uint32_t body_length, std::string& out) override;
  int32_t BuildRequest(std::string& out) override;
  void OnFailed(tavmHttpClient* client, int32_t code) override;
  void OnRecvPackage(tavmHttpClient* client, const char* body, uint32_t length) override;

  // The process-wide packet sequence, raised before each use; query thread only.
  static uint32_t ms_seq;

 private:
  void Finish();

  uint64_t m_id;
  queryFinishPoster* m_manager;
  std::string m_url;
  std::string m_second;
  std::string m_host;
  uint16_t m_port = 0;
  struct ev_loop* m_loop;
  std::unique_ptr<tavmHttpClient> m_http;
  QueryResResponseInfo m_response;
  uint32_t m_ticks = 0;
  bool m_finished = false;
  bool m_finishPosted = false;
};
