// Records, copies and the small helpers of the task layer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/types/url.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/task/tavmSubTask.h"

namespace {

tavm_str S(const char* text) { return tavm_str{const_cast<char*>(text), std::strlen(text)}; }

TEST(TavmRecords, CopyKeepsOnlyTheSlotsOfTheKind) {
  uint32_t sel[] = {0, 2, 5, 9};
  tavm_create_task_param p;
  p.type = TAVM_KIND_URL;
  p.download_path = S("/d");
  p.file_name = S("a:b.txt");
  p.url = S("http://h/a");
  p.info_hash = S("HASH");
  p.bcid = S("B");
  p.select_set = sel;
  p.select_count = 3;
  p.password = S("pw");
  tavm_create_task_param* c = tavm_CreateParamDup(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tavm_text(c->file_name), "a_b.txt");
  EXPECT_EQ(tavm_text(c->url), "http://h/a");
  EXPECT_FALSE(tavm_has(c->info_hash));  // kind 0 drops it
  EXPECT_FALSE(tavm_has(c->bcid));
  EXPECT_EQ(c->select_set, nullptr);
  EXPECT_EQ(tavm_text(c->password), "pw");
  tavm_FreeParam(c);

  p.type = TAVM_KIND_TORRENT;
  c = tavm_CreateParamDup(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->select_count, 3);
  EXPECT_EQ(c->select_set[2], 5u);
  EXPECT_EQ(tavm_text(c->info_hash), "HASH");
  tavm_FreeParam(c);

  p.select_count = 0;
  c = tavm_CreateParamDup(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->select_count, 0);
  EXPECT_EQ(c->select_set, nullptr);
  tavm_FreeParam(c);

  p.type = TAVM_KIND_CID;
  p.file_size = 5ull << 32;
  c = tavm_CreateParamDup(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tavm_text(c->bcid), "B");
  EXPECT_EQ(c->file_size, 5ull << 32);
  tavm_FreeParam(c);
}

// The engine's wait left, read at one time, is handed out aged to the time of the copy:
// a list read between two engine reads does not show a wait that already ran on.
TEST(TavmRecords, TheWaitLeftIsAgedToTheTimeOfTheCopy) {
  struct Row {
    int64_t left;
    uint64_t readAt, now;
    int64_t expect;
  } rows[] = {
      {-1, 1000, 5000, -1},     // no wait
      {6000, 1000, 1000, 6000}, // read just now
      {6000, 1000, 3500, 3500}, // 2.5 s later
      {6000, 1000, 9000, 0},    // ran out: never below 0
      {6000, 5000, 1000, 6000}, // a clock before the read does not add time
  };
  for (const Row& r : rows) {
    tavmSubTask f;
    f.wait_left_ms = r.left;
    f.wait_read_ms = r.readAt;
    EXPECT_EQ(tavm_WaitLeftAt(f, r.now), r.expect) << r.left << " read at " << r.readAt << ", now " << r.now;
  }
  tavmSubTask f;
  f.wait_left_ms = 4000;
  f.wait_read_ms = UINT64_MAX;  // read "later" than any copy: the whole wait is handed out
  tavm_sub_task_info out;
  ASSERT_EQ(tavm_SubTaskCopyOut(out, f), 0);
  EXPECT_EQ(out.wait_left_ms, 4000);
  tavm_sub_task_info again;
  ASSERT_EQ(tavm_SubTaskInfoDup(again, out), 0);
  EXPECT_EQ(again.wait_left_ms, 4000);
  tavm_SubTaskInfoClear(out);
  tavm_SubTaskInfoClear(again);
}

TEST(TavmRecords, ZeroLengthTextIsAbsent) {
  tavm_create_task_param p;
  p.url = tavm_str{const_cast<char*>("ignored"), 0};
  p.file_name = S("..");  // nothing usable is left
  tavm_create_task_param* c = tavm_CreateParamDup(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->url.data, nullptr);
  EXPECT_EQ(c->file_name.data, nullptr);
  tavm_FreeParam(c);
  tavm_str t{};
  EXPECT_EQ(tavm_STR_DUP(t, p.url), 0);
  EXPECT_EQ(t.data, nullptr);
}

TEST(TavmRecords, GroupCopyKeepsUrlAndEd2kMembersInOrder) {
  tavm_create_task_param members[3];
  members[0].type = TAVM_KIND_URL;
  members[0].url = S("http://h/0");
  members[0].download_path = S("/elsewhere");
  members[1].type = TAVM_KIND_TORRENT;
  members[1].url = S("/t.torrent");
  members[2].type = TAVM_KIND_ED2K;
  members[2].url = S("ed2k://|file|x|1|ABC|/");
  members[2].file_name = S("../x");
  tavm_create_group_task_param g;
  g.name = S("my/group");
  g.path = S("/dl");
  g.count = 3;
  g.tasks = members;
  tavm_group_param_copy* c = tavm_GroupParamDup(&g);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->group->type, TAVM_KIND_GROUP);
  EXPECT_EQ(tavm_text(c->group->file_name), "my_group");
  EXPECT_EQ(tavm_text(c->group->download_path), "/dl");
  ASSERT_EQ(c->members.size(), 2u);
  EXPECT_EQ(c->members[0]->type, TAVM_KIND_URL);
  EXPECT_FALSE(tavm_has(c->members[0]->download_path));
  EXPECT_EQ(c->members[1]->type, TAVM_KIND_ED2K);
  EXPECT_EQ(tavm_text(c->members[1]->file_name), "_x");
  tavm_GroupParamFree(c);
}

