// The offline-task hub's request bodies (read back with the fakes' reader) and reply
// decoders (fed replies the fakes' writer made), with their entry-length checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_hub_reader.h"
#include "hub_test_util.h"
#include "vipchannel/hub/offline/OfflinePackets.h"

namespace {

using fake_hub::FieldReader;
using hub_test::Plain;
using hub_test::RecordingContext;
namespace fm = fake_member_hub;

std::string PacketOf(bool ok, const HubPacketWriter& w) {
  EXPECT_TRUE(ok);
  return w.bytes();
}

// Splits a plain request into its header fields and the body reader.
struct Split {
  explicit Split(const std::string& packet) : header(packet.substr(0, 20)), body(packet.substr(20)) {}
  uint32_t version() { return FieldReader(header).Get<uint32_t>(); }
  uint16_t command() {
    FieldReader r(header);
    r.Skip(18);
    return r.Get<uint16_t>();
  }
  uint32_t sequence() {
    FieldReader r(header);
    r.Skip(4);
    return r.Get<uint32_t>();
  }
  std::string header;
  FieldReader body;
};

TEST(OfflineCommitPacket, CarriesTheFieldsAndAnItemLengthOfEverythingAfterIt) {
  offline_commit_req_param p;
  p.user_id = 42;
  p.session_len = 3;
  std::strcpy(p.session, "abcdef");  // only the first three bytes go
  p.flag_a = 1;
  p.flag_b = 2;
  std::strcpy(p.url, "http://origin/f");
  std::strcpy(p.commit_text2, "t2");
  std::strcpy(p.file_name, "f.iso");
  std::strcpy(p.cid, "CID");
  std::strcpy(p.gcid, "GCID");
  p.file_size = 777;
  p.file_type = 5;
  HubPacketWriter w;
  Split s(PacketOf(BuildOfflineCommitPacket(OfflineCommitRequest::From(p), w), w));
  EXPECT_EQ(s.version(), 10u);
  EXPECT_EQ(s.sequence(), 0u);
  EXPECT_EQ(s.command(), 12);
  FieldReader& r = s.body;
  EXPECT_EQ(r.Text(), "abc");
  EXPECT_EQ(r.Get<uint64_t>(), 42u);
  EXPECT_EQ(r.Get<uint8_t>(), 1);
  EXPECT_EQ(r.Get<uint8_t>(), 2);
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  const uint32_t item = r.Get<uint32_t>();
  EXPECT_EQ(item, r.left());  // fields 7 to 15
  EXPECT_EQ(item, w.size() - 20 - (4 + 3 + 8 + 1 + 1 + 4 + 4));
  EXPECT_EQ(r.Text(), "http://origin/f");
  EXPECT_EQ(r.Text(), "t2");
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Text(), "f.iso");
  EXPECT_EQ(r.Text(), "CID");
  EXPECT_EQ(r.Text(), "GCID");
  EXPECT_EQ(r.Get<uint64_t>(), 777u);
  EXPECT_EQ(r.Get<uint32_t>(), 5u);
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_TRUE(r.Done());
}

TEST(OfflineCommitPacket, ASessionLengthBeyondItsFieldSendsOnlyTheField) {
  offline_bt_commit_req_param p;
  p.session_len = 100000;
  std::memset(p.session, 's', sizeof p.session);
  HubPacketWriter w;
  Split s(PacketOf(BuildOfflineBtCommitPacket(OfflineBtCommitRequest::From(p), w), w));
  EXPECT_EQ(s.body.Text(), std::string(sizeof p.session, 's'));
}

