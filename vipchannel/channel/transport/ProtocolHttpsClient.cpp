#include "vipchannel/channel/transport/ProtocolHttpsClient.h"

#include <openssl/crypto.h>

void FillVipChannelHttpStat(const HttpClientStatInfo& from, VipChannelStatInfo& to) {
  to.retry_count = from.retry_count;
  to.conn_error = from.conn_error;
  to.http_status = from.http_status;
}

ProtocolHttpsClient::ProtocolHttpsClient(const VipServiceUrl& target, bool decrypt_answer, ProtocolHttpEvent* listener)
    : m_target(target), m_decrypt(decrypt_answer), m_listener(listener) {}

ProtocolHttpsClient::~ProtocolHttpsClient() {
  m_client.reset();
  // The request holds the authorization: it does not stay in freed memory.
  if (!m_request.empty())
    OPENSSL_cleanse(m_request.data(), m_request.size());
}

uint32_t ProtocolHttpsClient::Send() {
  if (m_sent)
    return 0;
  m_sent = true;
  m_client = std::make_unique<OfflineHttpClient>(m_target, this);
  m_client->SetTaskId(0);
  m_client->BuildRequestHeader(m_request);
  const uint32_t rc = m_client->StartAsynchronousRequest();
  if (rc != 0)
    m_client.reset();
  return rc;
}

void ProtocolHttpsClient::StatHttpInfo() {
  if (!m_client)
    return;
  m_stat.retry_count = m_client->GetRetryCount();
  m_stat.http_status = static_cast<uint32_t>(m_client->GetStatus() > 0 ? m_client->GetStatus() : 0);
}

void ProtocolHttpsClient::OnRecvPackage(OfflineHttpClient*, char* data, unsigned int length) {
  if (!m_decrypt) {
    NotifyFinished(0, std::string(data, length));
    return;
  }
  std::string plain;
  if (m_aes.Decrypt(data, length, &plain) && !plain.empty())
    NotifyFinished(0, plain);
  else
    NotifyFinished(7010, std::string());
}

void ProtocolHttpsClient::OnFailed(OfflineHttpClient*, int) { NotifyFinished(7009, std::string()); }

void ProtocolHttpsClient::OnTcpConnectionErr(OfflineHttpClient*, int code) {
  StatConnErro(code);
  NotifyFinished(7008, std::string());
}

void ProtocolHttpsClient::NotifyFinished(uint32_t code, const std::string& body) {
  StatHttpInfo();
  // The body was copied: the client's buffers go with it.
  m_client.reset();
  ProtocolHttpEvent* listener = m_listener;
  listener->OnSessionFinished(code, body);
}