struct NameCase {
  const char* in;
  const char* valid;   // tavm_getValidFileName
  bool accepted;       // tavm_fileNameValid of the input
};
const NameCase kNames[] = {
    {"a/b:c\nd", "a_b_cd", false},
    {"report.pdf", "report.pdf", true},
    {"back\\slash", "back_slash", false},
    {"tab\there", "tabhere", false},
    {".", "", false},
    {"..", "", false},
    {".hidden", "hidden", false},
    {"bell\x07", "bell_", false},
    {"", "", false},
};
class TavmNames : public ::testing::TestWithParam<NameCase> {};
TEST_P(TavmNames, MappingAndCheck) {
  EXPECT_EQ(tavm_getValidFileName(GetParam().in), GetParam().valid);
  EXPECT_EQ(tavm_fileNameValid(GetParam().in), GetParam().accepted);
}
INSTANTIATE_TEST_SUITE_P(All, TavmNames, ::testing::ValuesIn(kNames));

TEST(TavmNames, LongUtf8NameIsCutOnACharacterBoundary) {
  std::string name;
  while (name.size() < 300) name += "\xC3\xA9";  // e acute, 2 bytes
  const std::string v = tavm_getValidFileName(name.c_str());
  EXPECT_LE(v.size(), 255u);
  EXPECT_EQ(v.size() % 2, 0u);
  EXPECT_FALSE(tavm_fileNameValid(name.c_str()));
  EXPECT_TRUE(tavm_fileNameValid(v.c_str()));
  // A NUL inside a counted name is a control byte too.
  tavm_create_task_param p;
  const char withNul[] = "a\0b.txt";
  p.file_name = tavm_str{const_cast<char*>(withNul), sizeof(withNul) - 1};
  tavm_create_task_param* c = tavm_CreateParamDup(&p);
  ASSERT_NE(c, nullptr);
  // The copy works on the zero-terminated text: nothing after the NUL survives.
  EXPECT_EQ(std::string(c->file_name.data, c->file_name.len).find('\0'), std::string::npos);
  tavm_FreeParam(c);
}

struct HashCase {
  const char* url;
  const char* hash;
};
const HashCase kHashes[] = {
    {"magnet:?xt=urn:btih:ABC&dn=x", "ABC"},
    {"MAGNET:?xt=urn:btih:DEF", "DEF"},
    {"magnet:?xt=urn:sha1:ABC", ""},
    {"ed2k://|file|name.iso|123|0123456789ABCDEF0123456789ABCDEF|/", "0123456789ABCDEF0123456789ABCDEF"},
    {"ed2k://|file|name.iso|123", ""},
    {"http://h/urn:btih:ABC", ""},
};
class TavmHashes : public ::testing::TestWithParam<HashCase> {};
TEST_P(TavmHashes, LinkHash) { EXPECT_EQ(tavm_getHashFromUrl(GetParam().url), GetParam().hash); }
INSTANTIATE_TEST_SUITE_P(All, TavmHashes, ::testing::ValuesIn(kHashes));

TEST(TavmHelpers, HexAndConversion) {
  uint32_t n = 0;
  uint8_t* b = tavm_hex2Byte("0aFF10", &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 0xFF);
  delete[] b;
  EXPECT_EQ(tavm_hex2Byte("", &n), nullptr);
  char out[16];
  EXPECT_EQ(tavm_characterConversion("UTF-8", out, sizeof(out), "GBK", "\xC4\xE3", 2), 1);
  EXPECT_STREQ(out, "\xE4\xBD\xA0");
  EXPECT_EQ(tavm_characterConversion("UTF-8", out, sizeof(out), "NO-SUCH-CODE", "x", 1), -1);
  EXPECT_EQ(tavm_characterConversion("UTF-8", out, sizeof(out), "GBK", "x", 0), 0);
  EXPECT_STREQ(tavm_inet_ntoa(htonl(0x7F000001)), "127.0.0.1");
}

TEST(TavmHelpers, CidUrl) {
  const std::string u = tavm_generateCidUrl("a b.mp4", std::string(40, 'A').c_str(), std::string(40, 'B').c_str(),
                                            0x100000005ull);
  std::string prefix = url::OfflineDownloadPrefix();
  if (prefix.back() == '/') prefix.pop_back();
  EXPECT_EQ(u.compare(0, prefix.size() + 9, prefix + "/a+b.mp4?"), 0) << u;
  EXPECT_NE(u.find("?fid="), std::string::npos);
  EXPECT_NE(u.find("&mid=666&threshold=150&tid="), std::string::npos);
  EXPECT_NE(u.find("&srcid=4&verno=1&dt=1"), std::string::npos);
  const size_t tid = u.find("&tid=") + 5;
  EXPECT_EQ(u.find('&', tid) - tid, 32u);  // upper-case MD5 hex
  EXPECT_TRUE(tavm_generateCidUrl(nullptr, "", "", 0).empty());
  // The size's low word goes into the tid: another size, another tid.
  const std::string v = tavm_generateCidUrl("a b.mp4", std::string(40, 'A').c_str(), std::string(40, 'B').c_str(), 6);
  EXPECT_NE(u.substr(tid), v.substr(v.find("&tid=") + 5));
}

}  // namespace
