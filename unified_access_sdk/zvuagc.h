// The unified access client as the engine calls it: HTTP-DNS lookups and requests
// through the access gateway.
//
// The client runs on a thread of its own; these functions forward to the client
// registered with zvuagc_set_client (the engine start-up, or a test's fake). With no
// client registered every request answers ZVUAGC_ERR_NOT_INIT, as a client that was
// never initialised does. Results come back through the callback given with the
// request; the engine gives the bridge callbacks of ZvuagcParserContainer.h, which
// carry them to the download thread, where the requester is found by task id.
#pragma once

#include <cstdint>

// The client was not initialised (or none is registered).
constexpr int32_t ZVUAGC_ERR_NOT_INIT = 1000;
// A required argument was null or empty.
constexpr int32_t ZVUAGC_ERR_PARAM_EMPTY = 2000;

// The init record: zeroed by the caller, texts zero-terminated; read during
// zvuagc_init only.
struct TAG_ZVUAGC_INIT_PARAM {
  char app_name[256];
  int32_t permission_level;
  char peer_id[256];
  char guid[256];
  char app_key[256];
  char product_name[256];
  char product_version[256];
  char stat_save_path[1024];
  char stat_config_path[1024];
};

// A gateway request's service, interface name and version, and channel type.
struct TAG_ZVUAGC_COMMUNICATION_PARAM {
  char service[64] = {};           // "mshub", "phub", ...
  char interface_name[64] = {};    // "query", "report", ...
  char interface_version[16] = {}; // "v1.0"
  int32_t channel_type = 1;
};

// Name-resolution result: (host, dotted address text, user data, task id, error).
typedef int32_t (*ZVUAGC_GETADDRINFO_CALLBACK)(const char* host, const char* address, void* user, uint64_t task_id,
                                              int32_t error);
// Gateway result: (body, length, task id, user data, error).
typedef int32_t (*ZVUAGC_COMMUNICATION_CALLBACK)(const char* data, int32_t length, uint64_t task_id, void* user,
                                                int32_t error);

// What a registered client implements. The request entries are required; the
// life-cycle and notice entries may be null (the call then answers 0).
struct ZvuagcClient {
  int32_t (*init)(const TAG_ZVUAGC_INIT_PARAM* param) = nullptr;
  int32_t (*uninit)() = nullptr;
  int32_t (*notify_network_type)(int32_t type) = nullptr;
  int32_t (*notify_network_carrier)(int32_t carrier) = nullptr;
  int32_t (*notify_wifi_bssid)(const char* bssid) = nullptr;
  int32_t (*getaddrinfo)(const char* host, void* user, uint64_t* out_task_id, ZVUAGC_GETADDRINFO_CALLBACK callback);
  int32_t (*cancel_getaddrinfo)(uint64_t task_id);
  int32_t (*report_connect_status)(const char* address, int32_t success, uint32_t time_s);
  int32_t (*start_communication_task)(const char* host, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                      const char* body, uint32_t length, void* user, uint64_t* out_task_id,
                                      ZVUAGC_COMMUNICATION_CALLBACK callback);
  int32_t (*stop_communication_task)(uint64_t task_id);
};

// Registers the client (null: none). Call only while no engine thread uses it.
void zvuagc_set_client(const ZvuagcClient* client);

// Starts the client for the calling thread: 2000 for a null record; 0 with no client
// registered (its requests then answer 1000).
int32_t zvuagc_init(const TAG_ZVUAGC_INIT_PARAM* param);
// Stops the calling thread's use of the client; 0 with none registered.
int32_t zvuagc_uninit();
// The network facts the client's queries carry: 1000 with no client; an empty or
// null BSSID answers 2000.
int32_t zvuagc_notify_network_type(int32_t type);
int32_t zvuagc_notify_network_carrier(int32_t carrier);
int32_t zvuagc_notify_wifi_bssid(const char* bssid);

// Starts an HTTP-DNS lookup of host: 0 with *out_task_id set, else a code and no callback.
int32_t zvuagc_getaddrinfo(const char* host, void* user, uint64_t* out_task_id,
                           ZVUAGC_GETADDRINFO_CALLBACK callback);
int32_t zvuagc_cancel_getaddrinfo(uint64_t task_id);
// Tells the HTTP-DNS cache whether address answered (success 1, time in seconds).
int32_t zvuagc_report_connect_status(const char* address, int32_t success, uint32_t time_s);
// Sends body to the access gateway for the service and interface of param.
int32_t zvuagc_start_communication_task(const char* host, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                        const char* body, uint32_t length, void* user, uint64_t* out_task_id,
                                        ZVUAGC_COMMUNICATION_CALLBACK callback);
int32_t zvuagc_stop_communication_task(uint64_t task_id);
