#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ptl/proto/VodNewP2pCmdExtractor.h"
#include "wire_writer.h"

using namespace ptl;

namespace {

const uint32_t kVersions[] = {51, 52, 55, 57, 58, 59, 61, 65};

// A handshake as a sender of that version lays it out (the fields a version does not
// know are still written: readers must ignore what their version does not read).
std::vector<uint8_t> ForeignHandshake(uint32_t version) {
  WireWriter w;
  std::vector<uint8_t> cid(20);
  for (int i = 0; i < 20; ++i)
    cid[i] = static_cast<uint8_t>(i + 1);
  w.Header(version, 100).U32(0x80001234u).U8(1).U32(20).Raw(cid.data(), 20).U64(777).U8(1).U32(16);
  w.Raw("PEERPEERPEERPEER").Str("10.0.0.7").U32(0xFFFF9C40u).U32(0x80000001u);
  w.U64(11).U64(12).U8(1).U32(21).U32(22).U32(23).U32(24).U32(105).U32(0xFFFFFFFFu).U8(0).U32(0);
  w.U32(0).U32(100000).U64(0).U32(0).U64(0).U32(16384).U32(8192).U32(0).U64(0).U32(0x63).U8(1);
  return w.Finish();
}

class HandshakeByVersion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HandshakeByVersion, ReadsWhatTheVersionCarries) {
  const uint32_t v = GetParam();
  const std::vector<uint8_t> frame = ForeignHandshake(v);
  HANDSHAKE_CMD h;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_handshake_cmd(reinterpret_cast<const char*>(frame.data()),
                                                           static_cast<uint32_t>(frame.size()), &h));
  EXPECT_EQ(v, h.header.version);
  EXPECT_EQ(100, h.header.command);
  EXPECT_EQ(0x80001234u, h.random_num);
  EXPECT_EQ(20u, h.cid_len);
  EXPECT_EQ(20, h.cid[19]);
  EXPECT_EQ(777u, h.file_size);
  EXPECT_STREQ("PEERPEERPEERPEER", h.peer_id);
  EXPECT_STREQ("10.0.0.7", h.ip);
  EXPECT_EQ(40000u, h.tcp_port);
  EXPECT_EQ(0x80000001u, h.product_flag);
  EXPECT_EQ(v >= 52 ? 11u : 0u, h.reserved1);
  EXPECT_EQ(v >= 52 ? 12u : 0u, h.reserved2);
  EXPECT_EQ(v >= 52 ? 1u : 0u, h.not_nated);
  EXPECT_EQ(v >= 55 ? 24u : 0u, h.reserved3[3]);
  EXPECT_EQ(v >= 58 ? 105u : 0u, h.p2p_capability);
  EXPECT_EQ(v >= 59 ? 0xFFFFFFFFu : 0u, h.next_value);
  EXPECT_EQ(0u, h.flag3);
  EXPECT_EQ(0u, h.str_len);
}

INSTANTIATE_TEST_SUITE_P(All, HandshakeByVersion, ::testing::ValuesIn(kVersions));

// From version 61 on four bytes are read where a writer puts one: a writer's non-empty
// string count is then read three bytes off (here: past the frame, refused).
TEST(P2pCmdExtractor, Version61ReadsAFourByteFieldBeforeTheString) {
  WireWriter w;
  std::vector<uint8_t> cid(20, 1);
  w.Header(61, 100).U32(1).U8(1).U32(20).Raw(cid.data(), 20).U64(1).U8(1).U32(16).Raw("PEERPEERPEERPEER").Str("1.2.3.4");
  w.U32(1).U32(1).U64(0).U64(0).U8(0).U32(0).U32(0).U32(0).U32(0).U32(105).U32(0xFFFFFFFFu).U8(0).Str("hello").U32(0);
  const std::vector<uint8_t> shifted = w.Finish();
  HANDSHAKE_CMD h;
  EXPECT_EQ(kP2pErrMalformedCmd, VodNewP2pCmdExtractor_extract_handshake_cmd(
                                     reinterpret_cast<const char*>(shifted.data()), shifted.size(), &h));
  // The same bytes read at version 59 stop before the field.
  std::vector<uint8_t> older = shifted;
  older[0] = 59;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_handshake_cmd(reinterpret_cast<const char*>(older.data()), older.size(), &h));
  EXPECT_EQ(0xFFFFFFFFu, h.next_value);
}

