// The GSLB packets: the GET text byte for byte, one sequence for both forms, the POST
// body read back with OpenSSL, the reply readers over replies built by hand (Base64 by
// OpenSSL, JSON written out), and the access client's Base64 and JSON getters.
#include "unified_access_sdk/src/http_dns_task/ProtocolQueryGSLB.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "unified_access_sdk/src/common/Base64.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/JsonHelper.h"
#include "unified_access_sdk/zvuagc.h"

using zvuagc::Base64;
using zvuagc::GetGSLBResponse;
using zvuagc::GSLBAddr;
using zvuagc::JsonHelper;
using zvuagc::PostGSLBResponse;
using zvuagc::ProtocolQueryGSLB;

namespace {

// EVP_EncodeBlock writes a closing NUL that its return value leaves out, hence the extra byte of
// room and the resize. One input byte needs 4 * (3 / 3) + 1 = 5 bytes and returns 4.
std::string OpenSslBase64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3 for "A" and two zeros.
// Stripping them would also take real zero bytes at the end, so this suits text such as JSON only.
// Undecodable input gives an empty string.
std::string OpenSslUnbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();  // the padding's zero bytes
  return out;
}

// A reply: header fields as written (JSON text of each value) and the inner document.
std::string Reply(const std::string& inner, const std::string& version = "2", const std::string& result = "0",
                  const std::string& command_id = "1") {
  // The sequence is fixed at 7, which the end of GetReplies reads back.
  std::string header = "{\"version\": " + version + ", \"sequence\": 7";
  // An empty command_id leaves the member out altogether, which is reported as 3002; a member of
  // the wrong type would be a different case.
  if (!command_id.empty()) header += ", \"command_id\": " + command_id;
  header += ", \"result\": " + result + "}";
  // OpenSSL does the encoding, so a mistake in the client's own Base64 cannot cancel itself out
  // between writing and reading.
  return "{\"header\": " + header + ", \"data\": \"" + OpenSslBase64(inner) + "\"}";
}

// The entries are raw JSON: plain strings for version 1, objects for version 2, or nothing for an
// empty list.
std::string Ips(const std::string& entries) { return "{\"host\": \"alpha\", \"ips\": [" + entries + "]}"; }

// addrs is compared only when code is 0. Its members are ip, protocol and port, where http is 1,
// https 2 and grpc 4; a version 1 address names no protocol and gets 16 with port 0.
struct GetRow {
  const char* name;
  std::string reply;
  int code;
  std::vector<GSLBAddr> addrs;
};

}  // namespace

TEST(ProtocolQueryGSLB, GetTextByteForByteWithTheSharedSequence) {
  zvuagc::g_zvuagc_global_info.SetProductChannel("c");
  const std::string sdk = zvuagc::g_zvuagc_global_info.GetSDKVersion();
  // Peeking does not advance the counter, so the GET below carries n, the POST n + 1 and the last
  // GET n + 2. The test works from n because other tests in the same process also draw numbers.
  const uint32_t n = ProtocolQueryGSLB::PeekSequence();
  EXPECT_EQ(ProtocolQueryGSLB::WrapGetPack("alpha", 1),
            "nimbra/hostquery?version=1&seq=" + std::to_string(n) + "&client_version=" + sdk + "&channel=c&host=alpha");
  std::string body;
  ASSERT_EQ(ProtocolQueryGSLB::WrapPostPack({"a.test", "b.test"}, body), 0);
  Json::Value outer, inner;
  ASSERT_TRUE(Json::Reader().parse(body, outer));
  EXPECT_EQ(outer["header"]["sequence"].asUInt(), n + 1) << "GET and POST share one counter";
  EXPECT_EQ(outer["header"]["version"].asUInt(), 2u);
  EXPECT_EQ(outer["header"]["client_version"].asString(), sdk);
  EXPECT_EQ(outer["header"]["channel"].asString(), "c");
  // The host list travels as Base64 text inside the outer document. In a request command_id sits
  // in this inner part, whereas the replies carry it in the header.
  ASSERT_TRUE(Json::Reader().parse(OpenSslUnbase64(outer["data"].asString()), inner)) << body;
  EXPECT_EQ(inner["command_id"].asInt(), 1);
  ASSERT_EQ(inner["hosts"].size(), 2u);
  EXPECT_EQ(inner["hosts"][0].asString(), "a.test");
  EXPECT_EQ(inner["hosts"][1].asString(), "b.test");
  // The "&" after the number makes the whole number match; without it a 12 would also be found in
  // 123.
  EXPECT_NE(ProtocolQueryGSLB::WrapGetPack("b", 2).find("?version=2&seq=" + std::to_string(n + 2) + "&"), std::string::npos);
}

