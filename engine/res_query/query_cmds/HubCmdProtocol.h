// HubCmdProtocol: what the binary commands of the index, server-resource and report
// hubs share on top of IHubProtocol: their route to the hub, their plain packet, and
// the reading of a reply up to its body. HubReplyCommand adds the reply record that
// the three queries renew, fill and post. Download thread.
#pragma once

#include <cstdint>
#include <new>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/query_cmds/HubCmdRoute.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"

class HubCmdProtocol : public IHubProtocol {
 public:
  // How a failing reply reaches the listener: minus the hub's control code, and
  // whether a control code 1 sets the server retry delay; the reply header's
  // ExtraSpecialType flags.
  struct ReplyRules {
    uint16_t replyCommand;
    bool minusControlCode;
    bool keepsRetryDelay;
    uint32_t special = kExtraSpecialCommands;
  };

  HubCmdProtocol(ProtocolType type, IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id,
                 const HubCmdServer& server, ReplyRules rules)
      : IHubProtocol(type, report_id, task_id), m_route(server), m_rules(rules) {
    m_listener = listener;
  }
  ~HubCmdProtocol() override { TakeBackHubClient(); }

  const uint8_t* GetPlainPack(uint64_t* out_length) override { return hub_cmd_plain_pack(m_plainPack, out_length); }
  void OnQueryFailed(int32_t code) override { PostQueryFailed(code); }
  IHubClient* GetHubClient() override { return m_route.GetHubClient(this); }
  int32_t InitSetClient(IHubClient* client) override { return m_route.InitSetClient(client); }

 protected:
  // The reply header check: 0 with data and length at the body, else the code to post.
  int32_t ReadReplyHeader(const uint8_t** data, uint64_t* length) {
    return hub_cmd_parse_reply_header(m_client, data, length, m_rules.replyCommand, m_rules.special,
                                      m_rules.minusControlCode,
                                      m_rules.keepsRetryDelay ? &m_serverRetryDelay : nullptr);
  }

  HubCmdRoute m_route;
  ReplyRules m_rules;
};

template <class Reply>
class HubReplyCommand : public HubCmdProtocol {
 public:
  HubReplyCommand(ProtocolType type, IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id,
                  const HubCmdServer& server, ReplyRules rules)
      : HubCmdProtocol(type, listener, report_id, task_id, server, rules), m_reply(new (std::nothrow) Reply()) {}
  ~HubReplyCommand() override {
    TakeBackHubClient();
    if (m_reply != nullptr)
      m_reply->Release();
  }

  // The header, then the body into the reply record; a header without a body posts
  // failure 0.
  void OnPlainPackage(const uint8_t* data, uint64_t length) override {
    const int32_t rc = ReadReplyHeader(&data, &length);
    hub_cmd_finish_reply(*this, rc, data, length, m_reply,
                         [this](const uint8_t* b, uint64_t n, Reply& r) { return ParseBody(b, n, r); });
  }

 protected:
  virtual int32_t ParseBody(const uint8_t* data, uint64_t length, Reply& reply) = 0;
  // Renews the reply record and runs the query.
  int32_t Run(ProtocolParam& param) {
    hub_cmd_renew_reply(m_reply, m_successPosted);
    return Query(&param);
  }

  Reply* m_reply = nullptr;
};
