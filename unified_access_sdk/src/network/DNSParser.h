// DNSParser: resolves one host name to its IPv4 addresses through the system resolver
// (libuv's asynchronous getaddrinfo on the access client thread's loop), without
// blocking that thread. The result always arrives as a message posted to the thread, so
// the callback never runs inside GetAddrInfo or inside libuv's completion, and Reset
// withdraws a result that has not been delivered yet.
//
// Runs on the access client thread only. One lookup at a time; once a lookup finished
// the parser serves no other until Reset. Never destroy a parser while its lookup runs
// unless Reset ran first: the request's owner link, cleared by Reset, is what makes a
// late completion harmless.
//
// Tests replace the system resolver with an answer table (SetAnswerTable): each host's
// addresses, libuv status and delay are answered on the loop as libuv would, so no test
// depends on the machine's /etc/hosts or name servers.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/src/common/Timer.h"

namespace zvuagc {

class DNSParser {
 public:
  enum { E_DNS_IDLE = 0, E_DNS_RESOLVING = 1, E_DNS_FINISHED = 2 };
  // (host, IPv4 dotted texts in the system's order, 0 or the negative libuv status).
  using Callback =
      std::function<void(const std::string&, const std::vector<std::string>&, int)>;

  // One host's answer in the test table.
  struct FakeAnswer {
    std::vector<std::string> ips;  // dotted IPv4 texts, answered in this order
    int status = 0;                // 0 or a negative libuv status (then no addresses)
    uint64_t delay_ms = 0;         // loop time before the answer comes
  };
  // Host -> answer; a host missing from the table gets UV_EAI_NONAME at once.
  using AnswerTable = std::map<std::string, FakeAnswer>;

  // thread must not be null and must outlive the parser.
  explicit DNSParser(ThreadHelper* thread);
  ~DNSParser();
  DNSParser(const DNSParser&) = delete;
  DNSParser& operator=(const DNSParser&) = delete;

  // Starts a lookup: 0 (cb is called exactly once, posted, unless Reset comes first);
  // 5100 empty host; 5102 while resolving; 5103 once finished; a negative libuv code when
  // the lookup cannot start (the parser stays as it was, cb is never called).
  int GetAddrInfo(const std::string& host, const std::string& service, Callback cb);
  int GetAddrInfo(const std::string& host, Callback cb) { return GetAddrInfo(host, "", std::move(cb)); }
  // Withdraws the running lookup and the undelivered result; the parser is idle again.
  void Reset();

  int GetState() const { return m_state; }

  // Test seam: null (the default) uses the system resolver. Set it before lookups start.
  static void SetAnswerTable(std::shared_ptr<const AnswerTable> table);

 private:
  struct ResolveRequest {
    uv_getaddrinfo_t req{};  // data: the owning parser, null once let go
    std::string host;
    // Seam only: the table's answer waiting for its delay (the request is then freed by
    // Reset at once, as a cancelled system lookup would be).
    std::unique_ptr<Timer> fake_timer;
    FakeAnswer fake;
  };
  static void OnResolved(uv_getaddrinfo_t* req, int status, struct addrinfo* res);
  // Shared completion of both paths: reports (ips, status) to the owner, if any, and
  // frees the request.
  static void Complete(ResolveRequest* request, int status, std::vector<std::string> ips);
  int StartFake(ResolveRequest* request, const AnswerTable& table);

  ThreadHelper* m_thread;
  int64_t m_result_msg_id = -1;
  ResolveRequest* m_request = nullptr;
  int m_state = E_DNS_IDLE;
  Callback m_callback;
};

}  // namespace zvuagc
