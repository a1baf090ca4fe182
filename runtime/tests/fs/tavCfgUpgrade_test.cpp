#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "runtime/fs/tavCfgUpgrade.h"
#include "runtime/platform/wyr_errno.h"

namespace {

// Writes the fields of an old record, little-endian, the way the old versions did.
class Block {
 public:
  Block& Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Block& U64(uint64_t v) {
    Word(static_cast<uint32_t>(v));
    return Word(static_cast<uint32_t>(v >> 32));
  }
  Block& Str(const std::string& s) {
    Word(static_cast<uint32_t>(s.size()));
    b_ += s;
    return *this;
  }
  // A range list; each entry gets extra bytes beyond its 16 (which readers skip).
  Block& Ranges(const std::vector<range>& list, uint32_t extra = 0) {
    Word(static_cast<uint32_t>(list.size()));
    for (const range& r : list) {
      Word(16 + extra);
      U64(r.pos);
      U64(r.length);
      b_ += std::string(extra, 'x');
    }
    return *this;
  }
  Block& Raw(const std::string& s) {
    b_ += s;
    return *this;
  }
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

std::string magic() { return Block().U64(TAV_OLD_CFG_MAGIC).bytes(); }

// Frames a block for a ".cfg" file: magic, length, block.
std::string separate_file(const std::string& block, uint32_t len) {
  return magic() + Block().Word(len).bytes() + block;
}
// Frames a block appended to data: data, block, length, magic.
std::string appended_file(const std::string& data, const std::string& block, uint32_t len) {
  return data + block + Block().Word(len).bytes() + magic();
}

// Fields 1 to 9 of the appended block.
Block head(uint32_t complete = 1) {
  Block b;
  b.Word(1).Word(complete).U64(123456).Str("GCID-20-bytes-------").Str("BCIDLIST").Str("CALC").Word(0).Str(
      "http://example.test/file.bin");
  return b;
}

const std::vector<range> kWrited = {range(0, 1000), range(4096, 2048)};
const std::vector<range> kChecked = {range(0, 512)};

// A complete record of the current arrangement.
std::string full_block() {
  return head().Ranges(kWrited).Ranges(kChecked).Ranges({range(9, 9)}).Word(20).Str("CID-bytes").Word(7).bytes();
}

// The separate-file block (field 4 is 8 bytes between the size and the strings).
std::string full_separate_block() {
  Block b;
  b.Word(1).Word(1).U64(123456).U64(0).Str("GCID-20-bytes-------").Str("BCIDLIST").Str("CALC").Word(1).Str(
      "http://example.test/file.bin");
  b.Ranges(kWrited).Ranges(kChecked).Ranges({}).Word(30).Str("CID-bytes").Word(7);
  return b.bytes();
}

class OldConfig : public ::testing::Test {
 protected:
  std::string data_path() const { return dir_.file("movie.mkv"); }
  std::string cfg_path() const { return tavGetOldConfigName20161031(data_path()); }
  FsysTempDir dir_;
  const std::string data_ = std::string(5000, 'D');
};

}  // namespace

TEST(OldConfigName, IsThePathWithCfg) {
  EXPECT_EQ(tavGetOldConfigName20161031("/a/b.bin"), "/a/b.bin.cfg");
  EXPECT_EQ(tavGetOldConfigName20161031(""), "");
}

TEST_F(OldConfig, AppendedBlockIsReadAndCutOff) {
  std::string block = full_block();
  fsys_write_file(data_path(), appended_file(data_, block, static_cast<uint32_t>(block.size())));
  tagConfigEntity e;
  ASSERT_EQ(tavCfgUpgrade20161031(data_path(), e), SUCCESS);
  EXPECT_EQ(fsys_read_file(data_path()), data_);
  EXPECT_EQ(e.FileSize, 123456);
  EXPECT_EQ(e.Gcid, "GCID-20-bytes-------");
  EXPECT_EQ(e.Bcid, "BCIDLIST");
  EXPECT_EQ(e.CalcBcid, "CALC");
  EXPECT_EQ(e.OnlyUseOrigion, 0);
  EXPECT_EQ(e.Url, "http://example.test/file.bin");
  EXPECT_EQ(e.rqWrited.Ranges(), kWrited);
  EXPECT_EQ(e.rqCheckedBcid.Ranges(), kChecked);
  EXPECT_EQ(e.GcidLevel, 20);
  EXPECT_EQ(e.Cid, "CID-bytes");
  EXPECT_EQ(e.ControlFlag, 7);
  // Read once: there is nothing left to migrate.
  EXPECT_NE(tavCfgUpgrade20161031(data_path(), e), SUCCESS);
  EXPECT_EQ(fsys_read_file(data_path()), data_);
}

TEST_F(OldConfig, SeparateFileIsPreferredReadAndDeleted) {
  std::string block = full_block();
  std::string appended = appended_file(data_, block, static_cast<uint32_t>(block.size()));
  fsys_write_file(data_path(), appended);
  std::string sblock = full_separate_block();
  fsys_write_file(cfg_path(), separate_file(sblock, static_cast<uint32_t>(sblock.size())));
  tagConfigEntity e;
  ASSERT_EQ(tavCfgUpgrade20161031(data_path(), e), SUCCESS);
  EXPECT_FALSE(fsys_exists(cfg_path()));
  EXPECT_EQ(fsys_read_file(data_path()), appended);  // the data file is not touched
  EXPECT_EQ(e.FileSize, 123456);
  EXPECT_EQ(e.OnlyUseOrigion, 1);
  EXPECT_EQ(e.Url, "http://example.test/file.bin");
  EXPECT_EQ(e.rqWrited.Ranges(), kWrited);
  EXPECT_EQ(e.GcidLevel, 30);
  EXPECT_EQ(e.Cid, "CID-bytes");
  EXPECT_EQ(e.ControlFlag, 7);
}

struct AppendedCase {
  const char* name;
  std::string block;
  int rc;
  int64_t file_size;
  int32_t gcid_level;
  const char* cid;
};

const AppendedCase kAppendedCases[] = {
    {"complete flag 0 means size unknown",
     head(0).Ranges(kWrited).Ranges(kChecked).Ranges({}).Word(20).Str("C").Word(1).bytes(), SUCCESS, -1, 20, "C"},
    {"ends after the lists", head().Ranges(kWrited).Ranges(kChecked).Ranges({}).bytes(), SUCCESS, 123456, 0, ""},
    {"ends after GcidLevel", head().Ranges(kWrited).Ranges(kChecked).Ranges({}).Word(10).bytes(), SUCCESS, 123456,
     10, ""},
    {"ends after Cid", head().Ranges(kWrited).Ranges(kChecked).Ranges({}).Word(10).Str("CC").bytes(), SUCCESS,
     123456, 10, "CC"},
    {"entries longer than 16 bytes", head().Ranges(kWrited, 8).Ranges(kChecked, 3).Ranges({}).bytes(), SUCCESS,
     123456, 0, ""},
    {"older arrangement, level 20", head().Word(20).Ranges(kWrited).Ranges(kChecked).Ranges({}).bytes(), SUCCESS,
     123456, 20, ""},
    {"older arrangement, level 25", head().Word(25).Ranges(kWrited).Ranges(kChecked).Ranges({}).bytes(),
     WYR_ERR_PARSE, 0, 0, ""},
    {"older arrangement with bytes after it", head().Word(20).Ranges(kWrited).Ranges(kChecked).Ranges({}).Raw("z").bytes(),
     WYR_ERR_PARSE, 0, 0, ""},
    {"partial GcidLevel", head().Ranges(kWrited).Ranges(kChecked).Ranges({}).Raw("zz").bytes(), WYR_ERR_PARSE, 0, 0,
     ""},
    {"Cid longer than the block", head().Ranges(kWrited).Ranges(kChecked).Ranges({}).Word(10).Word(500).Raw("ab").bytes(),
     WYR_ERR_PARSE, 0, 0, ""},
    {"range entry shorter than 16", head().Word(1).Word(8).U64(0).Ranges({}).Ranges({}).bytes(), WYR_ERR_PARSE, 0, 0,
     ""},
    {"range count beyond the block", head().Word(0x7FFFFFFF).Word(16).U64(0).U64(1).bytes(), WYR_ERR_PARSE, 0, 0, ""},
    {"Url longer than the block", Block().Word(1).Word(1).U64(5).Str("").Str("").Str("").Word(0).Word(9999).bytes(),
     WYR_ERR_PARSE, 0, 0, ""},
    {"first word zero", Block().Word(0).Word(1).U64(5).bytes(), WYR_ERR_PARSE, 0, 0, ""},
    {"only four bytes", Block().Word(1).bytes(), WYR_ERR_PARSE, 0, 0, ""},
    {"no room for the size", Block().Word(1).Word(1).Word(5).bytes(), WYR_ERR_PARSE, 0, 0, ""},
};

class OldConfigAppended : public ::testing::TestWithParam<AppendedCase> {};

TEST_P(OldConfigAppended, ParsesOrLeavesTheFile) {
  const AppendedCase& c = GetParam();
  FsysTempDir dir;
  std::string path = dir.file("data.bin");
  std::string data(300, 'D');
  std::string file = appended_file(data, c.block, static_cast<uint32_t>(c.block.size()));
  fsys_write_file(path, file);
  tagConfigEntity e;
  ASSERT_EQ(tavCfgUpgrade20161031(path, e), c.rc) << c.name;
  if (c.rc != SUCCESS) {
    EXPECT_EQ(fsys_read_file(path), file) << "a failed parse removes nothing";
    return;
  }
  EXPECT_EQ(fsys_read_file(path), data);
  EXPECT_EQ(e.FileSize, c.file_size);
  EXPECT_EQ(e.GcidLevel, c.gcid_level);
  EXPECT_EQ(e.Cid, c.cid);
  EXPECT_EQ(e.rqWrited.Ranges(), kWrited);
  EXPECT_EQ(e.rqCheckedBcid.Ranges(), kChecked);
}

INSTANTIATE_TEST_SUITE_P(All, OldConfigAppended, ::testing::ValuesIn(kAppendedCases));

TEST_F(OldConfig, RangeRunningPastTheLastByteEndsAtTheFileEnd) {
  std::string block = head().Ranges({range(10, range::nlength)}).Ranges({}).Ranges({}).bytes();
  fsys_write_file(data_path(), appended_file(data_, block, static_cast<uint32_t>(block.size())));
  tagConfigEntity e;
  ASSERT_EQ(tavCfgUpgrade20161031(data_path(), e), SUCCESS);
  ASSERT_EQ(e.rqWrited.RangeQueueSize(), 1u);
  EXPECT_EQ(e.rqWrited.Ranges()[0], range(10, range::nlength - 10));
}

struct FrameCase {
  const char* name;
  bool separate;
  std::string file;  // whole file contents (data file, or ".cfg" file)
  int rc;
};

const FrameCase kFrameCases[] = {
    {"shorter than 12 bytes", false, std::string(11, 'x'), WYR_ERR_CFG_TOO_SHORT},
    {"separate shorter than 12 bytes", true, magic(), WYR_ERR_CFG_TOO_SHORT},
    {"no trailer", false, std::string(100, 'x'), WYR_ERR_CFG_BAD_MAGIC},
    {"wrong magic", true, Block().U64(0x0807060504030201ull).Word(4).Word(1).bytes(), WYR_ERR_CFG_BAD_MAGIC},
    {"block longer than the file", false, appended_file("", full_block(), 100000), WYR_ERR_CFG_BAD_MAGIC},
    {"separate block longer than the file", true, separate_file("abcd", 5), WYR_ERR_CFG_BAD_MAGIC},
    {"block length below 4", true, separate_file("abc", 3), WYR_ERR_PARSE},
    {"empty file", false, "", WYR_ERR_CFG_TOO_SHORT},
};

class OldConfigFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(OldConfigFrame, IsCheckedBeforeTheBlockIsRead) {
  const FrameCase& c = GetParam();
  FsysTempDir dir;
  std::string path = dir.file("data.bin");
  std::string cfg = tavGetOldConfigName20161031(path);
  fsys_write_file(path, c.separate ? std::string("DATA") : c.file);
  if (c.separate) fsys_write_file(cfg, c.file);
  tagConfigEntity e;
  EXPECT_EQ(tavCfgUpgrade20161031(path, e), c.rc) << c.name;
  EXPECT_EQ(fsys_read_file(c.separate ? cfg : path), c.file);
}

INSTANTIATE_TEST_SUITE_P(All, OldConfigFrame, ::testing::ValuesIn(kFrameCases));

TEST_F(OldConfig, MissingFileCannotBeOpened) {
  tagConfigEntity e;
  EXPECT_EQ(tavCfgUpgrade20161031(data_path(), e), WYR_ERR_CFG_OPEN);
  EXPECT_EQ(tavCfgUpgrade20161031("", e), WYR_ERR_CFG_OPEN);
}

TEST_F(OldConfig, BlockAboveFourMebibytesIsRefusedAndNothingIsTouched) {
  const uint32_t len = TAV_OLD_CFG_MAX_BLOCK + 1;
  // A sparse data file big enough for the block, with a valid trailer.
  fsys_write_file(data_path(), "");
  ASSERT_EQ(truncate(data_path().c_str(), len), 0);
  {
    FILE* f = fopen(data_path().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::string trailer = Block().Word(len).bytes() + magic();
    fwrite(trailer.data(), 1, trailer.size(), f);
    fclose(f);
  }
  std::string sblock = full_separate_block();
  std::string cfg_text = separate_file(sblock, static_cast<uint32_t>(sblock.size()));
  tagConfigEntity e;
  EXPECT_EQ(tavCfgUpgrade20161031(data_path(), e), WYR_ERR_PARSE);
  struct stat st{};
  ASSERT_EQ(stat(data_path().c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{len} + 12);

  // The same length in a ".cfg" file: refused, and the file stays.
  std::string big = magic() + Block().Word(len).bytes();
  fsys_write_file(cfg_path(), big);
  ASSERT_EQ(truncate(cfg_path().c_str(), static_cast<off_t>(len) + 12), 0);
  EXPECT_EQ(tavCfgUpgrade20161031(data_path(), e), WYR_ERR_PARSE);
  EXPECT_TRUE(fsys_exists(cfg_path()));
}

TEST_F(OldConfig, SeparateRecordCutShortKeepsTheFieldsBeforeTheCut) {
  std::string full = full_separate_block();
  // Re-frame every prefix of the block as a record of its own: each either parses
  // with the fields that fit, or (first word missing) is refused.
  for (size_t n = 0; n <= full.size(); ++n) {
    std::string block = full.substr(0, n);
    fsys_write_file(data_path(), "DATA");
    fsys_write_file(cfg_path(), separate_file(block, static_cast<uint32_t>(n)));
    tagConfigEntity e;
    int rc = tavCfgUpgrade20161031(data_path(), e);
    if (n < 4) {
      EXPECT_EQ(rc, WYR_ERR_PARSE) << n;
      continue;
    }
    ASSERT_EQ(rc, SUCCESS) << n;
    EXPECT_FALSE(fsys_exists(cfg_path()));
    EXPECT_EQ(fsys_read_file(data_path()), "DATA");
    if (n < 16) {
      EXPECT_EQ(e.FileSize, -1) << n;  // no size stored
    }
    if (n == full.size()) {
      EXPECT_EQ(e.ControlFlag, 7);
    }
    EXPECT_TRUE(e.Url.empty() || e.Url == "http://example.test/file.bin") << n;
  }
}

TEST_F(OldConfig, AppendedRecordCutShortNeverParsesPastItsEnd) {
  std::string full = full_block();
  for (size_t n = 0; n <= full.size(); ++n) {
    std::string block = full.substr(0, n);
    std::string file = appended_file(data_, block, static_cast<uint32_t>(n));
    fsys_write_file(data_path(), file);
    tagConfigEntity e;
    int rc = tavCfgUpgrade20161031(data_path(), e);
    ASSERT_TRUE(rc == SUCCESS || rc == WYR_ERR_PARSE) << n << " " << rc;
    EXPECT_EQ(fsys_read_file(data_path()), rc == SUCCESS ? data_ : file) << n;
  }
}

TEST_F(OldConfig, DataFileCutInsideItsTrailerIsRefused) {
  std::string block = full_block();
  std::string file = appended_file(data_, block, static_cast<uint32_t>(block.size()));
  for (size_t cut = 1; cut <= 12; ++cut) {
    std::string shorter = file.substr(0, file.size() - cut);
    fsys_write_file(data_path(), shorter);
    tagConfigEntity e;
    EXPECT_EQ(tavCfgUpgrade20161031(data_path(), e), WYR_ERR_CFG_BAD_MAGIC) << cut;
    EXPECT_EQ(fsys_read_file(data_path()), shorter);
  }
}
