// ResourceDnsAdapter: resolves the host of one HTTP resource for all its pipes at
// once. A literal address is known from the start; a name is looked up through the
// engine's resolver (its cache answers later pipes) under a time limit of 25 s for
// the origin and 5.5 s for others, and every pipe waiting meanwhile gets the one
// answer. Owned by its resource; pipes detach when they go. Download thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/http_sources/http/IDnsParserListener.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/types/ResComeFrom.h"

class ResourceDnsAdapter {
 public:
  static constexpr uint32_t kOriginTimeoutMs = 25000;
  static constexpr uint32_t kOtherTimeoutMs = 5500;

  ResourceDnsAdapter(const std::string& host, bool isOrigin);
  // Withdraws a pending lookup and its timer; waiting listeners are not called.
  ~ResourceDnsAdapter();
  ResourceDnsAdapter(const ResourceDnsAdapter&) = delete;
  ResourceDnsAdapter& operator=(const ResourceDnsAdapter&) = delete;

  // 1: the address is known and listener->OnDnsParseFinsh(0, address) has run inside
  // this call. 0: listener waits for the lookup. -1 (or the resolver's refusal): no
  // lookup could start; the listener is not kept.
  int32_t QueryIpAddress(IDnsParserListener* listener);
  // Starts the lookup and its timer: 0, -1 for an empty host, or the resolver's code.
  int32_t DoDnsParser();
  // Forgets listener (also while an answer is being handed out).
  void Detach(IDnsParserListener* listener);
  bool IsListened(IDnsParserListener* listener) const { return m_listeners.count(listener) != 0; }
  // A redirect to host: a new host forgets the old address and lookup; the waiting
  // listeners get 119226 (not for an offline server, whose pipes each start over);
  // then a literal is known at once (1) or a lookup starts (its result).
  int32_t OnResourceRedirect(const std::string& host, ResComeFrom comeFrom);
  // Tells the resolver's cache whether the address of a named host worked.
  void NotifyIpAddressValid(const WYR_IPADDR& address, bool ok);
  // Replaces the host text without touching the lookup state (offline servers).
  void SetHost(const std::string& host) { m_host = host; }

  const std::string& Host() const { return m_host; }
  bool IsLiteral() const { return m_literal; }
  uint64_t PendingLookup() const { return m_lookupId; }
  uint64_t PendingTimer() const { return m_timerId; }
  size_t WaitingCount() const { return m_listeners.size(); }

 private:
  static void OnDnsResult(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data);
  static void OnTimer(uint64_t id, void* user1, void* user2);
  void NotifyDnsParseFinsh(int32_t result, const WYR_IPADDR& address);
  void CancelLookup();
  void CancelTimer();
  void TakeHost(const std::string& host);

  std::string m_host;
  WYR_IPADDR m_address;
  bool m_literal = false;  // m_address holds the host's literal address
  bool m_isOrigin;
  uint64_t m_lookupId = 0;
  uint64_t m_timerId = 0;
  std::set<IDnsParserListener*> m_listeners;
  // Those still to hear each answer being handed out (nested when a listener's call
  // leads to another answer).
  std::vector<std::set<IDnsParserListener*>*> m_notifying;
};
