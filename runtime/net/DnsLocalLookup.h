// A name lookup that stays on this machine: names of the machine itself (IPv4 and
// IPv6 literals, "localhost" and names under it) and a caller's own list are resolved
// by the system resolver; every other name fails with EAI_NONAME without a query and
// is recorded (in memory, and appended to a file when one is named). Installed as
// DnsNewParser's lookup by runs that must never send a query off the machine (the
// test programs, and a service started with FETCHWELL_LOOKUP_RECORD naming a file).
// Any thread.
#pragma once

#include <string>
#include <vector>

#include "runtime/net/wyr_socket.h"

// Whether host is a name of this machine (see above).
bool dns_is_local_name(const char* host);

// Makes the local lookup DnsNewParser's lookup, resolving also the names in own, and
// clears the record. recordFile (empty: none) receives each refused name on a line.
void dns_restrict_lookups(const std::vector<std::string>& own, const std::string& recordFile);
// Adds names resolved like local ones (a test's own names).
void dns_allow_lookup(const std::string& name);
// The names refused since dns_restrict_lookups, in order.
std::vector<std::string> dns_refused_lookups();
// Gives DnsNewParser the system lookup back.
void dns_unrestrict_lookups();

// The system resolver's addresses of host (getaddrinfo): 0 or its error.
int dns_system_lookup(const char* host, std::vector<WYR_IPADDR>* out);
