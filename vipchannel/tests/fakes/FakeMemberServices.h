// FakeMemberServices: the member channel's three JSON services for tests (the
// accelerate-resource service, the trial service and the offline-task API) on one
// FakeHub (its raw path handlers), over TLS with a CA made at test time by default.
//
// Each request is checked byte by byte as the services read it: the request line with
// its query pairs in order, the header block in order, Content-Length the body's
// length; the user from the Basic authorization (member form "id:session:user:client"
// against the registered users, whose unknown or expired tokens get 401; trial form
// "id:trial key"), the body key derived here (MD5 of client name, version, user id and
// r, through EVP), the body deciphered with EVP (strict pad), compact sorted JSON with
// one final line feed (compared with this fake's own writer), and for the offline-task
// API the request-line signature recomputed. What failed is recorded in `problem`;
// the answer is then 400. Otherwise the test's handler gives the plain answer, which
// the fake enciphers for the two encrypted services, unless a fault switch (its own, or
// the hub's: kHttpError, kTruncated, kReset, kSilent, kNoContentLength, kOversizedBody,
// kSlow) says otherwise.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeHub.h"

namespace vip_fake {

enum class MemberFault {
  kNone,
  kBadPad,          // the answer's last block deciphers to a bad pad
  kNotWholeBlocks,  // the answer is cut to a length that is not whole blocks
  kEmptyBody,       // Content-Length 0
  kNotJson,         // the answer deciphers to a text that is not JSON
  kNoContent,       // "HTTP/1.1 204 No Content"
  kOkMixedCase,     // "HTTP/1.1 200 Ok" (passes)
  kTooLarge,        // Content-Length of 10 MiB + 1
  kHugeHead,        // a 17 KiB head
};

struct MemberRequest {
  std::string service;  // "accelerate", "trial" or "offline"
  std::string path;     // without the query
  std::vector<std::pair<std::string, std::string>> query;  // in order
  std::string head;     // request line and headers as received
  std::string body;     // as received
  uint64_t user_id = 0;
  bool trial_authorization = false;
  std::string trial_key;  // of a trial authorization
  std::string plain;      // the JSON text (deciphered)
  Json::Value json;
  std::string problem;    // empty when every check passed
  int status = 0;         // the status answered
};

class FakeMemberServices {
 public:
  using Handler = std::function<std::string(const MemberRequest&)>;

  explicit FakeMemberServices(bool tls = true);
  FakeMemberServices(const FakeMemberServices&) = delete;
  FakeMemberServices& operator=(const FakeMemberServices&) = delete;

  // "https://localhost:<port>" (or http; the host is SetHost's).
  std::string url() const;
  // The host the URL names and the requests' Host header must name (default "localhost";
  // "127.0.0.1" for a client that dials the address without a lookup).
  void SetHost(const std::string& host);
  std::string ca_file() const { return hub_.ca_file(); }
  fake_hub::FakeHub& hub() { return hub_; }

  // The client the requests must come from, and the offline signing constant.
  void SetClient(const std::string& name, uint32_t version);
  void SetSignKey(const std::string& key);
  // A user the member authorization may name; an expired one gets 401.
  void AddUser(uint64_t user_id, const std::string& session_id, const std::string& user_tag,
               const std::string& client_tag);
  void ExpireUser(uint64_t user_id);
  // The plain answer of a path ("/speed/speedup", "/speed/requery", "/speed_trial/query/",
  // "/speed_trial/commit/", or "/tasks/" for every user's path).
  void SetHandler(const std::string& path, Handler handler);

  std::atomic<MemberFault> fault{MemberFault::kNone};

  std::vector<MemberRequest> Requests();
  MemberRequest LastRequest();

  // This fake's JSON writer: compact, members sorted by key, one final line feed.
  static std::string CanonicalJson(const Json::Value& value);
  // The body key of a request (16 bytes).
  static std::string BodyKey(const std::string& client_name, uint32_t version, uint64_t user_id, uint32_t r);
  static std::string Encipher(const std::string& key, const std::string& plain);
  static bool Decipher(const std::string& key, const std::string& cipher, std::string* plain);

 private:
  fake_hub::RawReply Serve(const fake_hub::Request& request);
  fake_hub::RawReply Answer(MemberRequest* r, const std::string& key);

  struct User {
    std::string session, user_tag, client_tag;
    bool expired = false;
  };
  mutable std::mutex lock_;
  std::string host_ = "localhost";
  std::string client_name_ = "fetchwell";
  uint32_t client_version_ = 0;
  std::string sign_key_;
  std::map<uint64_t, User> users_;
  std::map<std::string, Handler> handlers_;
  std::vector<MemberRequest> log_;
  // Last, so that it goes first: its serving thread reads and writes the members above.
  fake_hub::FakeHub hub_;
};

}  // namespace vip_fake
