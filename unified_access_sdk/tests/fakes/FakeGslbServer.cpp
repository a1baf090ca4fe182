#include "FakeGslbServer.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <cctype>

namespace gslb_fakes {

namespace {

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

FakeGslbServer::FakeGslbServer() {
  auto handler = [this](const fake_hub::Request& r) { return Answer(r); };
  hub_.SetRawHandler("GET", "/nimbra/hostquery", handler);
  hub_.SetRawHandler("POST", "/", handler);
}

void FakeGslbServer::SetHost(const std::string& host, const std::vector<GslbEntry>& addrs) {
  std::lock_guard<std::mutex> g(lock_);
  hosts_[host] = addrs;
}

void FakeGslbServer::SetFault(GslbFault fault, int result) {
  std::lock_guard<std::mutex> g(lock_);
  fault_ = fault;
  result_ = result;
}

std::vector<GslbAsk> FakeGslbServer::Asks() {
  std::lock_guard<std::mutex> g(lock_);
  return asks_;
}

std::string FakeGslbServer::Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string FakeGslbServer::Unbase64(const std::string& text) {
  std::string out(text.size() + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0)
    return "";
  out.resize(static_cast<size_t>(n));
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
    ++pad;
  out.resize(out.size() - std::min(pad, out.size()));
  return out;
}

// Under lock_.
std::string FakeGslbServer::AddrList(const std::string& host, int version) {
  std::string list;
  auto add = [&list](const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
  if (fault_ == GslbFault::kUnknownProtocol && version == 2)
    add("{\"ip\": \"192.0.2.99\", \"protocol\": \"quic\", \"port\": 443}");
  auto it = hosts_.find(host);
  if (it != hosts_.end()) {
    for (const GslbEntry& e : it->second) {
      if (version == 1)
        add(Quote(e.ip));
      else
        add("{\"ip\": " + Quote(e.ip) + ", \"protocol\": " + e.protocol + ", \"port\": " + e.port + "}");
    }
  }
  return "[" + list + "]";
}

std::string FakeGslbServer::ReplyFor(const std::vector<std::string>& hosts, int version, bool post) {
  std::string inner;
  if (post) {
    std::vector<std::string> listed = hosts;
    if (fault_ == GslbFault::kFewerHosts && !listed.empty())
      listed.pop_back();
    if (fault_ == GslbFault::kHostTwice && !listed.empty())
      listed.push_back(listed.front());
    std::string dns;
    for (const std::string& h : listed)
      dns += (dns.empty() ? "" : ", ") + std::string("{\"host\": ") + Quote(h) + ", \"ips\": " + AddrList(h, 2) + "}";
    inner = "{\"dns\": [" + dns + "]}";
  } else {
    const std::string host = hosts.empty() ? "" : hosts.front();
    const std::string named = fault_ == GslbFault::kOtherHostName ? "other.test" : host;
    inner = "{\"host\": " + Quote(named) + ", \"ips\": " + AddrList(host, version) + "}";
  }
  std::string data = Base64(inner);
  if (fault_ == GslbFault::kDataNotBase64)
    data.insert(data.size() / 2, "*");
  const int result = fault_ == GslbFault::kResult ? result_ : 0;
  std::string header = "{\"version\": " + std::to_string(version) + ", \"sequence\": 1";
  if (fault_ != GslbFault::kNoCommandId)
    header += ", \"command_id\": 1";
  header += ", \"result\": " + std::to_string(result) + "}";
  return "{\n  \"header\": " + header + ",\n  \"data\": " + Quote(data) + "\n}\n";
}

fake_hub::RawReply FakeGslbServer::Answer(const fake_hub::Request& r) {
  std::lock_guard<std::mutex> g(lock_);
  GslbAsk ask;
  ask.method = r.method;
  ask.target = r.path;
  auto host = r.headers.find("host");
  if (host != r.headers.end())
    ask.host_header = host->second;
  int version = 2;
  bool post = r.method == "POST";
  if (!post) {
    const size_t q = r.path.find('?');
    const std::string query = q == std::string::npos ? "" : r.path.substr(q + 1);
    size_t at = 0;
    while (at <= query.size()) {
      size_t amp = query.find('&', at);
      const std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos)
        ask.query[PercentDecode(pair.substr(0, eq))] = PercentDecode(pair.substr(eq + 1));
      if (amp == std::string::npos)
        break;
      at = amp + 1;
    }
    if (ask.query.count("host"))
      ask.hosts.push_back(ask.query["host"]);
    version = ask.query["version"] == "1" ? 1 : 2;
  } else {
    Json::Value outer, inner;
    if (Json::Reader().parse(r.body, outer) && outer.isObject() && outer["data"].isString()) {
      ask.post_inner = Unbase64(outer["data"].asString());
      if (Json::Reader().parse(ask.post_inner, inner) && inner.isObject() && inner["hosts"].isArray()) {
        ask.decoded = true;
        for (const Json::Value& h : inner["hosts"])
          ask.hosts.push_back(h.asString());
      }
    }
  }
  asks_.push_back(ask);
  fake_hub::RawReply reply;
  switch (fault_) {
    case GslbFault::kNeverAnswer:
      reply.silent = true;
      return reply;
    case GslbFault::kHttpStatus500:
      return fake_hub::RawReply::Http(500, "");
    default:
      break;
  }
  reply = fake_hub::RawReply::Http(200, ReplyFor(ask.hosts, version, post), "Content-Type: application/json\r\n");
  if (fault_ == GslbFault::kCloseBeforeEnd)
    reply.close_after = reply.bytes.size() - 20;
  return reply;
}

}  // namespace gslb_fakes
