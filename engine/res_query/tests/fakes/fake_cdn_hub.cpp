#include "fake_cdn_hub.h"

#include <json/json.h>

#include <memory>

#include "engine/res_query/query_cmds/hub_aes_keys.h"
#include "fake_hub_cipher.h"

namespace fake_hub {

namespace {

bool Text(const Json::Value& v, const char* key, std::string* out, bool required) {
  if (!v.isMember(key))
    return !required;
  if (!v[key].isString())
    return false;
  *out = v[key].asString();
  return true;
}

}  // namespace

std::string CdnManagerKey() {
  std::string key;
  Unhex(kQueryCdnAesKeyHex, &key);
  return key;
}

bool ReadCdnQuery(const std::string& plain, CdnQueryRequest* out) {
  const std::string text = plain.substr(0, plain.find('\0'));
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr) || !root.isObject())
    return false;
  const Json::Value& header = root["header"];
  const Json::Value& body = root["body"];
  if (!header.isObject() || !body.isObject())
    return false;
  *out = CdnQueryRequest{};
  out->headerKeys = header.getMemberNames();
  out->bodyKeys = body.getMemberNames();
  if (!header["X-ZV-RETRY-TIMES"].isIntegral() || !body["peer_capability"].isIntegral())
    return false;
  out->retryTimes = header["X-ZV-RETRY-TIMES"].asInt64();
  out->peerCapability = body["peer_capability"].asInt64();
  return Text(header, "X-ZV-DEVICE-ID", &out->deviceId, true) &&
         Text(header, "X-ZV-CLIENT-VERSION", &out->clientVersion, true) &&
         Text(header, "X-ZV-Channel", &out->channel, true) && Text(body, "gcid", &out->gcid, true) &&
         Text(body, "sessionid", &out->sessionId, false) && Text(body, "origin", &out->origin, false);
}

std::string CdnReplyBody(const std::vector<CdnEntry>& entries) {
  Json::Value list(Json::arrayValue);
  for (const CdnEntry& e : entries) {
    Json::Value v(Json::objectValue);
    v["protocol"] = e.protocol;
    v["peerid"] = e.peerId;
    v["ip"] = e.ip;
    v["peercapability"] = Json::Int64(e.peerCapability);
    v["tcpport"] = Json::Int64(e.tcpPort);
    v["udpport"] = Json::Int64(e.udpPort);
    v["weight"] = Json::Int64(e.weight);
    if (!e.url.empty())
      v["url"] = e.url;
    list.append(v);
  }
  Json::Value root(Json::objectValue);
  root["cdnList"] = list;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

CdnEntry CdnHttpsEntry(const std::string& url) {
  CdnEntry e;
  e.protocol = "https";
  e.peerId = "cdn-server";
  e.url = url;
  return e;
}

CdnEntry CdnPeerEntry(const std::string& peerId, const std::string& ip, int64_t tcpPort, int64_t udpPort) {
  CdnEntry e;
  e.protocol = "p2p";
  e.peerId = peerId;
  e.ip = ip;
  e.tcpPort = tcpPort;
  e.udpPort = udpPort;
  e.peerCapability = 1;
  return e;
}

}  // namespace fake_hub