std::vector<uint8_t> ForeignHandshakeResp(uint32_t version) {
  WireWriter w;
  w.Header(version, 101).U8(0).U32(16).Raw("UPLOADERUPLOADER").U32(0x80000002u).U64(31).U64(32).U8(1);
  w.U32(41).U32(42).U32(43).U32(44).U32(105).U32(0xFFFFFFFFu).U8(9).Str("abc").U32(100).U32(16384).U32(8192);
  return w.Finish();
}

class HandshakeRespByVersion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HandshakeRespByVersion, ReadsWhatTheVersionCarries) {
  const uint32_t v = GetParam();
  const std::vector<uint8_t> frame = ForeignHandshakeResp(v);
  HANDSHAKE_RESP_CMD r;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_handshake_resp_cmd(reinterpret_cast<const char*>(frame.data()),
                                                                frame.size(), &r));
  EXPECT_EQ(0, r.result);
  EXPECT_STREQ("UPLOADERUPLOADER", r.peer_id);
  EXPECT_EQ(0x80000002u, r.product_flag);
  EXPECT_EQ(v >= 52 ? 31u : 0u, r.reserved1);
  EXPECT_EQ(v >= 52 ? 1u : 0u, r.not_nated);
  EXPECT_EQ(v >= 55 ? 41u : 0u, r.reserved3[0]);
  // Version 58 yields the capability word, 57 leaves it 0.
  EXPECT_EQ(v >= 58 ? 105u : 0u, r.p2p_capability);
  EXPECT_EQ(v >= 59 ? 0xFFFFFFFFu : 0u, r.next_value);
  EXPECT_EQ(v >= 60 ? 9u : 0u, r.flag3);
  EXPECT_EQ(v >= 60 ? 3u : 0u, r.str_len);
  EXPECT_STREQ(v >= 60 ? "abc" : "", r.str);
  EXPECT_EQ(v >= 60 ? 100u : 0u, r.value_100);
  EXPECT_EQ(v >= 65 ? 16384u : 0u, r.value_16384);
  EXPECT_EQ(v >= 65 ? 8192u : 0u, r.value_8192);
}

INSTANTIATE_TEST_SUITE_P(All, HandshakeRespByVersion, ::testing::ValuesIn(kVersions));

class RequestByVersion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RequestByVersion, ReadsWhatTheVersionCarries) {
  const uint32_t v = GetParam();
  const std::vector<uint8_t> frame = WireWriter()
                                         .Header(v, 106)
                                         .U8(1)
                                         .U64(1000)
                                         .U64(2000)
                                         .U32(16384)
                                         .U8(5)
                                         .U32(1).U32(2).U32(3).U32(4).U32(5).U32(6)
                                         .U8(7)
                                         .Finish();
  REQUEST_CMD r;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_request_cmd(reinterpret_cast<const char*>(frame.data()), frame.size(), &r));
  EXPECT_EQ(1u, r.flag1);
  EXPECT_EQ(1000u, r.start);
  EXPECT_EQ(2000u, r.length);
  EXPECT_EQ(16384u, r.max_block);
  EXPECT_EQ(v >= 57 ? 5u : 0u, r.flag2);
  EXPECT_EQ(v >= 58 ? 6u : 0u, r.reserved[5]);
  EXPECT_EQ(v >= 58 ? 7u : 0u, r.flag3);
}

INSTANTIATE_TEST_SUITE_P(All, RequestByVersion, ::testing::ValuesIn(kVersions));

// Request responses as each version lays them out: below 54 the data follows the
// result byte; the trailer only above 57.
std::vector<uint8_t> ForeignRequestResp(uint32_t v, const std::string& data) {
  WireWriter w;
  w.Header(v, 107).U8(0);
  if (v >= 54)
    w.U64(4096).U32(static_cast<uint32_t>(data.size()));
  w.Raw(data);
  if (v > 57)
    w.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U8(0);
  return w.Finish();
}

