#include "FakeMemberServices.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>

namespace vip_fake {

namespace {

std::string md5_hex_upper(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool base64_decode(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0)
    return false;
  std::string buf(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0)
    return false;
  size_t len = static_cast<size_t>(n);
  if (text.size() >= 1 && text[text.size() - 1] == '=')
    --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=')
    --len;
  buf.resize(len);
  *out = buf;
  return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t e = s.find(sep, at);
    out.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos)
      return out;
    at = e + 1;
  }
}

void write_string(const std::string& s, std::string* out) {
  out->push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          *out += buf;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void write_value(const Json::Value& v, std::string* out) {
  switch (v.type()) {
    case Json::nullValue: *out += "null"; return;
    case Json::intValue: *out += std::to_string(v.asLargestInt()); return;
    case Json::uintValue: *out += std::to_string(v.asLargestUInt()); return;
    case Json::booleanValue: *out += v.asBool() ? "true" : "false"; return;
    case Json::stringValue: write_string(v.asString(), out); return;
    case Json::arrayValue: {
      out->push_back('[');
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        if (i > 0)
          out->push_back(',');
        write_value(v[i], out);
      }
      out->push_back(']');
      return;
    }
    case Json::objectValue: {
      out->push_back('{');
      std::vector<std::string> names = v.getMemberNames();  // sorted by key
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
          out->push_back(',');
        write_string(names[i], out);
        out->push_back(':');
        write_value(v[names[i]], out);
      }
      out->push_back('}');
      return;
    }
    default: *out += "?"; return;  // reals never occur in these bodies
  }
}

fake_hub::RawReply http(int status, const std::string& body) { return fake_hub::RawReply::Http(status, body); }

}  // namespace

FakeMemberServices::FakeMemberServices(bool tls) : hub_(tls) {
  hub_.SetRawHandler("POST", "/", [this](const fake_hub::Request& r) { return Serve(r); });
}

std::string FakeMemberServices::url() const {
  std::lock_guard<std::mutex> lk(lock_);
  return std::string(hub_.ca_file().empty() ? "http" : "https") + "://" + host_ + ":" + std::to_string(hub_.port());
}

void FakeMemberServices::SetHost(const std::string& host) {
  std::lock_guard<std::mutex> lk(lock_);
  host_ = host;
}

void FakeMemberServices::SetClient(const std::string& name, uint32_t version) {
  std::lock_guard<std::mutex> lk(lock_);
  client_name_ = name;
  client_version_ = version;
}

void FakeMemberServices::SetSignKey(const std::string& key) {
  std::lock_guard<std::mutex> lk(lock_);
  sign_key_ = key;
}

void FakeMemberServices::AddUser(uint64_t user_id, const std::string& session_id, const std::string& user_tag,
                                 const std::string& client_tag) {
  std::lock_guard<std::mutex> lk(lock_);
  users_[user_id] = User{session_id, user_tag, client_tag, false};
}

void FakeMemberServices::ExpireUser(uint64_t user_id) {
  std::lock_guard<std::mutex> lk(lock_);
  users_[user_id].expired = true;
}

void FakeMemberServices::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  handlers_[path] = std::move(handler);
}

std::vector<MemberRequest> FakeMemberServices::Requests() {
  std::lock_guard<std::mutex> lk(lock_);
  return log_;
}

MemberRequest FakeMemberServices::LastRequest() {
  std::lock_guard<std::mutex> lk(lock_);
  return log_.empty() ? MemberRequest() : log_.back();
}

std::string FakeMemberServices::CanonicalJson(const Json::Value& value) {
  std::string out;
  write_value(value, &out);
  return out + "\n";
}

std::string FakeMemberServices::BodyKey(const std::string& client_name, uint32_t version, uint64_t user_id,
                                        uint32_t r) {
  return md5_hex_upper(client_name + std::to_string(version) + std::to_string(user_id) + std::to_string(r))
      .substr(0, 16);
}

std::string FakeMemberServices::Encipher(const std::string& key, const std::string& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     nullptr);
  std::string out(plain.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

bool FakeMemberServices::Decipher(const std::string& key, const std::string& cipher, std::string* plain) {
  if (cipher.empty() || cipher.size() % 16 != 0)
    return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     nullptr);
  std::string out(cipher.size() + 16, '\0');
  int n = 0, m = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1)
    return false;
  // EVP's final step checks the whole pad.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m) != 1)
    return false;
  out.resize(static_cast<size_t>(n + m));
  *plain = out;
  return true;
}

