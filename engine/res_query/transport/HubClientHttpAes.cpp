#include "engine/res_query/transport/HubClientHttpAes.h"

#include <cstring>
#include <vector>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/hub_packet_crypto.h"

HubClientHttpAes::HubClientHttpAes(const std::string& host, uint16_t port, uint64_t owner_value)
    : HubHttpClientBase(host, port, owner_value, 0, kRetryStepMs) {}

HubClientHttpAes::~HubClientHttpAes() { std::memset(m_key, 0, sizeof m_key); }

void HubClientHttpAes::SetAesKey(const uint8_t key[16]) {
  std::memcpy(m_key, key, sizeof m_key);
  m_keySet = true;
}

int32_t HubClientHttpAes::BuildRequest(IHubProtocol* command) {
  uint64_t plain_length = 0;
  const uint8_t* plain = command->GetPlainPack(&plain_length);
  if (plain == nullptr || plain_length == 0 || plain_length > UINT32_MAX - 16)
    return HUB_ERR_NO_PACKET;
  if (!m_keySet)
    return -1;
  const uint32_t body = static_cast<uint32_t>((plain_length + 15) / 16 * 16);
  int32_t rc = BuildAbsolutePostHead(body, kMaxHeadLength);
  if (rc != 0)
    return rc;
  std::vector<uint8_t> cipher(body, 0);
  std::memcpy(cipher.data(), plain, plain_length);
  if (aes_encrypt(cipher.data(), body, m_key) != 0) {
    m_request.clear();
    return -1;
  }
  m_request.append(reinterpret_cast<const char*>(cipher.data()), cipher.size());
  return 0;
}

void HubClientHttpAes::OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) {
  if (!IsCurrent(connection))
    return;
  CancelTimer();
  std::vector<uint8_t> plain(data, data + length);
  if (length == 0 || aes_decrypt(plain.data(), length, m_key) != 0) {
    CloseConnection(HUB_HTTP_CLOSE_NORMAL);
    FailCommand(HUB_ERR_BAD_REPLY);
    return;
  }
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
  DeliverReply(plain.data(), plain.size());
}
