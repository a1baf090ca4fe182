/*
 * Checks the KRPC message parser and encoder of the DHT against bencoded texts written out by hand
 * and against each other. Two tables drive the parser: texts that must parse, with the kind,
 * method and list sizes they must give, and texts that must be refused. The encoder tests feed
 * EncodeKrpc output back into the parser, and one compares it byte for byte. Small helpers add the
 * length prefixes of variable fields, so a row can spoil one field while the rest of the text
 * stays well formed.
 */
#include "engine/bt/dht/KrpcMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace BT::dht;

// These two stand above the tables because the rows are built from them at start-up, and objects
// of one source file are initialised in the order they are written. The different fill letters
// show up a mix-up of id and target.
const std::string kId(20, 'A');
const std::string kTarget(20, 'T');

// Bencodes a string as its decimal byte count, a colon and the bytes: Str("abcd") gives "4:abcd".
// With it a field of the wrong length still has a right prefix, so the refusal comes from the
// length rule and not from broken bencode.
std::string Str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

bool Parse(const std::string& text, KrpcMessage* m) {
  // The size is passed beside the pointer because a text may hold zero bytes, as the address
  // 0x7f000001 in a compact record does.
  return ParseKrpc(reinterpret_cast<const uint8_t*>(text.data()), text.size(), m);
}

// A compact node record: 20-byte id then 4 address bytes and 2 port bytes.
std::string NodeRecord(char idByte, uint32_t ip, uint16_t port) {
  uint8_t at[kCompactPeer];
  PutEndpoint({ip, port}, at);
  return std::string(20, idByte) + std::string(reinterpret_cast<const char*>(at), sizeof at);
}

// Gives the bare record without a length prefix. In "values" each record is a string of its own
// and needs its own Str, while the records of "nodes" are joined first and share one prefix.
std::string Peer(uint32_t ip, uint16_t port) {
  uint8_t at[kCompactPeer];
  PutEndpoint({ip, port}, at);
  return std::string(reinterpret_cast<const char*>(at), sizeof at);
}

struct Accepted {
  const char* name;
  std::string text;
  KrpcKind kind;
  KrpcMethod method;
  // Records expected to survive parsing, not records sent: nodes_reply_zero sends two and expects
  // one.
  size_t nodes;
  size_t values;
  int errorCode;
};

