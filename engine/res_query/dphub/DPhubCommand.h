// DPhubCommand: what the DPhub commands (owner, resource and node queries) share on
// top of IHubProtocol: the DPhub packet form (version, sequence, body length, u16
// command, six zero bytes, then DPhubManager's request header), the DPhub transport
// (HubClientDPHUB, HubType 2) for the command's host and port, and the reading of a
// reply through the DPhub reply header into the reply record the query renews, fills
// and posts. Download thread.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"

class PackageHelper;

// Sizes packet for a DPhub command with fields bytes after the request header,
// writes the head and the header (DPhubManager's, empty without a manager) and hands
// the writer to fill; 0, 115005, or 115016 when the writer ran past the packet or
// left part of it unwritten.
int32_t dphub_cmd_build(IHubProtocol& command, std::vector<uint8_t>& packet, uint32_t version, uint16_t cmd,
                        uint64_t fields, const std::function<void(PackageHelper&)>& fill);

template <class Reply>
class DPhubCommand : public IHubProtocol {
 public:
  DPhubCommand(ProtocolType type, IQueryHubEvent* listener, uint32_t version, uint16_t reply_command)
      : IHubProtocol(type, 0, 0), m_version(version), m_replyCommand(reply_command),
        m_reply(new (std::nothrow) Reply()) {
    m_listener = listener;
  }
  ~DPhubCommand() override {
    TakeBackHubClient();
    if (m_reply != nullptr)
      m_reply->Release();
  }

  const uint8_t* GetPlainPack(uint64_t* out_length) override { return hub_cmd_plain_pack(m_plainPack, out_length); }
  void OnQueryFailed(int32_t code) override { PostQueryFailed(code); }
  // The DPhub transport for the command's host and port; null for a port outside
  // 1-65535.
  IHubClient* GetHubClient() override;
  // AES mode on, RSA header off, the command's version.
  int32_t InitSetClient(IHubClient* client) override;
  // The DPhub reply header, then the body; a header without a body posts failure 0.
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;

  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }

 protected:
  virtual int32_t ParseBody(const uint8_t* data, uint64_t length, Reply& reply) = 0;
  // Renews the reply record and runs the query.
  int32_t Run(ProtocolParam& param) {
    hub_cmd_renew_reply(m_reply, m_successPosted);
    return Query(&param);
  }

  uint32_t m_version;
  uint16_t m_replyCommand;
  Reply* m_reply = nullptr;
  std::string m_host;
  int32_t m_portSetting = 0;  // as given, checked when the transport is made
  uint16_t m_port = 0;
};

// The parts of DPhubCommand that do not depend on the reply type.
IHubClient* dphub_cmd_client(IHubProtocol& command, const std::string& host, int32_t port);
int32_t dphub_cmd_init_client(IHubClient* client, uint32_t version);
int32_t dphub_cmd_read_header(IHubClient* client, const uint8_t** data, uint64_t* length, uint16_t reply_command);

template <class Reply>
IHubClient* DPhubCommand<Reply>::GetHubClient() {
  IHubClient* client = dphub_cmd_client(*this, m_host, m_portSetting);
  m_port = client != nullptr ? static_cast<uint16_t>(m_portSetting) : 0;
  return client;
}

template <class Reply>
int32_t DPhubCommand<Reply>::InitSetClient(IHubClient* client) {
  return dphub_cmd_init_client(client, m_version);
}

template <class Reply>
void DPhubCommand<Reply>::OnPlainPackage(const uint8_t* data, uint64_t length) {
  const int32_t rc = dphub_cmd_read_header(m_client, &data, &length, m_replyCommand);
  hub_cmd_finish_reply(*this, rc, data, length, m_reply,
                       [this](const uint8_t* b, uint64_t n, Reply& r) { return ParseBody(b, n, r); });
}
