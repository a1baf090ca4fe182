// FakeHubCommands: a stand-in for the hub commands that are declared but not built
// yet (a command on HubNeighbourCommand), for the tests of this folder and of the
// tasks above it.
//
// It registers itself as their implementation (neighbour/hub_neighbour_hooks.h).
// Every request is recorded, with a copy of its request record when a copier is set
// for its type. A command's request is held until the test answers it (AnswerNext /
// FailNext, on the download thread), or answered at once by a rule set per command
// type; either way the result is posted on the command, so the listener hears of it
// on a later turn of the download thread, never inside the call. A command destroyed
// while held is forgotten. One instance at a time; make it before the engine threads
// start and destroy it after they stopped. The recorded requests may be read from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/query_cmds/P2PResourceInfo.h"


namespace fake_hub {

class FakeHubCommands {
 public:
  // One recorded request of a declared command.
  struct Request {
    ProtocolType type = PROTOCOL_QUERY_RES_INFO;
    uint32_t reportId = 0;
    std::shared_ptr<ProtocolParam> param;  // a copy of the request record
    // The record as its own type (null for another type).
    template <class Param>
    const Param* As() const {
      return dynamic_cast<const Param*>(param.get());
    }
  };
  // What a rule answers for one request: a reply record (the fake drops its own
  // reference after posting), else failure with code, else (refuse set) the query
  // returns code with no result.
  struct Answer {
    ProtocolResponse* reply = nullptr;
    int32_t code = 0;
    bool refuse = false;
  };
  using Rule = std::function<Answer(const Request&)>;
  using Copier = std::function<std::shared_ptr<ProtocolParam>(const ProtocolParam&)>;

  FakeHubCommands();
  ~FakeHubCommands();
  FakeHubCommands(const FakeHubCommands&) = delete;
  FakeHubCommands& operator=(const FakeHubCommands&) = delete;

  // How the request records of type are copied into the recorded requests.
  void SetCopier(ProtocolType type, Copier copier);
  // Answers every later request of type by the rule (null: hold them again).
  void SetRule(ProtocolType type, Rule rule);

  // Every recorded request of type, in order.
  std::vector<Request> Requests(ProtocolType type);
  // Requests of type held and not answered yet.
  size_t Pending(ProtocolType type);

  // Download thread: posts reply (the fake takes over the caller's reference) or the
  // failure on the oldest held command of type; false when none is held.
  bool AnswerNext(ProtocolType type, ProtocolResponse* reply);
  bool FailNext(ProtocolType type, int32_t code);

 private:
  struct Held {
    IHubProtocol* command;
  };

  static int32_t Start(IHubProtocol* command, ProtocolParam* param);
  static void Cancel(IHubProtocol* command);

  bool Post(ProtocolType type, ProtocolResponse* reply, int32_t code);

  static inline FakeHubCommands* s_self = nullptr;
  std::mutex m_lock;
  std::map<int32_t, Rule> m_rules;
  std::map<int32_t, Copier> m_copiers;
  std::vector<Request> m_requests;
  std::vector<Held> m_held;
};

}  // namespace fake_hub