TEST(OfflineBtCommitPacket, SendsAZeroSecondFlagAndTheFourthTorrentText) {
  offline_bt_commit_req_param p;
  p.session_len = 1;
  p.session[0] = 'S';
  p.user_id = 3;
  p.flag_a = 9;
  p.info_hash_len = 4;
  std::strcpy(p.info_hash, "HASHmore");
  std::strcpy(p.file_name, "t.torrent");
  std::strcpy(p.torrent_text3, "three");
  std::strcpy(p.torrent_text4, "four");
  p.file_index_count = 3;
  p.file_indexes[0] = 7;
  p.file_indexes[1] = 8;
  p.file_indexes[2] = 9;
  p.main_task_id = 0xABCDEF;
  HubPacketWriter w;
  Split s(PacketOf(BuildOfflineBtCommitPacket(OfflineBtCommitRequest::From(p), w), w));
  EXPECT_EQ(s.command(), 13);
  FieldReader& r = s.body;
  EXPECT_EQ(r.Text(), "S");
  EXPECT_EQ(r.Get<uint64_t>(), 3u);
  EXPECT_EQ(r.Get<uint8_t>(), 9);
  EXPECT_EQ(r.Get<uint8_t>(), 0);
  EXPECT_EQ(r.Text(), "HASH");
  EXPECT_EQ(r.Text(), "t.torrent");
  EXPECT_EQ(r.Text(), "three");
  EXPECT_EQ(r.Text(), "four");
  EXPECT_EQ(r.Get<uint32_t>(), 3u);
  EXPECT_EQ(r.Get<uint32_t>(), 7u);
  EXPECT_EQ(r.Get<uint32_t>(), 8u);
  EXPECT_EQ(r.Get<uint32_t>(), 9u);
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Get<uint64_t>(), 0xABCDEFu);
  EXPECT_TRUE(r.Done());
}

TEST(OfflineDeletePacket, CarriesTheIdsAndIndexes) {
  offline_delete_req_param p;
  p.user_id = 1;
  p.flag_a = 2;
  p.delete_flag = 3;
  p.task_id_count = 2;
  p.task_ids[0] = 100;
  p.task_ids[1] = 200;
  p.index_count = 1;
  p.indexes[0] = 5;
  HubPacketWriter w;
  Split s(PacketOf(BuildOfflineDeletePacket(OfflineDeleteRequest::From(p), w), w));
  EXPECT_EQ(s.command(), 10);
  FieldReader& r = s.body;
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Get<uint64_t>(), 1u);
  EXPECT_EQ(r.Get<uint8_t>(), 2);
  EXPECT_EQ(r.Get<uint8_t>(), 3);
  EXPECT_EQ(r.Get<uint32_t>(), 2u);
  EXPECT_EQ(r.Get<uint64_t>(), 100u);
  EXPECT_EQ(r.Get<uint64_t>(), 200u);
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  EXPECT_EQ(r.Get<uint32_t>(), 5u);
  EXPECT_TRUE(r.Done());
}

TEST(OfflineTasklistPacket, SendsTwentyThenParametersTwoThreeOneFourFive) {
  offline_tasklist_req_param p;
  p.user_id = 8;
  p.flag_a = 1;
  p.list_param1 = 0xA;
  p.list_param2 = 0xB;
  p.list_param3 = 0xC;
  p.list_param4 = 0xD;
  p.list_param5 = 0xE;
  HubPacketWriter w;
  Split s(PacketOf(BuildOfflineTasklistPacket(OfflineTasklistRequest::From(p), w), w));
  EXPECT_EQ(s.command(), 35);
  FieldReader& r = s.body;
  r.Text();
  r.Get<uint64_t>();
  r.Get<uint8_t>();
  for (uint32_t v : {20u, 0xBu, 0xCu, 0xAu, 0xDu, 0xEu})
    EXPECT_EQ(r.Get<uint32_t>(), v);
  EXPECT_TRUE(r.Done());
}

