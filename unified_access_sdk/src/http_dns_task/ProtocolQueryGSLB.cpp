/*
 * Builds the request texts for the GSLB server and reads its replies. A reply is JSON whose header
 * holds the status and whose data field holds a second JSON text in Base64; UnWrapPack opens this
 * envelope for both kinds of reply, and UnWrapGetPack and UnWrapPostPack then read the inner text.
 * Each reader stops at the first error and returns its code, possibly with the result partly
 * filled. The one piece of shared state is the sequence counter, which each GSLBParam moves on by
 * one.
 */
#include "unified_access_sdk/src/http_dns_task/ProtocolQueryGSLB.h"

#include <atomic>
#include <vector>

#include "unified_access_sdk/src/common/Base64.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/JsonHelper.h"
#include "unified_access_sdk/src/common/StringHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

std::atomic<uint32_t> pre_seq{0};

constexpr uint16_t kMaxPort = 65535;

// A port of an address entry: 3001/3002 for a wrong type, 4005 outside 1..65535 (0 is
// accepted where zero_ok).
int ReadPort(const Json::Value& value, bool zero_ok, uint32_t* port) {
  // Read as 64 bits so that the range test sees the real number; cut to 16 bits first, 65536 would
  // pass as 0.
  int64_t v = 0;
  int rc = JsonHelper::HandleValue(value, v);
  if (rc != 0)
    return rc;
  if (v < 0 || v > kMaxPort || (v == 0 && !zero_ok))
    return ZVUAGC_ERR_PROTOCOL_RESPONSE_PORT_INVALID;
  *port = static_cast<uint32_t>(v);
  return 0;
}

// One address object of an "ips" array: 0 with *skip set for a protocol this client does
// not know.
int ReadAddrObject(const Json::Value& element, bool strict, GSLBAddr* addr, bool* skip) {
  // Must be known to be an object before its members are looked up by name, which jsoncpp refuses
  // on arrays, strings and numbers.
  Json::Value object;
  int rc = JsonHelper::HandleValue(element, object);
  if (rc != 0)
    return rc;
  std::string ip, protocol;
  if ((rc = JsonHelper::HandleValue(object["ip"], ip)) != 0)
    return rc;
  // strict is set for GET answers and clear for POST answers; it also decides whether port 0 is
  // accepted.
  if (strict && ip.empty())
    return ZVUAGC_ERR_PROTOCOL_RESPONSE_IP_NULL;
  if ((rc = JsonHelper::HandleValue(object["protocol"], protocol)) != 0)
    return rc;
  addr->protocol = GSLBAddr::ConvertToProtocol(protocol);
  // Tested before the port, so an entry with an unknown protocol is passed over even if its port
  // is bad. An ip or protocol of the wrong type still fails the whole answer.
  if (!GSLBAddr::IsValidProtocol(addr->protocol)) {
    *skip = true;
    return 0;
  }
  *skip = false;
  if ((rc = ReadPort(object["port"], !strict, &addr->port)) != 0)
    return rc;
  addr->ip = ip;
  return 0;
}

}  // namespace

// The first parameter set gets sequence 1. Creating one uses up a number, even if the request is
// never sent.
GSLBParam::GSLBParam()
    : client_version(g_zvuagc_global_info.GetSDKVersion()),
      channel(g_zvuagc_global_info.GetProductChannel()),
      sequence(++pre_seq) {}

// The number the next GSLBParam will get, provided no other thread creates one in between.
uint32_t ProtocolQueryGSLB::PeekSequence() { return pre_seq.load() + 1; }

std::string ProtocolQueryGSLB::WrapGetPack(const std::string& host, int version) {
  GSLBParam param;
  // The sequence is written as a signed number, so values from 2147483648 up appear negative in
  // the GET text; the POST header writes it unsigned.
  std::string text = "nimbra/hostquery?version=" + std::to_string(version) + "&seq=" +
                     std::to_string(static_cast<int32_t>(param.sequence)) +
                     "&client_version=" + StringHelper::UrlEncode(param.client_version) +
                     "&channel=" + StringHelper::UrlEncode(param.channel) +
                     "&host=" + StringHelper::UrlEncode(host);
  // The extra 1 leaves room for a terminating NUL, so the longest text accepted has kGetTextRoom -
  // 1 characters. Escaping counts too, as an escaped byte takes three characters.
  if (text.size() + 1 > kGetTextRoom)
    return "";
  return text;
}

