#include "vipchannel/tests/fakes/fake_member_hub.h"

#include <chrono>
#include <thread>

#include "fake_hub_cipher.h"

namespace fake_member_hub {

bool ParseRequest(const std::string& packet, HubRequest* out) {
  std::string plain;
  if (!fake_hub::AesModeDecrypt(packet, &plain) || plain.size() < 20)
    return false;
  fake_hub::FieldReader r(plain);
  out->version = r.Get<uint32_t>();
  out->sequence = r.Get<uint32_t>();
  out->length = r.Get<uint32_t>();
  out->product_flag = r.Get<uint32_t>();
  out->compress = r.Get<uint16_t>();
  out->command = r.Get<uint16_t>();
  out->body = plain.substr(20);
  out->deciphered = true;
  return true;
}

std::string ExpectedHead(const std::string& path, const std::string& host, size_t length) {
  return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Close\r\nHost: " + host +
         "\r\nAccept: */*\r\n\r\n";
}

std::string ReplyPacket(uint16_t command, const std::string& body) {
  std::string p;
  fake_hub::PutValue<uint32_t>(p, 7);      // the hub's own version
  fake_hub::PutValue<uint32_t>(p, 1);      // and sequence
  fake_hub::PutValue<uint32_t>(p, 0);      // filled by Seal
  fake_hub::PutValue<uint32_t>(p, 0);
  fake_hub::PutValue<uint16_t>(p, 0);
  fake_hub::PutValue<uint16_t>(p, command);
  return p + body;
}

std::string Seal(const std::string& plain) { return fake_hub::AesModeEncrypt(plain, true); }

FakeMemberHub::FakeMemberHub() {
  // Every POST reaches Serve; the path picks the test's handler.
  hub_.SetRawHandler("POST", "/", [this](const fake_hub::Request& r) { return Serve(r.path, r); });
}

FakeMemberHub::~FakeMemberHub() = default;

void FakeMemberHub::ExpectHost(const std::string& host) {
  std::lock_guard<std::mutex> lk(lock_);
  host_ = host;
}

void FakeMemberHub::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  handlers_.emplace_back(path, std::move(handler));
}

void FakeMemberHub::SetRawHandler(const std::string& path, RawHandler handler) {
  std::lock_guard<std::mutex> lk(lock_);
  raw_handlers_.emplace_back(path, std::move(handler));
}

std::vector<HubRequest> FakeMemberHub::Requests() {
  std::lock_guard<std::mutex> lk(lock_);
  return log_;
}

bool FakeMemberHub::WaitForRequests(size_t n, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(lock_);
      if (log_.size() >= n)
        return true;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

fake_hub::RawReply FakeMemberHub::Serve(const std::string& path, const fake_hub::Request& http) {
  HubRequest r;
  r.http = http;
  Handler handler;
  RawHandler raw;
  std::string host;
  {
    std::lock_guard<std::mutex> lk(lock_);
    host = host_;
    size_t best = 0;
    for (const auto& [prefix, h] : handlers_) {
      if (path.compare(0, prefix.size(), prefix) == 0 && (!handler || prefix.size() > best)) {
        handler = h;
        best = prefix.size();
      }
    }
    for (const auto& [prefix, h] : raw_handlers_) {
      if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
        raw = h;
        best = prefix.size();
      }
    }
  }
  // The head, line by line as the clients write it; the Host only when told.
  std::string expected = ExpectedHead(path, host.empty() ? http.headers.count("host") ? http.headers.at("host") : ""
                                                         : host,
                                      http.body.size());
  if (http.head != expected)
    r.head_error = "head differs: [" + http.head + "] expected [" + expected + "]";
  if (!ParseRequest(http.body, &r))
    r.head_error += " body does not decipher";
  {
    std::lock_guard<std::mutex> lk(lock_);
    log_.push_back(r);
  }
  if (raw)
    return raw(r);
  if (!handler)
    return fake_hub::RawReply::Http(404, "");
  return fake_hub::RawReply::Http(200, Seal(ReplyPacket(r.command, handler(r))));
}

}  // namespace fake_member_hub