TEST(OfflineQueryPackets, TaskQueryTorrentListAndUserInfoCarryTheirFields) {
  offline_task_req_param t;
  t.user_id = 4;
  t.task_id_count = 2;
  t.task_ids[0] = 11;
  t.task_ids[1] = 12;
  HubPacketWriter w1;
  Split s1(PacketOf(BuildOfflineTaskPacket(OfflineTaskRequest::From(t, "PEER"), w1), w1));
  EXPECT_EQ(s1.command(), 3);
  s1.body.Text();
  EXPECT_EQ(s1.body.Get<uint64_t>(), 4u);
  EXPECT_EQ(s1.body.Get<uint32_t>(), 2u);
  EXPECT_EQ(s1.body.Get<uint64_t>(), 11u);
  EXPECT_EQ(s1.body.Get<uint64_t>(), 12u);
  EXPECT_EQ(s1.body.Text(), "PEER");
  EXPECT_EQ(s1.body.Get<uint64_t>(), 0u);
  EXPECT_TRUE(s1.body.Done());
  // A count past the array reads no more than the array.
  t.task_id_count = 100000;
  EXPECT_EQ(OfflineTaskRequest::From(t, "").task_ids.size(), 512u);

  offline_btlist_req_param b;
  b.user_id = 5;
  b.flag_a = 6;
  b.main_task_id = 7;
  b.list_param1 = 1;
  b.list_param5 = 5;
  b.subtask_id_count = 1;
  b.subtask_ids[0] = 99;
  HubPacketWriter w2;
  Split s2(PacketOf(BuildOfflineBtlistPacket(OfflineBtlistRequest::From(b), w2), w2));
  EXPECT_EQ(s2.command(), 24);
  s2.body.Text();
  EXPECT_EQ(s2.body.Get<uint64_t>(), 5u);
  EXPECT_EQ(s2.body.Get<uint8_t>(), 6);
  EXPECT_EQ(s2.body.Get<uint64_t>(), 7u);
  for (uint32_t v : {1u, 0u, 0u, 0u, 5u})
    EXPECT_EQ(s2.body.Get<uint32_t>(), v);
  EXPECT_EQ(s2.body.Get<uint32_t>(), 1u);
  EXPECT_EQ(s2.body.Get<uint64_t>(), 99u);
  EXPECT_TRUE(s2.body.Done());

  offline_userinfo_req_param u;
  u.session_len = 2;
  std::strcpy(u.session, "ok");
  u.user_id = 77;
  u.flag_a = 1;
  HubPacketWriter w3;
  Split s3(PacketOf(BuildOfflineUserinfoPacket(OfflineUserinfoRequest::From(u), w3), w3));
  EXPECT_EQ(s3.command(), 16);
  EXPECT_EQ(s3.body.Text(), "ok");
  EXPECT_EQ(s3.body.Get<uint64_t>(), 77u);
  EXPECT_EQ(s3.body.Get<uint8_t>(), 1);
  EXPECT_TRUE(s3.body.Done());
}

TEST(OfflineCommitReply, ReportsEachTaskAndCountsValidUrls) {
  fm::CommitTask a, b, c;
  b.valid_url = "";
  c.valid_url = "http://user:secret@offline/c";
  c.task_id = 33;
  OfflineCommitReqResponseInfo info;
  RecordingContext ctx;
  EXPECT_EQ(DecodeOfflineCommitReply(Plain(fm::CommitReply(0, {a, b, c}, "msg", 512)), info, ctx),
            HubDecodeOutcome::kFinished);
  EXPECT_EQ(info.m_error, 0u);
  EXPECT_STREQ(info.message, "msg");
  EXPECT_EQ(info.available_space, 512u);
  EXPECT_EQ(info.value4, 4u);
  ASSERT_EQ(info.tasks.size(), 3u);
  EXPECT_EQ(info.tasks[2].task_id, 33u);
  EXPECT_STREQ(info.tasks[0].gcid, "G");
  EXPECT_STREQ(info.tasks[1].valid_url, "");
  EXPECT_EQ(ctx.numbers["TmRespTaskNum"], 3u);
  EXPECT_EQ(ctx.Values("ResourceErrCode"), std::vector<uint64_t>{50003});
  EXPECT_EQ(ctx.numbers["TmRespTaskID"], 33u);
  EXPECT_EQ(ctx.texts["ValidUrl"], "http://offline/c");  // no user name or password in a report
  EXPECT_EQ(ctx.numbers["TmRespSuffixType"], 3u);
}

TEST(OfflineCommitReply, BusyRequeriesUntilNoneAreLeftThenIsTheError) {
  OfflineCommitReqResponseInfo busy;
  RecordingContext with(1);
  EXPECT_EQ(DecodeOfflineCommitReply(Plain(fm::CommitReply(37)), busy, with), HubDecodeOutcome::kRequeried);
  EXPECT_TRUE(with.numbers.empty());
  OfflineCommitReqResponseInfo last;
  RecordingContext without(0);
  EXPECT_EQ(DecodeOfflineCommitReply(Plain(fm::CommitReply(37)), last, without), HubDecodeOutcome::kFinished);
  EXPECT_EQ(last.m_error, 37u);
  EXPECT_EQ(without.numbers["ResourceErrCode"], 50001u);
}