// Query values are URL-encoded, so a caller's text cannot add or change query members;
// a text that would not fit the request buffer gives no query at all.
TEST(ProtocolQueryGSLB, GetValuesAreEncodedAndBounded) {
  zvuagc::g_zvuagc_global_info.SetProductChannel("my chan&x=1");
  const std::string q = ProtocolQueryGSLB::WrapGetPack("a&host=b", 2);
  EXPECT_NE(q.find("&channel=my+chan%26x%3D1&"), std::string::npos) << q;
  EXPECT_NE(q.find("&host=a%26host%3Db"), std::string::npos) << q;
  // The caller's "host=b" survives only as "host%3Db", so a server sees one host member with the
  // value "a&host=b".
  EXPECT_EQ(q.find("host=b"), std::string::npos) << q;
  // The refusal is an empty string, never a shortened query, so a caller has to test for it. 253
  // characters, the longest a DNS name can be in text form, must still fit.
  EXPECT_EQ(ProtocolQueryGSLB::WrapGetPack(std::string(1000, 'h'), 2), "");
  EXPECT_NE(ProtocolQueryGSLB::WrapGetPack(std::string(253, 'h'), 2), "");
}

TEST(ProtocolQueryGSLB, GetReplies) {
  // The port is raw JSON, so a row can give it as a number (443) or as text ("\"8080\"").
  auto v2 = [](const std::string& ip, const std::string& protocol, const std::string& port) {
    return "{\"ip\": \"" + ip + "\", \"protocol\": \"" + protocol + "\", \"port\": " + port + "}";
  };
  std::string many;
  std::vector<GSLBAddr> first64;
  // Seventy addresses go in and those ending in 0 to 63 are expected back, in order; the surplus
  // is dropped without an error.
  for (int i = 0; i < 70; ++i) {
    const std::string ip = "10.1.0." + std::to_string(i);
    many += (i ? ", " : "") + v2(ip, "http", "80");
    if (i < 64) first64.push_back({ip, 1, 80});
  }
  // The result is judged before the data: -1 to -4 become 4101 to 4104 and another non-zero value
  // 4100, even where data is no document or not a string. After that, one bad address refuses the
  // whole reply, as in second_port_0, whereas an unknown protocol costs only its own entry.
  // 4294967376 is 2^32 + 80 and would pass as port 80 if cut to 32 bits.
  const std::vector<GetRow> rows = {
      {"v2", Reply(Ips(v2("1.1.1.1", "https", "443") + ", " + v2("1.1.1.2", "grpc", "\"8080\""))), 0,
       {{"1.1.1.1", 2, 443}, {"1.1.1.2", 4, 8080}}},
      {"v1_one_string", Reply(Ips("\"1.2.3.4\""), "1"), 0, {{"1.2.3.4", 16, 0}}},
      {"result_minus_1", Reply("not read", "2", "-1"), 4101, {}},
      {"result_minus_2", Reply("not read", "2", "-2"), 4102, {}},
      {"result_minus_3", Reply("not read", "2", "-3"), 4103, {}},
      {"result_minus_4_data_unread", "{\"header\": {\"version\": 2, \"sequence\": 1, \"command_id\": 1, "
                                     "\"result\": -4}, \"data\": 5}", 4104, {}},
      {"result_7", Reply("x", "2", "7"), 4100, {}},
      {"result_text", Reply(Ips(v2("1.1.1.1", "http", "80")), "\"2\"", "\"0\"", "\"257\""), 0, {{"1.1.1.1", 1, 80}}},
      {"no_command_id", Reply(Ips(v2("1.1.1.1", "http", "80")), "2", "0", ""), 3002, {}},
      {"empty", "", 4000, {}},
      {"not_json", "{\"header\": ", 3000, {}},
      {"inner_not_json", Reply("{\"host\": "), 3000, {}},
      {"version_3", Reply(Ips("\"1.2.3.4\""), "3"), 4003, {}},
      {"second_port_0", Reply(Ips(v2("1.1.1.1", "http", "80") + ", " + v2("1.1.1.2", "http", "0"))), 4005, {}},
      {"empty_ip", Reply(Ips(v2("", "http", "80"))), 4004, {}},
      {"v1_empty_ip", Reply(Ips("\"\""), "1"), 4004, {}},
      {"v1_number", Reply(Ips("5"), "1"), 3001, {}},
      {"port_8080_text", Reply(Ips(v2("1.1.1.1", "http", "\"8080\""))), 0, {{"1.1.1.1", 1, 8080}}},
      {"port_80x", Reply(Ips(v2("1.1.1.1", "http", "\"80x\""))), 3001, {}},
      // Ports beyond 16 bits were once dialled modulo 2^16 (70000 reached 4464).
      {"port_70000", Reply(Ips(v2("1.1.1.1", "http", "70000"))), 4005, {}},
      {"port_70000_text", Reply(Ips(v2("1.1.1.1", "http", "\"70000\""))), 4005, {}},
      {"port_wraps_2_32", Reply(Ips(v2("1.1.1.1", "http", "\"4294967376\""))), 4005, {}},
      {"port_negative", Reply(Ips(v2("1.1.1.1", "http", "\"-1\""))), 4005, {}},
      // An unknown protocol is skipped and the rest still read (it once ended the list).
      {"unknown_protocol_first", Reply(Ips(v2("9.9.9.9", "quic", "443") + ", " + v2("1.1.1.1", "https", "443"))), 0,
       {{"1.1.1.1", 2, 443}}},
      {"only_unknown_protocol", Reply(Ips(v2("9.9.9.9", "quic", "443"))), 4001, {}},
      {"no_ips", Reply(Ips("")), 4001, {}},
      {"ips_not_array", Reply("{\"host\": \"alpha\", \"ips\": 3}"), 3001, {}},
      {"capped_at_64", Reply(Ips(many)), 0, first64},
  };
  for (const GetRow& row : rows) {
    GetGSLBResponse r;
    EXPECT_EQ(ProtocolQueryGSLB::UnWrapGetPack(row.reply, r), row.code) << row.name;
    if (row.code == 0) {
      EXPECT_EQ(r.host, "alpha") << row.name;
      EXPECT_EQ(r.addrs, row.addrs) << row.name;
    }
  }
  GetGSLBResponse r;
  // 257 is 256 + 1, so its low byte is 1, the same command as in the other replies.
  ASSERT_EQ(ProtocolQueryGSLB::UnWrapGetPack(Reply(Ips("\"1.2.3.4\""), "1", "0", "\"257\""), r), 0);
  EXPECT_EQ(r.command_id, 1) << "the low byte of command_id";
  EXPECT_EQ(r.sequence, 7u);
}

