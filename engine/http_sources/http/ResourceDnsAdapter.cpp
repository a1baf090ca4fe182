/*
 * Resolves one host for any number of waiting listeners, who share a single lookup and a single
 * timeout timer. A literal address is answered inside QueryIpAddress; otherwise listeners wait in
 * a set until the lookup's result, the timeout or a change of host takes them out through
 * NotifyDnsParseFinsh. The lookup and timer callbacks carry a raw pointer to this object, so the
 * destructor cancels both. Listeners are not owned and must Detach before they die.
 */
#include "engine/http_sources/http/ResourceDnsAdapter.h"

#include "engine/http_sources/model/http_errno.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/threads/zvTimer.h"

ResourceDnsAdapter::ResourceDnsAdapter(const std::string& host, bool isOrigin) : m_isOrigin(isOrigin) {
  TakeHost(host);
}

ResourceDnsAdapter::~ResourceDnsAdapter() {
  CancelTimer();
  CancelLookup();
}

void ResourceDnsAdapter::TakeHost(const std::string& host) {
  m_host = host;
  m_address = WYR_IPADDR();
  m_literal = wyr_try_convert_host2address(host, m_address) == 1;
}

void ResourceDnsAdapter::CancelLookup() {
  if (m_lookupId != 0) zv_dns_cancel(m_lookupId);
  m_lookupId = 0;
}

void ResourceDnsAdapter::CancelTimer() {
  if (m_timerId != 0)
    if (zvTimer* t = zv_get_thread_timer()) t->CancelTimer(m_timerId);
  m_timerId = 0;
}

// Returns 1 when the listener has been called before the return, 0 when it was added to the
// waiting set, and another code when it was not registered.
int32_t ResourceDnsAdapter::QueryIpAddress(IDnsParserListener* listener) {
  if (listener == nullptr) return -1;
  if (m_literal) {
    // A copy, because the callback may redirect this adapter and so overwrite m_address.
    WYR_IPADDR address = m_address;
    listener->OnDnsParseFinsh(0, address);
    return 1;
  }
  if (m_lookupId == 0) {
    int32_t rc = DoDnsParser();
    if (rc != 0) return rc;
  }
  m_listeners.insert(listener);
  return 0;
}

int32_t ResourceDnsAdapter::DoDnsParser() {
  if (m_host.empty()) return -1;
  uint64_t id = 0;
  int32_t rc = zv_parse_dns_with_type(m_host.c_str(), OnDnsResult, this, &id, m_isOrigin ? 0 : 1);
  if (rc != 0) return rc;
  m_lookupId = id;
  CancelTimer();
  if (zvTimer* t = zv_get_thread_timer())
    m_timerId = t->StartTimer(m_isOrigin ? kOriginTimeoutMs : kOtherTimeoutMs, 0, OnTimer, this, nullptr);
  return 0;
}

void ResourceDnsAdapter::OnDnsResult(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data) {
  auto* self = static_cast<ResourceDnsAdapter*>(user);
  self->CancelTimer();
  // Cleared before notifying, so that a listener asking again starts a fresh lookup instead of
  // waiting on this finished one.
  self->m_lookupId = 0;
  if (result == 0 && data != nullptr && data->_count > 0) {
    WYR_IPADDR address = data->_addrs[0];
    self->NotifyDnsParseFinsh(0, address);
  } else {
    self->NotifyDnsParseFinsh(HTTP_ERR_DNS_FAILED, WYR_IPADDR());
  }
}

void ResourceDnsAdapter::OnTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<ResourceDnsAdapter*>(user1);
  self->m_timerId = 0;
  // The lookup goes first, so that a listener that asks again at once starts a new one
  // instead of waiting for an answer that will never come.
  self->CancelLookup();
  self->NotifyDnsParseFinsh(HTTP_ERR_DNS_TIMEOUT, WYR_IPADDR());
}

void ResourceDnsAdapter::NotifyDnsParseFinsh(int32_t result, const WYR_IPADDR& address) {
  // One at a time out of the set: a listener may detach others (or itself) meanwhile,
  // and one that asks again joins a new wait instead of this one.
  std::set<IDnsParserListener*> waiting;
  waiting.swap(m_listeners);
  while (!waiting.empty()) {
    IDnsParserListener* l = *waiting.begin();
    waiting.erase(waiting.begin());
    // Registering the local set lets Detach reach it during the callback; a nested notification
    // pushes its own set on top.
    m_notifying.push_back(&waiting);
    l->OnDnsParseFinsh(result, address);
    m_notifying.pop_back();
  }
}

void ResourceDnsAdapter::Detach(IDnsParserListener* listener) {
  m_listeners.erase(listener);
  for (std::set<IDnsParserListener*>* waiting : m_notifying) waiting->erase(listener);
}

int32_t ResourceDnsAdapter::OnResourceRedirect(const std::string& host, ResComeFrom comeFrom) {
  if (host == m_host) return 0;
  CancelTimer();
  CancelLookup();
  TakeHost(host);
  // For RCF_OFFLINE the waiting listeners are not told of the change and stay registered across
  // it.
  if (comeFrom != RCF_OFFLINE) NotifyDnsParseFinsh(HTTP_ERR_HOST_CHANGED, WYR_IPADDR());
  if (m_literal) return 1;
  return DoDnsParser();
}

void ResourceDnsAdapter::NotifyIpAddressValid(const WYR_IPADDR& address, bool ok) {
  // A literal address never came from a lookup, so there is no DNS answer to vote on.
  if (m_literal) return;
  if (!ok && (m_host.empty() || m_host == "0.0.0.0")) return;
  if (m_host.empty()) return;
  zv_dns_vote(m_host.c_str(), address, ok);
}