TEST(OfflineCommitReply, NoTasksMismatchAndTruncation) {
  OfflineCommitReqResponseInfo none;
  RecordingContext c1;
  DecodeOfflineCommitReply(Plain(fm::CommitReply(0, {})), none, c1);
  EXPECT_EQ(none.m_error, 0u);
  EXPECT_TRUE(none.tasks.empty());
  EXPECT_EQ(c1.numbers["ResourceErrCode"], 50002u);

  fm::CommitTask bad;
  bad.delta = -1;
  OfflineCommitReqResponseInfo mismatch;
  RecordingContext c2;
  DecodeOfflineCommitReply(Plain(fm::CommitReply(0, {{}, bad, {}})), mismatch, c2);
  EXPECT_EQ(mismatch.m_error, 88u);

  const std::string full = Plain(fm::CommitReply(0, {{}}));
  for (size_t n = 20; n < full.size(); n += 7) {
    OfflineCommitReqResponseInfo cut;
    RecordingContext c3;
    DecodeOfflineCommitReply(full.substr(0, n), cut, c3);
    EXPECT_EQ(cut.m_error, 11110u) << n;
  }
}

// A list count the rest of the reply cannot hold is refused before any entry is
// allocated; so is one above 4096.
TEST(OfflineReplies, AnnouncedCountsAreCheckedBeforeAllocating) {
  const std::string prefix = fm::U32(0) + fm::Text("m") + std::string(32, '\0') + std::string(44, '\0');
  OfflineCommitReqResponseInfo commit;
  RecordingContext ctx;
  DecodeOfflineCommitReply(Plain(prefix + fm::U32(0xFFFFFFFF)), commit, ctx);
  EXPECT_EQ(commit.m_error, 11110u);
  EXPECT_TRUE(commit.tasks.empty());
  OfflineCommitReqResponseInfo many;
  DecodeOfflineCommitReply(Plain(prefix + fm::U32(4097) + std::string(4097 * 4, '\0')), many, ctx);
  EXPECT_EQ(many.m_error, 11110u);
  EXPECT_TRUE(many.tasks.empty());
  OfflineDeleteReqResponseInfo del;
  DecodeOfflineDeleteReply(Plain(fm::U32(3) + std::string(11, '\0')), del, ctx);
  EXPECT_EQ(del.m_error, 11110u);
  EXPECT_TRUE(del.tasks.empty());
  OfflineTaskReqResponseInfo query;
  DecodeOfflineTaskReply(Plain(fm::U32(1000000)), query, ctx);
  EXPECT_EQ(query.m_error, 11110u);
}

TEST(OfflineBtCommitReply, KeepsTheFirst512SubtaskIdsAndReadsOn) {
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 600; ++i)
    ids.push_back(i * 10);
  OfflineBtCommitReqResponseInfo info;
  RecordingContext ctx;
  EXPECT_EQ(DecodeOfflineBtCommitReply(Plain(fm::BtCommitReply(0, ids, {{}, {}}, 77, 4321)), info, ctx),
            HubDecodeOutcome::kFinished);
  EXPECT_EQ(info.m_error, 0u);
  EXPECT_EQ(info.subtask_id_count, 512u);
  EXPECT_EQ(info.subtask_ids[511], 5120u);
  EXPECT_EQ(info.main_task_id, 77u);
  EXPECT_EQ(info.tasks.size(), 2u);
  EXPECT_EQ(info.commit_time, 4321u);
  EXPECT_EQ(info.value9, 9u);
  EXPECT_EQ(ctx.numbers["FileSize"], 555u);
  EXPECT_EQ(ctx.numbers["BtTmRespTaskNum"], 2u);
}

TEST(OfflineBtCommitReply, RefusalEmptyTasksEmptyFirstTextAndMismatch) {
  OfflineBtCommitReqResponseInfo refused;
  RecordingContext c1;
  DecodeOfflineBtCommitReply(Plain(fm::BtCommitReply(4)), refused, c1);
  EXPECT_EQ(refused.m_error, 4u);
  EXPECT_EQ(c1.numbers["ResourceErrCode"], 40001u);

  OfflineBtCommitReqResponseInfo none;
  RecordingContext c2;
  DecodeOfflineBtCommitReply(Plain(fm::BtCommitReply(0, {}, {})), none, c2);
  EXPECT_EQ(none.m_error, 0u);
  EXPECT_EQ(none.commit_time, 1234u);  // the closing values are read all the same
  EXPECT_EQ(c2.numbers["ResourceErrCode"], 40002u);

  fm::BtTask empty_first;
  empty_first.first = "";
  fm::BtTask bad;
  bad.delta = 2;
  OfflineBtCommitReqResponseInfo mismatch;
  RecordingContext c3;
  EXPECT_EQ(DecodeOfflineBtCommitReply(Plain(fm::BtCommitReply(0, {}, {empty_first, bad})), mismatch, c3),
            HubDecodeOutcome::kFinishedRelease);
  EXPECT_EQ(mismatch.m_error, 88u);
  EXPECT_EQ(c3.Values("ResourceErrCode"), std::vector<uint64_t>{40003});
}