// "data" must be Base64 of the standard alphabet: a byte outside it or padding in the
// middle was once read as zero bits, and a damaged reply read as another document.
TEST(ProtocolQueryGSLB, DataThatIsNotBase64) {
  const std::string inner = OpenSslBase64(Ips("\"1.2.3.4\""));
  // Takes data as it stands, unlike Reply, which would encode it and hide the damage.
  auto with_data = [](const std::string& data) {
    return "{\"header\": {\"version\": 1, \"sequence\": 1, \"command_id\": 1, \"result\": 0}, \"data\": \"" + data +
           "\"}";
  };
  // The undamaged text must be accepted first; otherwise the refusals below could come from the
  // wrapper and prove nothing.
  GetGSLBResponse ok;
  EXPECT_EQ(ProtocolQueryGSLB::UnWrapGetPack(with_data(inner), ok), 0);
  // The first two replace the character at index 8, so the length stays right and only the
  // alphabet or the place of the padding is at fault. The last one adds a group after a complete
  // text.
  for (const std::string& bad : {inner.substr(0, 8) + "*" + inner.substr(9), inner.substr(0, 8) + "=" + inner.substr(9),
                                 std::string("eyJo?XN0Ijoi"), inner + "=A=="}) {
    GetGSLBResponse r;
    EXPECT_EQ(ProtocolQueryGSLB::UnWrapGetPack(with_data(bad), r), 3100) << bad;
  }
  GetGSLBResponse r;
  EXPECT_EQ(ProtocolQueryGSLB::UnWrapGetPack(with_data(""), r), 3000) << "nothing decoded is no document";
}

