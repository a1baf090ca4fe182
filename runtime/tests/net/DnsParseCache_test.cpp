#include "runtime/net/DnsParseCache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_time.h"

namespace {

WYR_IPADDR V4(uint8_t last) {
  WYR_IPADDR a;
  a.SetIPv4(htonl(0x0A000000u | last));
  return a;
}

std::string Names(const std::vector<WYR_IPADDR>& addrs) {
  std::string s;
  for (const WYR_IPADDR& a : addrs) {
    uint32_t last = ntohl(a.addr.v4) & 0xFF;
    s += static_cast<char>('A' + last - 1);
  }
  return s;
}

class DnsCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = std::make_unique<DnsParseCache>();
    cache_->SetClock([](void* ctx) { return *static_cast<uint32_t*>(ctx); }, &now_);
  }
  // Fills host with addresses A, B, C, ... (10.0.0.1, 10.0.0.2, ...).
  void Fill(const char* host, uint32_t n) {
    std::vector<WYR_IPADDR> v;
    for (uint32_t i = 1; i <= n; ++i)
      v.push_back(V4(static_cast<uint8_t>(i)));
    ASSERT_EQ(cache_->Set(host, v.data(), n), SUCCESS);
  }
  // The stored order, letters for addresses.
  std::string Stored(const char* host) {
    DnsParseCache::Entry* e = cache_->find(host, nullptr);
    if (e == nullptr)
      return "<none>";
    return Names(std::vector<WYR_IPADDR>(e->addrs, e->addrs + e->count));
  }
  // The first address of `calls` successive one-address answers.
  std::string FirstOfGets(const char* host, int calls) {
    std::vector<WYR_IPADDR> seen;
    for (int i = 0; i < calls; ++i) {
      WYR_IPADDR one;
      EXPECT_EQ(cache_->Get(host, &one, nullptr), SUCCESS);
      seen.push_back(one);
    }
    return Names(seen);
  }
  void Vote(const char* host, char letter, bool good) {
    ASSERT_EQ(cache_->NotifyIpAddressValid(host, V4(static_cast<uint8_t>(letter - 'A' + 1)), good), SUCCESS);
  }

  uint32_t now_ = 5000;
  std::unique_ptr<DnsParseCache> cache_;
};

TEST(DnsKeyHash, ForwardAndBackwardSums) {
  EXPECT_EQ(keyHash("", 0), 0u);
  EXPECT_EQ(keyHash(nullptr, 0), 0u);
  EXPECT_EQ(keyHash("a", 0), 97u);
  EXPECT_EQ(keyHash("ab", 0), 97u * 131u + 98u);
  EXPECT_EQ(keyHash("abc", 2), keyHash("ab", 0));
  // The forward sum overflows and loses its top bit only in keyHash.
  std::string longer(40, 'z');
  uint32_t h = 0;
  for (char c : longer) h = h * 131u + static_cast<uint8_t>(c);
  EXPECT_EQ(keyHash(longer.c_str(), 0), h & 0x7FFFFFFFu);
  EXPECT_EQ(keyHash64(longer.c_str(), 0) >> 32, h);
  EXPECT_EQ(keyHash64("ab", 0), (static_cast<uint64_t>(97u * 131u + 98u) << 32) | (98u * 131u + 97u));
  EXPECT_NE(keyHash64("ab", 0), keyHash64("ba", 0));
}

TEST_F(DnsCache, MissThenHitCopiesWhatIsAsked) {
  WYR_IPADDR out[12];
  uint32_t n = 5;
  EXPECT_EQ(cache_->Get("example.test", out, &n), -1);
  EXPECT_EQ(n, 0u);
  Fill("example.test", 3);
  n = 5;
  ASSERT_EQ(cache_->Get("example.test", out, &n), SUCCESS);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(Names({out[0], out[1], out[2]}), "ABC");
  n = 0;
  EXPECT_EQ(cache_->Get("example.test", out, &n), SUCCESS);
  EXPECT_EQ(n, 0u);
  // Host names are compared exactly.
  n = 1;
  EXPECT_EQ(cache_->Get("Example.test", out, &n), -1);
}

TEST_F(DnsCache, ExpiresAfter1200SecondsOnTheMonotonicClock) {
  Fill("a.test", 2);
  now_ += 1200;
  EXPECT_NE(cache_->find("a.test", nullptr), nullptr);
  now_ += 1;
  EXPECT_EQ(cache_->find("a.test", nullptr), nullptr);
  EXPECT_EQ(cache_->EntryCount(), 0u);
}