// wrapped is assigned only at the end, so it keeps its old content on failure.
int ProtocolQueryGSLB::WrapPostPack(const std::vector<std::string>& hosts, std::string& wrapped) {
  GSLBParam param;
  Json::Value inner(Json::objectValue);
  inner["command_id"] = static_cast<int>(param.command_id);
  // Set explicitly, so that an empty host list is sent as [] and not as null.
  inner["hosts"] = Json::Value(Json::arrayValue);
  for (const std::string& h : hosts)
    inner["hosts"].append(h);
  const std::string styled = JsonHelper::Styled(inner);
  // Base64 turns every started group of 3 bytes into 4 characters, and one more holds the NUL: 10
  // bytes need 4 * 4 + 1 = 17. That NUL ends the string read from the buffer below.
  std::vector<char> base64(4 * ((styled.size() + 2) / 3) + 1);
  if (Base64::Encode(reinterpret_cast<const unsigned char*>(styled.data()), static_cast<int>(styled.size()),
                     base64.data()) != 0)
    return ZVUAGC_ERR_BASE64_ENCODE_FAIL;
  Json::Value outer(Json::objectValue);
  outer["header"]["version"] = static_cast<Json::UInt>(param.version);
  outer["header"]["client_version"] = param.client_version;
  outer["header"]["channel"] = param.channel;
  outer["header"]["sequence"] = static_cast<Json::UInt>(param.sequence);
  outer["data"] = std::string(base64.data());
  wrapped = JsonHelper::Styled(outer);
  return 0;
}

int ProtocolQueryGSLB::UnWrapPack(const std::string& response, GSLBResponse& result, Json::Value& root) {
  if (response.empty())
    return ZVUAGC_ERR_PROTOCOL_PACK_EMPTY;
  Json::Value reply;
  if (!JsonHelper::Parse(response, reply))
    return ZVUAGC_ERR_JSON_PARSE_FAIL;
  Json::Value top, header;
  int rc = JsonHelper::HandleValue(reply, top);
  if (rc != 0)
    return rc;
  if ((rc = JsonHelper::HandleValue(top["header"], header)) != 0)
    return rc;
  int32_t command_id = 0;
  if ((rc = JsonHelper::HandleValue(header["version"], result.version)) != 0 ||
      (rc = JsonHelper::HandleValue(header["sequence"], result.sequence)) != 0 ||
      (rc = JsonHelper::HandleValue(header["command_id"], command_id)) != 0)
    return rc;
  // Keeps the low 8 bits, so 258 is stored as 2.
  result.command_id = static_cast<uint8_t>(command_id & 0xFF);
  if ((rc = JsonHelper::HandleValue(header["result"], result.result)) != 0)
    return rc;
  // A refusal returns here, before data is read, so an error reply needs no payload.
  switch (result.result) {
    case 0:
      break;
    case -1:
      return ZVUAGC_ERR_GSLB_SERVER_ERROR_SYSTEM_ERROR;
    case -2:
      return ZVUAGC_ERR_GSLB_SERVER_ERROR_DATA_NOT_FOUND;
    case -3:
      return ZVUAGC_ERR_GSLB_SERVER_ERROR_UNKNOWN_STRATEGY;
    case -4:
      return ZVUAGC_ERR_GSLB_SERVER_ERROR_OVERLOAD;
    default:
      return ZVUAGC_ERR_GSLB_SERVER_ERROR_NOT_DEFINED;
  }
  std::string data;
  if ((rc = JsonHelper::HandleValue(top["data"], data)) != 0)
    return rc;
  // Checked before the buffer is allocated, so the reply cannot ask for more room than the limit
  // allows.
  if (data.size() > Base64::kMaxDecodeChars)
    return ZVUAGC_ERR_BASE64_DECODE_FAIL;
  std::vector<unsigned char> decoded(Base64::DecodedRoom(data.size()), 0);
  size_t length = 0;
  // Decode gets a C string and would stop at an embedded NUL, quietly taking the first part for
  // the whole; the search makes such data an error.
  if (Base64::Decode(data.c_str(), decoded.data(), &length) != 0 || data.find('\0') != std::string::npos)
    return ZVUAGC_ERR_BASE64_DECODE_FAIL;
  const std::string text(reinterpret_cast<const char*>(decoded.data()), std::min(length, decoded.size()));
  // root may be any JSON value here; the two callers check its type themselves.
  if (!JsonHelper::Parse(text, root))
    return ZVUAGC_ERR_JSON_PARSE_FAIL;
  return 0;
}