TEST(ProtocolQueryGSLB, PostReplies) {
  auto entry = [](const std::string& host, const std::string& ips) {
    return "{\"host\": \"" + host + "\", \"ips\": [" + ips + "]}";
  };
  const std::string a = "{\"ip\": \"1.1.1.1\", \"protocol\": \"http\", \"port\": 80}";
  const std::string quic = "{\"ip\": \"9.9.9.9\", \"protocol\": \"quic\", \"port\": 443}";
  const std::string zero = "{\"ip\": \"\", \"protocol\": \"any\", \"port\": 0}";
  struct Row {
    const char* name;
    std::string dns;
    int code;
    // Checked for failed rows too. A repeated host is 4002 with both entries kept in hosts, while
    // a malformed entry leaves the list empty.
    size_t hosts;
  };
  // A POST reply is read more leniently than a GET reply: an empty ip with port 0 and a host
  // without addresses are accepted here, where the GET reader gives 4004 and 4001. For a POST,
  // 4001 means that no host was listed. Port 70000 is 4005 in both.
  const std::vector<Row> rows = {
      {"two", entry("a", a) + ", " + entry("b", a), 0, 2},
      {"same_host_twice", entry("a", a) + ", " + entry("a", a), 4002, 2},
      {"empty", "", 4001, 0},
      {"empty_ip_and_port_0_accepted", entry("a", zero), 0, 1},
      {"no_addresses", entry("a", ""), 0, 1},
      // An unknown protocol once stopped the reading, and every later host was lost.
      {"unknown_protocol_then_more", entry("a", quic + ", " + a) + ", " + entry("b", a), 0, 2},
      {"port_70000", entry("a", "{\"ip\": \"1.1.1.1\", \"protocol\": \"http\", \"port\": 70000}"), 4005, 0},
      {"entry_not_object", "5", 3001, 0},
      {"ips_not_array", "{\"host\": \"a\", \"ips\": {}}", 3001, 0},
      {"ip_not_object", entry("a", "\"1.1.1.1\""), 3001, 0},
  };
  for (const Row& row : rows) {
    PostGSLBResponse r;
    EXPECT_EQ(ProtocolQueryGSLB::UnWrapPostPack(Reply("{\"dns\": [" + row.dns + "]}"), r), row.code) << row.name;
    EXPECT_EQ(r.hosts.size(), row.hosts) << row.name;
  }
  PostGSLBResponse r;
  ASSERT_EQ(ProtocolQueryGSLB::UnWrapPostPack(Reply("{\"dns\": [" + entry("a", quic + ", " + a) + "]}"), r), 0);
  EXPECT_EQ(r.host_addrs["a"], (std::vector<GSLBAddr>{{"1.1.1.1", 1, 80}}));
  // A reply without "dns" is 3001 here, not the 3002 that the getters give for an absent member.
  PostGSLBResponse no_dns;
  EXPECT_EQ(ProtocolQueryGSLB::UnWrapPostPack(Reply("{\"hosts\": []}"), no_dns), 3001);
}