fake_hub::RawReply FakeMemberServices::Serve(const fake_hub::Request& request) {
  MemberRequest r;
  r.head = request.head;
  r.body = request.body;
  std::string key;
  auto fail = [&](const std::string& why) {
    r.problem = why;
    r.status = 400;
    std::lock_guard<std::mutex> lk(lock_);
    log_.push_back(r);
    return http(400, "");
  };
  std::string name, sign;
  uint32_t version = 0;
  {
    std::lock_guard<std::mutex> lk(lock_);
    name = client_name_;
    version = client_version_;
    sign = sign_key_;
  }
  const size_t line_end = r.head.find("\r\n");
  const std::string line = r.head.substr(0, line_end);
  if (line.compare(0, 5, "POST ") != 0 || line.size() < 15 || line.compare(line.size() - 9, 9, " HTTP/1.1") != 0)
    return fail("request line");
  const std::string target = line.substr(5, line.size() - 14);
  const size_t q = target.find('?');
  if (q == std::string::npos)
    return fail("no query");
  r.path = target.substr(0, q);
  for (const std::string& pair : split(target.substr(q + 1), '&')) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos)
      return fail("query pair " + pair);
    r.query.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  std::vector<std::string> names;
  for (const auto& [k, v] : r.query)
    names.push_back(k);
  auto value = [&](const char* k) {
    for (const auto& [qk, qv] : r.query)
      if (qk == k)
        return qv;
    return std::string();
  };
  if (r.path == "/speed/speedup" || r.path == "/speed/requery") {
    r.service = "accelerate";
    if (names != std::vector<std::string>{"client_name", "client_version", "client_sequence", "verify_type", "r"})
      return fail("accelerate query order");
    if (value("client_sequence") != "0" || (value("verify_type") != "0" && value("verify_type") != "1"))
      return fail("accelerate query values");
  } else if (r.path == "/speed_trial/query/" || r.path == "/speed_trial/commit/") {
    r.service = "trial";
    if (names != std::vector<std::string>{"client_name", "client_version", "client_sequence", "r"})
      return fail("trial query order");
    if (value("client_sequence") != "0")
      return fail("trial query values");
  } else if (r.path.compare(0, 7, "/tasks/") == 0) {
    r.service = "offline";
    if (names != std::vector<std::string>{"client_name", "client_version", "ts", "r", "key"})
      return fail("offline query order");
  } else {
    return fail("path " + r.path);
  }
  if (value("client_name") != name || value("client_version") != std::to_string(version))
    return fail("client");
  // The header block, exactly.
  std::vector<std::string> lines = split(r.head.substr(line_end + 2), '\n');
  std::vector<std::string> headers;
  for (std::string& l : lines) {
    if (l.empty())
      continue;
    if (l.back() != '\r')
      return fail("line end");
    l.pop_back();
    headers.push_back(l);
  }
  if (!headers.empty() && headers.back().empty())
    headers.pop_back();
  std::string host;
  {
    std::lock_guard<std::mutex> lk(lock_);
    host = host_ + ":" + std::to_string(hub_.port());
  }
  if (headers.size() != 6 || headers[0] != "Host:" + host || headers[1] != "Content-Type: text/json" ||
      headers[2] != "Accept:application/json;version=1.2" ||
      headers[3] != "Content-Length:" + std::to_string(r.body.size()) ||
      headers[4].compare(0, 20, "Authorization:Basic ") != 0 || headers[5] != "User-Agent: morvik-client/1.0.0")
    return fail("header block");
  std::string credentials;
  if (!base64_decode(headers[4].substr(20), &credentials))
    return fail("authorization base64");
  r.trial_authorization = r.service == "accelerate" && value("verify_type") == "1";
  const std::vector<std::string> parts = split(credentials, ':');
  if (parts.empty() || parts[0].empty() || parts[0].find_first_not_of("0123456789") != std::string::npos)
    return fail("authorization user");
  r.user_id = std::stoull(parts[0]);
  bool known = false;
  {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = users_.find(r.user_id);
    if (it != users_.end() && !it->second.expired) {
      if (r.trial_authorization) {
        known = parts.size() >= 2;
        r.trial_key = credentials.substr(parts[0].size() + 1);
      } else {
        known = parts.size() == 4 && parts[1] == it->second.session && parts[2] == it->second.user_tag &&
                parts[3] == it->second.client_tag;
      }
    }
  }
  if (!known) {
    r.status = 401;
    std::lock_guard<std::mutex> lk(lock_);
    log_.push_back(r);
    return http(401, "");
  }
  uint32_t rnum = 0;
  try {
    rnum = static_cast<uint32_t>(std::stoul(value("r")));
  } catch (...) {
    return fail("r");
  }
  if (r.service == "offline") {
    if (r.path != "/tasks/" + std::to_string(r.user_id))
      return fail("offline path");
    if (value("key") != md5_hex_upper(sign + "POST" + name + std::to_string(version) + value("ts") + value("r")))
      return fail("offline signature");
    r.plain = r.body;
  } else {
    key = BodyKey(name, version, r.user_id, rnum);
    if (!Decipher(key, r.body, &r.plain))
      return fail("body cipher");
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(r.plain.data(), r.plain.data() + r.plain.size(), &r.json, &errors))
    return fail("body json");
  if (CanonicalJson(r.json) != r.plain)
    return fail("body not compact sorted json with one line feed");
  return Answer(&r, key);
}

