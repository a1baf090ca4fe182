#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "fsys_temp_dir.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/fs/wyr_file_replace.h"

namespace {

Json::Value sample_record() {
  Json::Value v(Json::objectValue);
  v["Url"] = "http://example.test/file.bin";
  v["FileSize"] = Json::UInt64(123456789012ull);
  v["Gcid"] = "0A0B0C";
  v["OnlyUseOrigion"] = false;
  return v;
}

// Values compared as their compact text: the parser reads back a non-negative
// number as a signed integer, which jsoncpp's operator== tells apart.
std::string text_of(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

std::string base64_of(const std::string& s) {
  std::string out((s.size() + 2) / 3 * 4 + 1, '\0');
  wyr_base64_encode(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()), &out[0]);
  out.pop_back();
  return out;
}

}  // namespace

struct LoadCase {
  const char* name;
  const char* contents;  // null: no file
  bool armour_file;      // store the contents as Base64
  bool base64;           // the Load flag
  int rc;
};

// A damaged record nested far deeper than any the engine writes.
const std::string kDeepNesting = std::string(5000, '[') + std::string(5000, ']');

const LoadCase kLoadCases[] = {
    {"plain", "{\"a\":1,\"b\":\"x\"}", false, false, SUCCESS},
    {"armoured", "{\"a\":1,\"b\":\"x\"}", true, true, SUCCESS},
    {"comments are accepted", "// resume\n{\"a\":1 /* n */}", false, false, SUCCESS},
    {"missing file", nullptr, false, false, WYR_ERR_FILE_CREATE},
    {"seven bytes", "{\"a\":1}", false, false, WYR_ERR_CFG_TOO_SHORT},
    {"exactly eight bytes", "{\"a\":1 }", false, false, SUCCESS},
    // A Base64 text that decodes to nothing reports exactly that, not a parse error.
    {"not Base64 at all", "@@@@@@@@@@@@", false, true, WYR_ERR_BASE64_EMPTY},
    {"not JSON", "this is not json", false, false, WYR_ERR_PARSE},
    {"armoured but not JSON", "this is not json", true, true, WYR_ERR_PARSE},
    {"nested beyond the parser's limit", kDeepNesting.c_str(), false, false, WYR_ERR_PARSE},
    {"armoured, nested beyond the parser's limit", kDeepNesting.c_str(), true, true, WYR_ERR_PARSE},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class JsonLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(JsonLoad, Loads) {
  const LoadCase& c = GetParam();
  FsysTempDir dir;
  std::string path = dir.file("rec.js");
  if (c.contents != nullptr) fsys_write_file(path, c.armour_file ? base64_of(c.contents) : std::string(c.contents));
  Json::Value v;
  ASSERT_EQ(JsonHelper::Load(path, v, c.base64), c.rc) << c.name;
  if (c.rc == SUCCESS) {
    EXPECT_EQ(JsonHelper::GetInt64(v, "a", 0), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(All, JsonLoad, ::testing::ValuesIn(kLoadCases));

TEST(JsonLoad, PlainFileWithTheBase64FlagFailsThenLoadsWithout) {
  FsysTempDir dir;
  std::string path = dir.file("rec.js");
  fsys_write_file(path, "{\"a\":1,\"b\":\"x\"}");
  Json::Value v;
  int rc = JsonHelper::Load(path, v, true);
  EXPECT_TRUE(rc == WYR_ERR_BASE64_EMPTY || rc == WYR_ERR_PARSE) << rc;
  EXPECT_EQ(JsonHelper::Load(path, v, false), SUCCESS);
}

class JsonSave : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { wyr_set_replace_file_hook(nullptr); }
  FsysTempDir dir_;
};

TEST_P(JsonSave, RoundTripsAndReplacesAnExistingRecord) {
  bool base64 = GetParam();
  std::string path = dir_.file("rec.js");
  fsys_write_file(path, "old contents that are longer than the new record will be, by far, really");
  ASSERT_EQ(JsonHelper::Save(path, sample_record(), base64), SUCCESS);
  EXPECT_FALSE(fsys_exists(wyr_replace_file_temp_name(path.c_str())));
  Json::Value v;
  ASSERT_EQ(JsonHelper::Load(path, v, base64), SUCCESS);
  EXPECT_EQ(text_of(v), text_of(sample_record()));
  std::string text = fsys_read_file(path);
  if (!base64) {
    EXPECT_EQ(text.back(), '\n');
  }
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_P(JsonSave, LargeRecordsReloadWhole) {
  bool base64 = GetParam();
  std::string path = dir_.file("rec.js");
  Json::Value v(Json::objectValue);
  for (int i = 0; i < 5000; ++i) {
    Json::Value r(Json::arrayValue);
    r.append(Json::UInt64(i * 1048576ull));
    r.append(Json::UInt64(65536));
    v["rqWrited"].append(r);
  }
  ASSERT_EQ(JsonHelper::Save(path, v, base64), SUCCESS);
  Json::Value back;
  ASSERT_EQ(JsonHelper::Load(path, back, base64), SUCCESS);
  EXPECT_EQ(text_of(back), text_of(v));
}

TEST_P(JsonSave, InterruptedSaveLeavesTheOldRecordIntact) {
  bool base64 = GetParam();
  std::string path = dir_.file("rec.js");
  ASSERT_EQ(JsonHelper::Save(path, sample_record(), base64), SUCCESS);
  std::string before = fsys_read_file(path);

  // Stop right after the temporary file is on disk, as a crash before the rename would.
  wyr_set_replace_file_hook([](const char*, const char*) { return -99; });
  Json::Value newer = sample_record();
  newer["Url"] = "http://example.test/other.bin";
  EXPECT_EQ(JsonHelper::Save(path, newer, base64), -99);
  std::string temp = wyr_replace_file_temp_name(path.c_str());
  EXPECT_TRUE(fsys_exists(temp));
  EXPECT_EQ(fsys_read_file(path), before);
  Json::Value v;
  ASSERT_EQ(JsonHelper::Load(path, v, base64), SUCCESS);
  EXPECT_EQ(text_of(v), text_of(sample_record()));

  // The next save overwrites the stale temporary file and completes.
  wyr_set_replace_file_hook(nullptr);
  ASSERT_EQ(JsonHelper::Save(path, newer, base64), SUCCESS);
  EXPECT_FALSE(fsys_exists(temp));
  ASSERT_EQ(JsonHelper::Load(path, v, base64), SUCCESS);
  EXPECT_EQ(JsonHelper::GetString(v, "Url", ""), "http://example.test/other.bin");
}

INSTANTIATE_TEST_SUITE_P(PlainAndArmoured, JsonSave, ::testing::Bool());

TEST(ReplaceFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
  FsysTempDir dir;
  EXPECT_EQ(wyr_replace_file(dir.file("missing/rec.js").c_str(), "x", 1), WYR_ERR_FILE_CREATE);
  // A directory in the target's place cannot be replaced by a file.
  std::string target = dir.file("adir");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  EXPECT_EQ(wyr_replace_file(target.c_str(), "x", 1), WYR_ERR_FILE_CREATE);
  EXPECT_FALSE(fsys_exists(wyr_replace_file_temp_name(target.c_str())));
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ReplaceFile, PathWithoutAFolderUsesTheCurrentOne) {
  FsysTempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(wyr_replace_file("rec.js", "abc", 3), SUCCESS);
  EXPECT_EQ(fsys_read_file(dir.file("rec.js")), "abc");
  ASSERT_EQ(chdir(old), 0);
}

struct GetterCase {
  const char* json;
  int64_t i64;     // GetInt64 of "k", default -5
  uint64_t u64;    // GetUInt64 of "k", default 7
  bool b;          // GetBool of "k", default true
  const char* s;   // GetString of "k", default "d"
};

const GetterCase kGetterCases[] = {
    {"{\"k\":-3}", -3, 7, true, "d"},
    {"{\"k\":18446744073709551615}", -5, 18446744073709551615ull, true, "d"},  // does not fit int64
    {"{\"k\":1.5}", -5, 7, true, "d"},                                        // a real is no integer
    {"{\"k\":false}", -5, 7, false, "d"},
    {"{\"k\":\"text\"}", -5, 7, true, "text"},
    {"{\"other\":1}", -5, 7, true, "d"},
    {"[1,2]", -5, 7, true, "d"},  // not an object
};

class JsonGetters : public ::testing::TestWithParam<GetterCase> {};

TEST_P(JsonGetters, ReadTheMemberOrTheDefault) {
  const GetterCase& c = GetParam();
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  ASSERT_TRUE(r->parse(c.json, c.json + strlen(c.json), &v, &errs));
  EXPECT_EQ(JsonHelper::GetInt64(v, "k", -5), c.i64);
  EXPECT_EQ(JsonHelper::GetUInt64(v, "k", 7), c.u64);
  EXPECT_EQ(JsonHelper::GetBool(v, "k", true), c.b);
  EXPECT_EQ(JsonHelper::GetString(v, "k", "d"), c.s);
}

INSTANTIATE_TEST_SUITE_P(All, JsonGetters, ::testing::ValuesIn(kGetterCases));

TEST(JsonGetters, HexStringDecodesEitherCase) {
  Json::Value v(Json::objectValue);
  v["h"] = "0aFF";
  v["odd"] = "0aF";
  EXPECT_EQ(JsonHelper::GetHexString(v, "h", ""), std::string("\x0a\xff"));
  EXPECT_EQ(JsonHelper::GetHexString(v, "odd", ""), "");
  EXPECT_EQ(JsonHelper::GetHexString(v, "none", ""), "");
}

namespace {

Json::Value parse(const char* text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text, text + strlen(text), &v, &errs)) << text;
  return v;
}

}  // namespace

struct RangeGetCase {
  const char* json;
  bool ok;
  std::vector<range> ranges;
};

const RangeGetCase kRangeGetCases[] = {
    {"{\"q\":[[0,10],[10,5]]}", true, {range(0, 15)}},  // touching ranges merge
    {"{\"q\":[[100,1],[0,10]]}", true, {range(0, 10), range(100, 1)}},
    {"{\"q\":[[0,10],[-1,5],[1.5,2],[3],\"x\",[20,18446744073709551615]]}", true,
     {range(0, 10), range(20, range::nlength - 20)}},  // malformed pairs are skipped; the open one ends at the top
    {"{\"q\":[]}", true, {}},
    {"{\"q\":{}}", false, {}},
    {"{\"other\":[[0,1]]}", false, {}},
    {"[[0,1]]", false, {}},
};

class JsonRanges : public ::testing::TestWithParam<RangeGetCase> {};

TEST_P(JsonRanges, GetRangeQueueReadsPairs) {
  const RangeGetCase& c = GetParam();
  RangeQueue q(range(7, 7));  // cleared first
  EXPECT_EQ(JsonHelper::GetRangeQueue(parse(c.json), "q", &q), c.ok);
  EXPECT_EQ(q.Ranges(), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(All, JsonRanges, ::testing::ValuesIn(kRangeGetCases));

TEST(JsonRanges, PutRangeQueueRoundTripsThroughAFile) {
  RangeQueue q;
  q += range(0, 100);
  q += range(1000, range::nlength - 1000);
  Json::Value v(Json::objectValue);
  ASSERT_TRUE(JsonHelper::PutRangeQueue(v, "rqWrited", &q));
  FsysTempDir dir;
  ASSERT_EQ(JsonHelper::Save(dir.file("rec.js"), v, true), SUCCESS);
  Json::Value back;
  ASSERT_EQ(JsonHelper::Load(dir.file("rec.js"), back, true), SUCCESS);
  RangeQueue got;
  ASSERT_TRUE(JsonHelper::GetRangeQueue(back, "rqWrited", &got));
  EXPECT_TRUE(got.IsEqual(q));
}

TEST(JsonRanges, PutRangeQueueRefusesEmptyAndMistypedTargets) {
  Json::Value v(Json::objectValue);
  RangeQueue empty;
  EXPECT_FALSE(JsonHelper::PutRangeQueue(v, "q", &empty));
  EXPECT_FALSE(v.isMember("q"));
  EXPECT_FALSE(JsonHelper::PutRangeQueue(v, "q", nullptr));
  EXPECT_FALSE(JsonHelper::GetRangeQueue(v, "q", nullptr));
  RangeQueue one(range(1, 2));
  v["s"] = "text";
  EXPECT_FALSE(JsonHelper::PutRangeQueue(v, "s", &one));
  Json::Value arr(Json::arrayValue);
  EXPECT_FALSE(JsonHelper::PutRangeQueue(arr, "q", &one));
  // An existing array is appended to.
  v["q"] = parse("[[50,5]]");
  ASSERT_TRUE(JsonHelper::PutRangeQueue(v, "q", &one));
  EXPECT_EQ(v["q"].size(), 2u);
}

TEST(JsonGetters, UrlDecodeStringDecodesTheMemberOrTheDefault) {
  Json::Value v(Json::objectValue);
  v["u"] = "http%3A%2F%2Fa.test%2Fa+b%zz";
  v["n"] = 5;
  EXPECT_EQ(JsonHelper::GetUrlDecodeString(v, "u", ""), "http://a.test/a b%zz");
  EXPECT_EQ(JsonHelper::GetUrlDecodeString(v, "n", "x%41"), "xA");  // the default is decoded too
  EXPECT_EQ(JsonHelper::GetUrlDecodeString(v, "none", ""), "");
}

namespace {

std::string nested_arrays(unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// depth objects, each the only member of the one around it; the innermost is empty.
std::string nested_objects(unsigned depth) {
  std::string text;
  for (unsigned i = 1; i < depth; ++i) text += "{\"k\":";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

}  // namespace

struct ParseCase {
  const char* name;
  std::string text;
  int rc;
};

const ParseCase kParseCases[] = {
    {"object", "{\"a\":1}", SUCCESS},
    {"comment dropped", "/* n */ {\"a\":1}", SUCCESS},
    {"empty", "", WYR_ERR_PARSE},
    {"not json", "{a:1}", WYR_ERR_PARSE},
    {"arrays at the depth limit", nested_arrays(JsonHelper::kMaxDepth), SUCCESS},
    {"arrays one past the limit", nested_arrays(JsonHelper::kMaxDepth + 1), WYR_ERR_PARSE},
    {"objects at the depth limit", nested_objects(JsonHelper::kMaxDepth), SUCCESS},
    {"objects one past the limit", nested_objects(JsonHelper::kMaxDepth + 1), WYR_ERR_PARSE},
    // Past jsoncpp's own stack limit, where it throws.
    {"4000 open brackets", std::string(4000, '['), WYR_ERR_PARSE},
    {"5000 nested arrays", nested_arrays(5000), WYR_ERR_PARSE},
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, RefusesWhatNestsTooDeep) {
  const ParseCase& c = GetParam();
  Json::Value v;
  EXPECT_EQ(JsonHelper::Parse(c.text, v), c.rc) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, JsonParse, ::testing::ValuesIn(kParseCases));