class RequestRespByVersion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RequestRespByVersion, FindsTheData) {
  const uint32_t v = GetParam();
  const std::vector<uint8_t> frame = ForeignRequestResp(v, "DATA-BYTES");
  REQUEST_RESP_CMD r;
  ASSERT_EQ(0,
            VodNewP2pCmdExtractor_extract_request_resp_cmd(reinterpret_cast<const char*>(frame.data()), frame.size(), &r));
  EXPECT_EQ(10u, r.data_len);
  EXPECT_EQ(v >= 54 ? 22u : 10u, r.data_pos);
  EXPECT_EQ(v >= 54 ? 4096u : 0u, r.offset);
  EXPECT_EQ("DATA-BYTES", std::string(reinterpret_cast<const char*>(frame.data()) + r.data_pos, r.data_len));
  // A sender at or below 57 may not send the trailer; above it must.
  if (v > 57) {
    std::vector<uint8_t> cut(frame.begin(), frame.end() - 25);
    const uint32_t length = static_cast<uint32_t>(cut.size() - 8);
    std::memcpy(cut.data() + 4, &length, 4);
    EXPECT_EQ(kP2pErrMalformedCmd,
              VodNewP2pCmdExtractor_extract_request_resp_cmd(reinterpret_cast<const char*>(cut.data()), cut.size(), &r));
  }
}

INSTANTIATE_TEST_SUITE_P(All, RequestRespByVersion, ::testing::ValuesIn(kVersions));

TEST(P2pCmdExtractor, SmallCommands) {
  const std::vector<uint8_t> interested = WireWriter().Header(68, 102).U8(1).U32(0).U32(0xFFFFFFFFu).Finish();
  INTERESTED_CMD i;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_interested_cmd(reinterpret_cast<const char*>(interested.data()),
                                                            interested.size(), &i));
  EXPECT_EQ(0xFFFFFFFFu, i.max_range_num);
  const std::vector<uint8_t> extra = WireWriter().Header(68, 118).U32(1).U32(2).U32(3).Finish();
  EXTRA_DATA_RESP_CMD e;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_extra_data_resp_cmd(reinterpret_cast<const char*>(extra.data()),
                                                                 extra.size(), &e));
  EXPECT_EQ(3u, e.value3);
  const std::vector<uint8_t> cancel = WireWriter().Header(68, 109).Finish();
  CANCEL_RESP_CMD c;
  EXPECT_EQ(0, VodNewP2pCmdExtractor_extract_cancel_resp_cmd(reinterpret_cast<const char*>(cancel.data()),
                                                             cancel.size(), &c));
  EXPECT_EQ(109, c.header.command);
}

// The extractors in one table, by name.
struct Extractor {
  const char* name;
  std::function<int32_t(const char*, uint32_t)> run;
};

const Extractor kExtractors[] = {
    {"handshake", [](const char* d, uint32_t n) { HANDSHAKE_CMD c; return VodNewP2pCmdExtractor_extract_handshake_cmd(d, n, &c); }},
    {"handshake_resp",
     [](const char* d, uint32_t n) { HANDSHAKE_RESP_CMD c; return VodNewP2pCmdExtractor_extract_handshake_resp_cmd(d, n, &c); }},
    {"interested",
     [](const char* d, uint32_t n) { INTERESTED_CMD c; return VodNewP2pCmdExtractor_extract_interested_cmd(d, n, &c); }},
    {"interested_resp",
     [](const char* d, uint32_t n) { INTERESTED_RESP_CMD c; return VodNewP2pCmdExtractor_extract_interested_resp_cmd(d, n, &c); }},
    {"request", [](const char* d, uint32_t n) { REQUEST_CMD c; return VodNewP2pCmdExtractor_extract_request_cmd(d, n, &c); }},
    {"request_resp",
     [](const char* d, uint32_t n) { REQUEST_RESP_CMD c; return VodNewP2pCmdExtractor_extract_request_resp_cmd(d, n, &c); }},
    {"cancel_resp",
     [](const char* d, uint32_t n) { CANCEL_RESP_CMD c; return VodNewP2pCmdExtractor_extract_cancel_resp_cmd(d, n, &c); }},
    {"extra_data_resp",
     [](const char* d, uint32_t n) { EXTRA_DATA_RESP_CMD c; return VodNewP2pCmdExtractor_extract_extra_data_resp_cmd(d, n, &c); }},
};

const Extractor& Named(const std::string& name) {
  for (const Extractor& e : kExtractors)
    if (name == e.name)
      return e;
  return kExtractors[0];
}

// Runs over a copy of exactly the frame's size, so a read past it is seen by ASan.
int32_t RunExact(const Extractor& e, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
  if (!bytes.empty())
    std::memcpy(copy.get(), bytes.data(), bytes.size());
  return e.run(copy.get(), static_cast<uint32_t>(bytes.size()));
}