fake_hub::RawReply FakeMemberServices::Answer(MemberRequest* r, const std::string& key) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = handlers_.find(r->service == "offline" ? std::string("/tasks/") : r->path);
    if (it != handlers_.end())
      handler = it->second;
  }
  std::string plain = handler ? handler(*r) : std::string("{\"result\":0}");
  const MemberFault f = fault.load();
  if (f == MemberFault::kNotJson)
    plain = "not json at all";
  std::string body = key.empty() ? plain : Encipher(key, plain);
  if (!key.empty() && f == MemberFault::kBadPad) {
    // The last block deciphers to a pad byte of 17.
    std::string bad = plain;
    bad.resize((plain.size() / 16 + 1) * 16, 'x');
    bad.back() = 17;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    body.assign(bad.size(), '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(body.data()), &n,
                      reinterpret_cast<const unsigned char*>(bad.data()), static_cast<int>(bad.size()));
  }
  if (f == MemberFault::kNotWholeBlocks && body.size() > 1)
    body.resize(body.size() - 1);
  if (f == MemberFault::kEmptyBody)
    body.clear();
  fake_hub::RawReply reply = http(200, body);
  switch (f) {
    case MemberFault::kNoContent: reply = http(204, ""); break;
    case MemberFault::kOkMixedCase:
      reply.bytes = "HTTP/1.1 200 Ok\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      break;
    case MemberFault::kTooLarge: reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n"; break;
    case MemberFault::kHugeHead:
      reply.bytes = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(17 * 1024, 'p') + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
      break;
    default: break;
  }
  // The hub's own switches, as they apply to a raw answer.
  const size_t head_size = reply.bytes.size() - body.size();
  switch (hub_.fault.load()) {
    case fake_hub::Fault::kHttpError: reply = http(500, ""); break;
    case fake_hub::Fault::kTruncated: reply.close_after = head_size + body.size() / 2; break;
    case fake_hub::Fault::kReset: reply.close_after = 0; break;
    case fake_hub::Fault::kSilent: reply.silent = true; break;
    case fake_hub::Fault::kNoContentLength: reply.bytes = "HTTP/1.1 200 OK\r\n\r\n" + body; break;
    case fake_hub::Fault::kOversizedBody: reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 123456789\r\n\r\n"; break;
    case fake_hub::Fault::kSlow: std::this_thread::sleep_for(std::chrono::milliseconds(hub_.slow_ms.load())); break;
    default: break;
  }
  r->status = f == MemberFault::kNoContent ? 204 : hub_.fault.load() == fake_hub::Fault::kHttpError ? 500 : 200;
  std::lock_guard<std::mutex> lk(lock_);
  log_.push_back(*r);
  return reply;
}

}  // namespace vip_fake
