// The unified access client as its callers see it: name lookups through its HTTP-DNS
// service and requests through the access gateway.
//
// Every thread that uses the client calls zvuagc_init on itself first (the state is kept
// per thread) and zvuagc_uninit at its end; the first init starts the client's two
// threads (its libuv thread for all network work and the callback thread), the last
// uninit stops them. Requests never block: each is copied and handed to the client's
// thread, and its outcome comes through the caller's callback, on the callback thread.
// A call made from inside a callback answers 1000 (the callback thread never
// initialised). Task ids come from one process-wide counter starting at 1; an id is
// stored before the request is handed on, so no callback comes before its caller knows
// it.
//
// Every function checks its arguments first (2000, or 2012 for a task id of 0), then the
// calling thread's initialisation (1000). A test may register a client of its own with
// zvuagc_set_client: the functions then forward to it after their argument checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// zvuagc_init only. Only the record of the first registered user is applied.
struct TAG_ZVUAGC_INIT_PARAM {
  char app_name[256];         // product channel of the client's queries
  int32_t permission_level;   // stored, not read
  char peer_id[256];
  char guid[256];
  char app_key[256];          // statistics product key (Base64); with the next two, taken
  char product_name[256];     //   only when all three are set and the key decodes
  char product_version[256];
  char stat_save_path[1024];    // folder of the statistics storage files ("." when empty)
  char stat_config_path[1024];  // folder of the statistics configuration ("." when empty)
};

// Channel types of a gateway request.
enum AGWChannelType {
  E_CHANNEL_TYPE_UNKNOWN = 0,  // not a valid choice
  E_CHANNEL_TYPE_UDEF = 1,     // "http-udef"
  E_CHANNEL_TYPE_JSON = 2,     // "http-json"
};

// One gateway request: service, interface name and version (non-empty texts of at most
// 255 characters, the path segments of the request) and its channel type. Copied when
// the request is accepted.
struct TAG_ZVUAGC_COMMUNICATION_PARAM {
  char service[256] = {};            // "mshub", "phub", ...
  char interface_name[256] = {};     // "query", "report", ...
  char interface_version[256] = {};  // "v1.0"
  int32_t channel_type = E_CHANNEL_TYPE_UDEF;
};

// Where the client's servers are. Set before the first init; nothing of it is read from
// settings by the client itself. Empty hosts: nothing is dialled (lookups use the system
// resolver, reports wait in storage).
struct ZvuagcDeployment {
  std::string gslb_host;              // the GSLB HTTP-DNS service
  std::vector<std::string> gslb_ips;  // its fixed server addresses
  uint16_t gslb_port = 80;
  std::string collector_host;         // the statistics collector
  uint16_t collector_port = 80;
  uint32_t report_interval_s = 120;   // statistics flush and report period
};

// Callbacks (on the client's callback thread; texts and bytes valid during the call;
// error 0 is success). The int32 result is ignored.
// One host: (host, ip or null on failure, user data, task id, error).
typedef int32_t (*zvuagc_addrinfo_cb)(const char* host, const char* ip, void* user, uint64_t task_id, int error);
// One host and a protocol: (host, ip or null, port or 0, protocol or 0, user, id, error).
typedef int32_t (*zvuagc_addrinfo_protocol_cb)(const char* host, const char* ip, int port, int protocol,
                                               void* user, uint64_t task_id, int error);
// A list of hosts (never called).
typedef int32_t (*zvuagc_addrinfo_list_cb)(const char** hosts, int count, const char** ips, void* user,
                                           uint64_t task_id, int error);
// Gateway: (response bytes or null on failure, length or 0, task id, user data, error).
typedef int32_t (*zvuagc_communication_cb)(const char* data, int length, uint64_t task_id, void* user, int error);
// The older names.
typedef zvuagc_addrinfo_cb ZVUAGC_GETADDRINFO_CALLBACK;
typedef zvuagc_communication_cb ZVUAGC_COMMUNICATION_CALLBACK;

// A client registered by a test. The request entries are required; the life-cycle and
// notice entries may be null (the call then answers 0).
struct ZvuagcClient {
  int32_t (*init)(const TAG_ZVUAGC_INIT_PARAM* param) = nullptr;
  int32_t (*uninit)() = nullptr;
  int32_t (*notify_network_type)(int32_t type) = nullptr;
  int32_t (*notify_network_carrier)(int32_t carrier) = nullptr;
  int32_t (*notify_wifi_bssid)(const char* bssid) = nullptr;
  int32_t (*getaddrinfo)(const char* host, void* user, uint64_t* out_task_id, zvuagc_addrinfo_cb callback);
  int32_t (*cancel_getaddrinfo)(uint64_t task_id);
  int32_t (*report_connect_status)(const char* ip, int port, int protocol, bool success, long value);
  int32_t (*start_communication_task)(const char* host, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                      const char* body, int64_t length, void* user, uint64_t* out_task_id,
                                      zvuagc_communication_cb callback);
  int32_t (*stop_communication_task)(uint64_t task_id);
};

// Registers the client (null: none, the real client serves). Call only while no thread
// uses the interface.
void zvuagc_set_client(const ZvuagcClient* client);
// Sets where the servers are; 0, or 2000 for null. Before the first init.
int zvuagc_set_deployment(const ZvuagcDeployment* deployment);

// Starts the client for the calling thread (blocks until its threads run): 0; 2000 for a
// null record; 3202 when a thread of the client cannot start (the calling thread then
// stays uninitialised). A second init on the same thread answers 0 at once.
int zvuagc_init(const TAG_ZVUAGC_INIT_PARAM* param);
// Ends the calling thread's use (blocks until its tasks are closed and none of its
// callbacks runs or will run; the last user's uninit stops the client): 0 or 1000.
int zvuagc_uninit();
int zvuagc_notify_network_type(int type);
int zvuagc_notify_network_carrier(int carrier);
int zvuagc_notify_wifi_bssid(const char* bssid);

// Starts a lookup of host for any protocol: 0 with *task_id set, else a code and no
// callback (3201 when the client's thread is not running).
int zvuagc_getaddrinfo(const char* host, void* user, uint64_t* task_id, zvuagc_addrinfo_cb callback);
// For one protocol (1 http, 2 https, 4 grpc, 8 grpc-ssl); the host is not checked here.
int zvuagc_getaddrinfo(const char* host, int protocol, void* user, uint64_t* task_id,
                       zvuagc_addrinfo_protocol_cb callback);
// A list of hosts: hands out a task id and looks nothing up.
int zvuagc_getaddrinfo(const char** hosts, int count, void* user, uint64_t* task_id,
                       zvuagc_addrinfo_list_cb callback);
// Closes the task without a callback (a result already handed on is still delivered).
int zvuagc_cancel_getaddrinfo(uint64_t task_id);
// Sends length bytes of data to the gateway service of param at subdomain.
int zvuagc_start_communication_task(const char* subdomain, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                    const char* data, int64_t length, void* user, uint64_t* task_id,
                                    zvuagc_communication_cb callback);
int zvuagc_stop_communication_task(uint64_t task_id);
// Whether a connection to ip worked: success with the time in seconds, or failure with 0.
int zvuagc_report_connect_status(const char* ip, bool success, long value);
// The same for one port and protocol (16 any, with port 0).
int zvuagc_report_connect_status(const char* ip, int port, int protocol, bool success, long value);

