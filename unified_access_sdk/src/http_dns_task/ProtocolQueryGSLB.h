// ProtocolQueryGSLB: the packets of the GSLB HTTP-DNS exchange. A host query goes out as
// a GET query text (one host) or a POST JSON body (several hosts); both replies are JSON
// objects with a header and a Base64 "data" member holding a second JSON document with
// the addresses. No instance state; the request sequence numbers come from one
// process-wide counter shared by both forms. Any thread.
//
// Readers of the reply check every member's type, and give codes, never throw: an
// address entry of a protocol this client does not know is skipped (servers may add
// protocols), a port outside 1..65535 is refused, at most kMaxAddrsPerHost addresses
// of one host are taken from one reply, and documents nest at most 32 deep.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "unified_access_sdk/src/http_dns_task/GSLBAddr.h"

namespace zvuagc {

// The header values of one request, made fresh for each.
struct GSLBParam {
  GSLBParam();
  int32_t version = 2;
  std::string client_version;  // the SDK version text
  std::string channel;         // the product channel text
  uint8_t command_id = 1;
  uint32_t sequence = 0;  // from the shared counter: 1 for the first request
};

struct GSLBResponse {
  uint32_t version = 0;
  uint32_t sequence = 0;  // stored; nothing compares it with the request
  int32_t result = 0;
  uint8_t command_id = 0;  // the low byte of the reply's value
};

struct GetGSLBResponse : GSLBResponse {
  std::string host;
  std::vector<GSLBAddr> addrs;  // in reply order
};

struct PostGSLBResponse : GSLBResponse {
  std::vector<std::string> hosts;  // in reply order
  std::map<std::string, std::vector<GSLBAddr>> host_addrs;
};

class ProtocolQueryGSLB {
 public:
  static constexpr size_t kMaxAddrsPerHost = 64;
  // The GET text's buffer, terminator included.
  static constexpr size_t kGetTextRoom = 1024;

  // "nimbra/hostquery?version=V&seq=N&client_version=C&channel=H&host=X", every value
  // URL-encoded (texts of letters, digits and "-._" go out as they are). Empty when the
  // text would not fit kGetTextRoom.
  static std::string WrapGetPack(const std::string& host, int version);
  static std::string WrapGetPack(const std::string& host) { return WrapGetPack(host, 2); }
  // The styled POST body for hosts: 0, or 3101 (wrapped left as it was).
  static int WrapPostPack(const std::vector<std::string>& hosts, std::string& wrapped);

  // The reply header into result and the decoded "data" document into root: 0, 4000 an
  // empty reply, 3000 not JSON, 3001/3002 a member of the wrong type or missing, 4100 to
  // 4104 the server's result, 3100 "data" not Base64.
  static int UnWrapPack(const std::string& response, GSLBResponse& result, Json::Value& root);
  static int UnWrapGetPack(const std::string& response, GetGSLBResponse& result);
  static int UnWrapPostPack(const std::string& response, PostGSLBResponse& result);

  // The next sequence number (for tests: the counter's current value without taking one).
  static uint32_t PeekSequence();
};

}  // namespace zvuagc
