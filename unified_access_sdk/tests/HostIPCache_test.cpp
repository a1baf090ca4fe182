/*
 * Checks the address cache through its public calls, with a fresh local cache in each test so that
 * nothing carries over. Insert attaches addresses to a host and gives each a figures entry of
 * source, priority and counts; Update changes one figure; AddrsOf then shows the resulting order.
 * The expectations pin that order, what a repeated Insert does to an existing entry, and what a
 * query filtered by protocol and source returns. Figures belong to the address rather than to a
 * host and address pair, so hosts that share an address share its counts.
 */
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zvuagc {
namespace {

// Protocol and port are part of an address: two that differ only in port compare unequal. Code
// that looks an address up again passes the same three values it was inserted with.
GSLBAddr Addr(const char* ip, int protocol = GSLBAddr::E_IP_PROTOCOL_ANY, uint32_t port = 0) {
  GSLBAddr a;
  a.ip = ip;
  a.protocol = protocol;
  a.port = port;
  return a;
}

// Reads the list in the cache's current order and keeps only the ip texts. A host the cache does
// not know gives an empty list.
std::vector<std::string> Ips(const HostIPCache& c, const std::string& host) {
  std::vector<std::string> out;
  for (const GSLBAddr& a : c.AddrsOf(host))
    out.push_back(a.ip);
  return out;
}

using Strings = std::vector<std::string>;

TEST(HostIPCache, InsertKeepsOrderAndPromotesDnsAddresses) {
  HostIPCache c;
  c.Insert("h", {Addr("A"), Addr("B")}, HostIPCache::E_IP_SOURCE_DNS);
  EXPECT_EQ(Ips(c, "h"), (Strings{"A", "B"}));
  HostIPCache::IPProperty p;
  ASSERT_TRUE(c.GetProperty(Addr("B"), &p));
  EXPECT_EQ(p.priority, 16);
  EXPECT_EQ(p.source, HostIPCache::E_IP_SOURCE_DNS);
  c.Update(Addr("B"), 2, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  // B already belongs to "h" as a DNS address, so the static answer raises its priority from 16 to
  // 32 and replaces its source, but its two successes survive. C is new and starts at 32.
  c.Insert("h", {Addr("B"), Addr("C")}, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  ASSERT_TRUE(c.GetProperty(Addr("B"), &p));
  EXPECT_EQ(p.priority, 32);
  EXPECT_EQ(p.source, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  EXPECT_EQ(p.success_times, 2u);  // counts kept
  ASSERT_TRUE(c.GetProperty(Addr("C"), &p));
  EXPECT_EQ(p.priority, 32);
  // A was absent from the second Insert and is still there: an Insert adds to the host's list and
  // does not replace it.
  EXPECT_EQ(c.QueryGSLBAddrSource(Addr("A")), HostIPCache::E_IP_SOURCE_DNS);
  // B succeeded: first; A and C untried keep their order.
  EXPECT_EQ(Ips(c, "h"), (Strings{"B", "A", "C"}));
  // A version-2 answer confirming a DNS address keeps its figures.
  c.Insert("h", {Addr("A")}, HostIPCache::E_IP_SOURCE_GSLB_AGW);
  EXPECT_EQ(c.QueryGSLBAddrSource(Addr("A")), HostIPCache::E_IP_SOURCE_DNS);
  // Another source type changes nothing, not even the host's existence.
  c.Insert("other", {Addr("Z")}, 3);
  EXPECT_TRUE(c.AddrsOf("other").empty());
  EXPECT_EQ(c.QueryGSLBAddrSource(Addr("Z")), HostIPCache::E_IP_SOURCE_UNKNOWN);
}

TEST(HostIPCache, FiguresReorderTheList) {
  HostIPCache c;
  c.Insert("h", {Addr("A"), Addr("B"), Addr("C")}, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  // One failure and no success ranks A below the untried B and C, which keep their own order. The
  // success of C then lifts it above the untried B.
  c.Update(Addr("A"), 1, HostIPCache::E_IP_PROPERTY_FAIL_TIMES);
  EXPECT_EQ(Ips(c, "h"), (Strings{"B", "C", "A"}));
  c.Update(Addr("C"), 1, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  EXPECT_EQ(Ips(c, "h"), (Strings{"C", "B", "A"}));
}

// One comparison: successes, failures and last success time of address a, then of b. The two flags
// are the expected answers for a against b and for b against a; both false means a tie.
struct CompareCase {
  uint64_t sa, fa;
  int64_t ta;
  uint64_t sb, fb;
  int64_t tb;
  bool a_first, b_first;
};

// The success rate is successes over all tries. Row one compares 9/10 = 0.90 with 1.00, a gap of
// 0.10, so the rate decides. Row two compares 995/1000 = 0.995 with 1.00, a gap of 0.005, so the
// last success times 10 and 5 decide instead.
const CompareCase kCompareCases[] = {
    {9, 1, 0, 10, 0, 0, false, true},         // 90 % against 100 %
    {995, 5, 10, 1000, 0, 5, true, false},    // within 0.01: the later success wins
    {995, 5, 5, 1000, 0, 5, false, false},    // same time, same speed: neither
    {0, 0, 0, 0, 1, 0, true, false},          // untried before a failure
    {0, 0, 0, 1, 0, 0, false, true},          // only-success before untried
    {0, 2, 0, 0, 3, 0, true, false},          // fewer failures first
};

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, GoesBefore) {
  const CompareCase& k = GetParam();
  HostIPCache c;
  c.Insert("h", {Addr("a"), Addr("b")}, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  c.Update(Addr("a"), k.sa, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  c.Update(Addr("a"), k.fa, HostIPCache::E_IP_PROPERTY_FAIL_TIMES);
  // Update takes every figure as an unsigned value, so the signed time is cast.
  c.Update(Addr("a"), static_cast<uint64_t>(k.ta), HostIPCache::E_IP_PROPERTY_LAST_SUCCESS_TIMES);
  c.Update(Addr("b"), k.sb, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  c.Update(Addr("b"), k.fb, HostIPCache::E_IP_PROPERTY_FAIL_TIMES);
  c.Update(Addr("b"), static_cast<uint64_t>(k.tb), HostIPCache::E_IP_PROPERTY_LAST_SUCCESS_TIMES);
  // Both directions are asked because one false answer alone cannot tell a tie from a loss.
  EXPECT_EQ(c.IPCompare(Addr("a"), Addr("b")), k.a_first);
  EXPECT_EQ(c.IPCompare(Addr("b"), Addr("a")), k.b_first);
  // An address without figures never goes first.
  EXPECT_FALSE(c.IPCompare(Addr("none"), Addr("a")));
  EXPECT_TRUE(c.IPCompare(Addr("a"), Addr("none")));
}

INSTANTIATE_TEST_SUITE_P(All, Compare, ::testing::ValuesIn(kCompareCases));

TEST(HostIPCache, QueryBestFiltersProtocolAndSource) {
  HostIPCache c;
  c.Insert("h", {Addr("dns")}, HostIPCache::E_IP_SOURCE_DNS);
  c.Insert("h", {Addr("https", GSLBAddr::E_IP_PROTOCOL_HTTPS, 443)}, HostIPCache::E_IP_SOURCE_GSLB_AGW);
  c.Insert("h", {Addr("static")}, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  // Puts the DNS address at the head of the list, so the next query must pass over the best entry
  // to satisfy its source filter.
  c.Update(Addr("dns"), 5, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);  // first in the list
  EXPECT_EQ(Ips(c, "h").front(), "dns");
  EXPECT_EQ(c.QueryBestGSLBAddr("h", GSLBAddr::E_IP_PROTOCOL_ANY, HostIPCache::E_IP_SOURCE_GSLB_STATIC).ip,
            "static");
  GSLBAddr https = c.QueryBestGSLBAddr("h", GSLBAddr::E_IP_PROTOCOL_HTTPS, HostIPCache::E_IP_SOURCE_ALL);
  EXPECT_EQ(https.ip, "https");
  EXPECT_EQ(https.port, 443u);
  // An empty ip is how a query says it found nothing: no address of that protocol, an unknown
  // host, or a cleared cache.
  EXPECT_TRUE(c.QueryBestGSLBAddr("h", GSLBAddr::E_IP_PROTOCOL_GRPC, HostIPCache::E_IP_SOURCE_ALL).ip.empty());
  EXPECT_TRUE(c.QueryBestGSLBAddr("unknown", GSLBAddr::E_IP_PROTOCOL_ANY, 7).ip.empty());
  c.Clear();
  EXPECT_TRUE(c.QueryBestGSLBAddr("h", GSLBAddr::E_IP_PROTOCOL_ANY, 7).ip.empty());
  EXPECT_TRUE(c.AddrsOf("h").empty());
}

TEST(HostIPCache, SharedAddressAndUpdateAlone) {
  HostIPCache c;
  c.Insert("h1", {Addr("S")}, HostIPCache::E_IP_SOURCE_DNS);
  c.Update(Addr("S"), 4, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  // New for the second host: one figures entry, its counts start again for both.
  c.Insert("h2", {Addr("S")}, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  HostIPCache::IPProperty p;
  ASSERT_TRUE(c.GetProperty(Addr("S"), &p));
  // The four successes are gone because S was new to "h2". In the first test B was inserted again
  // for the same host and kept its counts.
  EXPECT_EQ(p.success_times, 0u);
  EXPECT_EQ(p.source, HostIPCache::E_IP_SOURCE_GSLB_STATIC);

  // Updating an address that was never inserted creates a figures entry with an unknown source and
  // no host, so it cannot turn up in the answer for "h1".
  c.Update(Addr("lone"), 1, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  EXPECT_EQ(c.QueryGSLBAddrSource(Addr("lone")), HostIPCache::E_IP_SOURCE_UNKNOWN);
  EXPECT_TRUE(c.QueryBestGSLBAddr("h1", GSLBAddr::E_IP_PROTOCOL_ANY, 7).ip == "S");
  // The priority is kept in 8 bits: 300 - 256 = 44.
  c.Update(Addr("lone"), 300, HostIPCache::E_IP_PROPERTY_PRIORITY);
  ASSERT_TRUE(c.GetProperty(Addr("lone"), &p));
  EXPECT_EQ(p.priority, 44);  // low 8 bits
  // Properties 0 and 6 name no figure, so both updates leave the entry as it was.
  c.Update(Addr("lone"), 9, 0);
  c.Update(Addr("lone"), 9, 6);
  HostIPCache::IPProperty q;
  ASSERT_TRUE(c.GetProperty(Addr("lone"), &q));
  EXPECT_EQ(q.success_times, p.success_times);
  EXPECT_EQ(q.last_speed, 0u);
  // S is listed under two hosts, yet the result is 1, so it does not count hosts. Deleting it
  // again gives 0.
  EXPECT_EQ(c.Delete(Addr("S")), 1);
  EXPECT_TRUE(c.AddrsOf("h1").empty());
  EXPECT_EQ(c.Delete(Addr("S")), 0);
  EXPECT_EQ(c.OutputAddrListDetail({Addr("lone", 16, 0)}),
            "\n\t16 lone 0:\tpriority=[44]\tsuccess_times=[1]\tfail_times=[0]\tlast_success_times=[0]\tlast_speed=[0]\t");
}

// Random figures sorted again and again: the goes-before test is not a strict weak
// ordering, so the sort must stay inside the list and keep its entries (ASan watches).
TEST(HostIPCache, SortOfRandomFiguresKeepsEveryEntry) {
  // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    HostIPCache c;
    std::vector<GSLBAddr> addrs;
    int n = 2 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i)
      addrs.push_back(Addr(("10.0.0." + std::to_string(i)).c_str()));
    c.Insert("h", addrs, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
    for (int k = 0; k < 3 * n; ++k) {
      const GSLBAddr& a = addrs[rng() % addrs.size()];
      c.Update(a, rng() % 1000, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES + static_cast<int>(rng() % 3));
    }
    std::vector<GSLBAddr> sorted = c.AddrsOf("h");
    ASSERT_EQ(sorted.size(), addrs.size());
    std::vector<std::string> a = Ips(c, "h"), b;
    for (const GSLBAddr& x : addrs)
      b.push_back(x.ip);
    // Only the contents are compared, because the order may have no single right answer. Rates
    // 1.000, 0.994 and 0.988 with last successes 1, 2 and 3 form a circle: each neighbouring pair
    // is within 0.01 and goes by time, while the two ends are 0.012 apart and go by rate.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

// Equal figures keep their insertion order through any number of sorts.
TEST(HostIPCache, SortIsStable) {
  HostIPCache c;
  std::vector<GSLBAddr> addrs;
  // The names run from e100 down to e81, so neither a numeric sort nor a text sort by mistake
  // would go unnoticed.
  for (int i = 0; i < 20; ++i)
    addrs.push_back(Addr(("e" + std::to_string(100 - i)).c_str()));
  c.Insert("h", addrs, HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  for (const GSLBAddr& a : addrs)
    c.Update(a, 3, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
  std::vector<std::string> want;
  for (const GSLBAddr& a : addrs)
    want.push_back(a.ip);
  EXPECT_EQ(Ips(c, "h"), want);
}

// The texts are matched exactly, in lower case, and an unknown one gives 0. Value 3 is 1 and 2
// together, not a protocol of its own, so it has no text and is not valid.
TEST(GSLBAddr, ProtocolTexts) {
  EXPECT_EQ(GSLBAddr::ConvertToProtocol("grpc-ssl"), 8);
  EXPECT_EQ(GSLBAddr::ConvertToProtocol("any"), 16);
  EXPECT_EQ(GSLBAddr::ConvertToProtocol("HTTP"), 0);
  EXPECT_EQ(GSLBAddr::ConvertToProtocol("grpc-tls"), 0);
  EXPECT_EQ(GSLBAddr::ProtocolString(3), "");
  EXPECT_EQ(GSLBAddr::ProtocolString(2), "https");
  EXPECT_TRUE(GSLBAddr::IsValidProtocol(4));
  EXPECT_FALSE(GSLBAddr::IsValidProtocol(3));
  EXPECT_TRUE(Addr("a", 1, 2) < Addr("a", 1, 3));
  EXPECT_TRUE(Addr("a", 2, 0) < Addr("ab", 1, 0));  // ip first, a prefix first
  EXPECT_FALSE(Addr("a", 1, 2) == Addr("a", 1, 3));
}

}  // namespace
}  // namespace zvuagc