TEST(ProtocolQueryGSLB, NestingDeeperThan32IsRefused) {
  // Gives depth opening brackets and as many closing ones, valid JSON at any depth, so only the
  // limit can refuse it.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Json::Value root;
  EXPECT_TRUE(JsonHelper::Parse(nested(32), root));
  EXPECT_FALSE(JsonHelper::Parse(nested(33), root));
  // Such a depth must come back as a plain false; a parser that recursed into it could use up the
  // stack.
  EXPECT_FALSE(JsonHelper::Parse(nested(100000), root));
  EXPECT_TRUE(JsonHelper::Parse("[\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"]", root)) << "brackets inside strings";
  GetGSLBResponse r;
  // The outer reply is only two levels deep, so the 3000 comes from the inner document: the limit
  // holds for the decoded data as well.
  EXPECT_EQ(ProtocolQueryGSLB::UnWrapGetPack(Reply("{\"host\": \"alpha\", \"ips\": " + nested(40) + "}"), r), 3000);
}

// The length reported is one more than the bytes listed in each accepted row: 4 for "ABC", 3 for
// "AB". "QQ" encodes the single byte "A" but counts as two bytes, so the length is no exact size
// of the data. Missing padding is accepted, but a lone "Q" has only 6 bits and makes no byte.
TEST(Base64Codec, DecodesAsTheClientCounts) {
  struct Row {
    const char* text;
    int rc;
    std::string bytes;
    size_t length;
  };
  for (const Row& row : {Row{"QUJD", 0, "ABC", 4}, Row{"QQ", 0, std::string("A\0", 2), 3},
                         Row{"QUI=", 0, "AB", 3}, Row{"QQ==", 0, std::string("A\0", 2), 3},
                         Row{"QU*D", -1, "", 0}, Row{"Q=JD", -1, "", 0}, Row{"QUJD=", -1, "", 0},
                         Row{"QQ=A", -1, "", 0}, Row{"Q", -1, "", 0}}) {
    unsigned char out[16] = {};
    size_t length = 0;
    EXPECT_EQ(Base64::Decode(row.text, out, &length), row.rc) << row.text;
    if (row.rc == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), row.bytes.size()), row.bytes) << row.text;
      EXPECT_EQ(length, row.length) << row.text;
    }
  }
  EXPECT_EQ(Base64::Decode(nullptr, nullptr, nullptr), -1);
  // 65536 is a multiple of 4 and all its characters are valid, so only its size can refuse it. One
  // character less leaves a group of three, which is allowed without padding.
  std::string big(65536, 'A');
  // Decode is not told how large the output is, so the caller must size it with DecodedRoom first.
  // The length pointer may be null.
  std::vector<unsigned char> out(Base64::DecodedRoom(big.size()));
  EXPECT_EQ(Base64::Decode(big.c_str(), out.data(), nullptr), -1);
  big.pop_back();
  out.assign(Base64::DecodedRoom(big.size()), 0);
  EXPECT_EQ(Base64::Decode(big.c_str(), out.data(), nullptr), 0);
}

TEST(Base64Codec, EncodesAsOpenSsl) {
  // The last text holds a zero byte, so its length of 10 is given explicitly; Encode likewise goes
  // by the length it is passed and not by a NUL.
  for (const std::string& text : {std::string(""), std::string("A"), std::string("AB"), std::string("ABC"),
                                  std::string("\xff\x00\x10 binary", 10)}) {
    // The extra byte is for the closing NUL. The buffer starts as 'x' so that the NUL the
    // comparison relies on has to come from Encode.
    std::vector<char> out(4 * ((text.size() + 2) / 3) + 1, 'x');
    ASSERT_EQ(Base64::Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                             out.data()),
              0);
    EXPECT_EQ(std::string(out.data()), OpenSslBase64(text));
  }
  char out[4];
  EXPECT_EQ(Base64::Encode(nullptr, 3, out), -1);
}

TEST(JsonHelperGetters, TypeChecks) {
  Json::Value v;
  int32_t i = 0;
  uint32_t u = 0;
  std::string s;
  Json::Value o;
  // JsonCpp gives a null value for a member that is not there, and the getter reports that null as
  // 3002.
  EXPECT_EQ(JsonHelper::HandleValue(v["absent"], i), 3002);
  // Numbers may come as text. A leading blank is skipped, but a trailing one is 3001, as is a
  // value beyond the 32-bit range.
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(" -12"), i), 0);
  EXPECT_EQ(i, -12);
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value("12 "), i), 3001);
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value("3000000000"), i), 3001);
  // A floating-point value is taken only if it is whole: 4.0 passes and 1.5 does not.
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(1.5), i), 3001);
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(4.0), i), 0);
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(true), i), 3001);
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(-1), u), 3001);
  // Text is treated differently from the number -1 just above: it wraps to 2^32 - 1, so success
  // alone does not show that the sender wrote a positive value.
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value("-1"), u), 0);
  EXPECT_EQ(u, 4294967295u);
  // Conversion goes one way: integers are read from text, but a string is not made from a number.
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(5), s), 3001);
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value("5"), s), 0);
  // The getter for a Json::Value refuses an array and HandleArray refuses an object, so the caller
  // must choose the one that fits the expected shape.
  EXPECT_EQ(JsonHelper::HandleValue(Json::Value(Json::arrayValue), o), 3001);
  EXPECT_EQ(JsonHelper::HandleArray(Json::Value(Json::objectValue), o), 3001);
  EXPECT_EQ(JsonHelper::HandleArray(v["absent"], o), 3002);
}