// A valid version-68 command of each kind and the bytes of it each extractor reads.
struct Sample {
  const char* extractor;
  std::vector<uint8_t> frame;
  size_t readEnd;  // bytes the extractor reads: a frame cut at or past this still parses
};

std::vector<Sample> Samples() {
  std::vector<Sample> s;
  std::vector<uint8_t> hs = ForeignHandshake(68);
  s.push_back({"handshake", hs, 9 + 4 + 1 + 24 + 8 + 1 + 20 + 4 + 8 + 4 + 4 + 17 + 16 + 4 + 4 + 4 + 4});
  std::vector<uint8_t> hr = ForeignHandshakeResp(68);
  s.push_back({"handshake_resp", hr, hr.size()});
  s.push_back({"interested", WireWriter().Header(68, 102).U8(1).U32(0).U32(7).Finish(), 18});
  s.push_back({"interested_resp", WireWriter().Header(68, 103).U8(0).U32(2).U8(0x11).U8(0).U8(1).U8(0x32)
                                       .U8(0x34).U8(0x12).U8(0).U8(0).U8(1).Finish(), 23});
  s.push_back({"request", WireWriter().Header(68, 106).U8(1).U64(1).U64(2).U32(3).U8(5).U32(0).U32(0).U32(0).U32(0)
                               .U32(0).U32(0).U8(0).Finish(), 56});
  std::vector<uint8_t> rr = ForeignRequestResp(68, "xyz");
  s.push_back({"request_resp", rr, rr.size()});
  s.push_back({"cancel_resp", WireWriter().Header(68, 109).Finish(), 9});
  s.push_back({"extra_data_resp", WireWriter().Header(68, 118).U32(1).U32(2).U32(3).Finish(), 21});
  return s;
}

// Every prefix of each command: cut as it lies (the length field then runs past the
// bytes) and with the length field set to the cut, which parses only once every field
// the extractor reads is there. Never a read outside the bytes given.
TEST(P2pCmdExtractor, EveryPrefixIsRefused) {
  for (const Sample& s : Samples()) {
    const Extractor& e = Named(s.extractor);
    ASSERT_EQ(0, RunExact(e, s.frame)) << s.extractor;
    for (size_t n = 0; n < s.frame.size(); ++n) {
      std::vector<uint8_t> cut(s.frame.begin(), s.frame.begin() + n);
      EXPECT_EQ(kP2pErrMalformedCmd, RunExact(e, cut)) << s.extractor << " cut at " << n;
      if (n < 9)
        continue;
      const uint32_t length = static_cast<uint32_t>(n - 8);
      std::memcpy(cut.data() + 4, &length, 4);
      EXPECT_EQ(n >= s.readEnd ? 0 : kP2pErrMalformedCmd, RunExact(e, cut)) << s.extractor << " framed at " << n;
    }
  }
}

// Bytes given past the frame are not read: the length field bounds every read.
TEST(P2pCmdExtractor, ReadsStopAtTheFrame) {
  // A range count of 2 whose second block lies past the frame's end.
  std::vector<uint8_t> frame = WireWriter().Header(68, 103).U8(0).U32(2).U8(0x11).U8(0).U8(1).Finish();
  frame.insert(frame.end(), {0x11, 0x05, 0x01});
  EXPECT_EQ(kP2pErrMalformedCmd, RunExact(Named("interested_resp"), frame));
  // A length field of 0 has no command byte.
  EXPECT_EQ(kP2pErrMalformedCmd, RunExact(Named("cancel_resp"), {68, 0, 0, 0, 0, 0, 0, 0, 109}));
  EXPECT_EQ(kP2pErrMalformedCmd, Named("handshake").run(nullptr, 100));
}

struct MalformedCase {
  const char* name;
  const char* extractor;
  std::function<std::vector<uint8_t>()> frame;
};

std::vector<uint8_t> HandshakeWith(uint32_t cidLen, uint32_t peerIdLen, const std::string& ip) {
  WireWriter w;
  w.Header(68, 100).U32(1).U8(1).U32(cidLen).Raw(std::string(cidLen, 'c')).U64(1).U8(1).U32(peerIdLen);
  w.Raw(std::string(peerIdLen, 'p')).Str(ip).U32(1).U32(1).U64(0).U64(0).U8(0).U32(0).U32(0).U32(0).U32(0);
  w.U32(105).U32(0xFFFFFFFFu).U8(0).U32(0).U32(0).U32(100000).U64(0).U32(0).U64(0).U32(16384).U32(8192).U32(0);
  w.U64(0).U32(0).U8(1);
  return w.Finish();
}

