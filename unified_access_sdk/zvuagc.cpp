#include "unified_access_sdk/zvuagc.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/interface/Agent.h"

namespace {

// Written by a test before any thread calls.
const ZvuagcClient* g_client = nullptr;
ZvuagcClient g_copy;

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// What a caller may name as a host: a host name (letters, digits, "-", "." and "_", at
// most 253 bytes), a dotted IPv4 address or an IPv6 text. It goes into a request's
// query, path or Host header, so nothing else may pass.
bool ValidHost(const char* text) {
  const size_t n = strnlen(text, 254);
  if (n == 0 || n > 253)
    return false;
  bool name = true;
  for (size_t i = 0; i < n && name; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  }
  if (name)
    return true;
  unsigned char addr[16];
  return inet_pton(AF_INET6, text, addr) == 1;
}

// A path segment of a gateway request: non-empty, within its slot, without "/", "?",
// "#", space or control bytes.
bool ValidSegment(const char* text, size_t slot) {
  const size_t n = strnlen(text, slot);
  if (n == 0)
    return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#')
      return false;
  }
  return true;
}

}  // namespace

void zvuagc_set_client(const ZvuagcClient* client) {
  if (client != nullptr) {
    g_copy = *client;
    g_client = &g_copy;
  } else {
    g_client = nullptr;
  }
}

int zvuagc_set_deployment(const ZvuagcDeployment* deployment) {
  if (deployment == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  zvuagc::SetDeployment(*deployment);
  return 0;
}

int zvuagc_init(const TAG_ZVUAGC_INIT_PARAM* param) {
  if (param == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (g_client != nullptr)
    return g_client->init != nullptr ? g_client->init(param) : 0;
  return zvuagc::Agent::Init(*param);
}

int zvuagc_uninit() {
  if (g_client != nullptr)
    return g_client->uninit != nullptr ? g_client->uninit() : 0;
  return zvuagc::Agent::Uninit();
}

int zvuagc_notify_network_type(int type) {
  if (g_client != nullptr)
    return g_client->notify_network_type != nullptr ? g_client->notify_network_type(type) : 0;
  return zvuagc::Agent::NotifyNetworkType(type);
}

int zvuagc_notify_network_carrier(int carrier) {
  if (g_client != nullptr)
    return g_client->notify_network_carrier != nullptr ? g_client->notify_network_carrier(carrier) : 0;
  return zvuagc::Agent::NotifyNetworkCarrier(carrier);
}

int zvuagc_notify_wifi_bssid(const char* bssid) {
  if (Empty(bssid))
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (g_client != nullptr)
    return g_client->notify_wifi_bssid != nullptr ? g_client->notify_wifi_bssid(bssid) : 0;
  return zvuagc::Agent::NotifyWifiBSSID(bssid);
}

int zvuagc_getaddrinfo(const char* host, void* user, uint64_t* task_id, zvuagc_addrinfo_cb callback) {
  if (Empty(host) || callback == nullptr || task_id == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  *task_id = 0;
  if (!ValidHost(host))
    return ZVUAGC_ERR_PARAM_FORMAT_ERROR;
  if (g_client != nullptr)
    return g_client->getaddrinfo(host, user, task_id, callback);
  return zvuagc::Agent::GetAddrInfo(host, user, task_id, callback);
}

int zvuagc_getaddrinfo(const char* host, int protocol, void* user, uint64_t* task_id,
                       zvuagc_addrinfo_protocol_cb callback) {
  if (host == nullptr || callback == nullptr || task_id == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  *task_id = 0;
  if (!ValidHost(host))
    return ZVUAGC_ERR_PARAM_FORMAT_ERROR;
  return zvuagc::Agent::GetAddrInfo(host, protocol, user, task_id, callback);
}

int zvuagc_getaddrinfo(const char** hosts, int count, void* user, uint64_t* task_id,
                       zvuagc_addrinfo_list_cb callback) {
  if (hosts == nullptr || count < 1 || callback == nullptr || task_id == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    if (hosts[i] == nullptr)
      return ZVUAGC_ERR_PARAM_EMPTY;
    list.emplace_back(hosts[i]);
  }
  *task_id = 0;
  return zvuagc::Agent::GetAddrInfo(list, user, task_id, callback);
}

int zvuagc_cancel_getaddrinfo(uint64_t task_id) {
  if (task_id == 0)
    return ZVUAGC_ERR_TASK_ID_INVALID;
  if (g_client != nullptr)
    return g_client->cancel_getaddrinfo(task_id);
  return zvuagc::Agent::CancelRequest(task_id);
}

int zvuagc_start_communication_task(const char* subdomain, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                    const char* data, int64_t length, void* user, uint64_t* task_id,
                                    zvuagc_communication_cb callback) {
  if (Empty(subdomain) || param == nullptr || param->service[0] == '\0' || param->interface_name[0] == '\0')
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (callback == nullptr || task_id == nullptr || length <= 0 || data == nullptr ||
      param->interface_version[0] == '\0')
    return ZVUAGC_ERR_PARAM_EMPTY;
  *task_id = 0;
  if (!ValidHost(subdomain) || !ValidSegment(param->service, sizeof param->service) ||
      !ValidSegment(param->interface_name, sizeof param->interface_name) ||
      !ValidSegment(param->interface_version, sizeof param->interface_version))
    return ZVUAGC_ERR_PARAM_FORMAT_ERROR;
  if (g_client != nullptr)
    return g_client->start_communication_task(subdomain, param, data, length, user, task_id, callback);
  // Texts are read within their slots whether or not the caller terminated them.
  TAG_ZVUAGC_COMMUNICATION_PARAM copy = *param;
  copy.service[sizeof copy.service - 1] = '\0';
  copy.interface_name[sizeof copy.interface_name - 1] = '\0';
  copy.interface_version[sizeof copy.interface_version - 1] = '\0';
  return zvuagc::Agent::StartCommunicateTask(subdomain, copy, std::vector<char>(data, data + length), user, task_id,
                                             callback);
}

int zvuagc_stop_communication_task(uint64_t task_id) {
  if (task_id == 0)
    return ZVUAGC_ERR_TASK_ID_INVALID;
  if (g_client != nullptr)
    return g_client->stop_communication_task(task_id);
  return zvuagc::Agent::CancelRequest(task_id);
}

int zvuagc_report_connect_status(const char* ip, bool success, long value) {
  return zvuagc_report_connect_status(ip, 0, 16, success, value);
}

int zvuagc_report_connect_status(const char* ip, int port, int protocol, bool success, long value) {
  if (ip == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (protocol != 1 && protocol != 2 && protocol != 4 && protocol != 8 && protocol != 16)
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (protocol == 16 && port != 0)
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (protocol != 16 && port <= 0)
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (success && value < 1)
    return ZVUAGC_ERR_PARAM_EMPTY;
  if (g_client != nullptr)
    return g_client->report_connect_status(ip, port, protocol, success, value);
  return zvuagc::Agent::ReportConnectStatus(ip, port, protocol, success, value);
}
