// FakeGslbServer: a GSLB HTTP-DNS server on loopback over FakeHub's raw path handlers.
// It answers the GET query ("/nimbra/hostquery?...") and the POST body from a host
// table, in the version-1 form (bare addresses) or the version-2 form (address objects
// with protocol and port) as the request asks; replies are written out by hand and
// Base64-encoded with OpenSSL, never with the client's own helpers. Switches make the
// faulty replies a test needs. Thread-safe: the hub serves on its own thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeHub.h"

namespace gslb_fakes {

// One address of a host: "protocol" and "port" are JSON texts as written into the
// version-2 form ("\"https\"", "443", "\"8080\"", "70000").
struct GslbEntry {
  std::string ip;
  std::string protocol = "\"http\"";
  std::string port = "80";
};

enum class GslbFault {
  kNone,
  kResult,            // header "result" is `result` (data still valid)
  kNoCommandId,       // the header has no "command_id"
  kDataNotBase64,     // "data" holds a byte outside the alphabet
  kUnknownProtocol,   // every address list starts with a "quic" entry
  kFewerHosts,        // a POST answer leaves the last asked host out
  kHostTwice,         // a POST answer lists its first host twice
  kOtherHostName,     // a GET answer names "other.test" as its host
  kCloseBeforeEnd,    // the connection closes half-way through the answer
  kNeverAnswer,       // nothing is sent; the connection is held open
  kHttpStatus500,     // "HTTP/1.1 500" with an empty body
};

// What one request asked.
struct GslbAsk {
  std::string method;                        // "GET" or "POST"
  std::string target;                        // the request target as received
  std::map<std::string, std::string> query;  // GET: the query members (percent-decoded)
  std::vector<std::string> hosts;            // the hosts asked (POST: from the decoded body)
  std::string host_header;
  std::string post_inner;                    // POST: the decoded inner document
  bool decoded = false;                      // POST: the body and its "data" were read
};

class FakeGslbServer {
 public:
  FakeGslbServer();
  FakeGslbServer(const FakeGslbServer&) = delete;
  FakeGslbServer& operator=(const FakeGslbServer&) = delete;

  uint16_t port() const { return hub_.port(); }
  fake_hub::FakeHub& hub() { return hub_; }

  void SetHost(const std::string& host, const std::vector<GslbEntry>& addrs);
  void SetFault(GslbFault fault, int result = 0);
  std::vector<GslbAsk> Asks();
  bool WaitForAsks(int n, int seconds = 60) { return hub_.WaitForRequests(n, seconds); }

  // The reply for these hosts as this server writes it (version 1 or 2; post: the POST form).
  std::string ReplyFor(const std::vector<std::string>& hosts, int version, bool post);
  static std::string Base64(const std::string& bytes);
  static std::string Unbase64(const std::string& text);

 private:
  fake_hub::RawReply Answer(const fake_hub::Request& r);
  std::string AddrList(const std::string& host, int version);

  std::mutex lock_;
  std::map<std::string, std::vector<GslbEntry>> hosts_;
  GslbFault fault_ = GslbFault::kNone;
  int result_ = 0;
  std::vector<GslbAsk> asks_;
  fake_hub::FakeHub hub_;
};

}  // namespace gslb_fakes