int ProtocolQueryGSLB::UnWrapGetPack(const std::string& response, GetGSLBResponse& result) {
  Json::Value root, inner, ips;
  int rc = UnWrapPack(response, result, root);
  if (rc != 0)
    return rc;
  if ((rc = JsonHelper::HandleValue(root, inner)) != 0 || (rc = JsonHelper::HandleValue(inner["host"], result.host)) != 0 ||
      (rc = JsonHelper::HandleArray(inner["ips"], ips)) != 0)
    return rc;
  // The version is the one in the reply's header, not the one asked for, and it selects how the
  // entries are read: objects for 2, plain address strings for 1.
  if (result.version != 1 && result.version != 2)
    return ZVUAGC_ERR_PROTOCOL_VERSION_NOT_SUPPORT;
  for (const Json::Value& element : ips) {
    // Only kept addresses count towards the limit, skipped ones do not. Once it is reached, the
    // remaining entries are not even checked.
    if (result.addrs.size() >= ProtocolQueryGSLB::kMaxAddrsPerHost)
      break;
    GSLBAddr addr;
    if (result.version == 2) {
      bool skip = false;
      if ((rc = ReadAddrObject(element, true, &addr, &skip)) != 0)
        return rc;
      if (skip)
        continue;
    } else {
      if ((rc = JsonHelper::HandleValue(element, addr.ip)) != 0)
        return rc;
      if (addr.ip.empty())
        return ZVUAGC_ERR_PROTOCOL_RESPONSE_IP_NULL;
      addr.protocol = GSLBAddr::E_IP_PROTOCOL_ANY;
      addr.port = 0;
    }
    result.addrs.push_back(addr);
  }
  // Also reached when the list had entries but all were skipped for an unknown protocol.
  return result.addrs.empty() ? ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY : 0;
}

int ProtocolQueryGSLB::UnWrapPostPack(const std::string& response, PostGSLBResponse& result) {
  Json::Value root;
  int rc = UnWrapPack(response, result, root);
  if (rc != 0)
    return rc;
  // The object test has to come first, because jsoncpp does not allow a lookup by name on an
  // array, string or number.
  if (!root.isObject() || !root["dns"].isArray())
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  for (const Json::Value& entry : root["dns"]) {
    if (!entry.isObject())
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
    std::string host;
    if ((rc = JsonHelper::HandleValue(entry["host"], host)) != 0)
      return rc;
    if (!entry["ips"].isArray())
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
    std::vector<GSLBAddr> addrs;
    for (const Json::Value& element : entry["ips"]) {
      if (addrs.size() >= ProtocolQueryGSLB::kMaxAddrsPerHost)
        break;
      if (!element.isObject())
        return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
      GSLBAddr addr;
      bool skip = false;
      if ((rc = ReadAddrObject(element, false, &addr, &skip)) != 0)
        return rc;
      if (!skip)
        addrs.push_back(addr);
    }
    // hosts gets one element per entry while host_addrs merges equal names, the last entry
    // winning. Entries a, b, a give 3 hosts and 2 keys, which the size test at the end reports as
    // incomplete. A host whose list came out empty still counts as listed.
    result.hosts.push_back(host);
    result.host_addrs[host] = addrs;
  }
  if (result.hosts.empty() || result.host_addrs.empty())
    return ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY;
  // result is already filled at this point, which lets HttpQuery use the hosts that did arrive.
  if (result.host_addrs.size() < result.hosts.size())
    return ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE;
  return 0;
}

}  // namespace zvuagc
