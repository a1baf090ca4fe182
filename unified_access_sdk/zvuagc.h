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

// What a registered client implements; every entry is required.
struct ZvuagcClient {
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