const MalformedCase kMalformed[] = {
    {"cid_19", "handshake", [] { return HandshakeWith(19, 16, "1.2.3.4"); }},
    {"cid_21", "handshake", [] { return HandshakeWith(21, 16, "1.2.3.4"); }},
    {"peer_id_15", "handshake", [] { return HandshakeWith(20, 15, "1.2.3.4"); }},
    {"ip_text_24", "handshake", [] { return HandshakeWith(20, 16, std::string(24, '1')); }},
    {"resp_peer_id_15", "handshake_resp",
     [] {
       return WireWriter().Header(68, 101).U8(0).U32(15).Raw(std::string(15, 'p')).U32(0).U64(0).U64(0).U8(0).U32(0)
           .U32(0).U32(0).U32(0).U32(105).U32(0).U8(0).U32(0).U32(100).U32(1).U32(1).Finish();
     }},
    {"resp_string_past_frame", "handshake_resp",
     [] {
       return WireWriter().Header(68, 101).U8(0).U32(16).Raw(std::string(16, 'p')).U32(0).U64(0).U64(0).U8(0).U32(0)
           .U32(0).U32(0).U32(0).U32(105).U32(0).U8(0).U32(300).Raw(std::string(10, 's')).Finish();
     }},
    {"range_count_beyond_bytes", "interested_resp",
     [] { return WireWriter().Header(68, 103).U8(0).U32(4).U8(0x11).U8(0).U8(1).Finish(); }},
    {"range_count_huge", "interested_resp",
     [] { return WireWriter().Header(68, 103).U8(0).U32(0xFFFFFFFFu).U8(0x11).U8(0).U8(1).Finish(); }},
    {"start_nibble_9", "interested_resp",
     [] { return WireWriter().Header(68, 103).U8(0).U32(1).U8(0x19).Raw(std::string(10, '\1')).Finish(); }},
    {"length_nibble_9", "interested_resp",
     [] { return WireWriter().Header(68, 103).U8(0).U32(1).U8(0x91).Raw(std::string(10, '\1')).Finish(); }},
    {"data_length_past_frame", "request_resp",
     [] { return WireWriter().Header(68, 107).U8(0).U64(0).U32(100).Raw("short").Finish(); }},
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, Gives11273) {
  EXPECT_EQ(kP2pErrMalformedCmd, RunExact(Named(GetParam().extractor), GetParam().frame()));
}

INSTANTIATE_TEST_SUITE_P(All, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused command leaves nothing half-filled in its record.
TEST(P2pCmdExtractor, RefusedRecordIsCleared) {
  const std::vector<uint8_t> frame = HandshakeWith(20, 16, std::string(24, '1'));
  HANDSHAKE_CMD h;
  h.random_num = 5;
  EXPECT_EQ(kP2pErrMalformedCmd, VodNewP2pCmdExtractor_extract_handshake_cmd(
                                     reinterpret_cast<const char*>(frame.data()), frame.size(), &h));
  EXPECT_EQ(0u, h.random_num);
  EXPECT_EQ(0u, h.cid_len);
}

// A zero-byte number (sizes nibble 0) reads as 0; empty ranges are not held.
TEST(P2pCmdExtractor, InterestedResponseBlocks) {
  const std::vector<uint8_t> frame =
      WireWriter().Header(68, 103).U8(0).U32(3).U8(0x10).U8(5).U8(0x11).U8(9).U8(0).U8(0x32).U8(0x34).U8(0x12)
          .U8(0).U8(0).U8(1).Finish();
  INTERESTED_RESP_CMD r;
  ASSERT_EQ(0, VodNewP2pCmdExtractor_extract_interested_resp_cmd(reinterpret_cast<const char*>(frame.data()),
                                                                 frame.size(), &r));
  EXPECT_EQ(3u, r.range_count);
  EXPECT_EQ((std::vector<range>{range(0, 5), range(0x1234, 0x10000)}), r.ranges.Ranges());
}

}  // namespace