// FieldsOfAnnounceAndValues reads rows 3, 4, 7 and 9 by index, counting from 0. Add new rows at
// the end, or change those indexes too.
const Accepted kAccepted[] = {
    {"ping", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aa1:y1:qe", KrpcKind::kQuery, KrpcMethod::kPing, 0, 0, 0},
    {"find_node", "d1:ad2:id" + Str(kId) + "6:target" + Str(kTarget) + "e1:q9:find_node1:t2:aa1:y1:qe",
     KrpcKind::kQuery, KrpcMethod::kFindNode, 0, 0, 0},
    {"get_peers", "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(kTarget) + "e1:q9:get_peers1:t2:aa1:y1:qe",
     KrpcKind::kQuery, KrpcMethod::kGetPeers, 0, 0, 0},
    {"announce", "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(kTarget) +
                     "4:porti6881e5:token4:abcde1:q13:announce_peer1:t2:aa1:y1:qe",
     KrpcKind::kQuery, KrpcMethod::kAnnouncePeer, 0, 0, 0},
    // implied_port set: the port may be missing
    {"announce_implied", "d1:ad2:id" + Str(kId) + "12:implied_porti1e9:info_hash" + Str(kTarget) +
                             "5:token4:abcde1:q13:announce_peer1:t2:aa1:y1:qe",
     KrpcKind::kQuery, KrpcMethod::kAnnouncePeer, 0, 0, 0},
    // an unknown method is parsed, to be answered with error 204
    {"unknown_method", "d1:ad2:id" + Str(kId) + "e1:q6:vote_x1:t2:aa1:y1:qe", KrpcKind::kQuery,
     KrpcMethod::kUnknown, 0, 0, 0},
    {"ping_reply", "d1:rd2:id" + Str(kId) + "e1:t2:aa1:y1:re", KrpcKind::kResponse, KrpcMethod::kNone, 0, 0, 0},
    {"nodes_reply",
     "d1:rd2:id" + Str(kId) + "5:nodes" + Str(NodeRecord('x', 0x7f000001, 7000) + NodeRecord('y', 0x7f000002, 7001)) +
         "e1:t2:aa1:y1:re",
     KrpcKind::kResponse, KrpcMethod::kNone, 2, 0, 0},
    // a node of address 0 is skipped, not refused
    {"nodes_reply_zero",
     "d1:rd2:id" + Str(kId) + "5:nodes" + Str(NodeRecord('x', 0, 7000) + NodeRecord('y', 0x7f000002, 7001)) +
         "e1:t2:aa1:y1:re",
     KrpcKind::kResponse, KrpcMethod::kNone, 1, 0, 0},
    // values: 6-byte records kept, a 5-byte one skipped
    {"values_reply",
     "d1:rd2:id" + Str(kId) + "5:token2:tk6:valuesl" + Str(Peer(0x7f000001, 6881)) + "5:abcde" + Str(Peer(0x7f000002, 6882)) +
         "ee1:t2:aa1:y1:re",
     KrpcKind::kResponse, KrpcMethod::kNone, 0, 2, 0},
    {"error", "d1:eli201e15:A Generic Errore1:t2:aa1:y1:ee", KrpcKind::kError, KrpcMethod::kNone, 0, 0, 201},
    // extra keys ("v", an unknown "ip") are ignored
    {"extra_keys", "d2:ip6:abcdef1:rd2:id" + Str(kId) + "e1:t2:aa1:v4:LT011:y1:re", KrpcKind::kResponse,
     KrpcMethod::kNone, 0, 0, 0},
};

class KrpcAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(KrpcAccepted, ParsesEachKind) {
  const Accepted& c = GetParam();
  KrpcMessage m;
  ASSERT_TRUE(Parse(c.text, &m));
  EXPECT_EQ(m.kind, c.kind);
  // Each row uses the transaction "aa", so it needs no column of its own.
  EXPECT_EQ(m.transaction, "aa");
  EXPECT_EQ(m.method, c.method);
  EXPECT_EQ(m.nodes.size(), c.nodes);
  EXPECT_EQ(m.values.size(), c.values);
  EXPECT_EQ(m.errorCode, c.errorCode);
  // An error carries a code and a text in its "e" list but no id, so there is nothing to compare.
  if (c.kind != KrpcKind::kError) {
    EXPECT_EQ(std::string(m.id.begin(), m.id.end()), kId);
  }
  // find_node sends these 20 bytes as "target", the other two as "info_hash"; both keys must end
  // up in m.target.
  if (c.method == KrpcMethod::kFindNode || c.method == KrpcMethod::kGetPeers || c.method == KrpcMethod::kAnnouncePeer) {
    EXPECT_EQ(std::string(m.target.begin(), m.target.end()), kTarget);
  }
}

INSTANTIATE_TEST_SUITE_P(All, KrpcAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test beside the table: its full name starts with KrpcAccepted, while the table's tests
// start with All/KrpcAccepted, so the filter KrpcAccepted.* runs this one alone.
TEST(KrpcAccepted, FieldsOfAnnounceAndValues) {
  KrpcMessage a;
  ASSERT_TRUE(Parse(kAccepted[3].text, &a));
  EXPECT_EQ(a.port, 6881);
  EXPECT_FALSE(a.impliedPort);
  EXPECT_EQ(a.token, "abcd");
  KrpcMessage implied;
  ASSERT_TRUE(Parse(kAccepted[4].text, &implied));
  EXPECT_TRUE(implied.impliedPort);
  KrpcMessage v;
  ASSERT_TRUE(Parse(kAccepted[9].text, &v));
  ASSERT_EQ(v.values.size(), 2u);
  EXPECT_EQ(v.values[0], (Endpoint{0x7f000001, 6881}));
  // The skipped 5-byte string stands between the two good records, so index 1 shows that skipping
  // leaves no gap and does not end the list.
  EXPECT_EQ(v.values[1], (Endpoint{0x7f000002, 6882}));
  EXPECT_EQ(v.token, "tk");
  KrpcMessage n;
  ASSERT_TRUE(Parse(kAccepted[7].text, &n));
  EXPECT_EQ(n.nodes[1].at, (Endpoint{0x7f000002, 7001}));
  EXPECT_EQ(n.nodes[1].id[0], 'y');
}

struct Refused {
  const char* name;
  std::string text;
};

// Most rows are an accepted text with one thing spoiled: a key missing, a value of the wrong type,
// or a length or number just past its bound. Examples are a transaction of 33 bytes, ids of 19 and
// hashes of 21 bytes instead of 20, port 65536, a token of 65 bytes, and 27 bytes of nodes, which
// is one record of 26 and a stray byte. In "oversized" the bencode is well formed and only the
// total length is wrong.
const Refused kRefused[] = {
    {"empty", ""},
    {"not_bencode", "hello"},
    {"list_top", "l1:ae"},
    {"truncated", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aa1:y1:q"},
    {"no_t", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:y1:qe"},
    {"t_int", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:ti5e1:y1:qe"},
    {"t_empty", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t0:1:y1:qe"},
    {"t_long", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t" + Str(std::string(33, 't')) + "1:y1:qe"},
    {"no_y", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aae"},
    {"y_other", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aa1:y1:xe"},
    {"y_int", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aa1:yi1ee"},
    {"q_missing", "d1:ad2:id" + Str(kId) + "e1:t2:aa1:y1:qe"},
    {"q_int", "d1:ad2:id" + Str(kId) + "e1:qi4e1:t2:aa1:y1:qe"},
    {"a_missing", "d1:q4:ping1:t2:aa1:y1:qe"},
    {"a_list", "d1:al2:ide1:q4:ping1:t2:aa1:y1:qe"},
    {"id_short", "d1:ad2:id" + Str(std::string(19, 'A')) + "e1:q4:ping1:t2:aa1:y1:qe"},
    {"id_int", "d1:ad2:idi5ee1:q4:ping1:t2:aa1:y1:qe"},
    {"find_no_target", "d1:ad2:id" + Str(kId) + "e1:q9:find_node1:t2:aa1:y1:qe"},
    {"get_peers_short_hash",
     "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(std::string(21, 'h')) + "e1:q9:get_peers1:t2:aa1:y1:qe"},
    {"announce_no_token",
     "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(kTarget) + "4:porti6881ee1:q13:announce_peer1:t2:aa1:y1:qe"},
    {"announce_port_zero", "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(kTarget) +
                               "4:porti0e5:token4:abcde1:q13:announce_peer1:t2:aa1:y1:qe"},
    {"announce_port_big", "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(kTarget) +
                              "4:porti65536e5:token4:abcde1:q13:announce_peer1:t2:aa1:y1:qe"},
    {"announce_token_long", "d1:ad2:id" + Str(kId) + "9:info_hash" + Str(kTarget) + "4:porti6881e5:token" +
                                Str(std::string(65, 'k')) + "e1:q13:announce_peer1:t2:aa1:y1:qe"},
    {"r_missing", "d1:t2:aa1:y1:re"},
    {"r_no_id", "d1:rd5:token2:tke1:t2:aa1:y1:re"},
    {"nodes_partial", "d1:rd2:id" + Str(kId) + "5:nodes" + Str(std::string(27, 'n')) + "e1:t2:aa1:y1:re"},
    {"nodes_list", "d1:rd2:id" + Str(kId) + "5:nodesle" + "e1:t2:aa1:y1:re"},
    {"values_string", "d1:rd2:id" + Str(kId) + "6:values6:abcdef" + "e1:t2:aa1:y1:re"},
    {"token_int", "d1:rd2:id" + Str(kId) + "5:tokeni1e" + "e1:t2:aa1:y1:re"},
    {"e_missing", "d1:t2:aa1:y1:ee"},
    {"e_empty", "d1:ele1:t2:aa1:y1:ee"},
    {"e_text_first", "d1:el3:badi201ee1:t2:aa1:y1:ee"},
    {"e_no_text", "d1:eli201ee1:t2:aa1:y1:ee"},
    {"oversized", "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aa1:y1:q1:z" + Str(std::string(kMaxDatagram, 'z')) + "e"},
};

class KrpcRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(KrpcRefused, DropsMalformed) {
  KrpcMessage m;
  EXPECT_FALSE(Parse(GetParam().text, &m));
}

INSTANTIATE_TEST_SUITE_P(All, KrpcRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KrpcRefused, LongestDatagramStillParses) {
  // The bound is the datagram, not the message kind: padding up to kMaxDatagram is fine.
  std::string head = "d1:ad2:id" + Str(kId) + "e1:q4:ping1:t2:aa1:y1:q1:z";
  // The head is 58 bytes long, so pad is kMaxDatagram - 64. The 5 holds only while pad has four
  // digits; the size check below stops the test if a changed kMaxDatagram breaks that.
  const size_t pad = kMaxDatagram - head.size() - 1 - 5;  // "NNNN:" and the closing 'e'
  std::string text = head + std::to_string(pad) + ":" + std::string(pad, 'z') + "e";
  ASSERT_EQ(text.size(), kMaxDatagram);
  KrpcMessage m;
  EXPECT_TRUE(Parse(text, &m));
}

NodeId IdOf(char c) {
  NodeId id;
  id.fill(static_cast<uint8_t>(c));
  return id;
}

TEST(KrpcEncode, EachKindRoundTrips) {
  // The kind is left unset, so the check of back.kind also shows that a new message is a query by
  // default.
  KrpcMessage q;
  q.transaction = "t1";
  q.id = IdOf('i');
  q.method = KrpcMethod::kAnnouncePeer;
  q.target = IdOf('h');
  q.port = 51413;
  q.token = "secret";
  const std::string text = EncodeKrpc(q, "FW01");
  // The two searches meet at one offset when the version tag belongs to the last "1:v" in the
  // text.
  EXPECT_EQ(text.find("1:v4:FW01"), text.rfind("1:v"));
  KrpcMessage back;
  ASSERT_TRUE(Parse(text, &back)) << text;
  EXPECT_EQ(back.kind, KrpcKind::kQuery);
  EXPECT_EQ(back.method, KrpcMethod::kAnnouncePeer);
  EXPECT_EQ(back.id, q.id);
  EXPECT_EQ(back.target, q.target);
  EXPECT_EQ(back.port, 51413);
  EXPECT_EQ(back.token, "secret");

  // The same message is sent again with its port and token still set, so these methods must parse
  // whatever the encoder does with fields they do not use.
  for (KrpcMethod m : {KrpcMethod::kPing, KrpcMethod::kFindNode, KrpcMethod::kGetPeers}) {
    q.method = m;
    KrpcMessage b;
    ASSERT_TRUE(Parse(EncodeKrpc(q), &b));
    EXPECT_EQ(b.method, m);
    if (m != KrpcMethod::kPing) {
      EXPECT_EQ(b.target, q.target);
    }
  }

  KrpcMessage r;
  r.kind = KrpcKind::kResponse;
  r.transaction = "t2";
  r.id = IdOf('r');
  r.token = "tok";
  // Neither hasNodes nor hasValues is set here: lists with something in them must come through
  // without the flags.
  r.nodes = {{IdOf('a'), {0x7f000001, 1000}}, {IdOf('b'), {0x7f000002, 2000}}};
  r.values = {{0x7f000003, 3000}};
  KrpcMessage rb;
  ASSERT_TRUE(Parse(EncodeKrpc(r), &rb));
  EXPECT_EQ(rb.kind, KrpcKind::kResponse);
  EXPECT_EQ(rb.nodes, r.nodes);
  EXPECT_EQ(rb.values, r.values);
  EXPECT_EQ(rb.token, "tok");
  EXPECT_EQ(rb.transaction, "t2");

  // An empty values list is still sent when asked for ("values" present, nothing in it).
  KrpcMessage empty;
  empty.kind = KrpcKind::kResponse;
  empty.transaction = "t3";
  // Only the nodes flag is set, with no records. It must survive the trip, while hasValues, left
  // alone, must come back false.
  empty.hasNodes = true;
  KrpcMessage eb;
  ASSERT_TRUE(Parse(EncodeKrpc(empty), &eb));
  EXPECT_TRUE(eb.hasNodes);
  EXPECT_FALSE(eb.hasValues);

  KrpcMessage e;
  e.kind = KrpcKind::kError;
  e.transaction = "t4";
  e.errorCode = kKrpcMethodUnknown;
  e.errorText = "Method Unknown";
  KrpcMessage ebk;
  ASSERT_TRUE(Parse(EncodeKrpc(e), &ebk));
  // The code went in as a named constant and is compared with the literal, which pins the number
  // on the wire.
  EXPECT_EQ(ebk.errorCode, 204);
  EXPECT_EQ(ebk.errorText, "Method Unknown");
}

TEST(KrpcEncode, KeysAreSorted) {
  // Bencoded dictionaries must have sorted keys; other nodes check that.
  KrpcMessage q;
  // The id and target stay unset and are expected as 20 zero bytes each.
  q.transaction = "zz";
  q.method = KrpcMethod::kAnnouncePeer;
  q.impliedPort = true;
  q.token = "k";
  q.port = 1;
  // The order to keep is a, q, t, v, y outside and id, implied_port, info_hash, port, token
  // inside; "implied_port" precedes "info_hash" because m sorts before n. The port is written even
  // though implied_port is set. The zero bytes come from std::string(20, '\0') because a plain
  // literal would end at the first of them.
  EXPECT_EQ(EncodeKrpc(q, "v1"), "d1:ad2:id20:" + std::string(20, '\0') + "12:implied_porti1e9:info_hash20:" +
                                     std::string(20, '\0') + "4:porti1e5:token1:ke1:q13:announce_peer1:t2:zz1:v2:v11:y1:qe");
}

}  // namespace