TEST(OfflineDeleteReply, ASecondEntryOneByteShortStopsWith88BeforeTheResult) {
  fm::DeleteTask first, second;
  second.delta = -1;
  OfflineDeleteReqResponseInfo info;
  RecordingContext ctx;
  DecodeOfflineDeleteReply(Plain(fm::DeleteReply(0, {first, second})), info, ctx);
  EXPECT_EQ(info.m_error, 88u);
  EXPECT_STREQ(info.tasks[0].name, "gone");
  EXPECT_STREQ(info.message, "");
  OfflineDeleteReqResponseInfo ok;
  DecodeOfflineDeleteReply(Plain(fm::DeleteReply(6, {first})), ok, ctx);
  EXPECT_EQ(ok.m_error, 6u);  // the message is read whatever the result
  EXPECT_STREQ(ok.message, "deleted");
  OfflineDeleteReqResponseInfo busy;
  RecordingContext retry(1);
  EXPECT_EQ(DecodeOfflineDeleteReply(Plain(fm::DeleteReply(37)), busy, retry), HubDecodeOutcome::kRequeried);
  EXPECT_TRUE(ctx.numbers.empty());  // the delete client reports nothing
}

TEST(OfflineTasklistReply, ReadsTheSummaryAndEntriesAndDerivesTheSuffix) {
  OfflineTasklistReqResponseInfo info;
  RecordingContext ctx;
  DecodeOfflineTasklistReply(Plain(fm::TasklistReply(0, {{}, {}}, 12)), info, ctx);
  EXPECT_EQ(info.m_error, 0u);
  EXPECT_STREQ(info.account, "account");
  EXPECT_EQ(info.space_task_num, 12u);
  ASSERT_EQ(info.tasks.size(), 2u);
  EXPECT_STREQ(info.tasks[0].file_name, "Film.rmvb");
  EXPECT_STREQ(info.tasks[0].file_suffix, "rmvb");
  EXPECT_STREQ(info.tasks[0].cid, "CID");
  EXPECT_STREQ(info.tasks[0].text6, "x6");
  EXPECT_EQ(info.tasks[0].value10, 10u);
}

TEST(OfflineTasklistReply, ASummaryOneByteLongerThanAnnouncedIs88BeforeAnyEntry) {
  OfflineTasklistReqResponseInfo info;
  RecordingContext ctx;
  DecodeOfflineTasklistReply(Plain(fm::TasklistReply(0, {{}}, 12, -1)), info, ctx);
  EXPECT_EQ(info.m_error, 88u);
  EXPECT_TRUE(info.tasks.empty());
  fm::ListTask bad;
  bad.delta = 1;
  OfflineTasklistReqResponseInfo entry;
  DecodeOfflineTasklistReply(Plain(fm::TasklistReply(0, {{}, bad})), entry, ctx);
  EXPECT_EQ(entry.m_error, 88u);
  OfflineTasklistReqResponseInfo refused;
  DecodeOfflineTasklistReply(Plain(fm::TasklistReply(2)), refused, ctx);
  EXPECT_EQ(refused.m_error, 2u);
}

TEST(OfflineTaskReply, AMalformedSecondEntryIsMarkedAndTheErrorStaysAtFive) {
  fm::QueryTask bad;
  bad.delta = 3;
  OfflineTaskReqResponseInfo info;
  RecordingContext ctx;
  EXPECT_EQ(DecodeOfflineTaskReply(Plain(fm::TaskQueryReply(0, {{}, bad})), info, ctx), HubDecodeOutcome::kFinished);
  EXPECT_EQ(info.m_error, 5);
  ASSERT_EQ(info.tasks.size(), 2u);
  EXPECT_EQ(info.tasks[0].entry_value, 0u);
  EXPECT_STREQ(info.tasks[0].text6, "t6");
  EXPECT_EQ(info.tasks[1].entry_value, 88u);
}

