// DnsParseCache: the addresses recent name lookups returned, per host, and what the
// engine's connection attempts taught about them.
//
// Entries live 1200 seconds from their last filling. Code that connected to a
// resolved address votes on it (zv_dns_vote): working addresses move to the front,
// failing ones to the back, and answers rotate through the addresses known to work,
// so the next connection starts with an address that works.
//
// One cache per process, a reference-counted singleton the resolver acquires and
// releases. Used on the download thread only: nothing here is locked.
//
// Ages run on the monotonic clock (a wall-clock step must neither keep nor drop an
// entry); tests inject a clock of their own.
#pragma once

#include <cstdint>

#include "runtime/platform/SingletonEx.h"
#include "runtime/net/wyr_socket.h"

// h = h * 131 + byte over the text (length 0: up to the terminating zero), in 32-bit
// arithmetic, top bit cleared. An empty or null text gives 0.
uint32_t keyHash(const char* text, uint32_t length);
// Upper 32 bits: the same forward sum with the top bit kept; lower 32 bits: the sum
// taken from the last byte to the first.
uint64_t keyHash64(const char* text, uint32_t length);

class DnsParseCache : public SingletonEx<DnsParseCache> {
 public:
  static constexpr uint32_t kBucketCount = 53;
  static constexpr uint32_t kMaxAddresses = 12;   // address slots of one entry
  static constexpr uint32_t kMaxHostLen = 128;    // characters of a host name
  static constexpr uint32_t kExpireSeconds = 1200;
  static constexpr uint32_t kRefillSeconds = 5;   // a younger entry is not refilled

  // The cache's clock: seconds that never go back, from an arbitrary start.
  typedef uint32_t (*ClockFn)(void* ctx);

  // One host's addresses.
  struct Entry {
    char host[kMaxHostLen + 1];       // zero-terminated
    int8_t votes[kMaxAddresses];      // 1 worked, -1 failed, 0 no vote, 2 fresh first address
    int8_t rotation;                  // the slot the next answer starts from
    WYR_IPADDR addrs[kMaxAddresses];
    uint32_t count;                   // 1 to 12
    uint32_t fill_time;               // clock seconds of the last filling
    Entry* next;                      // next entry of the bucket (older)
  };

  DnsParseCache();
  // Frees every entry.
  ~DnsParseCache();
  DnsParseCache(const DnsParseCache&) = delete;
  DnsParseCache& operator=(const DnsParseCache&) = delete;

  // Nothing to set up or tear down; kept for the resolver's start and stop. Return 0.
  int Init();
  int Uninit();

  // Copies the host's addresses into out: as many as *count asks for (1 when count is
  // null, none when *count is 0) and writes back how many were copied. The copy may
  // start from the address the rotation points at. 0 on a hit; -1 on a miss (*count
  // then 0); 111041 for a null host or one longer than 128 characters.
  int Get(const char* host, WYR_IPADDR* out, uint32_t* count);
  // Fills the host's entry with the first 12 of count addresses (an entry filled in
  // the last 5 seconds is left as it is). 0; 111041 for a null or too long host or a
  // count outside 1 to 255.
  int Set(const char* host, const WYR_IPADDR* addrs, uint32_t count);
  // Records that a connection to address worked (good) or failed. 0, also when the
  // host or the address is not cached; 111041 as for Get.
  int NotifyIpAddressValid(const char* host, const WYR_IPADDR& address, bool good);

  // The host's live entry (expired entries of its bucket are dropped first), or null;
  // the bucket index goes to *out_bucket when it is not null.
  Entry* find(const char* host, uint32_t* out_bucket);
  // Drops the bucket's entries older than 1200 seconds at clock time now.
  void washTimeExpire(uint32_t bucket, uint32_t now);

  // Replaces the clock (null: the monotonic clock). For tests.
  void SetClock(ClockFn clock, void* ctx);
  // Entries held now, expired ones not yet dropped included.
  uint32_t EntryCount() const;

 private:
  uint32_t Now() const;
  static bool CheckHost(const char* host);

  Entry* m_buckets[kBucketCount] = {};
  ClockFn m_clock = nullptr;
  void* m_clockCtx = nullptr;
};
