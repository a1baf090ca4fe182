#include "unified_access_sdk/src/interface/zvuagc_error.h"

#include <uv.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

struct CodeRow {
  int32_t code;
  const char* name;
  const char* text;
};

// Sorted by code.
const CodeRow kCodes[] = {
    {ZVUAGC_ERR_NO_ERRNO, "ZVUAGC_ERR_NO_ERRNO", "no errno"},
    {ZVUAGC_ERR_SDK_NOT_INIT, "ZVUAGC_ERR_SDK_NOT_INIT", "sdk is not initial"},
    {ZVUAGC_ERR_SDK_HAS_UNINIT, "ZVUAGC_ERR_SDK_HAS_UNINIT", "sdk has been uninitialized"},
    {ZVUAGC_ERR_PARAM_EMPTY, "ZVUAGC_ERR_PARAM_EMPTY", "parameter is empty"},
    {ZVUAGC_ERR_PARAM_FORMAT_ERROR, "ZVUAGC_ERR_PARAM_FORMAT_ERROR", "parameter format is invalid"},
    {ZVUAGC_ERR_PARAM_INVALID, "ZVUAGC_ERR_PARAM_INVALID", "parameter is invalid"},
    {ZVUAGC_ERR_PARAM_RANGE_ERROR, "ZVUAGC_ERR_PARAM_RANGE_ERROR", "parameter is out of range"},
    {ZVUAGC_ERR_TASK_MANAGER_ALREADY_INIT, "ZVUAGC_ERR_TASK_MANAGER_ALREADY_INIT", "task manager is already initial"},
    {ZVUAGC_ERR_TASK_MANAGER_NOT_INIT, "ZVUAGC_ERR_TASK_MANAGER_NOT_INIT", "task manager is not initial"},
    {ZVUAGC_ERR_TASK_INIT_FAIL, "ZVUAGC_ERR_TASK_INIT_FAIL", "failed to initialize task"},
    {ZVUAGC_ERR_TASK_ID_EMPTY, "ZVUAGC_ERR_TASK_ID_EMPTY", "task id is empty"},
    {ZVUAGC_ERR_TASK_ID_NOT_FOUND, "ZVUAGC_ERR_TASK_ID_NOT_FOUND", "task id is not found"},
    {ZVUAGC_ERR_TASK_TYPE_NOT_SUPPORT, "ZVUAGC_ERR_TASK_TYPE_NOT_SUPPORT", "task type is not supported"},
    {ZVUAGC_ERR_TASK_TYPE_UNKNOWN, "ZVUAGC_ERR_TASK_TYPE_UNKNOWN", "task type is unknown"},
    {ZVUAGC_ERR_TASK_CB_NOT_FOUND, "ZVUAGC_ERR_TASK_CB_NOT_FOUND", "task callback is not found"},
    {ZVUAGC_ERR_TASK_ID_INVALID, "ZVUAGC_ERR_TASK_ID_INVALID", "task id is invalie"},
    {ZVUAGC_ERR_TASK_MANAGER_NOT_NEED_UNINIT, "ZVUAGC_ERR_TASK_MANAGER_NOT_NEED_UNINIT", "task manager has non-zero reference, needn't uninit now"},
    {ZVUAGC_ERR_TASK_MANAGER_NOT_FOUND_USER, "ZVUAGC_ERR_TASK_MANAGER_NOT_FOUND_USER", "task manager hasn't found this user"},
    {ZVUAGC_ERR_TASK_CANNOT_INIT_TWICE, "ZVUAGC_ERR_TASK_CANNOT_INIT_TWICE", "task cannot be initialized twice"},
    {ZVUAGC_ERR_TASK_NOT_INIT, "ZVUAGC_ERR_TASK_NOT_INIT", "task is not initial"},
    {ZVUAGC_ERR_JSON_PARSE_FAIL, "ZVUAGC_ERR_JSON_PARSE_FAIL", "failed to parse json data"},
    {ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID, "ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID", "json value type is invalid"},
    {ZVUAGC_ERR_JSON_VALUE_NULL, "ZVUAGC_ERR_JSON_VALUE_NULL", "json value is null"},
    {ZVUAGC_ERR_BASE64_DECODE_FAIL, "ZVUAGC_ERR_BASE64_DECODE_FAIL", "failed to decode base64 data"},
    {ZVUAGC_ERR_BASE64_ENCODE_FAIL, "ZVUAGC_ERR_BASE64_ENCODE_FAIL", "failed to encode base64 data"},
    {ZVUAGC_ERR_THREAD_ALREADY_INIT, "ZVUAGC_ERR_THREAD_ALREADY_INIT", "thread is already initial"},
    {ZVUAGC_ERR_THREAD_NOT_INIT, "ZVUAGC_ERR_THREAD_NOT_INIT", "thread is not initial"},
    {ZVUAGC_ERR_THREAD_CREATE_FAIL, "ZVUAGC_ERR_THREAD_CREATE_FAIL", "failed to create thread"},
    {ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD, "ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD", "don't support in the same thread"},
    {ZVUAGC_ERR_THREAD_MSG_NOT_FOUND, "ZVUAGC_ERR_THREAD_MSG_NOT_FOUND", "message id is not found"},
    {ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL, "ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL", "failed to cancel thread message"},
    {ZVUAGC_ERR_THREAD_COND_WAIT_TIMEOUT, "ZVUAGC_ERR_THREAD_COND_WAIT_TIMEOUT", "thread cond wait time out"},
    {ZVUAGC_ERR_THREAD_NOT_SUPPORT_CROSS_THREAD, "ZVUAGC_ERR_THREAD_NOT_SUPPORT_CROSS_THREAD", "don't support in cross threads"},
    {ZVUAGC_ERR_MAIN_THREAD_INIT_FAIL, "ZVUAGC_ERR_MAIN_THREAD_INIT_FAIL", "failed to initialize main thread"},
    {ZVUAGC_ERR_UV_LOOP_INIT_FAIL, "ZVUAGC_ERR_UV_LOOP_INIT_FAIL", "failed to initialize uv loop"},
    {ZVUAGC_ERR_UV_ASYNC_INIT_FAIL, "ZVUAGC_ERR_UV_ASYNC_INIT_FAIL", "failed to initialize uv async"},
    {ZVUAGC_ERR_UV_NO_HANDLE, "ZVUAGC_ERR_UV_NO_HANDLE", "uv handle is not found"},
    {ZVUAGC_ERR_OUT_OF_MEMORY, "ZVUAGC_ERR_OUT_OF_MEMORY", "out of memory"},
    {ZVUAGC_ERR_TIMER_ALREADY_START, "ZVUAGC_ERR_TIMER_ALREADY_START", "timer has already started"},
    {ZVUAGC_ERR_TIMER_NOT_START, "ZVUAGC_ERR_TIMER_NOT_START", "timer has not started"},
    {ZVUAGC_ERR_NO_TIMER, "ZVUAGC_ERR_NO_TIMER", "timer is not found"},
    {ZVUAGC_ERR_TIME_OUT, "ZVUAGC_ERR_TIME_OUT", "time out"},
    {ZVUAGC_ERR_TIMER_ALREADY_INIT, "ZVUAGC_ERR_TIMER_ALREADY_INIT", "timer is already initial"},
    {ZVUAGC_ERR_TIMER_NOT_INIT, "ZVUAGC_ERR_TIMER_NOT_INIT", "timer is not initial"},
    {ZVUAGC_ERR_TIMER_BUSY, "ZVUAGC_ERR_TIMER_BUSY", "timer is busy"},
    {ZVUAGC_ERR_TIMER_CANNOT_USE_TWICE, "ZVUAGC_ERR_TIMER_CANNOT_USE_TWICE", "timer cannot be start twice"},
    {ZVUAGC_ERR_FILE_ALREADY_OPEN, "ZVUAGC_ERR_FILE_ALREADY_OPEN", "file is already open"},
    {ZVUAGC_ERR_FILE_NOT_OPEN, "ZVUAGC_ERR_FILE_NOT_OPEN", "file is not open"},
    {ZVUAGC_ERR_FILE_NOT_FOUND, "ZVUAGC_ERR_FILE_NOT_FOUND", "file is not found"},
    {ZVUAGC_ERR_LOG_ALREADY_INIT, "ZVUAGC_ERR_LOG_ALREADY_INIT", "log is already initial"},
    {ZVUAGC_ERR_LOG_NO_LOOP, "ZVUAGC_ERR_LOG_NO_LOOP", "log has no uv loop"},
    {ZVUAGC_ERR_LOG_FILE_OPEN_FAIL, "ZVUAGC_ERR_LOG_FILE_OPEN_FAIL", "failed to open log file"},
    {ZVUAGC_ERR_STAT_HELPER_INIT_FAIL, "ZVUAGC_ERR_STAT_HELPER_INIT_FAIL", "failed to initialize stat helper module"},
    {ZVUAGC_ERR_STAT_REPORT_ID_NOT_FOUND, "ZVUAGC_ERR_STAT_REPORT_ID_NOT_FOUND", "stat report id is not found"},
    {ZVUAGC_ERR_TASK_DEBUG_INFO_MODULE_CREATE_FAIL, "ZVUAGC_ERR_TASK_DEBUG_INFO_MODULE_CREATE_FAIL", "failed to create task debug info module"},
    {ZVUAGC_ERR_PROTOCOL_PACK_EMPTY, "ZVUAGC_ERR_PROTOCOL_PACK_EMPTY", "protocol package is empty"},
    {ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY, "ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY", "ip list in protocol response package is empty"},
    {ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE, "ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE", "ip list in protocol response package is not complete"},
    {ZVUAGC_ERR_PROTOCOL_VERSION_NOT_SUPPORT, "ZVUAGC_ERR_PROTOCOL_VERSION_NOT_SUPPORT", "don't support the protocol of this version"},
    {ZVUAGC_ERR_PROTOCOL_RESPONSE_IP_NULL, "ZVUAGC_ERR_PROTOCOL_RESPONSE_IP_NULL", "ip in protocol response package is null"},
    {ZVUAGC_ERR_PROTOCOL_RESPONSE_PORT_INVALID, "ZVUAGC_ERR_PROTOCOL_RESPONSE_PORT_INVALID", "port in protocol response package is invalid"},
    {ZVUAGC_ERR_GSLB_SERVER_ERROR_NOT_DEFINED, "ZVUAGC_ERR_GSLB_SERVER_ERROR_NOT_DEFINED", "gslb server error is not defined"},
    {ZVUAGC_ERR_GSLB_SERVER_ERROR_SYSTEM_ERROR, "ZVUAGC_ERR_GSLB_SERVER_ERROR_SYSTEM_ERROR", "gslb server error is 'system error'"},
    {ZVUAGC_ERR_GSLB_SERVER_ERROR_DATA_NOT_FOUND, "ZVUAGC_ERR_GSLB_SERVER_ERROR_DATA_NOT_FOUND", "gslb server error is 'data not found'"},
    {ZVUAGC_ERR_GSLB_SERVER_ERROR_UNKNOWN_STRATEGY, "ZVUAGC_ERR_GSLB_SERVER_ERROR_UNKNOWN_STRATEGY", "gslb server error is 'unknown strategy'"},
    {ZVUAGC_ERR_GSLB_SERVER_ERROR_OVERLOAD, "ZVUAGC_ERR_GSLB_SERVER_ERROR_OVERLOAD", "gslb server error is 'overload'"},
    {ZVUAGC_ERR_GSLB_CACHE_EMPTY, "ZVUAGC_ERR_GSLB_CACHE_EMPTY", "gslb cache is empty"},
    {ZVUAGC_ERR_QUERY_HOSTS_HALF_FAIL, "ZVUAGC_ERR_QUERY_HOSTS_HALF_FAIL", "cannot get ips of all hosts form gslb server"},
    {ZVUAGC_ERR_QUERY_HOSTS_FAIL, "ZVUAGC_ERR_QUERY_HOSTS_FAIL", "cannot get any ips of all hosts from gslb server"},
    {ZVUAGC_ERR_QUERY_CANNOT_START_TWICE, "ZVUAGC_ERR_QUERY_CANNOT_START_TWICE", "query cannot start twice"},
    {ZVUAGC_ERR_HOST_IP_CACHE_CREATE_FAIL, "ZVUAGC_ERR_HOST_IP_CACHE_CREATE_FAIL", "failed to create host ip cache"},
    {ZVUAGC_ERR_NO_UV_LOOP, "ZVUAGC_ERR_NO_UV_LOOP", "no uv loop"},
    {ZVUAGC_ERR_DNS_HOST_EMPTY, "ZVUAGC_ERR_DNS_HOST_EMPTY", "host to query dns is empty"},
    {ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY, "ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY", "ip list in dns response is empty"},
    {ZVUAGC_ERR_DNS_BUSY, "ZVUAGC_ERR_DNS_BUSY", "dns parser is busy"},
    {ZVUAGC_ERR_DNS_CANNOT_USE_TWICE, "ZVUAGC_ERR_DNS_CANNOT_USE_TWICE", "dns cannot be used twice"},
    {ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED, "ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED", "tcp client is not created"},
    {ZVUAGC_ERR_TCP_CLIENT_CREATE_FAIL, "ZVUAGC_ERR_TCP_CLIENT_CREATE_FAIL", "failed to create tcp client"},
    {ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED, "ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED", "tcp client is not connected"},
    {ZVUAGC_ERR_TCP_CLIENT_SEND_PACK_EMPTY, "ZVUAGC_ERR_TCP_CLIENT_SEND_PACK_EMPTY", "tcp client sending package is empty"},
    {ZVUAGC_ERR_TCP_CLIENT_NOT_FOUND, "ZVUAGC_ERR_TCP_CLIENT_NOT_FOUND", "tcp client is not found"},
    {ZVUAGC_ERR_TCP_CLIENT_CLOSING, "ZVUAGC_ERR_TCP_CLIENT_CLOSING", "tcp client is closing"},
    {ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV, "ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV", "tcp client read no data from server"},
    {ZVUAGC_ERR_TCP_CLIENT_NO_THREAD, "ZVUAGC_ERR_TCP_CLIENT_NO_THREAD", "tcp client has no ThreadHelper"},
    {ZVUAGC_ERR_TCP_CLIENT_CANNOT_CREATE_TWICE, "ZVUAGC_ERR_TCP_CLIENT_CANNOT_CREATE_TWICE", "tcp client cannot be created twice"},
    {ZVUAGC_ERR_HTTP_SEND_DATA_EMPTY, "ZVUAGC_ERR_HTTP_SEND_DATA_EMPTY", "http client sending data is empty"},
    {ZVUAGC_ERR_HTTP_STATUS_LINE_INVALID, "ZVUAGC_ERR_HTTP_STATUS_LINE_INVALID", "status line of http response is invalid"},
    {ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID, "ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID", "format of http response header is invalid"},
    {ZVUAGC_ERR_HTTP_HEADER_NOT_COMPLETE, "ZVUAGC_ERR_HTTP_HEADER_NOT_COMPLETE", "http response header is not complete"},
    {ZVUAGC_ERR_HTTP_LOCATION_INVALID, "ZVUAGC_ERR_HTTP_LOCATION_INVALID", "'Location' of http response is invalid"},
    {ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, "ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT", "http status code is not supported"},
    {ZVUAGC_ERR_HTTP_REQUEST_METHOD_NOT_SUPPORT, "ZVUAGC_ERR_HTTP_REQUEST_METHOD_NOT_SUPPORT", "http request method is not supported"},
    {ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_CONTENT_LENGTH, "ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_CONTENT_LENGTH", "header response can not found 'Content-Length'"},
    {ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_LOCATION, "ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_LOCATION", "header response can not found 'Location'"},
    {ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE, "ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE", "http client cannot create twice"},
    {ZVUAGC_ERR_COMMUNICATION_RECV_NO_DATA, "ZVUAGC_ERR_COMMUNICATION_RECV_NO_DATA", "communication recv no data"},
    {ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT, "ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT", "communication can not retry again"},
};

constexpr const char* kUnknown = "unknown system error code=error";

const CodeRow* Find(int code) {
  auto it = std::lower_bound(std::begin(kCodes), std::end(kCodes), code,
                             [](const CodeRow& row, int c) { return row.code < c; });
  return it != std::end(kCodes) && it->code == code ? it : nullptr;
}

}  // namespace

const char* ErrorName(int code) {
  if (code < 0)
    return uv_err_name(code);
  const CodeRow* row = Find(code);
  return row != nullptr ? row->name : kUnknown;
}

const char* StrError(int code) {
  if (code < 0)
    return uv_strerror(code);
  const CodeRow* row = Find(code);
  return row != nullptr ? row->text : kUnknown;
}

}  // namespace zvuagc

const char* zvuagc_error_name(int code) { return zvuagc::ErrorName(code); }
const char* zvuagc_strerror(int code) { return zvuagc::StrError(code); }
