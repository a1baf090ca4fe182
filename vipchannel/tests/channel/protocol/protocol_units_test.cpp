// The body cipher, the authorizations, the small helpers, the JSON getters and the
// answer parsers' key tables with their defaults.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "FakeMemberServices.h"
#include "protocol_fixture.h"
#include "vipchannel/channel/protocol/AESAssistant.h"
#include "vipchannel/channel/protocol/AccResTransactionClient.h"
#include "vipchannel/channel/protocol/JsonAssistant.h"
#include "vipchannel/channel/protocol/OfflineTransactionClient.h"
#include "vipchannel/channel/protocol/TrialTransactionClient.h"

namespace {

const unsigned char kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

std::string EvpBlocks(const std::string& plain_blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(plain_blocks.size(), '\0');
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain_blocks.data()), static_cast<int>(plain_blocks.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(BodyCipher, EncryptsWithAWholePadAndDecryptsOnlyStrictPads) {
  AESAssistant aes;
  std::string out;
  EXPECT_FALSE(aes.Encrypt("x", 1, &out));  // no key yet
  ASSERT_TRUE(aes.SetKey(kKey));
  const std::string key(reinterpret_cast<const char*>(kKey), 16);
  struct {
    size_t length;
    size_t cipher;
  } lengths[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const auto& c : lengths) {
    const std::string plain(c.length, 'p');
    const std::string cipher = aes.Encrypt(plain);
    EXPECT_EQ(cipher.size(), c.cipher);
    EXPECT_EQ(AESAssistant::CipherLength(c.length), c.cipher);
    // The same bytes as OpenSSL's own padding, and back.
    EXPECT_EQ(cipher, vip_fake::FakeMemberServices::Encipher(key, plain));
    std::string back = "keep:";
    ASSERT_TRUE(aes.Decrypt(cipher.data(), cipher.size(), &back));
    EXPECT_EQ(back, "keep:" + plain);
  }
  // 16 bytes give a last block of sixteen 16s.
  const std::string sixteen = aes.Encrypt(std::string(16, 'a'));
  EXPECT_EQ(sixteen.substr(16), EvpBlocks(std::string(16, '\x10')));
  struct {
    const char* name;
    std::string cipher;
  } bad[] = {
      {"twenty_bytes", std::string(20, 'x')},
      {"pad_zero", EvpBlocks(std::string(15, 'a') + '\0')},
      {"pad_seventeen", EvpBlocks(std::string(15, 'a') + '\x11')},
      {"pad_mixed", EvpBlocks(std::string(13, 'a') + "\x02\x03\x03")},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    std::string out2 = "old";
    EXPECT_FALSE(aes.Decrypt(b.cipher.data(), b.cipher.size(), &out2));
    EXPECT_EQ(out2, "old");
  }
  std::string empty;
  EXPECT_TRUE(aes.Decrypt("", 0, &empty));
  EXPECT_TRUE(empty.empty());
}

class Authorizations : public vip_test::FixedRequestInputs {};

TEST_F(Authorizations, MemberAndTrialFormsAndCutFields) {
  auto decode = [](const std::string& auth) {
    EXPECT_EQ(auth.compare(0, 6, "Basic "), 0);
    const std::string b64 = auth.substr(6);
    std::string out(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    while (!out.empty() && out.back() == '\0' && b64.back() == '=')
      out.pop_back();
    return out;
  };
  EXPECT_EQ(decode(GetComAuthoritation()), "4242:S3ss10n-abc:client:5");
  EXPECT_EQ(decode(GetTrialAuthoritation("TK")), "4242:TK");
  VipChannelUserInfo nobody{0, "", "", ""};
  UpdateUserInfo(&nobody);
  EXPECT_EQ(GetComAuthoritation(), "Basic MDo6Og==");  // "0:::"
  const std::string long_session(300, 's');
  const std::string long_tag(30, 't');
  VipChannelUserInfo big{7, long_session.c_str(), long_tag.c_str(), long_tag.c_str()};
  UpdateUserInfo(&big);
  EXPECT_EQ(decode(GetComAuthoritation()),
            "7:" + std::string(256, 's') + ":" + std::string(20, 't') + ":" + std::string(20, 't'));
  EXPECT_EQ(GetComAuthoritation().find('\n'), std::string::npos);
}

TEST_F(Authorizations, ALongClientNameIsCutTo50InTheQueryAndTheKey) {
  const std::string sixty(60, 'n');
  VipChannelInitArgs args;
  args.client_name = sixty.c_str();
  args.client_version = 1;
  args.peer_id = "p";
  InitClientInfo(&args);
  VipComUrlFileInfo f = vip_test::UrlFile("u", "", "", "", 0);
  TrialTransactionClient client(nullptr, nullptr);
  client.ConstructMsgQuery(f, 0, "");
  EXPECT_NE(client.request().find("client_name=" + std::string(50, 'n') + "&"), std::string::npos);
  // The key from the 50 kept characters deciphers the body.
  const std::string key =
      vip_fake::FakeMemberServices::BodyKey(std::string(50, 'n'), 1, vip_test::kUserId, vip_test::kFixedR);
  const std::string body = client.request().substr(client.request().find("\r\n\r\n") + 4);
  std::string plain;
  EXPECT_TRUE(vip_fake::FakeMemberServices::Decipher(key, body, &plain));
  EXPECT_EQ(plain, TrialTransactionClient::QueryBody(f, 0, ""));
}

TEST(SmallHelpers, Ipv4TextsAndBoundedCopies) {
  struct {
    const char* text;
    bool ok;
    uint8_t bytes[4];
  } cases[] = {
      {"10.1.2.3", true, {10, 1, 2, 3}},   {"255.255.255.255", true, {255, 255, 255, 255}},
      {"0.0.0.0", true, {0, 0, 0, 0}},     {"10.1.2.300", false, {}},
      {"10.1.2", false, {}},               {"10.1.2.3.4", false, {}},
      {"a.b.c.d", false, {}},              {"", false, {}},
      {"10..2.3", false, {}},              {"1000.1.2.3", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t out = 99;
    EXPECT_EQ(ipv4_str2int(c.text, &out), c.ok);
    if (c.ok)
      EXPECT_EQ(std::memcmp(&out, c.bytes, 4), 0);
    else
      EXPECT_EQ(out, 0u);
  }
  uint32_t out = 5;
  EXPECT_FALSE(ipv4_str2int(nullptr, &out));
  char dst[6];
  std::memset(dst, 'z', sizeof dst);
  strncpy_0(dst, "abcdefgh", 5);
  EXPECT_STREQ(dst, "abcde");
  std::memset(dst, 'z', sizeof dst);
  strncpy_0(dst, "ab", 5);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(dst[3], 'z');  // nothing written after the NUL
}

TEST(JsonGetters, GiveTheirDefaultForOtherTypesRangesAndNonObjects) {
  Json::Value v;
  ASSERT_TRUE(VipJsonRead(R"({"s":"text","n":5,"neg":-1,"big":4294967296,"real":1.5,"huge":18446744073709551615,)"
                          R"("arr":[1],"obj":{"a":1}})",
                          &v));
  JsonAssistant a(&v);
  static const Json::StaticString s("s"), n("n"), neg("neg"), big("big"), real("real"), huge("huge"), arr("arr"),
      obj("obj"), none("none");
  EXPECT_STREQ(a.GetString(s, "d"), "text");
  EXPECT_STREQ(a.GetString(n, "d"), "d");
  EXPECT_STREQ(a.GetString(none, "d"), "d");
  EXPECT_EQ(a.GetUint32(n, 9), 5u);
  EXPECT_EQ(a.GetUint32(neg, 9), 9u);
  EXPECT_EQ(a.GetUint32(big, 9), 9u);
  EXPECT_EQ(a.GetUint64(big, 9), 4294967296u);
  EXPECT_EQ(a.GetUint32(real, 9), 9u);
  EXPECT_EQ(a.GetUint64(huge, 9), 18446744073709551615u);
  EXPECT_EQ(a.GetUint32(s, 9), 9u);
  bool found = false;
  EXPECT_EQ(a.GetArray(arr, found).size(), 1u);
  EXPECT_TRUE(found);
  EXPECT_TRUE(a.GetArray(obj, found).empty());
  EXPECT_FALSE(found);
  EXPECT_TRUE(a.GetMap(obj, found).isObject());
  EXPECT_TRUE(found);
  EXPECT_TRUE(a.GetMap(arr, found).isObject());
  EXPECT_FALSE(found);
  Json::Value not_object(Json::arrayValue);
  JsonAssistant b(&not_object);
  EXPECT_EQ(b.GetUint32(n, 3), 3u);
  EXPECT_STREQ(b.GetString(s, "x"), "x");
}

TEST(JsonText, IsCompactSortedWithOneLineFeedAndReadsAtMost64Deep) {
  Json::Value v(Json::objectValue);
  v["b"] = 1;
  v["a"] = "x\"\n/";
  v["c"] = Json::Value(Json::arrayValue);
  v["c"].append(Json::Value(static_cast<Json::UInt64>(18446744073709551615u)));
  const std::string text = VipJsonWrite(v);
  EXPECT_EQ(text, "{\"a\":\"x\\\"\\n/\",\"b\":1,\"c\":[18446744073709551615]}\n");
  EXPECT_EQ(text, vip_fake::FakeMemberServices::CanonicalJson(v));
  Json::Value out;
  EXPECT_TRUE(VipJsonRead(std::string(64, '[') + std::string(64, ']'), &out));
  EXPECT_FALSE(VipJsonRead(std::string(65, '[') + std::string(65, ']'), &out));
  EXPECT_FALSE(VipJsonRead("{} x", &out));
  EXPECT_FALSE(VipJsonRead("", &out));
}

TEST(AnswerParsers, TrialRecordsTakeOnlyUsableMembers) {
  TrialTransactionClient client(nullptr, nullptr);
  TrialTransResult& r = client.result();
  EXPECT_EQ(client.ResloveMsgQueryRspJson(R"({"result":-1,"trial_left_times":"3","trial_key":5})", &r), 0u);
  EXPECT_EQ(r.query.result, 7011u);
  EXPECT_EQ(r.query.trial_left_times, 0u);
  EXPECT_STREQ(r.query.trial_key, "");
  EXPECT_EQ(client.ResloveMsgQueryRspJson(R"({"result":"0"})", &r), 0u);
  EXPECT_EQ(r.query.result, 7011u);
  EXPECT_EQ(client.ResloveMsgQueryRspJson("not json", &r), 7011u);
  EXPECT_EQ(client.ResloveMsgCommitRspJson(R"({"result":0,"trial_verify_info":"V"})", &r), 0u);
  EXPECT_EQ(r.commit.result, 0u);
  EXPECT_STREQ(r.commit.trial_verify_info, "V");
  OfflineTransactionClient offline(nullptr, nullptr);
  EXPECT_EQ(offline.ResloveMsgSubmitRspJson(R"({"message":"m"})", &offline.result()), 0u);
  EXPECT_EQ(offline.result().submit.result, 7011u);
  EXPECT_STREQ(offline.result().submit.message, "m");
}

TEST(AnswerParsers, AccelerateGroupsFollowTheirRules) {
  VipComUrlFileInfo f = vip_test::UrlFile("u", "", "", "", 0);
  AccResTransactionClient client(&f, 1, nullptr, nullptr);
  AccResTransResult& r = client.result();
  ASSERT_EQ(client.ResloveResponseMsgJson(
                R"({"task_infos":[{"pelso":{"peer_list":[{"peer_id":"P"}]},"tomrai":{"url_list":"x"}},)"
                R"({"result":0,"dcdn_peer":{"new_task_id":"abc"},"dcdn_http":{}}]})",
                &r),
            0u);
  EXPECT_EQ(r.result.result, 7011u);  // no "result" at the top
  ASSERT_EQ(r.result.task_count, 2u);
  const VipAccResTaskInfo& t0 = r.result.tasks[0];
  EXPECT_EQ(t0.result, 7011u);
  // A pelso group without a grant reads no peers.
  EXPECT_EQ(t0.pelso.result, 7011u);
  EXPECT_EQ(t0.pelso.peer_count, 0u);
  EXPECT_EQ(t0.pelso.peers, nullptr);
  EXPECT_EQ(t0.tomrai.url_count, 0u);
  // Absent groups stay zero.
  EXPECT_EQ(t0.dcdn_peer.result, 0u);
  EXPECT_STREQ(t0.dcdn_peer.new_task_id_text, "");
  const VipAccResTaskInfo& t1 = r.result.tasks[1];
  EXPECT_EQ(t1.result, 0u);
  EXPECT_EQ(t1.dcdn_peer.new_task_id, 0u);
  EXPECT_STREQ(t1.dcdn_peer.new_task_id_text, "abc");
  EXPECT_EQ(t1.dcdn_http.result, 7011u);
  EXPECT_EQ(client.ResloveResponseMsgJson(R"({"result":0,"task_infos":null})", &r), 0u);
  EXPECT_EQ(r.result.task_count, 0u);
  EXPECT_EQ(r.result.tasks, nullptr);
  EXPECT_EQ(client.ResloveResponseMsgJson("[", &r), 7011u);
}

TEST(DownloadUrls, GoToTheServicesWithoutAUserNameOrPassword) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://user:pass@example.com/f.iso", "https://example.com/f.iso"},
      {"ftp://user@ftp.example.com:21/a", "ftp://ftp.example.com:21/a"},
      {"http://a:b@c:d@host/x?q=@y", "http://host/x?q=@y"},
      {"https://example.com/path@x", "https://example.com/path@x"},
      {"https://example.com?mail=a@b", "https://example.com?mail=a@b"},
      {"bt://0123456789ABCDEF0123456789ABCDEF01234567", "bt://0123456789ABCDEF0123456789ABCDEF01234567"},
      {"magnet:?xt=urn:btih:x@y", "magnet:?xt=urn:btih:x@y"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VipUrlWithoutUserinfo(c.in), c.out) << c.in;
  EXPECT_EQ(VipUrlWithoutUserinfo(nullptr), "");
  VipComUrlFileInfo f = vip_test::UrlFile("https://user:secret@example.com/f", "", "", "", 0);
  f.refer_url = "https://u:secret@example.com/";
  const std::string bodies[] = {AccResTransactionClient::GenUrlQueryJson(&f, 1, nullptr),
                                TrialTransactionClient::QueryBody(f, 0, ""),
                                TrialTransactionClient::CommitBody(f, 0, "k"),
                                OfflineTransactionClient::GenerateMsgSubmitReqJson(f, "")};
  for (const std::string& body : bodies) {
    EXPECT_EQ(body.find("secret"), std::string::npos) << body;
    EXPECT_NE(body.find("https://example.com/f"), std::string::npos) << body;
  }
}

TEST(AnswerParsers, NewTaskIdsReadTheirLeadingDigitsAndNeverWrap) {
  struct {
    const char* text;
    uint64_t value;
  } cases[] = {{"12ab", 12},
               {"18446744073709551615", 18446744073709551615u},
               {"18446744073709551616", 0},
               {"123456789012345678901234567890", 0},
               {"abc", 0},
               {"", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(VipLeadingUint64(c.text), c.value) << c.text;
}

}  // namespace
