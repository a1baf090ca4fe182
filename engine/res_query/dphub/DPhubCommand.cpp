#include "engine/res_query/dphub/DPhubCommand.h"

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"

int32_t dphub_cmd_build(IHubProtocol& command, std::vector<uint8_t>& packet, uint32_t version, uint16_t cmd,
                        uint64_t fields, const std::function<void(PackageHelper&)>& fill) {
  uint32_t header_length = 0;
  const uint8_t* header = nullptr;
  if (DPhubManager* manager = DPhubManager::GetInstance())
    header = manager->GetDPhubRequestHeader(&header_length);
  if (header == nullptr)
    header_length = 0;
  const uint64_t total = 12 + 2 + 4 + 2 + static_cast<uint64_t>(header_length) + fields;
  if (total > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  try {
    packet.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    packet.clear();
    return HUB_ERR_NO_MEMORY;
  }
  PackageHelper w(reinterpret_cast<char*>(packet.data()), static_cast<int32_t>(total));
  w.PushValue(version);
  w.PushValue(command.GetQuerySeq());
  w.PushValue(static_cast<uint32_t>(total - 12));
  w.PushValue(cmd);
  w.PushValue(uint32_t{0});
  w.PushValue(uint16_t{0});
  if (header_length > 0)
    w.PushBytes(header, static_cast<int32_t>(header_length));
  fill(w);
  if (w.IsFailed() || w.Remaining() != 0)
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

IHubClient* dphub_cmd_client(IHubProtocol& command, const std::string& host, int32_t port) {
  // A port outside 1-65535 dials nothing: cut to 16 bits it would reach another port.
  if (port < 1 || port > 65535)
    return nullptr;
  return HubClientsManager::Get(HUB_TYPE_DPHUB, host, static_cast<uint16_t>(port), command.GetSerialNumber());
}

int32_t dphub_cmd_init_client(IHubClient* client, uint32_t version) {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  int32_t rc = client->SetParam(HUB_PARAM_AES, 1);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_RSA, 0);
  if (rc == 0)
    rc = client->SetParam(HUB_PARAM_PROTOCOL_VERSION, version);
  return rc;
}

int32_t dphub_cmd_read_header(IHubClient* client, const uint8_t** data, uint64_t* length, uint16_t reply_command) {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  PlainPackCommonField field;
  return client->ParsePlainPackCommonField(data, length, reply_command, &field, EXTRA_SPECIAL_NONE);
}
