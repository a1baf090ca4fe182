#include "runtime/net/DnsParseCache.h"

#include <cstring>
#include <new>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_time.h"

namespace {

uint32_t text_length(const char* text, uint32_t length) {
  if (text == nullptr)
    return 0;
  return length != 0 ? length : static_cast<uint32_t>(std::strlen(text));
}

}  // namespace

uint32_t keyHash(const char* text, uint32_t length) {
  uint32_t n = text_length(text, length);
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i)
    h = h * 131u + static_cast<uint8_t>(text[i]);
  return h & 0x7FFFFFFFu;
}

uint64_t keyHash64(const char* text, uint32_t length) {
  uint32_t n = text_length(text, length);
  uint32_t forward = 0;
  uint32_t backward = 0;
  for (uint32_t i = 0; i < n; ++i) {
    forward = forward * 131u + static_cast<uint8_t>(text[i]);
    backward = backward * 131u + static_cast<uint8_t>(text[n - 1 - i]);
  }
  return (static_cast<uint64_t>(forward) << 32) | backward;
}

DnsParseCache::DnsParseCache() = default;

DnsParseCache::~DnsParseCache() {
  // Every entry is older than the expiry a full period from now.
  uint32_t later = Now() + kExpireSeconds + 1;
  for (uint32_t b = 0; b < kBucketCount; ++b)
    if (m_buckets[b] != nullptr)
      washTimeExpire(b, later);
}

int DnsParseCache::Init() { return SUCCESS; }
int DnsParseCache::Uninit() { return SUCCESS; }

void DnsParseCache::SetClock(ClockFn clock, void* ctx) {
  m_clock = clock;
  m_clockCtx = ctx;
}

uint32_t DnsParseCache::Now() const {
  if (m_clock != nullptr)
    return m_clock(m_clockCtx);
  return static_cast<uint32_t>(wyr_monotonic_ms() / 1000u);
}

bool DnsParseCache::CheckHost(const char* host) {
  return host != nullptr && std::strlen(host) <= kMaxHostLen;
}

uint32_t DnsParseCache::EntryCount() const {
  uint32_t n = 0;
  for (Entry* const& head : m_buckets)
    for (Entry* e = head; e != nullptr; e = e->next)
      ++n;
  return n;
}

void DnsParseCache::washTimeExpire(uint32_t bucket, uint32_t now) {
  if (bucket >= kBucketCount)
    return;
  Entry** link = &m_buckets[bucket];
  while (*link != nullptr) {
    Entry* e = *link;
    if (now - e->fill_time > kExpireSeconds) {
      *link = e->next;
      delete e;
    } else {
      link = &e->next;
    }
  }
}

DnsParseCache::Entry* DnsParseCache::find(const char* host, uint32_t* out_bucket) {
  uint32_t bucket = keyHash(host, 0) % kBucketCount;
  if (out_bucket != nullptr)
    *out_bucket = bucket;
  if (m_buckets[bucket] == nullptr)
    return nullptr;
  washTimeExpire(bucket, Now());
  for (Entry* e = m_buckets[bucket]; e != nullptr; e = e->next)
    if (std::strcmp(e->host, host) == 0)
      return e;
  return nullptr;
}

int DnsParseCache::Set(const char* host, const WYR_IPADDR* addrs, uint32_t count) {
  if (!CheckHost(host) || addrs == nullptr || count < 1 || count > 255)
    return WYR_ERR_INVALID_ARG;
  uint32_t bucket = 0;
  Entry* e = find(host, &bucket);
  uint32_t now = Now();
  if (e != nullptr) {
    if (now - e->fill_time <= kRefillSeconds)
      return SUCCESS;
  } else {
    e = new (std::nothrow) Entry();
    if (e == nullptr)
      return WYR_ERR_NO_MEMORY;
    std::strncpy(e->host, host, kMaxHostLen);
    e->host[kMaxHostLen] = '\0';
    e->next = m_buckets[bucket];
    m_buckets[bucket] = e;
  }
  std::memset(e->votes, 0, sizeof(e->votes));
  e->votes[0] = 2;
  e->rotation = 0;
  e->fill_time = now;
  e->count = count < kMaxAddresses ? count : kMaxAddresses;
  for (uint32_t i = 0; i < kMaxAddresses; ++i) {
    if (i < e->count)
      e->addrs[i] = addrs[i];
    else
      e->addrs[i] = WYR_IPADDR();
  }
  return SUCCESS;
}

int DnsParseCache::Get(const char* host, WYR_IPADDR* out, uint32_t* count) {
  if (!CheckHost(host))
    return WYR_ERR_INVALID_ARG;
  Entry* e = find(host, nullptr);
  if (e == nullptr) {
    if (count != nullptr)
      *count = 0;
    return -1;
  }
  uint32_t wanted = count != nullptr ? *count : 1;
  uint32_t copied = 0;
  if (wanted != 0 && out != nullptr) {
    copied = wanted < e->count ? wanted : e->count;
    for (uint32_t i = 0; i < copied; ++i)
      out[i] = e->addrs[i];
    if (count != nullptr)
      *count = copied;
  }

  // Rotation touches the caller's copy only; the stored order is the votes' order.
  uint32_t k = static_cast<uint32_t>(e->rotation);
  int8_t first = e->votes[0];
  bool exchange = false;
  if (first < 1) {
    exchange = k > 0 && e->votes[k] <= 0;
  } else if (first == 1) {
    if (e->votes[k] != 1)
      e->rotation = 0;
    else
      exchange = k > 0;
  }
  if (exchange && copied > 0) {
    out[0] = e->addrs[k];
    if (k < copied)
      out[k] = e->addrs[0];
  }
  e->rotation = static_cast<int8_t>((static_cast<uint32_t>(e->rotation) + 1) % e->count);
  return SUCCESS;
}

int DnsParseCache::NotifyIpAddressValid(const char* host, const WYR_IPADDR& address, bool good) {
  if (!CheckHost(host))
    return WYR_ERR_INVALID_ARG;
  Entry* e = find(host, nullptr);
  if (e == nullptr)
    return SUCCESS;
  int8_t v = good ? 1 : -1;
  uint32_t run = 0;  // length of the leading run of good slots (a fresh 2 counts)
  for (uint32_t i = 0; i < e->count; ++i) {
    if (!(e->addrs[i] == address)) {
      if (run == i && e->votes[i] > 0)
        ++run;
      continue;
    }
    int old = e->votes[i] == 2 ? 0 : e->votes[i];
    int change = v - old;
    if (good && change > 0 && run < i) {
      WYR_IPADDR moved = e->addrs[i];
      for (uint32_t s = i; s > run; --s) {
        e->addrs[s] = e->addrs[s - 1];
        e->votes[s] = e->votes[s - 1];
      }
      e->addrs[run] = moved;
      e->votes[run] = 1;
      if (e->votes[static_cast<uint32_t>(e->rotation)] != 1)
        e->rotation = 0;
    } else if (!good && change < 0 && i + 1 < e->count) {
      WYR_IPADDR moved = e->addrs[i];
      uint32_t last = e->count - 1;
      for (uint32_t s = i; s < last; ++s) {
        e->addrs[s] = e->addrs[s + 1];
        e->votes[s] = e->votes[s + 1];
      }
      e->addrs[last] = moved;
      e->votes[last] = -1;
      if (e->rotation > 0 && static_cast<uint32_t>(e->rotation) > i)
        --e->rotation;
    } else {
      e->votes[i] = v;
    }
    return SUCCESS;
  }
  return SUCCESS;
}
