// NotifyDnsFinishCommand: a finished name lookup of the access client, carried to the
// channel thread, where it calls the lookup callback the HTTP client registered with
// (host, address, null user pointer, lookup id, result). Both texts are owned copies,
// empty when they were null.
#pragma once

#include <cstdint>
#include <string>

#include "unified_access_sdk/zvuagc.h"
#include "vipchannel/channel/HSCommand.h"

class NotifyDnsFinishCommand : public HSCommand {
 public:
  NotifyDnsFinishCommand(const char* host, const char* address, zvuagc_addrinfo_cb callback, uint64_t lookup_id,
                         int result)
      : m_host(host != nullptr ? host : ""),
        m_address(address != nullptr ? address : ""),
        m_callback(callback),
        m_lookupId(lookup_id),
        m_lookupResult(result) {}

  int32_t Execute() override {
    if (m_callback != nullptr)
      m_callback(m_host.c_str(), m_address.c_str(), nullptr, m_lookupId, m_lookupResult);
    m_result = 0;
    return m_result;
  }

  uint64_t lookup_id() const { return m_lookupId; }

 private:
  std::string m_host;
  std::string m_address;
  zvuagc_addrinfo_cb m_callback;
  uint64_t m_lookupId;
  int m_lookupResult;
};