TEST(OfflineTaskReply, NoTasksGoesStraightToTheResultAndBusyRequeries) {
  OfflineTaskReqResponseInfo info;
  RecordingContext ctx;
  DecodeOfflineTaskReply(Plain(fm::TaskQueryReply(0, {}, 1234)), info, ctx);
  EXPECT_EQ(info.m_error, 0);
  EXPECT_EQ(info.closing_value, 1234u);
  OfflineTaskReqResponseInfo busy;
  RecordingContext retry(1);
  EXPECT_EQ(DecodeOfflineTaskReply(Plain(fm::TaskQueryReply(37)), busy, retry), HubDecodeOutcome::kRequeried);
  OfflineTaskReqResponseInfo two;
  DecodeOfflineTaskReply(Plain(fm::TaskQueryReply(0, {{}, {}})), two, ctx);
  EXPECT_EQ(two.tasks.size(), 2u);
  EXPECT_EQ(two.closing_value, 99u);
  two.m_done = 1;
  two.ReSet();
  EXPECT_EQ(two.m_done, 0);
  EXPECT_TRUE(two.tasks.empty());
  EXPECT_EQ(two.m_error, 5);
}

TEST(OfflineBtlistAndUserinfoReplies, DecodeTheirFields) {
  OfflineBtlistReqResponseInfo list;
  RecordingContext ctx;
  DecodeOfflineBtlistReply(Plain(fm::BtlistReply(0, 2, 30)), list, ctx);
  EXPECT_EQ(list.m_error, 0u);
  EXPECT_EQ(list.total_task_num, 30u);
  ASSERT_EQ(list.tasks.size(), 2u);
  EXPECT_STREQ(list.tasks[1].text6, "e");
  OfflineBtlistReqResponseInfo bad;
  DecodeOfflineBtlistReply(Plain(fm::BtlistReply(0, 1, 30, 1)), bad, ctx);
  EXPECT_EQ(bad.m_error, 88u);

  OfflineUserinfoReqResponseInfo user;
  DecodeOfflineUserinfoReply(Plain(fm::UserinfoReply(0, 4096, 17, 3)), user, ctx);
  EXPECT_EQ(user.m_error, 0u);
  EXPECT_EQ(user.fields.available_space, 4096u);
  EXPECT_EQ(user.fields.total_task_num, 17u);
  EXPECT_EQ(user.fields.user_type, 3);
  EXPECT_STREQ(user.fields.text1, "t32");
  OfflineUserinfoReqResponseInfo refused;
  DecodeOfflineUserinfoReply(Plain(fm::UserinfoReply(8)), refused, ctx);
  EXPECT_EQ(refused.m_error, 8u);
  const std::string full = Plain(fm::UserinfoReply(0));
  OfflineUserinfoReqResponseInfo cut;
  DecodeOfflineUserinfoReply(full.substr(0, full.size() - 1), cut, ctx);
  EXPECT_EQ(cut.m_error, 11110u);
}

TEST(OfflineReplies, ATextAsLongAsItsFieldIsSkippedAndLeavesItEmpty) {
  fm::CommitTask t;
  t.name = std::string(1024, 'n');
  OfflineCommitReqResponseInfo info;
  RecordingContext ctx;
  DecodeOfflineCommitReply(Plain(fm::CommitReply(0, {t})), info, ctx);
  EXPECT_EQ(info.m_error, 0u);
  EXPECT_STREQ(info.tasks[0].name, "");
  EXPECT_EQ(info.tasks[0].task_id, 1u);
}

TEST(OfflineResults, ArraysAreNewCopiesForTheCaller) {
  OfflineCommitReqResponseInfo info;
  RecordingContext ctx;
  DecodeOfflineCommitReply(Plain(fm::CommitReply(0, {{}, {}})), info, ctx);
  offline_commit_req_response out;
  CopyOfflineCommitResult(info, &out);
  info.DestoryResponseInfo();
  ASSERT_EQ(out.task_count, 2u);
  EXPECT_STREQ(out.tasks[1].name, "name");
  EXPECT_STREQ(out.message, "done");
  ReleaseOfflineResult(&out);
  EXPECT_EQ(out.tasks, nullptr);
}

}  // namespace
