#include "unified_access_sdk/zvuagc.h"

namespace {

// Written by the start-up (or a test) before any engine thread calls.
const ZvuagcClient* g_client = nullptr;
ZvuagcClient g_copy;

}  // namespace

void zvuagc_set_client(const ZvuagcClient* client) {
  if (client != nullptr) {
    g_copy = *client;
    g_client = &g_copy;
  } else {
    g_client = nullptr;
  }
}

int32_t zvuagc_init(const TAG_ZVUAGC_INIT_PARAM* param) {
  if (param == nullptr)
    return ZVUAGC_ERR_PARAM_EMPTY;
  return g_client != nullptr && g_client->init != nullptr ? g_client->init(param) : 0;
}

int32_t zvuagc_uninit() { return g_client != nullptr && g_client->uninit != nullptr ? g_client->uninit() : 0; }

namespace {

template <typename Arg>
int32_t Notify(int32_t (*ZvuagcClient::*entry)(Arg), Arg value) {
  if (g_client == nullptr)
    return ZVUAGC_ERR_NOT_INIT;
  return g_client->*entry != nullptr ? (g_client->*entry)(value) : 0;
}

}  // namespace

int32_t zvuagc_notify_network_type(int32_t type) { return Notify(&ZvuagcClient::notify_network_type, type); }

int32_t zvuagc_notify_network_carrier(int32_t carrier) {
  return Notify(&ZvuagcClient::notify_network_carrier, carrier);
}

int32_t zvuagc_notify_wifi_bssid(const char* bssid) {
  if (bssid == nullptr || *bssid == '\0')
    return ZVUAGC_ERR_PARAM_EMPTY;
  return Notify(&ZvuagcClient::notify_wifi_bssid, bssid);
}

int32_t zvuagc_getaddrinfo(const char* host, void* user, uint64_t* out_task_id,
                           ZVUAGC_GETADDRINFO_CALLBACK callback) {
  if (out_task_id != nullptr)
    *out_task_id = 0;
  return g_client != nullptr ? g_client->getaddrinfo(host, user, out_task_id, callback) : ZVUAGC_ERR_NOT_INIT;
}

int32_t zvuagc_cancel_getaddrinfo(uint64_t task_id) {
  return g_client != nullptr ? g_client->cancel_getaddrinfo(task_id) : ZVUAGC_ERR_NOT_INIT;
}

int32_t zvuagc_report_connect_status(const char* address, int32_t success, uint32_t time_s) {
  return g_client != nullptr ? g_client->report_connect_status(address, success, time_s) : ZVUAGC_ERR_NOT_INIT;
}

int32_t zvuagc_start_communication_task(const char* host, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                        const char* body, uint32_t length, void* user, uint64_t* out_task_id,
                                        ZVUAGC_COMMUNICATION_CALLBACK callback) {
  if (out_task_id != nullptr)
    *out_task_id = 0;
  return g_client != nullptr
             ? g_client->start_communication_task(host, param, body, length, user, out_task_id, callback)
             : ZVUAGC_ERR_NOT_INIT;
}

int32_t zvuagc_stop_communication_task(uint64_t task_id) {
  return g_client != nullptr ? g_client->stop_communication_task(task_id) : ZVUAGC_ERR_NOT_INIT;
}
