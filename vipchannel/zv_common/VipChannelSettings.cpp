#include "vipchannel/zv_common/VipChannelSettings.h"

#include <cctype>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;

VipChannelSettings& current() {
  static VipChannelSettings s;
  return s;
}

}  // namespace

std::string VipServiceUrl::HostHeader() const {
  const uint16_t scheme_default = tls ? 443 : 80;
  return port == scheme_default ? host : host + ":" + std::to_string(port);
}

bool vip_service_host_valid(const std::string& host) {
  if (host.empty() || host.size() > 253)
    return false;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_')
      return false;
  return true;
}

bool vip_parse_service_url(const std::string& text, VipServiceUrl* out) {
  VipServiceUrl url;
  std::string rest;
  if (text.compare(0, 8, "https://") == 0) {
    url.tls = true;
    url.port = 443;
    rest = text.substr(8);
  } else if (text.compare(0, 7, "http://") == 0) {
    url.tls = false;
    url.port = 80;
    rest = text.substr(7);
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/')
    rest.pop_back();
  const size_t colon = rest.find(':');
  std::string host = rest.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5)
      return false;
    uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535)
      return false;
    url.port = static_cast<uint16_t>(value);
  }
  // Userinfo ("@"), a path, a query or any other byte fails the host check.
  if (!vip_service_host_valid(host))
    return false;
  url.host = std::move(host);
  *out = std::move(url);
  return true;
}

bool vip_channel_set_settings(const VipChannelSettings& settings) {
  for (const std::string* url : {&settings.accelerate_url, &settings.trial_url, &settings.offline_api_url,
                                 &settings.billing_hub_url, &settings.high_speed_hub_url, &settings.trial_hub_url,
                                 &settings.offline_hub_url}) {
    VipServiceUrl ignored;
    if (!url->empty() && !vip_parse_service_url(*url, &ignored))
      return false;
  }
  if (settings.io_timeout_s == 0)
    return false;
  std::lock_guard<std::mutex> lk(g_lock);
  current() = settings;
  return true;
}

VipChannelSettings vip_channel_settings() {
  std::lock_guard<std::mutex> lk(g_lock);
  return current();
}
