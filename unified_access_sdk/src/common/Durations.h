// Durations: the access client's periods and time-outs, in milliseconds of the monotonic
// clock. Tests shorten them; read them where a timer or client is made.
#pragma once

#include <cstdint>

namespace zvuagc {

struct Durations {
  uint64_t stat_timer_ms = 120000;             // statistics flush
  uint64_t host_ip_cache_timer_ms = 3600000;   // host address cache reset
  uint64_t gateway_connect_timeout_ms = 10000;  // a gateway request's connect
  uint64_t gslb_query_timeout_ms = 3333;       // one GSLB HTTP query's connect
  uint64_t http_exchange_timeout_ms = 15000;   // a whole HTTP exchange
  uint64_t dns_query_timeout_ms = 15000;       // the system resolver's lookups of one DNS query
  uint64_t gslb_dns_retry_ms = 10000;          // between lookups of the GSLB host that failed
};

// The durations in force (any thread; set only while the client is down).
const Durations& GetDurations();
// Replaces them (tests); null restores the defaults.
void SetDurationsForTest(const Durations* durations);

}  // namespace zvuagc
