#include "engine/res_query/transport/HubClientHttpHijackAes.h"

#include <cstring>
#include <vector>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/hub_packet_crypto.h"

HubClientHttpHijackAes::HubClientHttpHijackAes(const std::string& host, uint16_t port, uint64_t owner_value)
    : HubHttpClientBase(host, port, owner_value, kDefaultRetryCount, kRetryStepMs) {}

HubClientHttpHijackAes::~HubClientHttpHijackAes() { std::memset(m_key, 0, sizeof m_key); }

int32_t HubClientHttpHijackAes::SetParam(HubClientParamType key, uint64_t value) { return SetRetryParam(key, value); }

void HubClientHttpHijackAes::SetAesKey(const uint8_t key[16]) {
  std::memcpy(m_key, key, sizeof m_key);
  m_keySet = true;
}

int32_t HubClientHttpHijackAes::BuildRequest(IHubProtocol* command) {
  uint64_t plain_length = 0;
  const uint8_t* plain = command->GetPlainPack(&plain_length);
  if (plain == nullptr || plain_length == 0 || plain_length > UINT32_MAX / 4)
    return HUB_ERR_NO_PACKET;
  if (!m_keySet)
    return HUB_ERR_AES_ENCRYPT;
  const uint32_t padded = static_cast<uint32_t>((plain_length + 15) / 16 * 16);
  std::vector<uint8_t> cipher;
  try {
    cipher.assign(padded, 0);
  } catch (const std::bad_alloc&) {
    return HUB_ERR_NO_MEMORY;
  }
  std::memcpy(cipher.data(), plain, plain_length);
  if (aes_encrypt(cipher.data(), padded, m_key) != 0)
    return HUB_ERR_AES_ENCRYPT;
  const std::string hex = hub_hex_encode(cipher.data(), cipher.size());
  int32_t rc = BuildAbsolutePostHead(static_cast<uint32_t>(hex.size()), kMaxHeadLength);
  if (rc != 0)
    return rc;
  m_request += hex;
  return 0;
}

bool HubClientHttpHijackAes::OnHubHttpConnectionHeaderRecv(HubHttpConnection* connection, const char* head,
                                                           uint32_t length) {
  if (IsCurrent(connection))
    m_head = hub_read_json_reply_head(head, length);
  return true;
}

void HubClientHttpHijackAes::OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data,
                                                     uint32_t length) {
  if (!IsCurrent(connection))
    return;
  if (m_head.status != kJsonStatusGood && m_head.status != kJsonStatusError) {
    OnHubHttpConnectionErrorStoped(connection, HUB_ERR_SERVER_FAILED);
    return;
  }
  // Undecodable hex counts as a reply that does not decipher: dropped, and the
  // running timer sends again.
  std::string bytes;
  if (!hub_hex_decode(data, length, &bytes) || bytes.empty() ||
      aes_decrypt(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), m_key) != 0) {
    CloseConnection(HUB_HTTP_CLOSE_NORMAL);
    return;
  }
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
  DeliverReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int32_t HubClientHttpHijackAes::ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t,
                                                          PlainPackCommonField* field, uint32_t) {
  return hub_parse_json_common_field(m_head.status, data ? *data : nullptr, length ? *length : 0, field);
}