// Without an injected clock the cache counts monotonic seconds: an entry filled now
// carries the present second, so it lives 1200 seconds, not 1.2.
TEST(DnsCacheDefaultClock, CountsSecondsOfTheMonotonicClock) {
  DnsParseCache cache;
  WYR_IPADDR a = V4(1);
  uint32_t before = static_cast<uint32_t>(wyr_monotonic_ms() / 1000u);
  ASSERT_EQ(cache.Set("s.test", &a, 1), SUCCESS);
  uint32_t after = static_cast<uint32_t>(wyr_monotonic_ms() / 1000u);
  DnsParseCache::Entry* e = cache.find("s.test", nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_GE(e->fill_time, before);
  EXPECT_LE(e->fill_time, after);
  wyr_sleep(20);  // many milliseconds later, still the same entry
  EXPECT_NE(cache.find("s.test", nullptr), nullptr);
}

TEST_F(DnsCache, RefillOnlyAfterFiveSeconds) {
  Fill("a.test", 3);
  Vote("a.test", 'C', true);
  WYR_IPADDR other[2] = {V4(9), V4(10)};
  now_ += 5;
  ASSERT_EQ(cache_->Set("a.test", other, 2), SUCCESS);
  EXPECT_EQ(Stored("a.test"), "ACB");  // kept, votes included
  EXPECT_EQ(cache_->find("a.test", nullptr)->votes[1], 1);
  now_ += 1;
  ASSERT_EQ(cache_->Set("a.test", other, 2), SUCCESS);
  EXPECT_EQ(Stored("a.test"), "IJ");
  EXPECT_EQ(cache_->find("a.test", nullptr)->votes[0], 2);
  EXPECT_EQ(cache_->find("a.test", nullptr)->votes[1], 0);
}

TEST_F(DnsCache, KeepsTheFirstTwelve) {
  Fill("many.test", 15);
  EXPECT_EQ(Stored("many.test"), "ABCDEFGHIJKL");
}

TEST_F(DnsCache, RefusesBadArguments) {
  std::string h128(128, 'h');
  std::string h129(129, 'h');
  WYR_IPADDR a = V4(1);
  uint32_t n = 1;
  EXPECT_EQ(cache_->Set(h128.c_str(), &a, 1), SUCCESS);
  EXPECT_EQ(cache_->Get(h128.c_str(), &a, &n), SUCCESS);
  EXPECT_EQ(cache_->Set(h129.c_str(), &a, 1), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(cache_->Get(h129.c_str(), &a, &n), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(cache_->NotifyIpAddressValid(h129.c_str(), a, true), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(cache_->Set(nullptr, &a, 1), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(cache_->Set("x.test", &a, 0), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(cache_->Set("x.test", &a, 256), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(cache_->NotifyIpAddressValid("not.cached", a, false), SUCCESS);
}

// Votes on a fresh entry A, B, C and what follows from them.
struct VoteCase {
  const char* name;
  const char* votes;   // pairs of letter and '+' or '-'
  const char* stored;  // the stored order afterwards
  const char* gets;    // first address of four one-address answers
};

const VoteCase kVoteCases[] = {
    {"Fresh", "", "ABC", "AAAA"},
    {"GoodLastMovesBehindFreshFirst", "C+", "ACB", "AAAA"},  // a fresh first address never rotates,
    {"BadFirstGoesLast", "A-", "BCA", "BCAB"},
    {"BadLastOnlyVotes", "C-", "ABC", "AAAA"},
    {"TwoGoodRotate", "A+B+", "ABC", "ABAB"},
    {"GoodSecondStaysBehindFreshFirst", "B+B+", "ABC", "AAAA"},
    {"BadThenGoodComesBackFirst", "A-A+", "ABC", "AAAA"},
    {"UnknownAddressIgnored", "Z-", "ABC", "AAAA"},
};

class DnsCacheVotes : public DnsCache, public ::testing::WithParamInterface<VoteCase> {};

TEST_P(DnsCacheVotes, ReorderAndRotate) {
  const VoteCase& c = GetParam();
  Fill("v.test", 3);
  for (const char* p = c.votes; p[0] != '\0'; p += 2)
    Vote("v.test", p[0], p[1] == '+');
  EXPECT_EQ(Stored("v.test"), c.stored);
  EXPECT_EQ(FirstOfGets("v.test", 4), c.gets);
}

INSTANTIATE_TEST_SUITE_P(All, DnsCacheVotes, ::testing::ValuesIn(kVoteCases),
                         [](const ::testing::TestParamInfo<VoteCase>& info) { return std::string(info.param.name); });

TEST_F(DnsCache, RotationExchangesTheCallersCopyOnly) {
  Fill("r.test", 3);
  Vote("r.test", 'A', true);
  Vote("r.test", 'B', true);
  WYR_IPADDR out[3];
  uint32_t n = 3;
  ASSERT_EQ(cache_->Get("r.test", out, &n), SUCCESS);
  EXPECT_EQ(Names({out[0], out[1], out[2]}), "ABC");
  n = 3;
  ASSERT_EQ(cache_->Get("r.test", out, &n), SUCCESS);
  EXPECT_EQ(Names({out[0], out[1], out[2]}), "BAC");
  EXPECT_EQ(Stored("r.test"), "ABC");
}

TEST_F(DnsCache, DestructionFreesEverything) {
  for (int i = 0; i < 200; ++i) {
    char host[32];
    std::snprintf(host, sizeof(host), "h%d.test", i);
    Fill(host, 2);
  }
  EXPECT_EQ(cache_->EntryCount(), 200u);
  cache_.reset();  // leak-free under ASan
}

}  // namespace
