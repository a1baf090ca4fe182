/*
 * Decides per host name whether a lookup may reach getaddrinfo. dns_restrict_lookups fills one
 * process-wide Restriction and installs restricted_lookup, which DnsNewParser's workers then call
 * on their own threads, so the name set, the refusals and the file path share one lock. Names pass
 * through lower both when stored and when looked up, so the two forms match.
 */
#include "runtime/net/DnsLocalLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

#include "runtime/net/DnsNewParser.h"
#include "runtime/platform/wyr_errno.h"

namespace {

struct Restriction {
  std::mutex lock;
  std::set<std::string> own;
  std::vector<std::string> refused;
  std::string recordFile;
};

Restriction& restriction() {
  static Restriction* r = new Restriction();  // lookups may still run at exit
  return *r;
}

std::string lower(const char* host) {
  std::string t(host);
  for (char& c : t)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A fully qualified name may end in a dot: "Host.Example." and "host.example" become the same
  // key.
  while (!t.empty() && t.back() == '.')
    t.pop_back();
  return t;
}

int restricted_lookup(const char* host, std::vector<WYR_IPADDR>* out, void*) {
  if (host == nullptr)
    return EAI_NONAME;
  if (!dns_is_local_name(host)) {
    Restriction& r = restriction();
    // Held through the file append, so refusals from several workers stay in order; it ends before
    // the resolver call below, which may block for long.
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.own.count(lower(host)) == 0) {
      r.refused.emplace_back(host);
      if (!r.recordFile.empty()) {
        if (FILE* f = std::fopen(r.recordFile.c_str(), "a")) {
          std::fprintf(f, "%s\n", host);
          std::fclose(f);
        }
      }
      return EAI_NONAME;
    }
  }
  return dns_system_lookup(host, out);
}

}  // namespace

bool dns_is_local_name(const char* host) {
  if (host == nullptr || *host == '\0')
    return false;
  in_addr a4;
  in6_addr a6;
  if (inet_pton(AF_INET, host, &a4) == 1 || inet_pton(AF_INET6, host, &a6) == 1)
    return true;
  const std::string name = lower(host);
  static const std::string kLocal = "localhost";
  // "a.localhost" has 11 characters and its last 10 are ".localhost", so it matches; "mylocalhost"
  // ends in "ylocalhost" and does not.
  return name == kLocal || (name.size() > kLocal.size() + 1 &&
                            name.compare(name.size() - kLocal.size() - 1, std::string::npos, "." + kLocal) == 0);
}

void dns_restrict_lookups(const std::vector<std::string>& own, const std::string& recordFile) {
  {
    Restriction& r = restriction();
    std::lock_guard<std::mutex> lk(r.lock);
    r.own.clear();
    for (const std::string& name : own)
      r.own.insert(lower(name.c_str()));
    r.refused.clear();
    r.recordFile = recordFile;
  }
  // Installed once the names are in place, so the first restricted lookup already finds them.
  DnsNewParser::SetLookupFunction(&restricted_lookup, nullptr);
}

void dns_allow_lookup(const std::string& name) {
  Restriction& r = restriction();
  std::lock_guard<std::mutex> lk(r.lock);
  r.own.insert(lower(name.c_str()));
}

std::vector<std::string> dns_refused_lookups() {
  Restriction& r = restriction();
  std::lock_guard<std::mutex> lk(r.lock);
  return r.refused;
}

// The refusals are kept, so dns_refused_lookups still returns them afterwards.
void dns_unrestrict_lookups() { DnsNewParser::SetLookupFunction(nullptr, nullptr); }

int dns_system_lookup(const char* host, std::vector<WYR_IPADDR>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &list);
  if (rc != 0)
    return rc;
  // Results are appended to out, and 0 may come back with nothing added.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    WYR_IPADDR a;
    if (ai->ai_family == AF_INET) {
      a.SetIPv4(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    } else if (ai->ai_family == AF_INET6) {
      if (a.SetIPv6(reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr.s6_addr) != SUCCESS)
        continue;
    } else {
      continue;
    }
    out->push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}
