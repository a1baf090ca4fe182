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

// Result codes: 0 success, a positive code below, or a negative libuv code passed
// through (named and worded by libuv). Families by thousands and hundreds: 1xxx client
// state, 20xx parameters and tasks, 30xx JSON, 31xx Base64, 32xx threads and messages,
// 33xx libuv set-up, 34xx memory, 35xx timers, 36xx files, 37xx logging, 38xx
// statistics, 39xx task debug information, 40xx GSLB packets, 41xx GSLB server errors,
// 42xx GSLB cache and queries, 43xx host address cache, 50xx loop, 51xx system
// resolver, 52xx TCP client, 53xx HTTP client, 60xx gateway communication.
constexpr int32_t ZVUAGC_ERR_NO_ERRNO = 0;
constexpr int32_t ZVUAGC_ERR_SDK_NOT_INIT = 1000;
constexpr int32_t ZVUAGC_ERR_SDK_HAS_UNINIT = 1001;
constexpr int32_t ZVUAGC_ERR_PARAM_EMPTY = 2000;
constexpr int32_t ZVUAGC_ERR_PARAM_FORMAT_ERROR = 2001;
constexpr int32_t ZVUAGC_ERR_PARAM_INVALID = 2002;
constexpr int32_t ZVUAGC_ERR_PARAM_RANGE_ERROR = 2003;
constexpr int32_t ZVUAGC_ERR_TASK_MANAGER_ALREADY_INIT = 2004;
constexpr int32_t ZVUAGC_ERR_TASK_MANAGER_NOT_INIT = 2005;
constexpr int32_t ZVUAGC_ERR_TASK_INIT_FAIL = 2006;
constexpr int32_t ZVUAGC_ERR_TASK_ID_EMPTY = 2007;
constexpr int32_t ZVUAGC_ERR_TASK_ID_NOT_FOUND = 2008;
constexpr int32_t ZVUAGC_ERR_TASK_TYPE_NOT_SUPPORT = 2009;
constexpr int32_t ZVUAGC_ERR_TASK_TYPE_UNKNOWN = 2010;
constexpr int32_t ZVUAGC_ERR_TASK_CB_NOT_FOUND = 2011;
constexpr int32_t ZVUAGC_ERR_TASK_ID_INVALID = 2012;
constexpr int32_t ZVUAGC_ERR_TASK_MANAGER_NOT_NEED_UNINIT = 2013;
constexpr int32_t ZVUAGC_ERR_TASK_MANAGER_NOT_FOUND_USER = 2014;
constexpr int32_t ZVUAGC_ERR_TASK_CANNOT_INIT_TWICE = 2015;
constexpr int32_t ZVUAGC_ERR_TASK_NOT_INIT = 2016;
constexpr int32_t ZVUAGC_ERR_JSON_PARSE_FAIL = 3000;
constexpr int32_t ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID = 3001;
constexpr int32_t ZVUAGC_ERR_JSON_VALUE_NULL = 3002;
constexpr int32_t ZVUAGC_ERR_BASE64_DECODE_FAIL = 3100;
constexpr int32_t ZVUAGC_ERR_BASE64_ENCODE_FAIL = 3101;
constexpr int32_t ZVUAGC_ERR_THREAD_ALREADY_INIT = 3200;
constexpr int32_t ZVUAGC_ERR_THREAD_NOT_INIT = 3201;
constexpr int32_t ZVUAGC_ERR_THREAD_CREATE_FAIL = 3202;
constexpr int32_t ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD = 3203;
constexpr int32_t ZVUAGC_ERR_THREAD_MSG_NOT_FOUND = 3204;
constexpr int32_t ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL = 3205;
constexpr int32_t ZVUAGC_ERR_THREAD_COND_WAIT_TIMEOUT = 3206;
constexpr int32_t ZVUAGC_ERR_THREAD_NOT_SUPPORT_CROSS_THREAD = 3207;
constexpr int32_t ZVUAGC_ERR_MAIN_THREAD_INIT_FAIL = 3208;
constexpr int32_t ZVUAGC_ERR_UV_LOOP_INIT_FAIL = 3300;
constexpr int32_t ZVUAGC_ERR_UV_ASYNC_INIT_FAIL = 3301;
constexpr int32_t ZVUAGC_ERR_UV_NO_HANDLE = 3302;
constexpr int32_t ZVUAGC_ERR_OUT_OF_MEMORY = 3400;
constexpr int32_t ZVUAGC_ERR_TIMER_ALREADY_START = 3500;
constexpr int32_t ZVUAGC_ERR_TIMER_NOT_START = 3501;
constexpr int32_t ZVUAGC_ERR_NO_TIMER = 3502;
constexpr int32_t ZVUAGC_ERR_TIME_OUT = 3503;
constexpr int32_t ZVUAGC_ERR_TIMER_ALREADY_INIT = 3504;
constexpr int32_t ZVUAGC_ERR_TIMER_NOT_INIT = 3505;
constexpr int32_t ZVUAGC_ERR_TIMER_BUSY = 3506;
constexpr int32_t ZVUAGC_ERR_TIMER_CANNOT_USE_TWICE = 3507;
constexpr int32_t ZVUAGC_ERR_FILE_ALREADY_OPEN = 3600;
constexpr int32_t ZVUAGC_ERR_FILE_NOT_OPEN = 3601;
constexpr int32_t ZVUAGC_ERR_FILE_NOT_FOUND = 3602;
constexpr int32_t ZVUAGC_ERR_LOG_ALREADY_INIT = 3700;
constexpr int32_t ZVUAGC_ERR_LOG_NO_LOOP = 3701;
constexpr int32_t ZVUAGC_ERR_LOG_FILE_OPEN_FAIL = 3702;
constexpr int32_t ZVUAGC_ERR_STAT_HELPER_INIT_FAIL = 3800;
constexpr int32_t ZVUAGC_ERR_STAT_REPORT_ID_NOT_FOUND = 3801;
constexpr int32_t ZVUAGC_ERR_TASK_DEBUG_INFO_MODULE_CREATE_FAIL = 3900;
constexpr int32_t ZVUAGC_ERR_PROTOCOL_PACK_EMPTY = 4000;
constexpr int32_t ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY = 4001;
constexpr int32_t ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE = 4002;
constexpr int32_t ZVUAGC_ERR_PROTOCOL_VERSION_NOT_SUPPORT = 4003;
constexpr int32_t ZVUAGC_ERR_PROTOCOL_RESPONSE_IP_NULL = 4004;
constexpr int32_t ZVUAGC_ERR_PROTOCOL_RESPONSE_PORT_INVALID = 4005;
constexpr int32_t ZVUAGC_ERR_GSLB_SERVER_ERROR_NOT_DEFINED = 4100;
constexpr int32_t ZVUAGC_ERR_GSLB_SERVER_ERROR_SYSTEM_ERROR = 4101;
constexpr int32_t ZVUAGC_ERR_GSLB_SERVER_ERROR_DATA_NOT_FOUND = 4102;
constexpr int32_t ZVUAGC_ERR_GSLB_SERVER_ERROR_UNKNOWN_STRATEGY = 4103;
constexpr int32_t ZVUAGC_ERR_GSLB_SERVER_ERROR_OVERLOAD = 4104;
constexpr int32_t ZVUAGC_ERR_GSLB_CACHE_EMPTY = 4200;
constexpr int32_t ZVUAGC_ERR_QUERY_HOSTS_HALF_FAIL = 4201;
constexpr int32_t ZVUAGC_ERR_QUERY_HOSTS_FAIL = 4202;
constexpr int32_t ZVUAGC_ERR_QUERY_CANNOT_START_TWICE = 4203;
constexpr int32_t ZVUAGC_ERR_HOST_IP_CACHE_CREATE_FAIL = 4300;
constexpr int32_t ZVUAGC_ERR_NO_UV_LOOP = 5000;
constexpr int32_t ZVUAGC_ERR_DNS_HOST_EMPTY = 5100;
constexpr int32_t ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY = 5101;
constexpr int32_t ZVUAGC_ERR_DNS_BUSY = 5102;
constexpr int32_t ZVUAGC_ERR_DNS_CANNOT_USE_TWICE = 5103;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED = 5200;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_CREATE_FAIL = 5201;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED = 5202;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_SEND_PACK_EMPTY = 5203;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_NOT_FOUND = 5204;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_CLOSING = 5205;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV = 5206;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_NO_THREAD = 5207;
constexpr int32_t ZVUAGC_ERR_TCP_CLIENT_CANNOT_CREATE_TWICE = 5208;
constexpr int32_t ZVUAGC_ERR_HTTP_SEND_DATA_EMPTY = 5300;
constexpr int32_t ZVUAGC_ERR_HTTP_STATUS_LINE_INVALID = 5301;
constexpr int32_t ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID = 5302;
constexpr int32_t ZVUAGC_ERR_HTTP_HEADER_NOT_COMPLETE = 5303;
constexpr int32_t ZVUAGC_ERR_HTTP_LOCATION_INVALID = 5304;
constexpr int32_t ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT = 5305;
constexpr int32_t ZVUAGC_ERR_HTTP_REQUEST_METHOD_NOT_SUPPORT = 5306;
constexpr int32_t ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_CONTENT_LENGTH = 5307;
constexpr int32_t ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_LOCATION = 5308;
constexpr int32_t ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE = 5309;
constexpr int32_t ZVUAGC_ERR_COMMUNICATION_RECV_NO_DATA = 6000;
constexpr int32_t ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT = 6001;
// The older name of ZVUAGC_ERR_SDK_NOT_INIT.
constexpr int32_t ZVUAGC_ERR_NOT_INIT = ZVUAGC_ERR_SDK_NOT_INIT;

// The name of a code ("ZVUAGC_ERR_PARAM_EMPTY" for 2000) and its text; libuv's name and
// text for a negative code; "unknown system error code=error" for any other. Constant
// texts; any thread.
const char* zvuagc_error_name(int code);
const char* zvuagc_strerror(int code);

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
